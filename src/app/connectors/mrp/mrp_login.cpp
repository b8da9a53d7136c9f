#include "app/connectors/mrp/mrp_login.h"

#include <mutex>

namespace korvel::app {

namespace {
std::mutex storeMu;
MRPLoginStore& store() {
  static MRPLoginStore s;
  return s;
}
}  // namespace

void SetMRPLoginStore(MRPLoginStore s) {
  std::lock_guard lock(storeMu);
  store() = std::move(s);
}

MRPLogin mrpLoadLogin(const std::string& dir) {
  MRPLoginStore s;
  {
    std::lock_guard lock(storeMu);
    s = store();
  }
  return s.load && !dir.empty() ? s.load(dir) : MRPLogin{};
}

core::Error mrpSaveLogin(const std::string& dir, const MRPLogin& login) {
  MRPLoginStore s;
  {
    std::lock_guard lock(storeMu);
    s = store();
  }
  if (!s.save || dir.empty()) return core::Error::New("no logins are kept by this copy of the app");
  return s.save(dir, login);
}

protocol::MRPConn mrpConn(const MRPLogin& login) {
  protocol::MRPConn c;
  c.Server = login.URL;
  c.Database = login.DB;
  c.Firm = login.Firm;
  c.User = login.User;
  c.ProfFV = login.ProfFV;
  c.ProfFP = login.ProfFP;
  c.ProfPDF = login.ProfPDF;
  if (!login.API.empty() && login.APIKey.size() == 32) {
    c.API = login.API;
    c.APIUser = login.APIUser;
    c.APIReads = login.APIReads;
  }
  return c;
}

}  // namespace korvel::app
