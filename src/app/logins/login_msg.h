// The "login" status message: which login the agent keeps for a product, as
// the service and the page are told of it.
#pragma once

#include <string>

#include "protocol/msg.h"

namespace korvel::app {

// The "login" message of product; text is what the kept login shows (the
// user, the database, ...), empty when none is kept.
inline protocol::Msg LoginMsg(const std::string& product, const std::string& text) {
  protocol::Msg m;
  m.Type = "login";
  m.Product = product;
  m.Text = text;
  return m;
}

}  // namespace korvel::app
