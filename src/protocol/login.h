// A kept login of one accounting program (or of one POHODA/PAMICA
// installation): what the login files hold, encrypted for the Windows user.
// Only `shown` of it ever reaches the service; the password, token and key
// never do. Every field but `user` and `password` is left out when empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"

namespace korvel::protocol {

struct Login {
  std::string User;      // the program user, the KROS e-mail, the ONIX database
  std::string Password;  // the password; for "onixapi" the API token
  bool None = false;     // the user keeps no login for this program
  bool Rejected = false; // the kept KROS account was refused by its sign-in page
  std::string URL;       // flexi: the address; onixapi: the API base; mrp: the server
  std::string Pin;       // flexi: the certificate pin of a local https server
  std::string DB;        // mrp: the database
  std::int32_t Firm = 0; // mrp: the company number
  std::string ProfFV, ProfFP, ProfPDF;  // mrp: command-line profiles
  std::string API, APIUser;             // mrp: the service API address and user
  std::vector<std::string> APIReads;    // mrp: the API export commands approved
  std::vector<std::uint8_t> APIKey;     // mrp: the 32-byte service API key
  std::vector<std::string> MRPDenied;   // mrp: commands noted as refused

  Login() = default;
  Login(const Login&) = default;
  Login(Login&&) = default;
  Login& operator=(const Login&) = default;
  Login& operator=(Login&&) = default;
  // The secrets are overwritten before their memory goes back.
  ~Login();

  // What the "login" message carries: NUL "none" when the user keeps no
  // login, NUL "rejected:" and the user when the KROS account was refused,
  // else the user ("" when nothing is kept).
  std::string shown() const;

  template <class V>
  void Fields(V& v) {
    using core::json::kOmitEmpty;
    v("user", User);
    v("password", Password);
    v("none", None, kOmitEmpty);
    v("rejected", Rejected, kOmitEmpty);
    v("url", URL, kOmitEmpty);
    v("pin", Pin, kOmitEmpty);
    v("db", DB, kOmitEmpty);
    v("firm", Firm, kOmitEmpty);
    v("profFV", ProfFV, kOmitEmpty);
    v("profFP", ProfFP, kOmitEmpty);
    v("profPDF", ProfPDF, kOmitEmpty);
    v("api", API, kOmitEmpty);
    v("apiUser", APIUser, kOmitEmpty);
    v("apiReads", APIReads, kOmitEmpty);
    v("apiKey", APIKey, kOmitEmpty);
    v("mrpDenied", MRPDenied, kOmitEmpty);
  }
};

}  // namespace korvel::protocol
