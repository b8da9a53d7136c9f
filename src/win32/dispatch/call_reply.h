// Calls and replies of desktop operations, and how one argument is read and
// one result written by its type (pictures as PNG, errors as texts with the
// not-exist mark).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "win32/capture/picture.h"

namespace korvel::win32 {

// A window handle or other pointer-sized value, 0 for none.
using Handle = std::uintptr_t;

struct Call {
  std::string Name;
  std::vector<core::json::Value> Args;
  template <class V>
  void Fields(V& v) {
    v("n", Name);
    v("a", Args, core::json::kOmitEmpty);
  }
};

struct Reply {
  std::vector<core::json::Raw> Results;
  std::string Status, Msg, Code;
  template <class V>
  void Fields(V& v) {
    v("r", Results, core::json::kOmitEmpty);
    v("s", Status, core::json::kOmitEmpty);
    v("m", Msg, core::json::kOmitEmpty);
    v("c", Code, core::json::kOmitEmpty);
  }
};

// NUL "not exist" NUL: in front of an error text it marks a missing file.
inline constexpr std::string_view kNotExistMark{"\0not exist\0", 11};

// The error a marked text reads back as: its message is the rest of the
// text, and it counts as core::ErrNotExist.
core::Error NotExistError(std::string message);

// An error result as its JSON text: "" for none, the mark in front for a
// does-not-exist error.
std::string EncodeErrorResult(const core::Error& e);
core::Error DecodeErrorArgument(const core::json::Value& v, core::Error& out);

// encodeValue: one result by its type.
template <class T>
core::Error EncodeValue(const T& value, core::json::Raw& out) {
  if constexpr (std::is_same_v<T, core::Error>) {
    out.text = EncodeErrorResult(value);
  } else if constexpr (std::is_same_v<T, Picture>) {
    if (!value) {
      out.text = "null";
      return {};
    }
    std::vector<std::uint8_t> png;
    if (core::Error e = EncodePNG(*value.image, png)) return e;
    // Base64 text holds nothing that JSON escapes.
    std::string text = core::Base64Encode(png);
    out.text.reserve(text.size() + 2);
    out.text = '"';
    out.text += text;
    out.text += '"';
  } else {
    out.text = core::json::Marshal(value);
  }
  return {};
}

// decodeValue: one argument by its parameter type.
template <class T>
core::Error DecodeValue(const core::json::Value& v, T& out) {
  if constexpr (std::is_same_v<T, core::Error>) {
    return DecodeErrorArgument(v, out);
  } else {
    return core::json::Decode(v, out);
  }
}

}  // namespace korvel::win32
