// The kept logins as the Client serves them: the page's commands, the
// "login" status messages and the hooks through which the desktop
// operations fill the programs' sign-in windows.
#include "app/connectors/flexi/flexi.h"
#include "app/connectors/mrp/mrp_login.h"
#include "app/logins/login_msg.h"
#include "app/logins/login_prompt.h"
#include "app/logins/login_store.h"
#include "app/session/client.h"
#include "app/window/message_box.h"
#include "core/wipe.h"
#include "protocol/product.h"
#include "winclient/login_hooks.h"

namespace korvel::app {

namespace {

using Picker = std::function<std::string(const std::string&, const std::string&, const std::string&)>;

// The product word of a chosen executable for the POHODA/PAMICA commands:
// "pohoda", "pamica", or "" for another program.
std::string stormwareProduct(const std::string& exe) {
  std::string p = protocol::Product(exe);
  if (p.empty()) return "pohoda";
  if (p == "pamica") return "pamica";
  return "";
}

std::string promptMessage(const std::string& product, const Picker& pick) {
  if (product == "pohoda" || product == "pamica") {
    std::string sk = product == "pohoda" ? "POHODY" : "PAMICE";
    std::string cs = product == "pohoda" ? "POHODY" : "PAMICY";
    std::string en = product == "pohoda" ? "POHODA" : "PAMICA";
    return pick("Meno a heslo, ktorými sa prihlasujete do " + sk +
                    ". XML pracuje s právami tohto používateľa; potrebuje právo na XML komunikáciu. Heslo sa ukladá "
                    "zašifrované len v tomto počítači, server dostane iba meno.",
                "Jméno a heslo, kterými se přihlašujete do " + cs +
                    ". XML pracuje s právy tohoto uživatele; potřebuje právo na XML komunikaci. Heslo se ukládá "
                    "zašifrované jen v tomto počítači, server dostane pouze jméno.",
                "The name and password you sign in to " + en +
                    " with. XML works with this user's rights; the user needs the right to XML communication. The "
                    "password is stored encrypted on this computer only; the server receives only the name.");
  }
  std::string n = product == "omega" ? "Omega" : "Olymp";
  return pick("Meno užívateľa a heslo, ktorými sa otvára firma v programe " + n +
                  ". Heslo sa ukladá zašifrované len v tomto počítači, server dostane iba meno.",
              "Jméno uživatele a heslo, kterými se otevírá firma v programu " + n +
                  ". Heslo se ukládá zašifrované jen v tomto počítači, server dostane pouze jméno.",
              "The user name and password that open the company in " + n +
                  ". The password is stored encrypted on this computer only; the server receives only the name.");
}

}  // namespace

void Client::showMessage(const std::string& text) {
  if (Message) {
    Message(text);
    return;
  }
  message(text);
}

std::string Client::loginKey(const std::string& product) {
  std::string chosen = Guard ? Guard->Program() : "";
  std::vector<std::string> found;
  {
    std::lock_guard lock(pmu);
    found = Found;
  }
  return installLoginKey(product, chosen, found);
}

std::vector<protocol::Msg> Client::loginMsgs() {
  std::vector<protocol::Msg> out;
  for (const char* product : {"pohoda", "pamica", "omega", "olymp"})
    out.push_back(LoginMsg(product, LoadLogin(LoginDir, loginKey(product)).shown()));
  for (const char* product : {"kros", "flexi", "onixapi"}) {
    out.push_back(LoginMsg(product, LoadLogin(LoginDir, product).shown()));
    if (std::string(product) == "flexi") flexiGone = out.back().Text.empty();
  }
  // The MRP-K/S connection's public details, never its password.
  out.push_back(LoginMsg("mrp", shownMRP(LoadLogin(LoginDir, "mrp"))));
  return out;
}

bool Client::loginKept(const std::string& key) {
  std::lock_guard lock(loginMu);
  Login login = LoadLogin(LoginDir, key);
  return login.None || !login.User.empty();
}

void Client::pohodaLogin(const std::string& kind, const std::string& product, const std::string& lang, HWND parent) {
  Picker pick = [lang](const std::string& sk, const std::string& cs, const std::string& en) {
    return pickText(lang, sk, cs, en);
  };
  if (product == "kros") {
    krosLogin(kind, parent, pick);
    return;
  }
  if (product == "flexi") {
    if (kind.empty()) forgetFlexi(*this);
    return;
  }
  if (product == "mrp") {
    // The MRP-K/S connection is kept by its own sign-in (the page's "mrp:");
    // here it can only be forgotten.
    if (kind.empty()) forgetMRP(*this, pick);
    return;
  }
  if (product == "onixapi") {
    if (kind.empty()) forgetONIXAPI(pick);
    return;
  }
  std::string word = product;
  if (word.empty()) {
    word = stormwareProduct(Guard ? Guard->Program() : "");
    if (word.empty()) return;
  }
  std::string key = loginKey(word);
  Login login;
  login.None = kind == "none";
  if (kind == "login") {
    std::string caption = pick("Korvel – prihlásenie do programu", "Korvel – přihlášení do programu",
                               "Korvel – program sign-in");
    if (!PromptLogin(parent, caption, promptMessage(word, pick), login)) return;
  }
  std::string shown;
  core::Error saveErr;
  {
    std::unique_lock lock(loginMu);
    bool same = (product.empty() ? stormwareProduct(Guard ? Guard->Program() : "") == word : true) &&
                loginKey(word) == key;
    if (!same) {
      lock.unlock();
      showMessage(pick("Program sa medzitým zmenil. Prihlásenie zadajte znova.",
                       "Program se mezitím změnil. Přihlášení zadejte znovu.",
                       "The program has changed in the meantime. Enter the sign-in again."));
      return;
    }
    saveErr = SaveLogin(LoginDir, key, login);
    if (!saveErr) {
      programBad.erase(key);
      Send(LoginMsg(word, login.shown()));
    }
  }
  // The message box waits for the user: never with loginMu held.
  if (saveErr)
    showMessage(pick("Prihlásenie sa nepodarilo uložiť: ", "Přihlášení se nepodařilo uložit: ",
                     "The sign-in could not be saved: ") +
                saveErr.Message());
}

void Client::krosLogin(const std::string& kind, HWND parent, const Picker& pick) {
  if (kind == "none") return;
  Login login;
  if (kind == "login") {
    std::string caption = pick("Korvel – KROS účet", "Korvel – účet KROS", "Korvel – KROS account");
    std::string text = pick(
        "E-mail a heslo KROS účtu, ktorým sa prihlasujete do programov KROS (nie prihlásenie cez Google, Facebook "
        "ani Apple). Heslo sa ukladá zašifrované len v tomto počítači, server dostane iba e-mail.",
        "E-mail a heslo účtu KROS, kterým se přihlašujete do programů KROS (ne přihlášení přes Google, Facebook ani "
        "Apple). Heslo se ukládá zašifrované jen v tomto počítači, server dostane pouze e-mail.",
        "The e-mail and password of the KROS account you use to sign in to KROS programs (not a Google, Facebook "
        "or Apple sign-in). The password is stored encrypted on this computer only; the server receives only the "
        "e-mail.");
    if (!PromptLogin(parent, caption, text, login)) return;
  }
  core::Error saveErr;
  {
    std::lock_guard lock(loginMu);
    saveErr = SaveLogin(LoginDir, "kros", login);
    if (!saveErr) {
      krosBad = {};
      Send(LoginMsg("kros", login.shown()));
    }
  }
  if (saveErr)
    showMessage(pick("KROS účet sa nepodarilo uložiť: ", "Účet KROS se nepodařilo uložit: ",
                     "The KROS account could not be saved: ") +
                saveErr.Message());
}

void Client::useProgramAccount() {
  winclient::SetProgramAccount(
      [this](const std::string& program) {
        std::string key = loginKey(program);
        std::lock_guard lock(loginMu);
        Login login = LoadLogin(LoginDir, key);
        if (login.None || login.User.empty()) return win32::KeptAccount{};
        auto mark = programBad.find(key);
        bool refused =
            mark != programBad.end() && mark->second == badLogin(LoginDir, key, login.User, login.Password);
        return win32::KeptAccount(login.User, login.Password, refused);
      },
      [this](const std::string& program, const std::string& user, const std::string& password) {
        std::string key = loginKey(program);
        std::lock_guard lock(loginMu);
        programBad[key] = badLogin(LoginDir, key, user, password);
      });
}

void Client::useProgramServer() {
  // The kept MRP-K/S connection's server and its id; with nothing kept, the
  // id of the empty connection, so that a sign-in naming a real connection
  // is refused as changed.
  winclient::SetProgramServer([this](const std::string& program) {
    std::lock_guard lock(loginMu);
    return mrpConn(LoadLogin(LoginDir, program)).Server;
  });
  winclient::SetProgramConn([this](const std::string& program) {
    Login login;
    {
      std::lock_guard lock(loginMu);
      login = LoadLogin(LoginDir, program);
    }
    core::Wipe(login.Password);  // the id is made of the public details only
    return mrpConn(login).ID();
  });
}

void Client::useKROSAccount() {
  winclient::SetKROSAccount(
      [this] {
        std::lock_guard lock(loginMu);
        Login login = LoadLogin(LoginDir, "kros");
        bool refused = login.Rejected || krosBad == badLogin(LoginDir, "kros", login.User, login.Password);
        return win32::KeptAccount(login.User, login.Password, refused);
      },
      [this](const std::string& email, const std::string& password) {
        std::lock_guard lock(loginMu);
        krosBad = badLogin(LoginDir, "kros", email, password);
        Login login;
        // A file that cannot be read is never replaced by what little was read.
        if (LoadLoginStrict(LoginDir, "kros", login)) return;
        if (login.User.empty() || login.User != email || login.Password != password) return;
        login.Rejected = true;
        if (SaveLogin(LoginDir, "kros", login)) return;
        std::string shown = login.shown();
        spawn([this, shown] { Send(LoginMsg("kros", shown)); });
      });
}

}  // namespace korvel::app
