// The ONIX API hook: what "ONIXAPI" does in the main app.
#include "app/connectors/onix/onix_exchange.h"
#include "app/logins/login_store.h"
#include "core/log.h"
#include "protocol/onix_rules.h"

namespace korvel::app {

win32::ONIXAnswer onixAPIHook(std::mutex& loginMu, const std::string& loginDir, const std::string& method,
                              const std::string& path, const std::vector<std::uint8_t>& body,
                              const std::string& conn) {
  Login login;
  {
    std::lock_guard lock(loginMu);
    login = LoadLogin(loginDir, "onixapi");
  }
  win32::ONIXAnswer a;
  if (login.URL.empty() || login.User.empty() || login.Password.empty()) {
    a.Err = "no_connection";
    return a;
  }
  std::string id = protocol::ONIXConn(login.URL, login.User);
  bool probe = protocol::ONIXAPIProbe(method, path);
  if (conn != id && (!conn.empty() || !probe)) {
    a.Database = login.User;
    a.Conn = id;
    a.Err = "connection_changed";
    return a;
  }
  auto limit = probe ? std::chrono::seconds(30) : std::chrono::seconds(120);
  a = onixDo(std::chrono::steady_clock::now() + limit, login.URL, login.User, login.Password, method, path, body);
  // The query may hold the records' data; neither it, the body nor the token
  // is logged. A request the rules refused is quoted, as it may hold anything.
  std::string plainPath = path.substr(0, path.find('?'));
  if (protocol::ONIXAPIPathOK(method, path))
    core::Logf("onix api: %q %q: %d %s", method, plainPath, a.Code, a.Err);
  else
    core::Logf("onix api: %s %s: %d %s", method, plainPath, a.Code, a.Err);
  return a;
}

}  // namespace korvel::app
