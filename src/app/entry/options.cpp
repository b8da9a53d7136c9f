#include "app/entry/options.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "core/format.h"

namespace korvel::app {

namespace {

enum class Type { Text, Bool, Int, Uint32 };

struct Flag {
  const char* name;
  Type type;
  const char* help;
};

const Flag kFlags[] = {
    {"server", Type::Text, "server WebSocket address (a development build only)"},
    {"exe", Type::Text,
     "the program: Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe or ONIX.exe (default: the one chosen before, the "
     "only one found or the only one running)"},
    {"autostart", Type::Bool, "start the Korvel app when this Windows user signs in, unless turned off in its window"},
    {"version", Type::Bool, "print the version and build, then end"},
    {"after-update", Type::Int, "the process of the copy that updated this one (waits for its end)"},
    {"session-worker", Type::Bool,
     "run the Windows operations on the assistant's own desktop (in its child session; the app starts it)"},
    {"session", Type::Uint32, "with --session-worker: the child session it runs in"},
    {"enable-side", Type::Bool, "turn Windows' child sessions on (the app runs it as administrator)"},
};

bool parseBool(const std::string& s, bool& out) {
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto y : yes)
    if (s == y) return out = true, true;
  for (auto n : no)
    if (s == n) return out = false, true;
  return false;
}

// strconv.ParseUint(s, 0, bits): base prefixes 0x, 0o, 0b and a leading 0
// for octal; underscores only between digits with a prefix.
enum class NumError { None, Syntax, Range };
NumError parseUnsigned(std::string s, std::uint64_t max, std::uint64_t& out) {
  if (s.empty()) return NumError::Syntax;
  int base = 10;
  bool prefixed = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') base = 16, s = s.substr(2), prefixed = true;
    else if (p == 'o') base = 8, s = s.substr(2), prefixed = true;
    else if (p == 'b') base = 2, s = s.substr(2), prefixed = true;
    else base = 8, s = s.substr(1), prefixed = true;
  }
  if (s.empty()) return NumError::Syntax;
  if (s.find('_') != std::string::npos) {
    if (!prefixed) return NumError::Syntax;
    // Go: underscores must separate digits (and may follow the prefix).
    char last = '0';
    for (char c : s) {
      if (c == '_' && last == '_') return NumError::Syntax;
      last = c;
    }
    if (last == '_') return NumError::Syntax;
    s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
  }
  std::uint64_t v = 0;
  bool range = false;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else return NumError::Syntax;
    if (d >= base) return NumError::Syntax;
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / base) range = true;
    else v = v * base + d;
  }
  if (range || v > max) return NumError::Range;
  out = v;
  return NumError::None;
}

NumError parseSigned(const std::string& s, std::int64_t& out) {
  std::string body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    neg = body[0] == '-';
    body = body.substr(1);
  }
  std::uint64_t mag = 0;
  std::uint64_t limit = neg ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  NumError e = parseUnsigned(body, limit, mag);
  if (e != NumError::None) return e;
  out = neg ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
  return NumError::None;
}

const Flag* find(const std::string& name) {
  for (const auto& f : kFlags)
    if (name == f.name) return &f;
  return nullptr;
}

}  // namespace

std::string Usage(const std::string& program, const std::string& defaultServer) {
  std::vector<const Flag*> flags;
  for (const auto& f : kFlags) flags.push_back(&f);
  std::sort(flags.begin(), flags.end(), [](auto a, auto b) { return std::string(a->name) < b->name; });
  std::string s = "Usage of " + program + ":\n";
  for (auto f : flags) {
    s += std::string("  -") + f->name;
    switch (f->type) {
      case Type::Text: s += " string"; break;
      case Type::Int: s += " int"; break;
      case Type::Uint32: s += " uint"; break;
      case Type::Bool: break;
    }
    s += "\n    \t";
    s += f->help;
    if (std::string(f->name) == "server" && !defaultServer.empty()) s += " (default " + core::Quote(defaultServer) + ")";
    if (std::string(f->name) == "autostart") s += " (default true)";
    s += "\n";
  }
  return s;
}

ParseResult ParseOptions(const std::vector<std::string>& args, const std::string& program,
                         const std::string& defaultServer, Options& out, std::string& message) {
  out = Options{};
  out.server = defaultServer;
  auto bad = [&](const std::string& line) {
    message = line + "\n" + Usage(program, defaultServer);
    return ParseResult::Bad;
  };
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    std::size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return bad("bad flag syntax: " + a);
    std::string value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const Flag* f = find(name);
    if (!f) {
      if (name == "help" || name == "h") {
        message = Usage(program, defaultServer);
        return ParseResult::Help;
      }
      return bad("flag provided but not defined: -" + name);
    }
    if (f->type == Type::Bool) {
      bool b = true;
      if (hasValue && !parseBool(value, b))
        return bad("invalid boolean value " + core::Quote(value) + " for -" + name + ": parse error");
      if (name == "autostart") out.autostart = b;
      else if (name == "version") out.version = b;
      else if (name == "session-worker") out.sessionWorker = b;
      else if (name == "enable-side") out.enableSide = b;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return bad("flag needs an argument: -" + name);
      value = args[++i];
    }
    auto invalid = [&](NumError e) {
      return bad("invalid value " + core::Quote(value) + " for flag -" + name + ": " +
                 (e == NumError::Range ? "value out of range" : "parse error"));
    };
    switch (f->type) {
      case Type::Text:
        (name == "server" ? out.server : out.exe) = value;
        break;
      case Type::Int: {
        std::int64_t v = 0;
        if (auto e = parseSigned(value, v); e != NumError::None) return invalid(e);
        out.afterUpdate = v;
        break;
      }
      case Type::Uint32: {
        std::uint64_t v = 0;
        if (auto e = parseUnsigned(value, 0xFFFFFFFFu, v); e != NumError::None) return invalid(e);
        out.session = static_cast<std::uint32_t>(v);
        break;
      }
      case Type::Bool: break;
    }
  }
  out.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return ParseResult::Ok;
}

}  // namespace korvel::app
