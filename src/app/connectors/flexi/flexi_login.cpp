// The ABRA Flexi sign-in from the app's window, and forgetting the login.
// The login is kept only after a test request with the typed name and
// password passed; for a local https server the test's certificate pin is
// kept with it, so that later requests go only to that certificate.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "app/connectors/flexi/flexi.h"
#include "app/logins/login_msg.h"
#include "app/logins/login_prompt.h"
#include "app/logins/login_store.h"
#include "core/wipe.h"
#include "protocol/flexi/rules.h"

namespace korvel::app {

namespace {

// Shorter than the 120 seconds of flexiDo, so this is the limit that counts for the test.
constexpr auto kTestLimit = std::chrono::seconds(30);

}  // namespace

void flexiLogin(Client& c, const std::string& lang, const std::string& address, HWND parent) {
  auto pick = [&lang](const std::string& sk, const std::string& cs, const std::string& en) {
    return pickText(lang, sk, cs, en);
  };
  std::string url;
  // From here on only the normalized url is used: in the prompt, the test, the kept login and the
  // target.
  if (core::Error e = protocol::NormalizeFlexiURL(address, url)) {
    c.showMessage(pick("Adresa servera ABRA Flexi nie je platná: ", "Adresa serveru ABRA Flexi není platná: ",
                       "The ABRA Flexi server address is not valid: ") +
                  e.Message());
    return;
  }
  Login login;
  std::string text =
      pick("Meno a heslo používateľa ABRA Flexi na serveri " + url +
               ". Heslo sa ukladá zašifrované len v tomto počítači a posiela sa len na tento server; server Korvel "
               "dostane iba meno.",
           "Jméno a heslo uživatele ABRA Flexi na serveru " + url +
               ". Heslo se ukládá zašifrované jen v tomto počítači a posílá se jen na tento server; server Korvel "
               "dostane pouze jméno.",
           "The name and password of an ABRA Flexi user on the server " + url +
               ". The password is stored encrypted on this computer only and sent only to this server; the Korvel "
               "server receives only the name.");
  if (!PromptLogin(parent, "Korvel – ABRA Flexi", text, login)) return;
  // Holds a reference to login, so the password is wiped on each return below, after a refused
  // test as well as after saving.
  struct WipeLogin {
    Login& l;
    ~WipeLogin() { core::Wipe(l.Password); }
  } wipe{login};

  FlexiContext ctx;
  ctx.deadline = std::chrono::steady_clock::now() + kTestLimit;
  FlexiAnswer answer;
  // The empty pin means that no certificate is compared: the test is where a local server's pin is
  // first learned, in answer.pinSeen. flexiDo returns no error for 401, 402 or 500, so the
  // statuses are sorted out below.
  if (core::Error e = flexiDo(ctx, url, login.User, login.Password, "", "GET", "/c.json", "", answer)) {
    c.showMessage(pick("Server ABRA Flexi sa nepodarilo overiť: ", "Server ABRA Flexi se nepodařilo ověřit: ",
                       "The ABRA Flexi server could not be checked: ") +
                  e.Message());
    return;
  }
  if (answer.status == 401) {
    c.showMessage(pick("ABRA Flexi odmietla meno alebo heslo.", "ABRA Flexi odmítla jméno nebo heslo.",
                       "ABRA Flexi refused the name or password."));
    return;
  }
  if (answer.status == 402) {
    c.showMessage(pick("Licencia ABRA Flexi nemá službu API. Službu aktivujete v ABRA Flexi v Nastavení > Licence a "
                       "předplatné.",
                       "Licence ABRA Flexi nemá službu API. Službu aktivujete v ABRA Flexi v Nastavení > Licence a "
                       "předplatné.",
                       "The ABRA Flexi licence has no API service. Activate it in ABRA Flexi under Nastavení > "
                       "Licence a předplatné."));
    return;
  }
  // A 200 alone proves little, as any web server may give one; the list of companies has to be in
  // the body too.
  if (answer.status != 200 || answer.body.find("\"companies\"") == std::string::npos) {
    c.showMessage(pick("Na adrese " + url + " neodpovedá ABRA Flexi.", "Na adrese " + url + " neodpovídá ABRA Flexi.",
                       "The address " + url + " does not answer as ABRA Flexi."));
    return;
  }

  login.URL = url;
  // The same condition as needsPin in the request code. If the two drift apart, a login could be
  // kept without a pin and then be refused on each request.
  bool local = url.rfind("https://", 0) == 0 && protocol::FlexiLocal(protocol::hostOnly(url.substr(8)));
  login.Pin = local ? answer.pinSeen : "";
  std::string target = "flexi:" + url;
  core::Error saveErr;
  {
    // Saving and sending happen under one lock, so reportFlexiLogin cannot run between them and
    // send its own news of the half-finished change.
    std::lock_guard lock(c.loginMu);
    saveErr = SaveLogin(c.LoginDir, "flexi", login);
    // flexiGone changes only when the message went out. If it was true and the send fails, it
    // stays true, and the watcher reports the login as returned on a later tick.
    if (!saveErr && c.Send(LoginMsg("flexi", login.User))) c.flexiGone = false;
  }
  // Shown after loginMu is released, so an open message does not hold up requests or the watcher.
  if (saveErr) {
    c.showMessage(pick("Prihlásenie sa nepodarilo uložiť: ", "Přihlášení se nepodařilo uložit: ",
                       "The sign-in could not be saved: ") +
                  saveErr.Message());
    return;
  }
  {
    std::lock_guard lock(c.pmu);
    // Drops the targets of other Flexi servers, since only one Flexi login is kept. Entries equal
    // to target stay, and other programs are not touched.
    c.Found.erase(std::remove_if(c.Found.begin(), c.Found.end(),
                                 [&](const std::string& f) { return f.rfind("flexi:", 0) == 0 && f != target; }),
                  c.Found.end());
  }
  // Last, because runFlexi compares the program in use with the kept login: the login has to be
  // stored before its target is chosen.
  c.SetProgram(target);
}

void forgetFlexi(Client& c) {
  core::Error err;
  {
    std::lock_guard lock(c.loginMu);
    // Saving an empty Login is how the kept one is forgotten.
    err = SaveLogin(c.LoginDir, "flexi", Login{});
    // If the send fails, flexiGone stays false, and flexiLoginNews reports the loss once it finds
    // the file missing.
    if (!err && c.Send(LoginMsg("flexi", ""))) c.flexiGone = true;
  }
  if (err) c.showMessage("ABRA Flexi: " + err.Message());
}

}  // namespace korvel::app
