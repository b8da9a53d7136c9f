// The stand-in credential prompt. KORVEL_CREDUI_SCRIPT names a UTF-8 file of
// lines that a test writes before it makes the agent prompt; each prompt
// takes lines from the front of it (and writes the rest back):
//   wait<TAB>path        makes path + ".waiting", waits until the file path
//                        exists (a minute at most, then cancelled), goes on
//   cancel               answers as a cancelled prompt (ERROR_CANCELLED)
//   user<TAB>password    answers the pair (either may be empty)
// No line left, or no script: cancelled. Every prompt appends one line to
// the script's name + ".asked":
//   caption<TAB>message<TAB>parent=0|1<TAB>flags=N<TAB>package=N<TAB>in=0|1<TAB>answer=cancel|pair
// The packed buffer is this stand-in's own: "KVCR", the user and the password
// as NUL-terminated UTF-16.
#include <windows.h>
#include <objbase.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Info {
  DWORD size;
  HWND parent;
  const wchar_t* message;
  const wchar_t* caption;
  HBITMAP banner;
};

std::string env(const char* name) {
  char buf[2048];
  DWORD n = ::GetEnvironmentVariableA(name, buf, sizeof buf);
  return n && n < sizeof buf ? std::string(buf, n) : "";
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return L"";
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const wchar_t* w) {
  if (!w || !*w) return "";
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n - 1, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

bool exists(const std::string& path) { return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The next answer: false for a cancel.
bool nextAnswer(const std::string& script, std::string& user, std::string& password) {
  if (script.empty()) return false;
  for (;;) {
    std::vector<std::string> lines;
    {
      std::ifstream in(widen(script).c_str(), std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
      }
    }
    if (lines.empty()) return false;
    std::string first = lines.front();
    {
      std::ofstream out(widen(script).c_str(), std::ios::binary | std::ios::trunc);
      for (size_t i = 1; i < lines.size(); ++i) out << lines[i] << "\n";
    }
    if (first.rfind("wait\t", 0) == 0) {
      std::string path = first.substr(5);
      // Tells the test that the prompt is open and waits.
      { std::ofstream(widen(path + ".waiting").c_str(), std::ios::binary); }
      // A test that never makes the file gets a cancel after a minute.
      for (int i = 0; i < 3000 && !exists(path); ++i) ::Sleep(20);
      if (!exists(path)) return false;
      continue;
    }
    if (first == "cancel") return false;
    auto tab = first.find('\t');
    user = first.substr(0, tab);
    password = tab == std::string::npos ? "" : first.substr(tab + 1);
    return true;
  }
}

}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI CredUIPromptForWindowsCredentialsW(Info* info, DWORD, ULONG* package,
                                                                                 const void* inBuffer, ULONG,
                                                                                 void** outBuffer, ULONG* outSize,
                                                                                 BOOL* save, DWORD flags) {
  std::string script = env("KORVEL_CREDUI_SCRIPT");
  std::string user, password;
  bool answered = nextAnswer(script, user, password);
  if (!script.empty()) {
    std::ostringstream line;
    line << (info ? narrow(info->caption) : "") << "\t" << (info ? narrow(info->message) : "") << "\tparent="
         << (info && info->parent ? 1 : 0) << "\tflags=" << flags << "\tpackage=" << (package ? *package : 0)
         << "\tin=" << (inBuffer ? 1 : 0) << "\tanswer=" << (answered ? "pair" : "cancel") << "\n";
    std::ofstream out(widen(script + ".asked").c_str(), std::ios::binary | std::ios::app);
    out << line.str();
  }
  if (save) *save = FALSE;
  if (!answered) return ERROR_CANCELLED;
  std::wstring wu = widen(user), wp = widen(password);
  ULONG size = static_cast<ULONG>(4 + (wu.size() + 1 + wp.size() + 1) * sizeof(wchar_t));
  auto* p = static_cast<char*>(::CoTaskMemAlloc(size));
  std::memcpy(p, "KVCR", 4);
  std::memcpy(p + 4, wu.c_str(), (wu.size() + 1) * sizeof(wchar_t));
  std::memcpy(p + 4 + (wu.size() + 1) * sizeof(wchar_t), wp.c_str(), (wp.size() + 1) * sizeof(wchar_t));
  *outBuffer = p;
  *outSize = size;
  if (package) *package = 0;
  return 0;
}

extern "C" __declspec(dllexport) BOOL WINAPI CredUnPackAuthenticationBufferW(DWORD, void* buffer, DWORD size,
                                                                             wchar_t* user, DWORD* userLen,
                                                                             wchar_t* domain, DWORD* domainLen,
                                                                             wchar_t* password, DWORD* passwordLen) {
  if (!buffer || size < 4 || std::memcmp(buffer, "KVCR", 4) != 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const wchar_t* u = reinterpret_cast<const wchar_t*>(static_cast<char*>(buffer) + 4);
  const wchar_t* p = u + wcslen(u) + 1;
  size_t ul = wcslen(u), pl = wcslen(p);
  if (ul + 1 > *userLen || pl + 1 > *passwordLen) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(user, u, (ul + 1) * sizeof(wchar_t));
  std::memcpy(password, p, (pl + 1) * sizeof(wchar_t));
  *userLen = static_cast<DWORD>(ul + 1);
  *passwordLen = static_cast<DWORD>(pl + 1);
  if (domain && domainLen && *domainLen) {
    domain[0] = 0;
    *domainLen = 1;
  }
  return TRUE;
}
