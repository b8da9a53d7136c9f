/*
 * Answers the service's "flexi" messages with the kept login. Client::flexi sends what flexiReply
 * builds, and flexiReply turns the result of runFlexi into either an error or a status, type and
 * body. runFlexi takes flexiMu, then the shared work gate, and loginMu only briefly inside them;
 * other code that takes these locks together has to keep that order. The program in use, the kept
 * login and its pin are all checked before flexiDo is called.
 */
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "app/connectors/flexi/flexi.h"
#include "app/logins/login_store.h"
#include "core/base64.h"
#include "core/format.h"
#include "core/log.h"
#include "core/wipe.h"
#include "protocol/flexi/rules.h"

namespace korvel::app {

namespace {

constexpr auto kRequestLimit = std::chrono::seconds(120);

// A local https server whose login keeps no pin: its certificate is not
// known, so the password is not sent to whatever answers there.
bool needsPin(const std::string& url) {
  return url.rfind("https://", 0) == 0 && protocol::FlexiLocal(protocol::hostOnly(url.substr(8)));
}

// The service's text as the log shows it: quoted when it holds a control
// character, so that it cannot make lines of its own.
std::string logged(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return core::Quote(s);
  return s;
}

}  // namespace

std::string FlexiTarget(const std::string& dir) {
  if (dir.empty()) return "";
  Login login = LoadLogin(dir, "flexi");
  // The same form that runFlexi compares with the program in use, so both must change together.
  std::string target = !login.User.empty() && !login.URL.empty() ? "flexi:" + login.URL : "";
  core::Wipe(login.Password);
  return target;
}

core::Error runFlexi(Client& c, const Conn& conn, const protocol::Msg& msg, FlexiAnswer& out) {
  out = FlexiAnswer{};
  std::vector<std::uint8_t> bytes;
  if (core::Base64Decode(msg.Text, bytes)) return core::Error::New("not a request");
  std::string body(bytes.begin(), bytes.end());

  std::lock_guard one(c.flexiMu);
  std::shared_lock gate(c.work);
  // Asked after the locks, since the connection may have ended while this request waited for them.
  if (core::Error e = c.ended(conn)) return e;
  c.lastCall.store(c.now());
  // Stamps the end of the call as well, so a long request does not look like idle time. It is
  // destroyed before the locks are released.
  struct Stamp {
    Client& c;
    ~Stamp() { c.lastCall.store(c.now()); }
  } stamp{c};

  // Without a Guard both strings are empty, and the next line refuses the request.
  auto [target, product] = c.Guard ? c.Guard->Target() : std::pair<std::string, std::string>{};
  if (product != "flexi") return core::Error::New("ABRA Flexi is not the program in use");
  if (!msg.Exe.empty() && msg.Exe != target)
    return core::Error::New("the program in use changed before the request started");
  // Takes loginMu itself, so it has to run before the block below locks it.
  reportFlexiLogin(c);

  Login login;
  {
    std::lock_guard lock(c.loginMu);
    login = LoadLogin(c.LoginDir, "flexi");
  }
  struct WipeLogin {
    Login& l;
    ~WipeLogin() { core::Wipe(l.Password); }
  } wipe{login};
  // Also stops a password from going to a server other than the one it was kept for.
  if (login.User.empty() || "flexi:" + login.URL != target)
    return core::Error::New(
        "no ABRA Flexi login is kept for this server: the user signs in to ABRA Flexi in the app's window");
  if (needsPin(login.URL) && login.Pin.empty())
    return core::Error::New(
        "no certificate pin is kept for this server: the user signs in to ABRA Flexi again in the app's window");
  if (msg.Method == "PUT")
    if (core::Error e = protocol::FlexiBodyOK(protocol::FlexiAgenda(msg.Path), body)) return e;

  FlexiContext ctx;
  ctx.deadline = std::chrono::steady_clock::now() + kRequestLimit;
  core::Error err = flexiDo(ctx, login.URL, login.User, login.Password, login.Pin, msg.Method, msg.Path, body, out);
  // The status is 0 after a failure, because flexiDo sets it only once it has an answer to return.
  core::Logf("flexi: %s %s: %d %v", logged(msg.Method), logged(msg.Path.substr(0, msg.Path.find('?'))), out.status,
             err);
  return err;
}

protocol::Msg flexiReply(Client& c, const Conn& conn, const protocol::Msg& msg) {
  protocol::Msg reply;
  reply.Type = "flexireply";
  reply.Seq = msg.Seq;
  FlexiAnswer answer;
  if (core::Error e = runFlexi(c, conn, msg, answer)) {
    // Err alone marks a failure; a server's 401 or 500 is an answer and goes back in Code.
    reply.Err = e.Message();
    return reply;
  }
  reply.Code = answer.status;
  reply.Mime = answer.contentType;
  if (!answer.body.empty()) reply.Text = core::Base64Encode(std::string_view(answer.body));
  return reply;
}

void Client::flexi(const Conn& conn, const protocol::Msg& msg) { sendOn(conn, flexiReply(*this, conn, msg)); }

}  // namespace korvel::app
