#include "app/guard/sql_check.h"

#include <array>

#include "core/fold.h"
#include "core/utf.h"

namespace korvel::app {

namespace {

// Words that do not merely read, in the order a refusal prefers them at one
// place. Beside the writes and the statements that change the session, the
// statements T-SQL runs without a ";" between them (control flow, prints,
// text pointers, server state) and the functions and hints that reach outside
// the transaction or the database (server file readers, lock escalation).
const std::array kDenied = {
    "insert", "update", "delete", "drop", "alter", "create", "into", "merge", "truncate", "grant", "revoke",
    "deny", "exec", "execute", "commit", "rollback", "begin", "save", "set", "use", "declare", "waitfor",
    "shutdown", "kill", "dbcc", "backup", "restore", "bulk", "openrowset", "opendatasource", "openquery",
    "openxml", "next value", "xp_*", "sp_*", "updlock", "holdlock", "tablockx", "tablock", "xlock",
    // statements and hints that need no ";" in T-SQL
    "while", "if", "goto", "print", "raiserror", "throw", "readtext", "writetext", "updatetext", "checkpoint",
    "disable", "enable", "reconfigure", "revert", "setuser", "serializable", "repeatableread",
    // the server's file readers
    "fn_get_audit_file", "fn_xe_file_target_read_file", "fn_trace_gettable", "fn_dump_dblog", "fn_dblog",
};
// SQL Server's functions and views that read files, folders, drives, logs
// and backups of the server's computer. They are denied by the name SQL
// Server resolves, however it is written: bare, in brackets or double
// quotes, in any letter case or width, with or without a schema.
const std::array kDeniedObjects = {
    "fn_get_audit_file", "fn_get_audit_file_v2", "fn_xe_file_target_read_file",
    "fn_xe_telemetry_blob_target_read_file", "fn_msxe_read_event_stream", "fn_trace_gettable",
    "fn_dump_dblog", "fn_dump_dblog_xtp", "fn_dblog", "fn_dblog_xtp", "fn_full_dblog",
    "dm_os_enumerate_filesystem", "dm_os_file_exists", "dm_os_enumerate_fixed_drives", "dm_os_volume_stats",
};
// Jet's expression service runs these against the computer, not the data.
const std::array kDeniedJet = {"shell", "environ", "dir", "kill", "curdir"};

bool wordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Matches one word pattern at i (a blank in the pattern stands for one or
// more white space bytes, a trailing "*" for any run of word bytes); the end
// must be a word boundary. Answers the end, or npos.
std::size_t matchWord(std::string_view s, std::size_t i, std::string_view pat) {
  std::size_t j = i;
  for (std::size_t k = 0; k < pat.size(); ++k) {
    char p = pat[k];
    if (p == '*') {
      while (j < s.size() && wordByte(s[j])) ++j;
      break;
    }
    if (p == ' ') {
      if (j >= s.size() || !asciiSpace(s[j])) return std::string_view::npos;
      while (j < s.size() && asciiSpace(s[j])) ++j;
      continue;
    }
    if (j >= s.size() || s[j] != p) return std::string_view::npos;
    ++j;
  }
  if (j < s.size() && wordByte(s[j])) return std::string_view::npos;
  return j;
}

// The leftmost denied word in a lower-cased text; "" when none.
std::string deniedWord(std::string_view low, bool jet) {
  for (std::size_t i = 0; i < low.size(); ++i) {
    if (!wordByte(low[i]) || (i > 0 && wordByte(low[i - 1]))) continue;
    for (const char* w : kDenied)
      if (std::size_t end = matchWord(low, i, w); end != std::string_view::npos) return std::string(low.substr(i, end - i));
    if (jet)
      for (const char* w : kDeniedJet)
        if (std::size_t end = matchWord(low, i, w); end != std::string_view::npos)
          return std::string(low.substr(i, end - i));
  }
  return "";
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    core::Rune r = core::DecodeRune(s);
    core::AppendRune(out, core::ToLower(r.value));
    s.remove_prefix(r.size);
  }
  return out;
}

// The first word after leading "(" and blanks, split at white space.
std::string firstWord(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == '(' || s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  std::string_view rest = s.substr(i);
  // Skip any other leading white space, as a split at white space would.
  while (!rest.empty()) {
    core::Rune r = core::DecodeRune(rest);
    if (!core::IsSpace(r.value)) break;
    rest.remove_prefix(r.size);
  }
  std::size_t end = 0;
  std::string_view scan = rest;
  while (!scan.empty()) {
    core::Rune r = core::DecodeRune(scan);
    if (core::IsSpace(r.value)) break;
    end += r.size;
    scan.remove_prefix(r.size);
  }
  return std::string(rest.substr(0, end));
}

// A name allowed for SQL Server: one of the program's databases or one of
// its company databases (name + "_" + more). The names are plain ASCII, so a
// part is compared ASCII-wise: a look-alike letter never passes as one.
bool asciiEqualFold(std::u32string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char32_t x = a[i];
    char y = b[i];
    if (x >= 0x80) return false;
    auto lo = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lo(x) != lo(static_cast<unsigned char>(y))) return false;
  }
  return true;
}

bool allowedName(std::u32string_view part, const std::vector<std::string>& allowed) {
  for (const std::string& name : allowed) {
    if (name.empty()) continue;
    if (asciiEqualFold(part, name)) return true;
    if (part.size() > name.size() + 1 && asciiEqualFold(part.substr(0, name.size()), name) && part[name.size()] == '_')
      return true;
  }
  return false;
}

bool isLetter(char32_t c) { return core::IsLetter(c); }
bool isDigit(char32_t c) { return core::IsDigit(c); }

std::u32string runes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  while (!s.empty()) {
    core::Rune r = core::DecodeRune(s);
    out += r.value;
    s.remove_prefix(r.size);
  }
  return out;
}

// Reads a name at i: bracketed, double-quoted or plain. Answers false when
// none starts there.
bool nextName(const std::u32string& s, std::size_t& i, std::u32string& name) {
  if (i >= s.size()) return false;
  char32_t c = s[i];
  name.clear();
  if (c == '[' || c == '"') {
    char32_t close = c == '[' ? U']' : U'"';
    std::size_t j = i + 1;
    while (j < s.size()) {
      if (s[j] == close) {
        if (j + 1 < s.size() && s[j + 1] == close) {
          name += close;
          j += 2;
          continue;
        }
        ++j;
        break;
      }
      name += s[j++];
    }
    i = j;
    return true;
  }
  if (!(isLetter(c) || c == '#' || c == '@' || c == '_')) return false;
  std::size_t j = i + 1;
  while (j < s.size() && (isLetter(s[j]) || isDigit(s[j]) || s[j] == '_' || s[j] == '@' || s[j] == '#' || s[j] == '$'))
    ++j;
  name = s.substr(i, j - i);
  i = j;
  return true;
}

bool wsRune(char32_t c) { return core::IsSpace(c); }

// The index after the string literal that opens at i ('...', with '' for a
// quote inside); the text's end when the literal is not closed, and then
// closed is false.
std::size_t literalEnd(const std::u32string& s, std::size_t i, bool& closed) {
  closed = false;
  std::size_t j = i + 1;
  while (j < s.size()) {
    if (s[j] == '\'') {
      if (j + 1 < s.size() && s[j + 1] == '\'') {
        j += 2;
        continue;
      }
      closed = true;
      return j + 1;
    }
    ++j;
  }
  return j;
}

// The index after the number that starts at i (digits, letters and dots).
std::size_t numberEnd(const std::u32string& s, std::size_t i) {
  std::size_t j = i + 1;
  while (j < s.size() && (isDigit(s[j]) || isLetter(s[j]) || s[j] == '.')) ++j;
  return j;
}

// A name as SQL Server compares it with a catalog name: without trailing
// blanks, full-width letters as their plain forms, letter case ignored.
std::string catalogName(const std::u32string& name) {
  std::size_t end = name.size();
  while (end > 0 && name[end - 1] == U' ') --end;
  std::string out;
  for (std::size_t i = 0; i < end; ++i) {
    char32_t c = name[i];
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    core::AppendRune(out, core::ToLower(c));
  }
  return out;
}

// The first name in the text (outside literals) that is one of the denied
// objects; "" when none.
std::string deniedObject(std::string_view sql) {
  std::u32string s = runes(sql);
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = s[i];
    if (c == '\'') {
      bool closed = false;
      i = literalEnd(s, i, closed);
      continue;
    }
    if (isDigit(c)) {
      i = numberEnd(s, i);
      continue;
    }
    std::u32string name;
    if (!nextName(s, i, name)) {
      ++i;
      continue;
    }
    std::string folded = catalogName(name);
    for (const char* d : kDeniedObjects)
      if (folded == d) return folded;
  }
  return "";
}

}  // namespace

core::Error sqlParts(std::string_view sql, SQLParts& out) {
  out = {};
  out.blanked.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c != '\'' && c != '"' && c != '[' && c != '`') {
      out.blanked += c;
      ++i;
      continue;
    }
    char close = c == '[' ? ']' : c;
    bool literal = c == '\'' || c == '"';
    std::string content;
    std::size_t j = i + 1;
    bool closed = false;
    while (j < sql.size()) {
      if (sql[j] == close) {
        if (j + 1 < sql.size() && sql[j + 1] == close) {
          content += close;
          j += 2;
          continue;
        }
        closed = true;
        ++j;
        break;
      }
      content += sql[j++];
    }
    if (!closed) return core::Error::New("sql: an unclosed quote or bracket");
    if (literal) {
      out.blanked += "''";
    } else {
      out.blanked += "[]";
      out.names.push_back(std::move(content));
    }
    i = j;
  }
  return {};
}

std::string otherDatabase(std::string_view sql, const std::vector<std::string>& allowed) {
  std::u32string s = runes(sql);
  std::size_t i = 0;
  auto skipWS = [&](std::size_t j) {
    while (j < s.size() && wsRune(s[j])) ++j;
    return j;
  };
  while (i < s.size()) {
    char32_t c = s[i];
    if (c == '\'') {
      bool closed = false;
      i = literalEnd(s, i, closed);
      if (!closed) return "";
      continue;
    }
    if (isDigit(c)) {
      i = numberEnd(s, i);
      continue;
    }
    std::u32string name;
    if (!nextName(s, i, name)) {
      ++i;
      continue;
    }
    std::vector<std::u32string> parts{name};
    for (;;) {
      std::size_t j = skipWS(i);
      if (j >= s.size() || s[j] != '.') break;
      j = skipWS(j + 1);
      bool more = false;
      for (;;) {
        std::size_t k = j;
        if (nextName(s, k, name)) {
          parts.push_back(name);
          i = k;
          more = true;
          break;
        }
        if (j < s.size() && s[j] == '.') {
          parts.emplace_back();
          j = skipWS(j + 1);
          continue;
        }
        parts.push_back(U"*");
        i = j;
        break;
      }
      if (!more) break;
    }
    auto answer = [&](const std::u32string& p) {
      std::string out;
      for (char32_t r : p) core::AppendRune(out, r);
      return out;
    };
    if (parts.size() == 3) {
      const std::u32string& first = parts[0];
      if (!allowedName(first, allowed) && !asciiEqualFold(first, "dbo") && !asciiEqualFold(first, "sys") &&
          !asciiEqualFold(first, "information_schema"))
        return answer(first);
    } else if (parts.size() >= 4) {
      if (!allowedName(parts[0], allowed)) return answer(parts[0]);
    }
  }
  return "";
}

core::Error checkSQL(std::string_view sql, bool jet, const std::vector<std::string>& allowed) {
  SQLParts parts;
  if (core::Error e = sqlParts(sql, parts)) return e;
  std::size_t semi = parts.blanked.find(';');
  if (semi != std::string::npos) {
    std::string_view rest = std::string_view(parts.blanked).substr(semi + 1);
    while (!rest.empty()) {
      core::Rune r = core::DecodeRune(rest);
      if (!core::IsSpace(r.value)) return core::Error::New("sql: only one statement");
      rest.remove_prefix(r.size);
    }
  }
  std::string low = lower(parts.blanked);
  if (low.find("--") != std::string::npos || low.find("/*") != std::string::npos)
    return core::Error::New("sql: no comments");
  std::string first = firstWord(low);
  if (first != "select" && first != "transform" && first != "with") return core::Error::New("sql: only SELECT");
  if (std::string w = deniedWord(low, jet); !w.empty()) return core::Error::New("sql: " + w + " is not a read");
  if (jet) {
    bool in = false;
    for (std::size_t i = 0; i + 1 < low.size() && !in; ++i) {
      if (low[i] != 'i' || low[i + 1] != 'n' || (i > 0 && wordByte(low[i - 1]))) continue;
      std::size_t j = i + 2;
      while (j < low.size() && asciiSpace(low[j])) ++j;
      in = j < low.size() && low[j] == '\'';
    }
    for (const std::string& n : parts.names)
      if (n.find_first_of("\\/:;.") != std::string::npos) in = true;
    if (in) return core::Error::New("sql: another database file");
    return {};
  }
  if (std::string w = deniedObject(sql); !w.empty()) return core::Error::New("sql: " + w + " is not a read");
  if (std::string other = otherDatabase(sql, allowed); !other.empty())
    return core::Error::New("sql: the database or server " + other + " is not the program's");
  return {};
}

}  // namespace korvel::app
