// The operation rules: what each desktop operation may touch while a program
// is chosen.
#include <windows.h>

#include <array>

#include "app/guard/guard.h"
#include "win32/dispatch/action.h"
#include "app/guard/keys.h"
#include "app/guard/paths.h"
#include "app/guard/program_db.h"
#include "app/guard/sql_check.h"
#include "core/format.h"
#include "core/utf.h"
#include "protocol/onix_rules.h"
#include "protocol/product.h"
#include "win32/files/documents.h"
#include "winclient/guard_windows.h"
#include "core/ascii.h"

namespace korvel::app {

namespace {

// The desktop programs' process images.
const std::array kProgramImages = {"Pohoda.exe", "StwPh.exe", "Pamica.exe", "StwPam.exe",
                                   "Omega.exe",  "Olymp.exe", "ONIX.exe"};

constexpr std::int64_t kReadFileLimit = 47LL * 1024 * 1024;  // 49,283,072 bytes
constexpr int kFileTailLimit = 1 << 20;

bool asciiEqualFold(std::string_view a, std::string_view b) { return core::EqualFoldASCII(a, b); }

bool programImage(std::string_view name) {
  for (const char* p : kProgramImages)
    if (asciiEqualFold(name, p)) return true;
  return false;
}

bool documentFile(const std::string& path) { return win32::DocumentFile(path); }

std::int64_t fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!::GetFileAttributesExW(core::Widen(path).c_str(), GetFileExInfoStandard, &a)) return -1;
  return (static_cast<std::int64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

core::Error refuse(std::string text) { return core::Error::New(std::move(text)); }

// A path on a share of this computer is judged as the local path it names;
// one whose share's folder cannot be had cannot be judged.
core::Error shareResolves(const std::string& name, std::initializer_list<std::string> paths) {
  for (const std::string& p : paths)
    if (unresolvedShare(p))
      return refuse(core::Format("%s: %s is on a share of this computer that cannot be resolved", name, p));
  return {};
}

core::Error unreadable(const std::string& name, std::size_t i) {
  return refuse(core::Format("%s: argument %d is not of the operation's type", name, i + 1));
}

// Operations whose arguments name files or folders, and which arguments.
std::vector<std::size_t> pathArguments(const std::string& name) {
  static const std::set<std::string, std::less<>> kOne = {
      "Glob", "Stat", "ReadFile", "FileTail", "ReadDir", "FileMenus", "FileMenuCaptions", "VersionLanguage",
      "WriteFile", "Remove", "MkdirAll", "FolderDirs", "FolderFiles", "ReadDocument", "StartProcess",
      "StartOwnProcess", "CloseExportView"};
  if (kOne.count(name)) return {0};
  if (name == "SameFile" || name == "CopyDocument") return {0, 1};
  return {};
}

}  // namespace

void Guard::lookUpArguments(const std::string& name, const win32::Args& args) {
  std::vector<std::string> paths;
  for (std::size_t i : pathArguments(name)) {
    std::string p;
    if (win32::ArgAs(args, i, p)) paths.push_back(std::move(p));
  }
  if (name == "ProgramWords") {
    std::vector<std::string> list;
    if (win32::ArgAs(args, 0, list))
      for (std::string& p : list) paths.push_back(std::move(p));
  }
  if (name == "DBOpen") {
    std::string conn, twice;
    ConnectionParts parts;
    if (win32::ArgAs(args, 0, conn) && parseConnection(conn, parts, twice))
      if (auto it = parts.pairs.find("data source"); it != parts.pairs.end()) paths.push_back(it->second);
  }
  bool write = name == "WriteFile" || name == "Remove" || name == "MkdirAll";
  for (const std::string& p : paths) {
    if (p.find('\0') != std::string::npos) continue;
    std::string fp, ignored;
    namesDevice(p);
    unresolvedShare(p);
    if (!finalPath(p, fp)) {
      localForm(fp);
      unresolvedShare(fp);
    }
    finalPath(folderOf(p), ignored);
    if (write) finalToBe(p, ignored);
  }
}

core::Error Guard::checkLocked(const std::string& name, const win32::Action& row, const win32::Args& args) {
  if (exes_.empty()) return errNoProgram;
  if (product_ == "mrp")
    if (core::Error e = checkMRP(name, args)) return e;
  for (std::uintptr_t h : winclient::ArgWindows(row, args))
    if (!windowAllowed(h)) return refuse(core::Format("%s: the window is not the chosen program's", name));
  return checkRule(name, args);
}

core::Error Guard::checkRule(const std::string& name, const win32::Args& args) {
  // A device name is no file: its final path cannot be had, and reading a
  // serial port can hold the executor for good.
  for (std::size_t i : pathArguments(name)) {
    std::string p;
    if (!win32::ArgAs(args, i, p)) return unreadable(name, i);
    if (namesDevice(p)) return refuse(core::Format("%s: %s names a device, not a file", name, p));
    // Windows would read the path only up to a NUL; the tests here read all of it.
    if (p.find('\0') != std::string::npos) return refuse(core::Format("%s: %q is not a path", name, p));
  }
  std::string path;
  auto text = [&](std::size_t i, std::string& out) { return win32::ArgAs(args, i, out); };

  if (name == "Glob") {
    text(0, path);
    std::string folder = folderOf(path);
    if (folder.find_first_of("*?[") == std::string::npos && readable(folder)) return {};
    std::string file = fileNameOf(path);
    if (programImage(file) || (product_ == "mrp" && asciiEqualFold(file, "mrpks.exe"))) return {};
    return refuse(core::Format("listing %s is outside the program's folders", path));
  }
  if (name == "Stat" || name == "ReadFile" || name == "FileTail") {
    text(0, path);
    if (!readable(path) && !freshPDF(path)) return refuse(core::Format("%s: %s is outside the program's folders", name, path));
    if (name == "ReadFile") {
      std::int64_t size = fileSize(path);
      if (size > kReadFileLimit) return refuse(core::Format("ReadFile: %s is larger than %d MB", path, 47));
    }
    if (name == "FileTail") {
      int n = 0;
      if (!win32::ArgAs(args, 1, n)) return unreadable(name, 1);
      if (n < 0 || n > kFileTailLimit) return refuse("FileTail: at most 1 MB of a file's end");
    }
    return {};
  }
  if (name == "ReadDir" || name == "FileMenus" || name == "FileMenuCaptions" || name == "VersionLanguage") {
    text(0, path);
    if (!readable(path)) return refuse(core::Format("%s: %s is outside the program's folders", name, path));
    return {};
  }
  if (name == "WriteFile" || name == "Remove" || name == "MkdirAll") {
    text(0, path);
    // Judged by where the path leads: what does not exist yet is created
    // where its deepest existing ancestor leads (a link in the work folder
    // that points out of it takes what is written below it along).
    if (!under(path, {write_}) || !writableAt(path)) return refuse(core::Format("%s: only in the app's folder", name));
    return {};
  }
  if (name == "DBOpen") {
    std::string conn;
    bool rolledBack = false;
    if (!win32::ArgAs(args, 0, conn)) return unreadable(name, 0);
    if (!win32::ArgAs(args, 1, rolledBack)) return unreadable(name, 1);
    return checkDB(conn, rolledBack);
  }
  if (name == "DBTables" || name == "DBQuery") {
    // The operations take the handle as a signed 64-bit number; a plain
    // int is read too.
    std::int64_t h = 0;
    int small = 0;
    if (!win32::ArgAs(args, 0, h)) {
      if (!win32::ArgAs(args, 0, small)) return unreadable(name, 0);
      h = small;
    }
    auto it = dbs_.find(h);
    if (it == dbs_.end()) return refuse("database: not one opened for the chosen program");
    if (name == "DBQuery") {
      std::string sql;
      if (!win32::ArgAs(args, 1, sql)) return unreadable(name, 1);
      std::vector<std::string> mains;
      for (const auto& [server, main] : sqlConfigs()) mains.push_back(main);
      return checkSQL(sql, it->second, mains);
    }
    return {};
  }
  if (name == "Getenv") {
    std::string v;
    if (!win32::ArgAs(args, 0, v)) return unreadable(name, 0);
    if (v != "ProgramData" && v != "USERNAME") return refuse(core::Format("environment variable %s", v));
    return {};
  }
  if (name == "ONIXAPI") {
    if (product_ != "onix") return refuse("the ONIX API is only for KROS ONIX");
    std::string method, target;
    if (!win32::ArgAs(args, 0, method)) return unreadable(name, 0);
    if (!win32::ArgAs(args, 1, target)) return unreadable(name, 1);
    return protocol::ONIXAPIPathOK(method, target);
  }
  if (name == "KROSSignIn" || name == "KROSAccountKept") {
    if (product_ != "onix") return refuse("the KROS sign-in is only for KROS ONIX");
    return {};
  }
  if (name == "ClickAt" || name == "ClickAtIf" || name == "WheelAt") {
    int x = 0, y = 0;
    if (!win32::ArgAs(args, 0, x)) return unreadable(name, 0);
    if (!win32::ArgAs(args, 1, y)) return unreadable(name, 1);
    if (!windowAllowed(winclient::windowAtPoint(x, y)))
      return refuse(core::Format("%s: the point is not over the chosen program%s", name, winclient::InputHint()));
    return {};
  }
  if (name == "SendKeys" || name == "SendKeysTo") {
    std::vector<win32::KeybdInput> keys;
    if (!readKeys(args, 0, keys)) return unreadable(name, 0);
    // The foreground is tested once, for the whole list.
    if (!windowAllowed(winclient::foregroundWindow()))
      return refuse("keys: the chosen program is not in front" + winclient::InputHint());
    return keyChords(keys, keysDown_);
  }
  if (name == "FolderDirs" || name == "FolderFiles") {
    text(0, path);
    if (!stormware() || !cleanAbs(path)) return refuse(core::Format("%s: a folder's full path, with POHODA or PAMICA", name));
    if (core::Error e = shareResolves(name, {path})) return e;
    if (privateDoc(path)) return refuse(core::Format("%s: not the app's own data, Windows' or a browser's folders", name));
    return {};
  }
  if (name == "ReadDocument") {
    text(0, path);
    if (!stormware() || !cleanAbs(path) || !documentFile(path))
      return refuse("ReadDocument: a document file's full path, with POHODA or PAMICA");
    if (core::Error e = shareResolves(name, {path})) return e;
    if (privateDoc(path)) return refuse("ReadDocument: not the app's own data, Windows' or a browser's folders");
    return {};
  }
  if (name == "SameFile") {
    std::string a, b;
    text(0, a);
    text(1, b);
    if (!stormware() || !cleanAbs(a) || !cleanAbs(b) || !documentFile(a) || !documentFile(b))
      return refuse("SameFile: two document files' full paths, with POHODA or PAMICA");
    if (core::Error e = shareResolves(name, {a, b})) return e;
    if (privateDoc(a) || privateDoc(b)) return refuse("SameFile: not the app's own data, Windows' or a browser's folders");
    return {};
  }
  if (name == "CopyDocument") {
    std::string doc, target;
    text(0, doc);
    text(1, target);
    if (!stormware() || !cleanAbs(doc) || !cleanAbs(target) || !documentFile(doc))
      return refuse("CopyDocument: a document file's full path and a folder's, with POHODA or PAMICA");
    if (core::Error e = shareResolves(name, {doc, target})) return e;
    if (privateDoc(doc)) return refuse("CopyDocument: not from the app's own data, Windows' or a browser's folders");
    std::string final;
    if (core::Error e = finalPath(target, final))
      return refuse(core::Format("CopyDocument: the folder %s cannot be resolved: %v", target, e));
    std::vector<std::string> closed{write_, folderOf(exes_[0])};
    for (std::string& s : systemFolders()) closed.push_back(std::move(s));
    for (const std::string& c : {target, final, localForm(target), localForm(final)}) {
      std::wstring up = fsUpper(c);
      if (under(c, closed) || up.find(fsUpper("\\start menu\\")) != std::wstring::npos)
        return refuse(
            "CopyDocument: not into the app's or the program's own folder, Windows' or the programs' folders");
    }
    if (privateDoc(target)) return refuse("CopyDocument: not into the app's own data, Windows' or a browser's folders");
    return {};
  }
  if (name == "RegistryInt") {
    std::string key;
    if (!win32::ArgAs(args, 0, key)) return unreadable(name, 0);
    if (!pathEqual(key, "SOFTWARE\\Microsoft\\Jet\\4.0\\Engines")) return refuse("registry: only Jet's settings");
    return {};
  }
  if (name == "ProgramWords") {
    if (!stormware()) return refuse("ProgramWords: only with POHODA or PAMICA");
    std::vector<std::string> paths;
    if (!win32::ArgAs(args, 0, paths)) return unreadable(name, 0);
    for (const std::string& p : paths) {
      if (namesDevice(p)) return refuse(core::Format("%s: %s names a device, not a file", name, p));
      if (p.find('\0') != std::string::npos) return refuse(core::Format("%s: %q is not a path", name, p));
      if (!readable(p)) return refuse(core::Format("%s: %s is outside the program's folders", name, p));
    }
    return {};
  }
  if (name == "StartProcess" || name == "StartOwnProcess") {
    text(0, path);
    if (!pathEqual(cleanPath(path), exes_[0])) return refuse("start: only the chosen program");
    return {};
  }
  if (name == "ProgramLogin" || name == "ProgramLoginConn" || name == "KeptLoginRefused") {
    std::string key;
    if (args.empty() || !win32::ArgAs(args, args.size() - 1, key)) return unreadable(name, args.empty() ? 0 : args.size() - 1);
    if (key.empty() || key != protocol::ProgramLoginProduct(exes_[0]))
      return refuse("the kept login is only for the chosen program");
    return {};
  }
  if (name == "PinProcesses") {
    std::vector<std::uint32_t> pids;
    if (!win32::ArgAs(args, 0, pids)) return unreadable(name, 0);
    std::set<std::uint32_t> kept = std::move(pinned_);
    pinned_.clear();
    std::set<std::uint32_t> next;
    for (std::uint32_t pid : pids) {
      if (!pidAllowed(pid)) {
        pinned_ = std::move(kept);
        return refuse("pin: only the chosen program's processes");
      }
      next.insert(pid);
    }
    pinned_ = std::move(next);
    return {};
  }
  if (name == "TopWindowInfos" || name == "WaitCalm") {
    std::set<std::uint32_t> pids;
    if (!win32::ArgAs(args, 0, pids)) return unreadable(name, 0);
    for (std::uint32_t pid : pids)
      if (!pidAllowed(pid)) return refuse("windows: not a process of the chosen program");
    return {};
  }
  if (name == "CloseExportView") {
    text(0, path);
    int seconds = 0;
    if (!win32::ArgAs(args, 1, seconds)) return unreadable(name, 1);
    std::string exportFile = joinPath(joinPath(folderOf(exes_[0]), "Temp"), "data.txt");
    if (!pathEqual(cleanPath(path), exportFile) || seconds < 0 || seconds > 600)
      return refuse("close: only the program's own list export");
    return {};
  }
  if (name == "SessionProcesses") {
    std::vector<std::string> names;
    if (!win32::ArgAs(args, 0, names)) return unreadable(name, 0);
    for (const std::string& n : names)
      if (!programImage(n) && !asciiEqualFold(n, "CRV2Kros.exe") && !(product_ == "mrp" && asciiEqualFold(n, "mrpks.exe")))
        return refuse("processes: only the programs of POHODA, PAMICA, Omega and Olymp");
    return {};
  }
  if (name == "LoadKeyboardLayout") {
    std::string layout;
    if (!win32::ArgAs(args, 0, layout)) return unreadable(name, 0);
    if (layout != "0000041B" && layout != "00000405") return refuse(core::Format("keyboard layout %s", layout));
    return {};
  }
  return {};
}

}  // namespace korvel::app
