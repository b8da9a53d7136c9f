#include "protocol/mrp/conn.h"

#include <algorithm>

#include "core/fold.h"
#include "core/utf.h"
#include "protocol/mrp/request.h"
#include "protocol/short_hash.h"

namespace korvel::protocol {

namespace {

bool asciiIn(char c, std::string_view extra) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         extra.find(c) != std::string_view::npos;
}

bool allOf(std::string_view s, std::size_t lo, std::size_t hi, std::string_view extra) {
  if (s.size() < lo || s.size() > hi) return false;
  for (char c : s)
    if (!asciiIn(c, extra)) return false;
  return true;
}

bool digits(std::string_view s, std::size_t lo, std::size_t hi) {
  if (s.size() < lo || s.size() > hi) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool adminUser(std::string_view u) {
  std::string up = core::UpperText(u);
  return up == "MRPDBA" || up == "SYSDBA";
}

}  // namespace

bool mrpServerOK(std::string_view s) {
  std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return allOf(s, 1, 253, "._:[]-");
  return allOf(s.substr(0, slash), 1, 253, "._:[]-") && digits(s.substr(slash + 1), 1, 5);
}

bool mrpDatabaseOK(std::string_view s) {
  std::string_view rest;
  if (s.size() >= 3 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':' && s[2] == '\\')
    rest = s.substr(3);
  else if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\')
    rest = s.substr(2);
  else
    return false;
  std::size_t n = 0;
  while (!rest.empty()) {
    core::Rune r = core::DecodeRune(rest);
    if (r.value < 0x20 || std::u32string_view(U"<>\"|?*").find(r.value) != std::u32string_view::npos) return false;
    rest.remove_prefix(r.size);
    n++;
  }
  return n >= 1 && n <= 255;
}

bool mrpUserOK(std::string_view s) { return allOf(s, 1, 63, "_.$@-"); }
bool mrpProfileOK(std::string_view s) { return allOf(s, 0, 20, "_.-"); }

bool mrpAPIOK(std::string_view s) {
  constexpr std::string_view kHost = "127.0.0.1:";
  if (s.substr(0, kHost.size()) != kHost) return false;
  std::string_view port = s.substr(kHost.size());
  if (!digits(port, 1, 5) || port[0] == '0') return false;
  return port.size() < 5 || port <= "65535";
}

bool MRPConn::apiOK() const {
  if (API.empty()) return APIUser.empty() && APIReads.empty();
  if (!mrpAPIOK(API) || !mrpUserOK(APIUser) || adminUser(APIUser)) return false;
  for (const std::string& r : APIReads)
    if (!mrpAPIExports().count(r)) return false;
  return true;
}

std::string MRPConn::Field() const {
  if (!mrpServerOK(Server)) return "server";
  if (!mrpDatabaseOK(Database) || Database.find("..") != std::string::npos) return "database";
  if (Firm < 1 || Firm > 9999) return "firm";
  if (!mrpUserOK(User)) return "user";
  if (adminUser(User)) return "admin";
  if (!mrpProfileOK(ProfFV) || !mrpProfileOK(ProfFP) || !mrpProfileOK(ProfPDF)) return "profile";
  if (!apiOK()) return "api";
  return "";
}

core::Error MRPConn::Check() const {
  std::string f = Field();
  if (f.empty()) return {};
  const char* msg =
      f == "server"     ? "the server is its name or address, optionally with the port: localhost/3050"
      : f == "database" ? "the database path is the data folder as the server sees it: C:\\Program Files (x86)\\Mrp\\MrpKS\\Data"
      : f == "firm"     ? "the company number is 1 to 9999"
      : f == "user"     ? "not an MRP user name"
      : f == "admin"    ? "MRPDBA and SYSDBA are not used by Korvel: the administrator creates a user of its own for it"
      : f == "profile"  ? "a profile code has up to 20 letters and digits"
                        : "the API is a port on this computer (127.0.0.1:8650) with its MRP user (not MRPDBA or SYSDBA) and the API's reads";
  return core::Error::New(msg);
}

std::string MRPConn::ID() const {
  std::string t = core::LowerText(Server);
  t += '\0';
  t += core::LowerText(Database);
  t += '\0';
  t += std::to_string(Firm);
  t += '\0';
  t += core::UpperText(User);
  return ShortHash(t);
}

std::string MRPConn::Rev() const {
  std::string t = ID();
  for (const std::string* s : {&ProfFV, &ProfFP, &ProfPDF, &API}) {
    t += '\0';
    t += *s;
  }
  t += '\0';
  t += core::UpperText(APIUser);
  t += '\0';
  std::vector<std::string> reads = APIReads;
  std::sort(reads.begin(), reads.end());
  for (std::size_t i = 0; i < reads.size(); i++) {
    if (i) t += ',';
    t += reads[i];
  }
  return ShortHash(t);
}

bool MRPConn::APIRead(std::string_view command) const {
  if (command == "EXPCISRAD0") return true;
  return std::find(APIReads.begin(), APIReads.end(), command) != APIReads.end();
}

std::string MRPConn::Profile(std::string_view command) const {
  if (command == "IMPFAKVY1") return ProfFV;
  if (command == "IMPFAKPR1") return ProfFP;
  if (command == "EXPFAKVYPDF") return ProfPDF;
  return "";
}

std::string MRPDeniedKey(const MRPConn& conn, std::string_view command) {
  return conn.ID() + "/" + std::string(command);
}

}  // namespace korvel::protocol
