#include "core/json.h"

#include <charconv>
#include <cmath>

#include "core/ascii.h"
#include "core/utf.h"

namespace korvel::core::json {

namespace {
constexpr char kHex[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The \uXXXX escape at s[i] (s[i] == '\\'), or -1.
int escapedUnit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Rewrites lone surrogate escapes inside strings to \ufffd, as Go reads them.
// The text is already valid UTF-8.
std::string mendSurrogates(std::string_view s) {
  if (s.find("\\u") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!inString) {
      if (c == '"') inString = true;
      out += c;
      continue;
    }
    if (c == '"') {
      inString = false;
      out += c;
      continue;
    }
    if (c != '\\' || i + 1 >= s.size()) {
      out += c;
      continue;
    }
    int u = escapedUnit(s, i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      int low = escapedUnit(s, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 11;
      } else {
        out += "\\ufffd";
        i += 5;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += "\\ufffd";
      i += 5;
    } else {
      out += c;
      out += s[i + 1];
      ++i;
    }
  }
  return out;
}
}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      s.remove_prefix(1);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 15];
          break;
        default:
          if (b < 0x20) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 15];
          } else {
            out += static_cast<char>(b);
          }
      }
      continue;
    }
    Rune r = DecodeRune(s);
    if (r.size == 1 && r.value == kReplacementChar) {
      out += "\\ufffd";
    } else if (r.value == 0x2028 || r.value == 0x2029) {
      out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(0, r.size));
    }
    s.remove_prefix(r.size);
  }
  out += '"';
}

void Writer::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasMember_.empty()) {
    if (hasMember_.back()) out_ += ',';
    hasMember_.back() = true;
  }
}

void Writer::value(std::string_view text) {
  separate();
  out_ += text;
}

void Writer::String(std::string_view s) {
  separate();
  AppendString(out_, s);
}

void Writer::Double(double v) {
  separate();
  if (!std::isfinite(v)) {
    // Go refuses these; null keeps the output valid JSON.
    out_ += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // Go writes e-07 as e-7.
    std::size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    out_ += s;
    return;
  }
  r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::BeginObject() {
  separate();
  out_ += '{';
  hasMember_.push_back(false);
}

void Writer::EndObject() {
  out_ += '}';
  hasMember_.pop_back();
}

void Writer::BeginArray() {
  separate();
  out_ += '[';
  hasMember_.push_back(false);
}

void Writer::EndArray() {
  out_ += ']';
  hasMember_.pop_back();
}

void Writer::Key(std::string_view key) {
  separate();
  AppendString(out_, key);
  out_ += ':';
  afterKey_ = true;
}

// Values from outside nest up to kMaxDepth levels: the walks below keep
// their own stacks on the heap instead of recursing.
void WriteValue(Writer& w, const Value& root) {
  struct open {
    const Value* v;
    Value::const_iterator next;
  };
  std::vector<open> stack;
  auto start = [&](const Value& v) {
    switch (v.type()) {
      case Value::value_t::null:
      case Value::value_t::discarded: w.Null(); break;
      case Value::value_t::boolean: w.Bool(v.get<bool>()); break;
      case Value::value_t::number_integer: w.Int(v.get<std::int64_t>()); break;
      case Value::value_t::number_unsigned: w.Uint(v.get<std::uint64_t>()); break;
      case Value::value_t::number_float: w.Double(v.get<double>()); break;
      case Value::value_t::string: w.String(v.get_ref<const std::string&>()); break;
      case Value::value_t::binary: w.Null(); break;
      case Value::value_t::array:
        w.BeginArray();
        stack.push_back({&v, v.cbegin()});
        break;
      case Value::value_t::object:
        w.BeginObject();
        stack.push_back({&v, v.cbegin()});
        break;
    }
  };
  start(root);
  while (!stack.empty()) {
    open& top = stack.back();
    if (top.next == top.v->cend()) {
      if (top.v->is_array()) w.EndArray();
      else w.EndObject();
      stack.pop_back();
      continue;
    }
    const Value& child = *top.next;
    if (top.v->is_object()) w.Key(top.next.key());
    ++top.next;
    start(child);  // may grow the stack: `top` is not used after this
  }
}

Value CopyValue(const Value& root) {
  Value out;
  std::vector<std::pair<const Value*, Value*>> todo{{&root, &out}};
  while (!todo.empty()) {
    auto [from, to] = todo.back();
    todo.pop_back();
    if (from->is_array()) {
      *to = Value::array();
      auto& items = to->get_ref<Value::array_t&>();
      items.resize(from->size());
      for (std::size_t i = 0; i < items.size(); ++i) todo.emplace_back(&(*from)[i], &items[i]);
    } else if (from->is_object()) {
      *to = Value::object();
      auto& members = to->get_ref<Value::object_t&>();
      members.reserve(from->size());
      for (auto it = from->begin(); it != from->end(); ++it) members.emplace_back(it.key(), nullptr);
      // The members are all in place: their addresses hold from here on.
      auto member = members.begin();
      for (auto it = from->begin(); it != from->end(); ++it, ++member) todo.emplace_back(&it.value(), &member->second);
    } else {
      *to = *from;
    }
  }
  return out;
}

namespace {

// Where the text first nests deeper than kMaxDepth or passes kMaxValues
// values (counted by their openings and separators), or npos; deep tells
// which. Strings are skipped with their escapes; the rest of the syntax is
// the parser's.
std::size_t tooLarge(std::string_view s, bool& deep) {
  std::size_t depth = 0, values = 1;
  bool inString = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deep = ++depth > kMaxDepth;
      if (deep || ++values > kMaxValues) return i;
    } else if (c == ',') {
      if (++values > kMaxValues) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

}  // namespace

Error Parse(std::string_view text, Value& out) {
  std::string clean = mendSurrogates(ToValidUTF8(text));
  bool deep = false;
  if (std::size_t at = tooLarge(clean, deep); at != std::string_view::npos) {
    if (deep) return Errorf("invalid JSON at input byte %d: nested deeper than %d levels", at, kMaxDepth);
    return Errorf("invalid JSON at input byte %d: more than %d values", at, kMaxValues);
  }
  try {
    out = Value::parse(clean);
    return {};
  } catch (const nlohmann::json::parse_error& e) {
    if (e.byte >= clean.size()) return Error::New("unexpected end of JSON input");
    return Errorf("invalid JSON at input byte %d", e.byte > 0 ? e.byte - 1 : 0);
  } catch (const std::exception& e) {
    return Errorf("invalid JSON: %s", e.what());
  }
}

bool KeyMatches(std::string_view a, std::string_view b) { return EqualFoldASCII(a, b); }

namespace detail {

std::string KindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean: return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    default: return "null";
  }
}

// A number that does not fit an integer says its digits (DecodeInteger);
// a value of the wrong kind names only its kind, as Go's decoder does.
Error TypeError(const Value& v, const std::string& type) {
  return Errorf("json: cannot unmarshal %s into Go value of type %s", KindName(v), type);
}

}  // namespace detail

}  // namespace korvel::core::json
