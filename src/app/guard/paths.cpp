/*
 * Brings paths into forms that can be compared and decides whether one lies under a given folder.
 * cleanPath, under and the splitting functions work on the text alone, while finalPath,
 * entryExists and the share tests ask the system. Those answers are kept in a per-thread memo for
 * as long as a Lookups object lives, which lets Guard::Check ask before it takes its lock and find
 * the same answers under it. A caller usually resolves links with finalPath, or prefixes and
 * shares with localForm, and then hands the result to under.
 */
#include "app/guard/paths.h"

#include <windows.h>

#include <algorithm>

#include "win32/base/environment.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"
#include "win32/files/this_computer.h"

namespace korvel::app {

namespace {

bool sep(char c) { return c == '\\' || c == '/'; }

bool driveLetter(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// The length of the volume part: "C:", "\\server\share", "\\?\C:" and the like.
std::size_t volumeLength(std::string_view p) {
  if (driveLetter(p)) return 2;
  if (p.size() >= 3 && sep(p[0]) && sep(p[1]) && !sep(p[2])) {
    std::size_t i = 2;
    while (i < p.size() && !sep(p[i])) ++i;  // server
    if (i >= p.size()) return i;
    std::size_t j = i + 1;
    while (j < p.size() && sep(p[j])) ++j;
    if (j >= p.size()) return i;
    std::size_t k = j;
    while (k < p.size() && !sep(p[k])) ++k;  // share
    return k;
  }
  return 0;
}

// The views point into s, which must outlive them unchanged. Doubled and trailing separators give
// no empty elements.
std::vector<std::string_view> elements(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && sep(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !sep(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

using UpcaseFn = WCHAR(NTAPI*)(WCHAR);

// Looked up once; null when ntdll has no such export, and fsUpper then folds ASCII letters only.
UpcaseFn upcaseFn() {
  static UpcaseFn fn = reinterpret_cast<UpcaseFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar")));
  return fn;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// The lookups of the current check (see Lookups), or none.
thread_local Lookups::Memo* current = nullptr;

bool thisComputer(std::string_view server) {
  // The upper-case key lets \\srv and \\SRV share one answer.
  std::string key = asciiUpper(server);
  if (current)
    if (auto it = current->servers.find(key); it != current->servers.end()) return it->second;
  bool local = win32::ThisComputer(server);
  if (current) current->servers[key] = local;
  return local;
}

core::Error shareFolder(std::string_view share, std::string& folder) {
  std::string key = asciiUpper(share);
  if (current)
    if (auto it = current->shares.find(key); it != current->shares.end()) {
      folder = it->second.second;
      return it->second.first;
    }
  // A failure is remembered like a success, so an unresolvable share is asked for once per memo.
  core::Error e = win32::ShareFolder(share, folder);
  if (current) current->shares[key] = {e, folder};
  return e;
}

// What a path on one of this computer's shares names locally.
enum class Share { None, Resolved, Unresolved };
Share shareForm(const std::string& p, std::string& local) {
  if (p.size() <= 2 || p[0] != '\\' || p[1] != '\\') return Share::None;
  std::vector<std::string_view> el = elements(p);
  // "." and "?" begin device paths and are not server names. A server alone names no folder, so it
  // is no share form either.
  if (el.size() < 2 || el[0] == "." || el[0] == "?" || !thisComputer(el[0])) return Share::None;
  std::string folder;
  if (shareFolder(el[1], folder)) {
    // The administrative share of a drive, when Windows does not say more.
    if (el[1].size() == 2 && el[1][1] == '$' && driveLetter(std::string(el[1].substr(0, 1)) + ":")) {
      folder = std::string(1, el[1][0]) + ":\\";
    } else {
      return Share::Unresolved;
    }
  }
  local = folder;
  // After a drive root this doubles the separator (c:\\data); localForm cleans that up at its end.
  for (std::size_t i = 2; i < el.size(); ++i) local += "\\" + std::string(el[i]);
  return Share::Resolved;
}

}  // namespace

// For comparing only. Each UTF-16 unit maps to exactly one, so lengths and offsets stay valid for
// the prefix test in under.
std::wstring fsUpper(std::string_view s) {
  std::wstring w = core::Widen(s);
  if (UpcaseFn up = upcaseFn()) {
    for (wchar_t& c : w) c = up(c);
  } else {
    for (wchar_t& c : w)
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
  }
  return w;
}

bool pathEqual(std::string_view a, std::string_view b) { return fsUpper(a) == fsUpper(b); }

std::string cleanPath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  std::size_t vl = volumeLength(p);
  std::string vol = p.substr(0, vl);
  std::string_view rest = std::string_view(p).substr(vl);
  bool rooted = !rest.empty() && rest[0] == '\\';
  std::vector<std::string_view> kept;
  for (std::string_view e : elements(rest)) {
    if (e == ".") continue;
    if (e == "..") {
      // C:\a\..\b loses "a" and becomes C:\b. Above a root there is nothing to remove, so C:\..\x
      // becomes C:\x, while a relative ..\x keeps its "..", which under refuses.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(e);
      }
      continue;
    }
    kept.push_back(e);
  }
  std::string out = vol;
  if (rooted) out += '\\';
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\\';
    out += kept[i];
  }
  // An empty result becomes "." and a bare "C:" becomes "C:.", the current folder of that drive,
  // which is not its root.
  if (out.empty() || (out == vol && !rooted && volumeLength(vol) == 2)) out += '.';
  return out;
}

bool isAbs(std::string_view path) {
  // C:x is not absolute, since it depends on the drive's current folder.
  if (driveLetter(path)) return path.size() >= 3 && sep(path[2]);
  if (path.size() < 5 || !sep(path[0]) || !sep(path[1]) || sep(path[2])) return false;
  std::size_t vl = volumeLength(path);
  // \\server\share: the volume must reach past the server.
  std::string_view v = path.substr(2, vl - 2);
  std::size_t s = v.find_first_of("\\/");
  return s != std::string_view::npos && s + 1 < v.size();
}

std::string folderOf(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  std::size_t vl = volumeLength(p);
  std::size_t i = p.size();
  while (i > vl && p[i - 1] != '\\') --i;
  return cleanPath(std::string_view(p).substr(0, i));
}

std::string fileNameOf(std::string_view path) {
  std::size_t vl = volumeLength(path);
  std::size_t i = path.size();
  while (i > vl && !sep(path[i - 1])) --i;
  return std::string(path.substr(i));
}

// Includes the dot, and looks only at the file name: C:\v1.2\readme has none.
std::string extensionOf(std::string_view path) {
  std::string name = fileNameOf(path);
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

// An absolute b is not recognised and simply gets appended, so callers test isAbs first. A ".." in
// b can climb out of a: C:\a with ..\x gives C:\x.
std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(std::string(a) + "\\" + std::string(b));
}

bool under(std::string_view path, const std::vector<std::string>& roots) {
  // Tested on the raw text before cleaning, so a name such as a..b is refused too.
  if (path.empty() || path.find("..") != std::string_view::npos) return false;
  std::wstring p = fsUpper(cleanPath(path));
  for (const std::string& root : roots) {
    std::wstring r = fsUpper(cleanPath(root));
    if (p == r) return true;
    if (!r.empty() && r.back() == L'\\') r.pop_back();
    if (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == L'\\') return true;
  }
  return false;
}

namespace {
core::Error resolveFinal(const std::string& path, std::string& out);
}  // namespace

// Objects may nest: the inner one starts with an empty memo and its end brings back the outer one.
// They must therefore end in reverse order, on the thread that made them.
Lookups::Lookups() : prev_(current) { current = &memo_; }
Lookups::~Lookups() { current = prev_; }

bool unresolvedShare(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  for (const char* prefix : {"\\\\?\\UNC\\", "\\\\.\\UNC\\"})
    if (asciiUpper(p.substr(0, 8)) == prefix) p = "\\\\" + p.substr(8);
  std::string local;
  return shareForm(p, local) == Share::Unresolved;
}

// Resolves the nearest ancestor that can be opened and appends the names below it. If C:\Work
// links to D:\Data and nothing else exists, C:\Work\new\a.txt gives D:\Data\new\a.txt. On false,
// out is empty.
bool finalToBe(const std::string& path, std::string& out) {
  out.clear();
  std::string p = cleanPath(path);
  std::vector<std::string> below;
  for (;;) {
    std::string fp;
    if (!finalPath(p, fp)) {
      out = fp;
      for (auto it = below.rbegin(); it != below.rend(); ++it) out = joinPath(out, *it);
      return true;
    }
    // An entry that exists but cannot be opened, such as a link whose target is missing, leads to
    // an unknown place; going on from its parent would give a wrong answer.
    if (entryExists(p)) return false;
    std::string parent = folderOf(p);
    if (parent == p || parent == ".") return false;
    below.push_back(fileNameOf(p));
    p = parent;
  }
}

bool entryExists(const std::string& path) {
  if (current)
    if (auto it = current->entries.find(path); it != current->entries.end()) return it->second;
  // Reads the folder's listing without opening the entry, so a link with a missing target still
  // counts as existing.
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileExW(core::Widen(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  bool found = h != INVALID_HANDLE_VALUE;
  if (found) ::FindClose(h);
  if (current) current->entries[path] = found;
  return found;
}

core::Error finalPath(const std::string& path, std::string& out) {
  // The key is the exact text, and errors are kept as well: a path found missing stays missing
  // until the memo ends.
  if (current)
    if (auto it = current->finals.find(path); it != current->finals.end()) {
      out = it->second.second;
      return it->second.first;
    }
  core::Error e = resolveFinal(path, out);
  if (current) current->finals[path] = {e, out};
  return e;
}

namespace {

core::Error resolveFinal(const std::string& path, std::string& out) {
  out.clear();
  // No access right is requested, so a file the user cannot read may still be resolved. Without
  // the backup flag folders could not be opened; without a reparse flag links are followed.
  win32::UniqueHandle h(::CreateFileW(core::Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return win32::LastError("CreateFileW");
  std::wstring buf(32768, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()), 0);
  if (n == 0) return win32::LastError("GetFinalPathNameByHandleW");
  // When the buffer is too small the call returns the size it needs, and the buffer then holds no
  // usable path.
  if (n > 32767) return core::Error::New("the path is too long");
  buf.resize(n);
  std::string s = core::Narrow(buf);
  // The longer prefix has to be tested first, or \\?\UNC\srv\data would be cut to UNC\srv\data.
  if (s.rfind("\\\\?\\UNC\\", 0) == 0) {
    s = "\\\\" + s.substr(8);
  } else if (s.rfind("\\\\?\\", 0) == 0) {
    s = s.substr(4);
  }
  out = std::move(s);
  return {};
}

}  // namespace

bool cleanAbs(std::string_view path) {
  return isAbs(path) && path.find('/') == std::string_view::npos && cleanPath(path) == path;
}

std::string localForm(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  for (const char* prefix : {"\\\\?\\UNC\\", "\\\\.\\UNC\\"})
    if (asciiUpper(p.substr(0, 8)) == prefix) p = "\\\\" + p.substr(8);
  if ((p.rfind("\\\\?\\", 0) == 0 || p.rfind("\\\\.\\", 0) == 0) && driveLetter(std::string_view(p).substr(4)))
    p = p.substr(4);
  if (std::string local; shareForm(p, local) == Share::Resolved) p = local;
  // Windows drops trailing dots and blanks from every element.
  std::size_t vl = volumeLength(p);
  // The volume is copied whole, so the colon of "C:" is not taken for the start of a stream name.
  std::string out = p.substr(0, vl);
  std::string_view rest = std::string_view(p).substr(vl);
  bool rooted = !rest.empty() && sep(rest[0]);
  bool first = true;
  for (std::string_view e : elements(rest)) {
    // A stream ("file:name:$DATA") belongs to the file it is named after.
    std::string_view t = e.substr(0, e.find(':'));
    // An element that would be cut to nothing keeps its text; dropping it would make the path name
    // its parent folder.
    if (t.empty()) t = e;
    if (t != "." && t != "..") {
      while (!t.empty() && (t.back() == '.' || t.back() == ' ')) t.remove_suffix(1);
      if (t.empty()) t = e;
    }
    if (!first || rooted) out += '\\';
    out += t;
    first = false;
  }
  return cleanPath(out);
}

bool namesDevice(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  std::string local = localForm(p);
  // What remains in device form after localForm (\\.\pipe\x, \\.\COM1,
  // \\?\GLOBALROOT\...) is no file either.
  if (local.rfind("\\\\.\\", 0) == 0 || local.rfind("\\\\?\\", 0) == 0) return true;
  static const char* const kDevices[] = {
      "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
      "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
      "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
      // superscript digits one to three count as well
      "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3",
  };
  // Every element of the path as given is tested, not just the last: C:\nul\x counts as a device.
  for (std::string_view e : elements(p)) {
    // Extension, stream and trailing blanks do not hide a device name: "nul .txt" is compared as
    // NUL.
    std::string_view base = e.substr(0, e.find_first_of(".:"));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    // Only the bytes a to z change, so the UTF-8 superscript digits still match the table.
    std::string up = asciiUpper(base);
    for (const char* d : kDevices)
      if (up == d) return true;
  }
  return false;
}

// Unset variables are skipped. The entries are neither cleaned nor made unique; under cleans its
// roots itself.
std::vector<std::string> systemFolders() {
  std::vector<std::string> out;
  for (const char* v : {"SystemRoot", "windir", "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"})
    if (std::string s = win32::Getenv(v); !s.empty()) out.push_back(s);
  return out;
}

}  // namespace korvel::app
