// The ABRA Flexi login watcher: the service hears once that the kept login
// vanished, and again when a login with a user came back. A file that was
// read and held no user is not read again until its time or size changes.
#include <windows.h>

#include <chrono>
#include <mutex>

#include "app/connectors/flexi/flexi.h"
#include "app/logins/login_msg.h"
#include "app/logins/login_store.h"
#include "core/utf.h"
#include "core/wipe.h"

namespace korvel::app {

namespace {

constexpr auto kWatchTick = std::chrono::seconds(2);

enum class FileState { missing, present, unknown };

// The file's state, and when present its modification time (Unix
// nanoseconds) and size.
FileState examine(const std::string& file, std::array<std::int64_t, 2>& stamp) {
  WIN32_FILE_ATTRIBUTE_DATA attrs{};
  if (!::GetFileAttributesExW(core::Widen(file).c_str(), GetFileExInfoStandard, &attrs)) {
    DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? FileState::missing : FileState::unknown;
  }
  ULARGE_INTEGER t;
  t.LowPart = attrs.ftLastWriteTime.dwLowDateTime;
  t.HighPart = attrs.ftLastWriteTime.dwHighDateTime;
  stamp[0] = (static_cast<std::int64_t>(t.QuadPart) - 116444736000000000LL) * 100;
  stamp[1] = (static_cast<std::int64_t>(attrs.nFileSizeHigh) << 32) | attrs.nFileSizeLow;
  return FileState::present;
}

}  // namespace

bool flexiLoginNews(Client& c, protocol::Msg& news) {
  std::array<std::int64_t, 2> stamp{};
  FileState state = examine(loginFile(c.LoginDir, "flexi"), stamp);
  if (state == FileState::missing) {
    c.flexiBad = {};
    news = LoginMsg("flexi", "");
    return !c.flexiGone;
  }
  if (state == FileState::present && c.flexiGone && stamp != c.flexiBad) {
    Login login = LoadLogin(c.LoginDir, "flexi");
    core::Wipe(login.Password);
    if (!login.User.empty()) {
      c.flexiBad = {};
      news = LoginMsg("flexi", login.User);
      return true;
    }
    c.flexiBad = stamp;
  }
  return false;
}

void reportFlexiLogin(Client& c) {
  std::lock_guard lock(c.loginMu);
  protocol::Msg news;
  if (!flexiLoginNews(c, news)) return;
  if (c.Send(news)) c.flexiGone = news.Text.empty();
}

void Client::watchFlexiLogin(std::stop_token stop) {
  while (realWait(stop, kWatchTick)) reportFlexiLogin(*this);
}

}  // namespace korvel::app
