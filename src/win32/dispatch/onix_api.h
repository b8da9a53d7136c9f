// The ONIX API as the desktop operations reach it: "ONIXAPI" only forwards
// to a hook that the app sets (through winclient::SetONIXAPI); the worker on
// the assistant's own desktop sets none, and every call then answers
// "no_connection". The operations never see the kept token.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvel::win32 {

// The one result of "ONIXAPI".
struct ONIXAnswer {
  std::int32_t Code = 0;                             // the API's HTTP status; 0 without a complete answer
  std::optional<std::vector<std::uint8_t>> Body;     // null when no body was read
  std::string Database;                              // the kept database the request went to
  std::string Conn;                                  // the kept connection's id
  std::string Err;                                   // empty on a complete answer (but "retry-after N")
  bool Unknown = false;                              // a write may have taken effect, its answer was lost

  template <class V>
  void Fields(V& v) {
    v("Code", Code);
    v("Body", Body);
    v("Database", Database);
    v("Conn", Conn);
    v("Err", Err);
    v("Unknown", Unknown);
  }
  bool operator==(const ONIXAnswer&) const = default;
};

// (method, path with its query, body, connection id): one request to the
// kept ONIX API connection.
extern std::function<ONIXAnswer(const std::string& method, const std::string& path,
                                const std::vector<std::uint8_t>& body, const std::string& conn)>
    ONIXAPIHook;

// "ONIXAPI": the hook's answer, or {Err "no_connection"} without a hook.
ONIXAnswer ONIXAPI(std::string method, std::string path, std::vector<std::uint8_t> body, std::string conn);

}  // namespace korvel::win32
