// The programs' database settings (PhDir.ini, dbserver.ini) and the rule of
// "DBOpen": a read-only Jet connection to the program's own files, or a
// Windows-authenticated SQL Server connection to its own server and databases
// in a rolled-back transaction.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <map>

#include "app/guard/guard.h"
#include "app/guard/paths.h"
#include "app/guard/program_db.h"
#include "core/format.h"
#include "core/utf.h"

namespace korvel::app {

namespace {

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n' || s[b] == '\v' || s[b] == '\f')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n' || s[e - 1] == '\v' ||
                   s[e - 1] == '\f'))
    --e;
  return std::string(s.substr(b, e - b));
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The programs write their INI files in the ANSI code page; UTF-8 is taken as it is.
std::string iniText(const std::string& file) {
  std::ifstream in(core::Widen(file).c_str(), std::ios::binary);
  if (!in) return "";
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (s.rfind("\xEF\xBB\xBF", 0) == 0) return s.substr(3);
  if (core::ValidUTF8(s)) return s;
  int n = ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return core::Narrow(w);
}

bool exists(const std::string& path) {
  return ::GetFileAttributesW(core::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool dbName(std::string_view s) {
  if (s.empty() || s.size() > 100) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::string iniValue(const std::string& file, const std::string& key) {
  std::string text = iniText(file);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = trim(std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (!pathEqual(trim(std::string_view(line).substr(0, eq)), key)) continue;
    std::string v = trim(std::string_view(line).substr(eq + 1));
    std::size_t b = 0, e = v.size();
    while (b < e && v[b] == '"') ++b;
    while (e > b && v[e - 1] == '"') --e;
    return v.substr(b, e - b);
  }
  return "";
}

bool parseConnection(std::string_view conn, ConnectionParts& out, std::string& twice) {
  out = {};
  std::size_t pos = 0;
  while (pos <= conn.size()) {
    std::size_t semi = conn.find(';', pos);
    std::string_view part = conn.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    pos = semi == std::string_view::npos ? conn.size() + 1 : semi + 1;
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    // Keys are compared in ASCII: a key spelt with look-alike letters is no
    // key of the rules and is refused, never taken for a known one.
    std::string key = asciiLower(trim(part.substr(0, eq)));
    if (out.pairs.count(key)) {
      twice = key;
      return false;
    }
    out.keys.push_back(key);
    out.pairs[key] = trim(part.substr(eq + 1));
  }
  return true;
}

bool jetProvider(std::string_view conn) {
  ConnectionParts parts;
  std::string twice;
  if (!parseConnection(conn, parts, twice)) return false;
  auto it = parts.pairs.find("provider");
  return it != parts.pairs.end() && asciiLower(it->second) == "microsoft.jet.oledb.4.0";
}

std::vector<std::pair<std::string, std::string>> Guard::sqlConfigs() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& root : read_) {
    if (under(root, {write_})) continue;
    for (const std::string& file : {joinPath(root, "dbserver.ini"), joinPath(joinPath(root, "All"), "dbserver.ini")}) {
      std::string server = iniValue(file, "ServerName");
      std::string main = iniValue(file, "MainDatabase");
      if (!server.empty() && dbName(main)) out.emplace_back(server, main);
    }
  }
  return out;
}

std::string Guard::Database(const std::string& name) const {
  std::size_t sepAt = name.find_last_of("\\/");
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && (sepAt == std::string::npos || dot > sepAt)) return name;
  std::vector<std::string> roots;
  {
    std::lock_guard lock(mu_);
    roots = read_;
  }
  for (const std::string& root : roots)
    if (exists(joinPath(root, name + ".mdb")) || exists(joinPath(joinPath(root, "Data"), name + ".mdb")))
      return name + ".mdb";
  for (const std::string& root : roots)
    for (const std::string& file : {joinPath(root, "dbserver.ini"), joinPath(joinPath(root, "All"), "dbserver.ini")}) {
      std::string main = iniValue(file, "MainDatabase");
      if (!dbName(main)) continue;
      if (asciiLower(name).rfind(asciiLower(main) + "_", 0) == 0) return name;
      return main + "_" + name;
    }
  return name;
}

core::Error Guard::checkDB(const std::string& conn, bool rolledBack) {
  // A provider reads the string only up to a NUL: what follows one (a
  // Mode=Read, say) would count here and not there.
  if (conn.find('\0') != std::string::npos) return core::Error::New("database: the connection string holds a NUL");
  // OLE DB keeps a quoted value whole, ";" and "=" inside it included, reads
  // "==" as an "=" of the key, and takes a key with blanks around it for
  // another key: each would make the provider read other pairs than the ones
  // judged here.
  if (conn.find_first_of("\"'") != std::string::npos)
    return core::Error::New("database: quotes are not allowed in a connection string");
  if (conn.find("==") != std::string::npos)
    return core::Error::New("database: a doubled \"=\" is not allowed in a connection string");
  for (std::size_t pos = 0; pos <= conn.size();) {
    std::size_t semi = conn.find(';', pos);
    std::string_view part = std::string_view(conn).substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
    pos = semi == std::string::npos ? conn.size() + 1 : semi + 1;
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = part.substr(0, eq);
    if (trim(key) != key) return core::Error::New(core::Format("database: the key %q has blanks around it", key));
  }
  ConnectionParts parts;
  std::string twice;
  if (!parseConnection(conn, parts, twice)) return core::Error::New("database: " + twice + " given twice");
  auto value = [&](const char* key) -> std::string {
    auto it = parts.pairs.find(key);
    return it == parts.pairs.end() ? "" : it->second;
  };
  auto onlyKeys = [&](std::initializer_list<const char*> allowed) -> core::Error {
    for (const std::string& k : parts.keys) {
      bool ok = false;
      for (const char* a : allowed) ok = ok || k == a;
      if (!ok) return core::Error::New("database: " + k + " is not allowed");
    }
    return {};
  };
  std::string provider = asciiLower(value("provider"));
  if (provider == "sqloledb") {
    if (!rolledBack) return core::Error::New("database: SQL Server only in a rolled-back transaction");
    std::string source = value("data source");
    std::string catalog = value("initial catalog");
    bool known = false;
    if (dbName(catalog))
      for (const auto& [server, main] : sqlConfigs()) {
        if (!pathEqual(server, source)) continue;
        std::string c = asciiLower(catalog), m = asciiLower(main);
        if (c == m || c.rfind(m + "_", 0) == 0) known = true;
      }
    if (!known) return core::Error::New("database: only the program's own SQL Server and its databases");
    if (asciiLower(value("integrated security")) != "sspi")
      return core::Error::New("database: SQL Server only with the Windows account");
    return onlyKeys({"provider", "data source", "initial catalog", "integrated security", "application name"});
  }
  if (provider == "microsoft.jet.oledb.4.0") {
    std::string source = value("data source");
    // A file in the work folder may have been written by the service, and a
    // Jet file's linked tables can read any other file.
    bool ok = asciiLower(value("mode")) == "read" && !source.empty() && !namesDevice(source) &&
              !under(source, {write_}) && !under(localForm(source), {write_}) && readable(source);
    if (ok) {
      std::string fp;
      if (!finalPath(source, fp) && (under(fp, {write_}) || under(localForm(fp), {write_}))) ok = false;
      if (std::string wf = rootFinal(write_); ok && !wf.empty() && !fp.empty() && under(fp, {wf})) ok = false;
    }
    if (!ok) return core::Error::New("database: only the program's data, read-only");
    return onlyKeys({"provider", "data source", "mode"});
  }
  return core::Error::New("database: unknown provider");
}

}  // namespace korvel::app
