/*
 * Builds "side" and "proof" messages and keeps the one process-wide flag that SetSideDrawn sets;
 * it is atomic, so threads may set and read it without a lock.
 */
#include "protocol/msg.h"

#include <atomic>

namespace korvel::protocol {

const std::vector<std::string> kCaps = {"xml", "xml_pdf", "logins", "programlogins", "flexi",
                                        "onixapi", "mrp", "mrpapi", "free"};

namespace {
std::atomic<bool> sideDrawn{false};
}

void SetSideDrawn(bool drawn) { sideDrawn.store(drawn); }
bool SideDrawn() { return sideDrawn.load(); }

Msg SideState(const std::string& state, const std::string& why, std::int32_t gen) {
  Msg m;
  m.Type = "side";
  m.Text = state;
  m.Err = why;
  m.SideGen = gen;
  // Read when the message is built, so a later SetSideDrawn does not change it.
  m.Drawn = SideDrawn();
  return m;
}

Msg proofMessage(std::vector<std::uint8_t> sig, std::vector<std::uint8_t> secret) {
  Msg m;
  m.Type = "proof";
  m.Sig = std::move(sig);
  m.Secret = std::move(secret);
  return m;
}

}  // namespace korvel::protocol
