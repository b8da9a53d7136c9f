#include "protocol/login.h"

#include "core/wipe.h"

namespace korvel::protocol {

Login::~Login() {
  core::Wipe(Password);
  core::Wipe(APIKey);
}

std::string Login::shown() const {
  if (None) return std::string("\0none", 5);
  if (Rejected) return std::string("\0rejected:", 10) + User;
  return User;
}

}  // namespace korvel::protocol
