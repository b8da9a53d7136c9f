#include "support/view_standin.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/log.h"
#include "core/utf.h"
#include "support/dialogs.h"

namespace korvel::test {

std::string PageKeyIn(const std::wstring& record) {
  auto scripts = Values(record, "script");
  if (scripts.empty()) return "";
  std::smatch m;
  if (!std::regex_search(scripts[0], m, std::regex("key = \"([0-9a-f]{32})\""))) return "";
  return m[1];
}

std::string WaitPageKey(const std::wstring& record) {
  std::string key;
  WaitFor([&] { return !(key = PageKeyIn(record)).empty(); });
  return key;
}

std::vector<RecordLine> ReadRecord(const std::wstring& path) {
  std::vector<RecordLine> out;
  if (!FileExists(path)) return out;
  std::string text = ReadFileBytes(path);
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;  // a line still being written
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    auto tab = line.find('\t');
    RecordLine r;
    r.kind = line.substr(0, tab);
    std::string raw = tab == std::string::npos ? "" : line.substr(tab + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        char c = raw[++i];
        r.value += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
      } else {
        r.value += raw[i];
      }
    }
    out.push_back(r);
  }
  return out;
}

bool WaitRecord(const std::wstring& path, const std::string& kind, const std::function<bool(const std::string&)>& want) {
  return WaitFor([&] {
    for (const auto& r : ReadRecord(path))
      if (r.kind == kind && (!want || want(r.value))) return true;
    return false;
  });
}

std::vector<std::string> Values(const std::wstring& path, const std::string& kind) {
  std::vector<std::string> v;
  for (const auto& r : ReadRecord(path))
    if (r.kind == kind) v.push_back(r.value);
  return v;
}

HWND ViewWindow(HWND app) { return ::FindWindowExW(app, nullptr, L"KorvelWebViewStandin", nullptr); }

void SendViewCommand(HWND view, const std::wstring& text) {
  COPYDATASTRUCT cd{};
  cd.dwData = 1;
  cd.cbData = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  cd.lpData = const_cast<wchar_t*>(text.data());
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(view, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd), SMTO_ABORTIFHUNG, 10000, &result);
}

namespace {
std::mutex logMu;
std::vector<std::string>* logLines = nullptr;
}  // namespace

LogCapture::LogCapture() {
  std::lock_guard lock(logMu);
  if (!logLines) {
    logLines = new std::vector<std::string>();
    core::SetLogSink([](std::string_view line) {
      std::lock_guard l(logMu);
      logLines->emplace_back(line);
    });
  }
  logLines->clear();
}

std::vector<std::string> LogCapture::Lines() {
  std::lock_guard lock(logMu);
  return *logLines;
}

bool LogCapture::Has(const std::string& part) {
  for (const auto& l : Lines())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

WindowRun::WindowRun(const std::wstring& fail) {
  record = data / L"view-record.txt";
  ::SetEnvironmentVariableW(L"KORVEL_WEBVIEW_RECORD", record.c_str());
  ::SetEnvironmentVariableW(L"KORVEL_WEBVIEW_FAIL", fail.empty() ? nullptr : fail.c_str());
  ::SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr);
  session.url = "ws://127.0.0.1:8123/ws";
  session.dataFolder = data.path();
  session.t = [](const std::string&, const std::string&, const std::string& en) { return en; };
  session.install = [this](auto m, auto s, auto q) {
    std::lock_guard lock(mu);
    onMsg = m;
    onState = s;
    quit = q;
  };
  session.outside = [this](const std::string& uri) {
    std::lock_guard lock(mu);
    outside.push_back(uri);
  };
}

WindowRun::~WindowRun() {
  if (ui_.joinable()) Close();
  ::SetEnvironmentVariableW(L"KORVEL_WEBVIEW_FAIL", nullptr);
}

void WindowRun::Start() {
  ui_ = std::thread([this] { app::RunWindow(session); });
}

HWND WindowRun::WaitOpen() {
  bool shown = WaitRecord(record, "navigate-string");
  EXPECT_TRUE(shown) << "the window showed no page";
  if (!shown) return nullptr;
  hwnd_ = app::currentWindow() ? app::currentWindow()->hwnd : nullptr;
  return hwnd_;
}

void WindowRun::Close() {
  if (hwnd_) ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  Join();
}

void WindowRun::Join() {
  if (ui_.joinable()) ui_.join();
}

}  // namespace korvel::test
