#include "win32/dispatch/call_reply.h"

namespace korvel::win32 {

core::Error NotExistError(std::string message) {
  return core::Error::New(std::move(message)).As({core::ErrNotExist});
}

std::string EncodeErrorResult(const core::Error& e) {
  if (!e) return "\"\"";
  std::string text = e.Message();
  if (core::Is(e, core::ErrNotExist)) text = std::string(kNotExistMark) + text;
  return core::json::Marshal(text);
}

core::Error DecodeErrorArgument(const core::json::Value& v, core::Error& out) {
  std::string text;
  if (core::Error e = core::json::Decode(v, text)) return e;
  if (text.empty()) {
    out = {};
  } else if (text.size() >= kNotExistMark.size() && std::string_view(text).substr(0, kNotExistMark.size()) == kNotExistMark) {
    out = NotExistError(text.substr(kNotExistMark.size()));
  } else {
    out = core::Error::New(text);
  }
  return {};
}

}  // namespace korvel::win32
