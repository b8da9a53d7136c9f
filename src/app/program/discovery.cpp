#include "app/program/discovery.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <array>
#include <set>

#include "app/guard/paths.h"
#include "win32/base/environment.h"
#include "core/fold.h"
#include "core/utf.h"
#include "win32/base/handle.h"
#include "win32/process/process_image.h"
#include "win32/process/system_queries.h"
#include "win32/files/unc_path.h"
#include "core/ascii.h"

namespace korvel::app {

namespace {

const std::array kProgramFiles = {"Pohoda.exe", "Pamica.exe", "StwPam.exe", "Omega.exe",
                                  "Olymp.exe",  "ONIX.exe",   "mrpks.exe"};
const std::array kProgramImages = {"Pohoda.exe", "StwPh.exe", "Pamica.exe", "StwPam.exe",
                                   "Omega.exe",  "Olymp.exe", "ONIX.exe"};

const std::array kPatterns = {
    "C:\\pohoda*\\Pohoda.exe",
    "C:\\Program Files*\\STORMWARE\\POHODA*\\Pohoda.exe",
    "C:\\pamica*\\Pamica.exe",
    "C:\\Program Files*\\STORMWARE\\PAMICA*\\Pamica.exe",
    "C:\\Program Files*\\STORMWARE\\PAMICA*\\StwPam.exe",
    "C:\\Omega*\\Omega.exe",
    "C:\\Program Files*\\KROS\\Omega*\\Omega.exe",
    "C:\\Olymp*\\Olymp.exe",
    "C:\\Program Files*\\KROS\\Olymp*\\Olymp.exe",
    "C:\\Program Files*\\ONIX*\\ONIX.exe",
    "C:\\ONIX*\\ONIX.exe",
};

const std::array kUninstallWords = {"STORMWARE", "POHODA", "PAMICA", "KROS", "OMEGA",
                                    "OLYMP",     "ONIX",   "MRP-KS", "MRP-K/S"};

std::string lower(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    core::Rune r = core::DecodeRune(s);
    core::AppendRune(out, core::ToLower(r.value));
    s.remove_prefix(r.size);
  }
  return out;
}

std::u32string runes(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    core::Rune r = core::DecodeRune(s);
    out += r.value;
    s.remove_prefix(r.size);
  }
  return out;
}

bool asciiEqualFold(std::string_view a, std::string_view b) { return core::EqualFoldASCII(a, b); }

// A class "[...]" at p[i] (just after "["): whether c matches, and where it ends.
bool matchClass(const std::u32string& p, std::size_t& i, char32_t c, bool& ok) {
  bool negate = false;
  if (i < p.size() && p[i] == '^') {
    negate = true;
    ++i;
  }
  bool matched = false, first = true;
  while (true) {
    if (i >= p.size()) return false;  // unclosed
    if (p[i] == ']' && !first) {
      ++i;
      break;
    }
    first = false;
    char32_t lo = p[i++];
    char32_t hi = lo;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      hi = p[i + 1];
      i += 2;
      if (hi < lo) return false;
    }
    if (lo <= c && c <= hi) matched = true;
  }
  ok = matched != negate;
  return true;
}

bool wellFormed(const std::u32string& p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '[') continue;
    std::size_t j = i + 1;
    bool ok;
    if (!matchClass(p, j, 0, ok)) return false;
    i = j - 1;
  }
  return true;
}

bool isDir(const std::string& path, bool& exists) {
  DWORD a = ::GetFileAttributesW(core::Widen(path).c_str());
  exists = a != INVALID_FILE_ATTRIBUTES;
  return exists && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool existingFile(const std::string& path) {
  bool exists = false;
  bool dir = isDir(path, exists);
  return exists && !dir;
}

}  // namespace

bool matchName(std::string_view pattern, std::string_view name) {
  std::u32string p = runes(pattern), n = runes(name);
  if (!wellFormed(p)) return false;
  // Iterative matching with one backtrack point for the last "*".
  std::size_t pi = 0, ni = 0, starP = std::u32string::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starN = ni;
      continue;
    }
    if (pi < p.size()) {
      if (p[pi] == '?') {
        ++pi;
        ++ni;
        continue;
      }
      if (p[pi] == '[') {
        std::size_t j = pi + 1;
        bool ok = false;
        matchClass(p, j, n[ni], ok);
        if (ok) {
          pi = j;
          ++ni;
          continue;
        }
      } else if (p[pi] == n[ni]) {
        ++pi;
        ++ni;
        continue;
      }
    }
    if (starP == std::u32string::npos) return false;
    pi = starP + 1;
    ni = ++starN;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::vector<std::string> globFold(const std::string& pattern) {
  std::string clean = cleanPath(pattern);
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= clean.size()) {
    std::size_t i = clean.find('\\', pos);
    parts.push_back(clean.substr(pos, i == std::string::npos ? std::string::npos : i - pos));
    if (i == std::string::npos) break;
    pos = i + 1;
  }
  if (parts.empty()) return {};
  std::vector<std::string> paths{parts[0] + "\\"};
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const std::string& comp = parts[k];
    if (comp.empty()) continue;
    std::vector<std::string> next;
    bool wild = comp.find_first_of("*?[") != std::string::npos;
    for (const std::string& p : paths) {
      if (!wild) {
        next.push_back(joinPath(p, comp));
        continue;
      }
      std::vector<std::string> names;
      WIN32_FIND_DATAW fd;
      win32::FindHandle find(::FindFirstFileW(core::Widen(joinPath(p, "*")).c_str(), &fd));
      if (!find) continue;
      do {
        std::string n = core::Narrow(fd.cFileName);
        if (n != "." && n != "..") names.push_back(std::move(n));
      } while (::FindNextFileW(find.get(), &fd));
      std::sort(names.begin(), names.end());
      std::string lowComp = lower(comp);
      for (const std::string& n : names)
        if (matchName(lowComp, lower(n))) next.push_back(joinPath(p, n));
    }
    paths = std::move(next);
  }
  return paths;
}

std::vector<std::string> mrpTargets() {
  std::vector<std::string> out;
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)"}) {
    std::string v = win32::Getenv(var);
    if (v.empty() || !isAbs(v)) continue;
    for (const std::string& pattern : {joinPath(v, "Mrp\\*\\MrpKS\\mrpks.exe"), joinPath(v, "Mrp\\MrpKS\\mrpks.exe")})
      for (std::string& p : globFold(pattern)) out.push_back(std::move(p));
  }
  return out;
}

std::vector<UninstallEntry> uninstallEntries() {
  std::vector<UninstallEntry> out;
  if (auto entries = win32::UninstallEntries())
    for (const win32::UninstallEntry& e : *entries) out.push_back({e.DisplayName, e.InstallLocation});
  return out;
}

bool IsProgram(std::string_view path) {
  std::string name = fileNameOf(path);
  for (const char* p : kProgramFiles)
    if (asciiEqualFold(name, p)) return true;
  return false;
}

std::vector<std::string> Discover() {
  std::vector<std::string> found;
  std::set<std::wstring> seen;
  auto add = [&](const std::string& path) {
    std::string unc = win32::UNCPath(path);
    if (!existingFile(unc)) return;
    std::string clean = cleanPath(unc);
    if (!seen.insert(fsUpper(clean)).second) return;
    found.push_back(clean);
  };
  for (const char* pattern : kPatterns)
    for (const std::string& p : globFold(pattern)) add(p);
  for (const std::string& p : mrpTargets()) add(p);
  for (const UninstallEntry& e : uninstallEntries()) {
    if (e.InstallLocation.empty()) continue;
    std::string up;
    for (char c : e.DisplayName) up += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    bool ours = false;
    for (const char* w : kUninstallWords) ours = ours || up.find(w) != std::string::npos;
    if (!ours) continue;
    std::string location = e.InstallLocation;
    std::size_t b = 0, end = location.size();
    while (b < end && location[b] == '"') ++b;
    while (end > b && location[end - 1] == '"') --end;
    location = location.substr(b, end - b);
    for (const char* file : kProgramFiles) add(joinPath(location, file));
  }
  // PAMICA's launcher StwPam.exe is left out where Pamica.exe stands beside it.
  found.erase(std::remove_if(found.begin(), found.end(),
                             [](const std::string& p) {
                               if (!asciiEqualFold(fileNameOf(p), "StwPam.exe")) return false;
                               bool exists = false;
                               isDir(joinPath(folderOf(p), "Pamica.exe"), exists);
                               return exists;
                             }),
              found.end());
  std::sort(found.begin(), found.end());
  return found;
}

bool runs(const std::string& exe) {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return false;
  std::vector<DWORD> pids(4096);
  DWORD bytes = 0;
  if (!::EnumProcesses(pids.data(), static_cast<DWORD>(pids.size() * sizeof(DWORD)), &bytes)) return false;
  pids.resize(bytes / sizeof(DWORD));
  std::string folder = folderOf(cleanPath(exe));
  for (DWORD pid : pids) {
    DWORD s = 0;
    if (!::ProcessIdToSessionId(pid, &s) || s != session) continue;
    std::string image = win32::ProcessImage(pid);
    if (image.empty() || !pathEqual(folderOf(cleanPath(image)), folder)) continue;
    std::string name = fileNameOf(image);
    for (const char* p : kProgramImages)
      if (asciiEqualFold(name, p)) return true;
  }
  return false;
}

std::string ChooseProgram(const std::vector<std::string>& found, const std::string& saved) {
  if (saved.rfind("flexi:", 0) == 0 && std::find(found.begin(), found.end(), saved) != found.end()) return saved;
  if (!saved.empty() && IsProgram(saved)) {
    std::string unc = win32::UNCPath(saved);
    if (existingFile(unc)) return unc;
  }
  if (found.size() == 1) return found[0];
  std::string only;
  int running = 0;
  for (const std::string& f : found)
    if (runs(f)) {
      ++running;
      only = f;
    }
  return running == 1 ? only : "";
}

}  // namespace korvel::app
