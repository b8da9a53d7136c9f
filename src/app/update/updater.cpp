/*
 * Reads the release record, downloads the release beside the executable and test-runs a file. self
 * fills exe_ once, and download needs it to choose the folder. latest hands the record and its
 * signature to verifyRelease; the size and SHA-256 in the resulting Release are what download
 * holds the received bytes against. runsAs starts a file with --version and looks for the build
 * number in what it prints.
 */
#include "app/update/updater.h"

#include <windows.h>
#include <bcrypt.h>
#include <gcrypt.h>

#include <cctype>
#include <algorithm>

#include "app/update/http_get.h"
#include "core/ascii.h"
#include "core/format.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"
#include "win32/process/start_process.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string lowerHex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// A new file with a unique name by the pattern "." + name + "-update-*.exe".
core::Error createStaged(const std::string& folder, const std::string& name, win32::UniqueHandle& file,
                         std::string& path) {
  // CREATE_NEW refuses an existing name, so no other file is taken over. Only that clash leads to
  // another try; other errors end the loop.
  for (int tries = 0; tries < 16; ++tries) {
    unsigned char random[8];
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return core::Error::New("download: no random name for the staged file");
    // removeLeftovers searches for this name pattern; change both together, or abandoned staged
    // files stay in the folder.
    path = folder + "\\." + name + "-update-" + lowerHex(random, sizeof random) + ".exe";
    HANDLE h = ::CreateFileW(core::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file.reset(h);
      return {};
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) return win32::LastError("CreateFileW");
  }
  return core::Error::New("download: no unique name for the staged file");
}

}  // namespace

core::Error Updater::self() {
  if (!exe_.empty()) return {};
  wchar_t buf[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, 32768);
  // A result as large as the buffer means that the path was cut short.
  if (n == 0 || n >= 32768) return win32::LastError("GetModuleFileNameW");
  HANDLE h = ::CreateFileW(buf, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::LastError("CreateFileW");
  win32::UniqueHandle f(h);
  wchar_t final[32768];
  DWORD m = ::GetFinalPathNameByHandleW(f.get(), final, 32768, FILE_NAME_NORMALIZED);
  if (m == 0 || m >= 32768) return win32::LastError("GetFinalPathNameByHandleW");
  std::wstring path(final, m);
  // "\\?\C:\..." and "\\?\UNC\server\share\..." back to their usual forms.
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    // The UNC form is tested first because the shorter prefix matches it as well:
    // \\?\UNC\srv\s\k.exe loses 8 characters and becomes \\srv\s\k.exe.
    path = L"\\\\" + path.substr(8);
  } else if (path.rfind(L"\\\\?\\", 0) == 0) {
    path = path.substr(4);
  }
  // Begin and mine compare the Exe of the state file with this string, so each start must arrive
  // at the same form of the path.
  exe_ = core::Narrow(path);
  return {};
}

core::Error Updater::fetch(std::stop_token stop, const std::string& path, std::int64_t limit, std::string& out) {
  HttpLimits limits{Base, std::chrono::steady_clock::now() + 10s, stop};
  HttpAnswer answer;
  // Collected apart from out, which stays untouched on an error and on any status but 200.
  std::string body;
  core::Error e = httpGet(Base + path, limits, limit, [&](const char* p, std::size_t n) {
    body.append(p, n);
    return core::Error{};
  }, answer);
  if (e) return e;
  if (answer.status != 200) return core::Errorf("%s: %s", path, answer.statusLine);
  out = std::move(body);
  return {};
}

core::Error Updater::latest(std::stop_token stop, Release& out) {
  std::string record, sig;
  if (core::Error e = fetch(stop, "/download/" + Name + ".json", kRecordLimit, record)) return e;
  if (core::Error e = fetch(stop, "/download/" + Name + ".json.sig", kSignatureLimit, sig)) return e;
  return verifyRelease(record, sig, Key, kPlatform, Name + ".exe", out);
}

core::Error Updater::download(std::stop_token stop, const Release& r, std::string& staged) {
  if (core::Error e = self()) return e;
  HttpLimits limits{Base, std::chrono::steady_clock::now() + 10min, stop};
  win32::UniqueHandle file;
  std::string path;
  bool created = false;
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_SHA256, 0)) return core::Error::New("download: no SHA-256");
  std::int64_t copied = 0;
  HttpAnswer answer;
  // The limit is one byte above the size in the record. With r.size alone, a longer body cut off
  // there could pass for a complete one; for a size of 1000, a 1001st byte makes copied differ.
  core::Error e = httpGet(Base + "/download/" + r.file, limits, r.size + 1, [&](const char* p, std::size_t n) {
    // The file is made when the first bytes arrive, so a connection that fails before that leaves
    // nothing to delete.
    if (!created) {
      if (core::Error ce = createStaged(folderOf(exe_), Name, file, path)) return ce;
      created = true;
    }
    gcry_md_write(md, p, n);
    DWORD written = 0;
    if (!::WriteFile(file.get(), p, static_cast<DWORD>(n), &written, nullptr) || written != n)
      return win32::LastError("WriteFile");
    copied += static_cast<std::int64_t>(n);
    return core::Error{};
  }, answer);
  if (!e && answer.status != 200) e = core::Errorf("download: %s", answer.statusLine);
  if (!e && !created) {
    // An empty body still makes the staged file, which then fails the size.
    e = createStaged(folderOf(exe_), Name, file, path);
    created = !e;
  }
  if (!e && !::FlushFileBuffers(file.get())) e = win32::LastError("FlushFileBuffers");
  // Closed before the delete below and before anyone starts the file: the handle was opened
  // without sharing and would block both.
  file.reset();
  // Done whether or not e is set, so that md is closed before the returns below.
  std::string digest = lowerHex(gcry_md_read(md, GCRY_MD_SHA256), 32);
  gcry_md_close(md);
  if (!e && copied != r.size) e = core::Errorf("download: %d bytes, want %d", copied, r.size);
  if (!e && digest != core::LowerASCII(r.sha256)) e = core::Error::New("download: the SHA-256 does not match the release");
  if (e) {
    // created, not path, tells whether there is a file to delete, because createStaged sets path
    // before it tries to create the file.
    if (created) ::DeleteFileW(core::Widen(path).c_str());
    return e;
  }
  staged = path;
  return {};
}

core::Error runsAs(std::stop_token stop, const std::string& file, std::int64_t build,
                   std::chrono::milliseconds limit) {
  auto fail = [](const core::Error& why) { return core::Errorf("the new file does not start: %w", why); };
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return fail(win32::LastError("CreatePipe"));
  win32::UniqueHandle reader(readEnd), writer(writeEnd);
  ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
  win32::UniqueHandle input(nul == INVALID_HANDLE_VALUE ? nullptr : nul);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = input.get();
  si.hStdOutput = writer.get();
  si.hStdError = writer.get();
  std::wstring exe = core::Widen(file);
  std::wstring cmd = win32::quoteArg(exe) + L" --version";
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return fail(win32::LastError("CreateProcessW"));
  win32::UniqueHandle process(pi.hProcess), thread(pi.hThread);
  writer.reset();
  // The output is taken as it comes (a full pipe would hold the child); at
  // most 64 KiB of it is kept. A grandchild that holds the pipe open does not
  // keep the run waiting: it ends with the process.
  std::string output;
  auto drain = [&] {
    DWORD avail = 0;
    char buf[4096];
    // Peeking first keeps ReadFile from blocking on an empty pipe, so the loop below stays free to
    // watch the deadline and stop. Bytes beyond the cap are still read, just not kept.
    while (::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
      DWORD n = 0;
      if (!::ReadFile(reader.get(), buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) return;
      if (output.size() < (64u << 10)) output.append(buf, n);
    }
  };
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  for (;;) {
    drain();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Waits in slices of at most 20 ms, so that the pipe is emptied and a stop noticed in between:
    // with 500 ms left it waits 20, with 7 left it waits 7. Past the deadline it is 0, which still
    // lets a child that has just ended count as ended.
    DWORD wait = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<std::int64_t>(left.count(), 20));
    if (::WaitForSingleObject(process.get(), wait) == WAIT_OBJECT_0) break;
    if (stop.stop_requested() || left.count() <= 0) {
      ::TerminateProcess(process.get(), 1);
      ::WaitForSingleObject(process.get(), 5000);
      killed = true;
      break;
    }
  }
  // Picks up what the child wrote between the last drain and its end.
  drain();
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  if (killed) return fail(core::Error::New(stop.stop_requested() ? "context canceled" : "signal: killed"));
  if (code != 0) return fail(core::Errorf("exit status %d", code));
  std::string want = std::to_string(build);
  // The digits may stand anywhere in the output, stderr included, since both streams share the
  // pipe. This error goes without the wording of fail, because the file did start.
  if (output.find(want) == std::string::npos) {
    return core::Errorf("the new file says %q, want build %d", std::string(core::TrimSpaceASCII(output)), build);
  }
  return {};
}

}  // namespace korvel::app
