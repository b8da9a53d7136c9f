// One command through MRP-K/S's automatic service: the request document,
// the local admission of the command, the sealed POST to 127.0.0.1, the
// opened answer read as one mrpResponse, and the leak filter that keeps the
// MRP password and the API key out of every answer and error.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "protocol/mrp/conn.h"
#include "protocol/mrp/request.h"

namespace korvel::app {

// Until when an exchange may run, and its cancellation.
struct MRPDeadline {
  std::chrono::steady_clock::time_point until;
  std::stop_token stop;
  static MRPDeadline In(std::chrono::steady_clock::duration d) { return {std::chrono::steady_clock::now() + d, {}}; }
};

// Answer bodies: at most 40 MiB / 3 * 4 + 1 MiB; inner documents 40 MiB.
constexpr std::size_t kMRPAPIMaxAnswer = 56972628;
constexpr std::size_t kMRPAPIMaxPlain = 41943040;

// Nothing listens on the API's port.
const core::Error& errAPINotRunning();

// nil when the command may be sent with this connection and key.
core::Error mrpAPIAllowed(const protocol::MRPConn& conn, const std::vector<std::uint8_t>& key,
                          const protocol::MRPRequest& req, const std::vector<std::string>& denied);
// The request document for the request under id.
core::Error mrpAPIBody(const protocol::MRPRequest& req, const std::string& id, std::string& out);
// The document in UTF-8, its XML declaration dropped, trimmed.
core::Error mrpUTF8(std::string_view document, std::string& out);
// The reply of an opened answer to command under id.
core::Error mrpAPIAnswer(std::string_view plain, const std::string& command, const std::string& id,
                         protocol::MRPReply& reply);
// "KVR" and 16 upper-case hexadecimal digits of 8 random bytes.
std::string mrpAPIID();
// Whether the reply shows the password or the key.
bool mrpAPILeaks(const protocol::MRPReply& reply, std::string_view password, const std::vector<std::uint8_t>& key);
// err, or a fixed text in its place when its text shows the password or key.
core::Error mrpAPIErrClean(const core::Error& err, std::string_view password, const std::vector<std::uint8_t>& key);

// One exchange with the service at address ("127.0.0.1:port"). The lines it
// logs leave out the key and the password.
core::Error mrpAPIDo(const MRPDeadline& ctx, const std::string& address, const std::vector<std::uint8_t>& key,
                     const protocol::MRPRequest& req, protocol::MRPReply& reply, std::string_view password = {});
// Whether the service also gives the number series to a request without
// encryption.
core::Error mrpAPIPlainServes(const MRPDeadline& ctx, const std::string& address, bool& serves);

// One API command of the "mrp" message with the kept connection and the kept
// login's password, key and refusal list: admitted, sent, and withheld when
// it leaks.
core::Error mrpAPIRun(const protocol::MRPConn& conn, const std::string& password, const std::vector<std::uint8_t>& key,
                      const std::vector<std::string>& denied, const protocol::MRPRequest& req,
                      protocol::MRPReply& reply);

}  // namespace korvel::app
