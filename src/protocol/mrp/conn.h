// The MRP-K/S connection as the user set it up in the app window: server,
// database, company, MRP user, command-line profiles and the optional
// service API. It never holds the MRP password or the API key. Its JSON is
// what the service learns of the connection; ID and Rev are the
// fingerprints the service sends back with every request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace korvel::protocol {

struct MRPConn {
  std::string Server;
  std::string Database;
  std::int32_t Firm = 0;
  std::string User;
  std::string ProfFV, ProfFP, ProfPDF;
  std::string API;
  std::string APIUser;
  std::vector<std::string> APIReads;

  template <class V>
  void Fields(V& v) {
    using core::json::kOmitEmpty;
    v("server", Server);
    v("database", Database);
    v("firm", Firm);
    v("user", User);
    v("profFV", ProfFV, kOmitEmpty);
    v("profFP", ProfFP, kOmitEmpty);
    v("profPDF", ProfPDF, kOmitEmpty);
    v("api", API, kOmitEmpty);
    v("apiUser", APIUser, kOmitEmpty);
    v("apiReads", APIReads, kOmitEmpty);
  }

  // The JSON name of the first invalid field ("server", "database", "firm",
  // "user", "admin", "profile", "api"), "" when the record is valid.
  std::string Field() const;
  // nil when valid, else the field's message.
  core::Error Check() const;
  bool apiOK() const;
  // 16 lower-case hexadecimal digits: server, database, company and user
  // (case aside).
  std::string ID() const;
  // ID plus the profiles, the API address and user and the approved reads
  // (their order aside).
  std::string Rev() const;
  // Whether the API may run the export (always EXPCISRAD0, the setup's test).
  bool APIRead(std::string_view command) const;
  // The profile code the command needs, "" for commands without one.
  std::string Profile(std::string_view command) const;
};

// The patterns of the fields, each over the whole text.
bool mrpServerOK(std::string_view s);
bool mrpDatabaseOK(std::string_view s);
bool mrpUserOK(std::string_view s);
bool mrpProfileOK(std::string_view s);
bool mrpAPIOK(std::string_view s);

// The refusal list's entry of a command for a connection: ID "/" command.
std::string MRPDeniedKey(const MRPConn& conn, std::string_view command);

}  // namespace korvel::protocol
