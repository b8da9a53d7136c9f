// The kept login of product "mrp" as the MRP-K/S connector reads and writes
// it, through a store the app installs at start (the kept-login files). With
// no store installed no MRP-K/S login is kept: every command then answers
// that no connection is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "protocol/mrp/conn.h"

namespace korvel::app {

struct MRPLogin {
  std::string User, Password;
  std::string URL, DB;  // the server and the database
  std::int32_t Firm = 0;
  std::string ProfFV, ProfFP, ProfPDF;
  std::string API, APIUser;
  std::vector<std::string> APIReads;
  std::vector<std::uint8_t> APIKey;
  std::vector<std::string> MRPDenied;
};

struct MRPLoginStore {
  // The kept login; an empty one when none is kept or it cannot be read.
  std::function<MRPLogin(const std::string& dir)> load;
  std::function<core::Error(const std::string& dir, const MRPLogin& login)> save;
};

void SetMRPLoginStore(MRPLoginStore store);
MRPLogin mrpLoadLogin(const std::string& dir);
core::Error mrpSaveLogin(const std::string& dir, const MRPLogin& login);

// The connection record of a kept login: the API fields only with a key of
// exactly 32 bytes; never the password or the key.
protocol::MRPConn mrpConn(const MRPLogin& login);

}  // namespace korvel::app
