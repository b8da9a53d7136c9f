// The JSON rules of everything that reaches the service or the worker. They
// are those of Go's encoding/json, which the service speaks:
// - writing: records as objects in field order; absent lists, maps and
//   pictures as null, empty ones as []; bytes as padded base64; maps with
//   integer keys ordered by their key texts ("10" before "9"); <, >, & and
//   U+2028/U+2029 escaped as \u003c...; invalid UTF-8 as \ufffd;
// - reading: keys matched without regard to case, unknown keys skipped,
//   null leaves the zero value, a type mismatch is an error, and invalid
//   UTF-8 or lone surrogate escapes become U+FFFD instead of failing.
//
// Records take part by a member template listing their fields in order:
//   template <class V> void Fields(V& v) { v("n", Name); v("a", Args, json::kOmitEmpty); }
// Absence is explicit: std::optional<T> is null when empty; a plain
// std::vector<T> is always an array; std::vector<std::uint8_t> is bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/error.h"
#include "core/format.h"

namespace korvel::core::json {

using Value = nlohmann::ordered_json;

// One JSON value kept as its text, written out as it is. Empty text is null.
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};

struct FieldOptions {
  bool omitEmpty = false;
};
inline constexpr FieldOptions kOmitEmpty{true};

// Writes JSON text with Go's escaping; commas are placed by the writer.
class Writer {
 public:
  void Null() { value("null"); }
  void Bool(bool b) { value(b ? "true" : "false"); }
  void Int(std::int64_t v) { value(std::to_string(v)); }
  void Uint(std::uint64_t v) { value(std::to_string(v)); }
  void Double(double v);
  void String(std::string_view s);
  // Writes one JSON value's text as it is (null when empty).
  void RawValue(std::string_view text) { value(text.empty() ? std::string_view("null") : text); }
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void value(std::string_view text);
  void separate();
  std::string out_;
  // Per open container: whether a member was written; true after a key.
  std::vector<bool> hasMember_;
  bool afterKey_ = false;
};

// Appends s as a JSON string with Go's escaping.
void AppendString(std::string& out, std::string_view s);
// Writes a parsed value with the same rules (members in their order).
void WriteValue(Writer& w, const Value& v);
// A copy of v. Like WriteValue it walks with a stack of its own, so a value
// nested as deep as Parse allows costs no thread stack.
Value CopyValue(const Value& v);

// Arrays and objects nest at most this deep, as in the service's reader.
inline constexpr std::size_t kMaxDepth = 10000;
// A text holds at most this many values: parsed, a value takes about twenty
// times its text, and a 64 MiB message of empty objects would take more
// than this process's address space.
inline constexpr std::size_t kMaxValues = 2000000;

// Parses JSON text; never throws. Invalid UTF-8 and lone surrogate escapes
// in strings read as U+FFFD. Text nested deeper than kMaxDepth or holding
// more than kMaxValues values is refused. Errors name what was wrong.
Error Parse(std::string_view text, Value& out);

// Keys compare as Go's decoder does: exact or equal ignoring ASCII case.
bool KeyMatches(std::string_view jsonKey, std::string_view fieldKey);

template <class T>
void Encode(Writer& w, const T& v);
template <class T>
Error Decode(const Value& v, T& out);

template <class T>
std::string Marshal(const T& v) {
  Writer w;
  Encode(w, v);
  return w.take();
}

template <class T>
Error Unmarshal(std::string_view text, T& out) {
  Value v;
  if (Error e = Parse(text, v)) return e;
  return Decode(v, out);
}

namespace detail {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class K, class V, class C, class A> struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T> struct IsSet : std::false_type {};
template <class K, class C, class A> struct IsSet<std::set<K, C, A>> : std::true_type {};

struct NullVisitor {
  template <class F>
  void operator()(const char*, F&, FieldOptions = {}) {}
};
template <class T>
concept HasFields = requires(T& t, NullVisitor& v) { t.Fields(v); };
template <class T>
concept HasToJSON = requires(const T& t, Writer& w) { t.ToJSON(w); };
template <class T>
concept HasFromJSON = requires(T& t, const Value& v) {
  { t.FromJSON(v) } -> std::same_as<Error>;
};

template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) return "[]uint8";
  else if constexpr (std::is_integral_v<T>)
    return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  else if constexpr (std::is_floating_point_v<T>) return "float64";
  else if constexpr (IsOptional<T>::value) return TypeName<typename T::value_type>();
  else if constexpr (IsVector<T>::value) return "[]" + TypeName<typename T::value_type>();
  else if constexpr (IsMap<T>::value)
    return "map[" + TypeName<typename T::key_type>() + "]" + TypeName<typename T::mapped_type>();
  else if constexpr (IsSet<T>::value) return "map[" + TypeName<typename T::key_type>() + "]bool";
  else return "struct";
}

std::string KindName(const Value& v);
Error TypeError(const Value& v, const std::string& type);

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == 0;
  else if constexpr (std::is_same_v<T, std::string>) return v.empty();
  else if constexpr (std::is_same_v<T, Raw>) return v.text.empty();
  else if constexpr (IsOptional<T>::value) return !v.has_value();
  else if constexpr (IsVector<T>::value || IsMap<T>::value || IsSet<T>::value) return v.empty();
  else return false;
}

struct FieldEncoder {
  Writer& w;
  template <class F>
  void operator()(const char* key, const F& value, FieldOptions o = {}) {
    if (o.omitEmpty && IsEmpty(value)) return;
    w.Key(key);
    Encode(w, value);
  }
};

struct FieldDecoder {
  const Value& obj;
  Error err;
  template <class F>
  void operator()(const char* key, F& value, FieldOptions = {}) {
    if (err) return;
    // The last member that names this field wins, as in Go.
    const Value* found = nullptr;
    for (auto it = obj.begin(); it != obj.end(); ++it)
      if (KeyMatches(it.key(), key)) found = &it.value();
    if (!found) return;
    err = Decode(*found, value);
  }
};

template <class K>
std::string KeyText(const K& k) {
  if constexpr (std::is_same_v<K, std::string>) return k;
  else return std::to_string(k);
}

template <class K>
Error ParseKey(const std::string& s, K& out) {
  if constexpr (std::is_same_v<K, std::string>) {
    out = s;
    return {};
  } else {
    // A decimal integer, optionally signed for signed types.
    if (s.empty()) return Errorf("json: cannot unmarshal number %s into Go value of type %s", s, TypeName<K>());
    bool neg = s[0] == '-';
    std::size_t i = (neg || s[0] == '+') ? 1 : 0;
    if (i >= s.size() || (neg && std::is_unsigned_v<K>))
      return Errorf("json: cannot unmarshal number %s into Go value of type %s", s, TypeName<K>());
    unsigned long long mag = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9' || mag > (std::numeric_limits<unsigned long long>::max() - 9) / 10)
        return Errorf("json: cannot unmarshal number %s into Go value of type %s", s, TypeName<K>());
      mag = mag * 10 + (s[i] - '0');
    }
    if (neg) {
      if (mag > static_cast<unsigned long long>(std::numeric_limits<K>::max()) + 1)
        return Errorf("json: cannot unmarshal number %s into Go value of type %s", s, TypeName<K>());
      out = static_cast<K>(0 - mag);
    } else {
      if (mag > static_cast<unsigned long long>(std::numeric_limits<K>::max()))
        return Errorf("json: cannot unmarshal number %s into Go value of type %s", s, TypeName<K>());
      out = static_cast<K>(mag);
    }
    return {};
  }
}

template <class T>
Error DecodeInteger(const Value& v, T& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return Errorf("json: cannot unmarshal number %d into Go value of type %s", u, TypeName<T>());
    out = static_cast<T>(u);
    return {};
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (s > 0 && static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      return Errorf("json: cannot unmarshal number %d into Go value of type %s", s, TypeName<T>());
    out = static_cast<T>(s);
    return {};
  }
  if (v.is_number_float())
    return Errorf("json: cannot unmarshal number %s into Go value of type %s", v.dump(), TypeName<T>());
  return TypeError(v, TypeName<T>());
}

}  // namespace detail

template <class T>
void Encode(Writer& w, const T& v) {
  using namespace detail;
  if constexpr (HasToJSON<T>) {
    v.ToJSON(w);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) w.Int(v);
    else w.Uint(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.String(v);
  } else if constexpr (std::is_convertible_v<T, const char*>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, Raw>) {
    w.RawValue(v.text);
  } else if constexpr (std::is_same_v<T, Value>) {
    WriteValue(w, v);
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    w.String(Base64Encode(v));
  } else if constexpr (IsOptional<T>::value) {
    if (v) Encode(w, *v);
    else w.Null();
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) Encode(w, e);
    w.EndArray();
  } else if constexpr (IsMap<T>::value) {
    // Keys in the order of their texts, as Go writes maps.
    std::vector<std::pair<std::string, const typename T::mapped_type*>> items;
    for (const auto& [k, e] : v) items.emplace_back(KeyText(k), &e);
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    w.BeginObject();
    for (const auto& [k, e] : items) {
      w.Key(k);
      Encode(w, *e);
    }
    w.EndObject();
  } else if constexpr (IsSet<T>::value) {
    std::vector<std::string> keys;
    for (const auto& k : v) keys.push_back(KeyText(k));
    std::sort(keys.begin(), keys.end());
    w.BeginObject();
    for (const auto& k : keys) {
      w.Key(k);
      w.Bool(true);
    }
    w.EndObject();
  } else if constexpr (HasFields<T>) {
    w.BeginObject();
    FieldEncoder fe{w};
    const_cast<T&>(v).Fields(fe);
    w.EndObject();
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
}

template <class T>
Error Decode(const Value& v, T& out) {
  using namespace detail;
  if constexpr (HasFromJSON<T>) {
    return out.FromJSON(v);
  } else if constexpr (std::is_same_v<T, Raw>) {
    Writer w;
    WriteValue(w, v);
    out.text = w.take();
    return {};
  } else if constexpr (std::is_same_v<T, Value>) {
    out = CopyValue(v);
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (Error e = Decode(v, inner)) return e;
    out = std::move(inner);
    return {};
  } else {
    if (v.is_null()) return {};  // null leaves the value as it is
    if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) return TypeError(v, "bool");
      out = v.get<bool>();
      return {};
    } else if constexpr (std::is_integral_v<T>) {
      return DecodeInteger(v, out);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!v.is_number()) return TypeError(v, "float64");
      out = v.get<double>();
      return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return TypeError(v, "string");
      out = v.get_ref<const std::string&>();
      return {};
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
      if (!v.is_string()) return TypeError(v, "[]uint8");
      return Base64Decode(v.get_ref<const std::string&>(), out);
    } else if constexpr (IsVector<T>::value) {
      if (!v.is_array()) return TypeError(v, TypeName<T>());
      T result;
      result.reserve(v.size());
      for (const auto& e : v) {
        typename T::value_type item{};
        if (Error err = Decode(e, item)) return err;
        result.push_back(std::move(item));
      }
      out = std::move(result);
      return {};
    } else if constexpr (IsMap<T>::value) {
      if (!v.is_object()) return TypeError(v, TypeName<T>());
      T result;
      for (auto it = v.begin(); it != v.end(); ++it) {
        typename T::key_type k{};
        if (Error err = ParseKey(it.key(), k)) return err;
        typename T::mapped_type item{};
        if (Error err = Decode(it.value(), item)) return err;
        result[k] = std::move(item);
      }
      out = std::move(result);
      return {};
    } else if constexpr (IsSet<T>::value) {
      if (!v.is_object()) return TypeError(v, TypeName<T>());
      T result;
      for (auto it = v.begin(); it != v.end(); ++it) {
        typename T::key_type k{};
        if (Error err = ParseKey(it.key(), k)) return err;
        bool member = false;
        if (Error err = Decode(it.value(), member)) return err;
        if (member) result.insert(k);
      }
      out = std::move(result);
      return {};
    } else if constexpr (HasFields<T>) {
      if (!v.is_object()) return TypeError(v, TypeName<T>());
      FieldDecoder fd{v, {}};
      out.Fields(fd);
      return fd.err;
    } else {
      static_assert(sizeof(T) == 0, "type has no JSON form");
    }
  }
}

}  // namespace korvel::core::json
