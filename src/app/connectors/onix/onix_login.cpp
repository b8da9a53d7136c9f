#include "app/connectors/onix/onix_login.h"

#include <atomic>

#include "app/logins/login_msg.h"
#include "app/logins/login_prompt.h"
#include "app/logins/login_store.h"
#include "app/session/client.h"
#include "core/ascii.h"
#include "core/log.h"
#include "protocol/onix_rules.h"

namespace korvel::app {

namespace {

// Changed by every sign-in attempt and every forget: a sign-in saves only
// while it still holds the value of its own change, so a forget (or a newer
// sign-in) made while its test request ran wins.
std::atomic<std::uint64_t> onixLoginGen{0};

std::string trimmed(const std::string& s) {
  auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return "";
  auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

}  // namespace

std::pair<std::string, int> onixCheck(ONIXDeadline deadline, const std::string& base, const std::string& database,
                                      const std::string& token) {
  win32::ONIXAnswer a = onixDo(deadline, base, database, token, "GET", "documents/types", {});
  if (!a.Err.empty() && a.Code == 0) return {a.Err, 0};
  std::string body = a.Body ? std::string(a.Body->begin(), a.Body->end()) : "";
  if (a.Code == 200 && protocol::ONIXAgendasOK(body)) return {"", 200};
  return {core::Format("HTTP %d %s", a.Code, trimmed(body.substr(0, 300))), a.Code};
}

void Client::onixAPILogin(const std::string& lang, const std::string& address, HWND parent) {
  auto pick = [&lang](const std::string& sk, const std::string& cs, const std::string& en) {
    return pickText(lang, sk, cs, en);
  };
  std::string base;
  if (protocol::NormalizeONIXAPIURL(address, base)) {
    showMessage(pick("Adresa ONIX API nie je platná. Uveďte ju v tvare http://server/ONIX_API.",
                     "Adresa ONIX API není platná. Uveďte ji ve tvaru http://server/ONIX_API.",
                     "The ONIX API address is not valid. Enter it as http://server/ONIX_API."));
    return;
  }
  // The token goes in clear over plain http only within the local network;
  // the user hears so before typing it.
  if (core::Is(onixPlainHTTPAllowed(base), errONIXPlainHTTP)) {
    showMessage(pick("Adresa " + base +
                         " je nešifrované http na server mimo miestnej siete: token by cestoval nezašifrovaný. "
                         "Uveďte adresu ONIX API s https://.",
                     "Adresa " + base +
                         " je nešifrované http na server mimo místní síť: token by cestoval nezašifrovaný. "
                         "Uveďte adresu ONIX API s https://.",
                     "The address " + base +
                         " is unencrypted http to a server outside the local network: the token would travel in "
                         "clear. Enter the ONIX API's https:// address."));
    return;
  }
  Login entered;
  std::string prompt = pick(
      "Používateľ: databáza firmy (DatabasePath), heslo: token API používateľa z ONIX-u, pre " + base +
          ". Token sa ukladá zašifrovaný len v tomto počítači a posiela sa len na túto adresu; server Korvel dostane "
          "iba názov databázy.",
      "Uživatel: databáze firmy (DatabasePath), heslo: token API uživatele z ONIXu, pro " + base +
          ". Token se ukládá zašifrovaný jen v tomto počítači a posílá se jen na tuto adresu; server Korvel dostane "
          "pouze název databáze.",
      "User: the company's database (DatabasePath), password: the ONIX API user's token, for " + base +
          ". The token is stored encrypted on this computer only and sent only to this address; the Korvel server "
          "receives only the database name.");
  if (!PromptLogin(parent, "Korvel – ONIX API", prompt, entered)) return;
  std::string database = trimmed(entered.User);
  if (database.empty()) return;
  if (!protocol::ONIXAPIDatabaseOK(database)) {
    showMessage(pick("Názov databázy nie je platný: ", "Název databáze není platný: ",
                     "The database name is not valid: ") +
                database);
    return;
  }
  std::string tokenDB = protocol::ONIXAPITokenDatabase(entered.Password);
  if (!tokenDB.empty() && !core::EqualFoldASCII(tokenDB, database)) {
    showMessage(pick("Token patrí databáze ", "Token patří databázi ", "The token belongs to the database ") + tokenDB +
                ".");
    return;
  }
  std::uint64_t gen = ++onixLoginGen;
  auto [problem, status] =
      onixCheck(std::chrono::steady_clock::now() + std::chrono::seconds(120), base, database, entered.Password);
  if (!problem.empty()) {
    if (status == 401) {
      showMessage(pick("ONIX API odmietlo token.", "ONIX API odmítlo token.", "The ONIX API refused the token."));
    } else if (status == 500 && problem.find("does not exist") != std::string::npos) {
      showMessage(pick("ONIX API nepozná databázu ", "ONIX API nezná databázi ",
                       "The ONIX API does not know the database ") +
                  database + ".");
    } else if (status == 0) {
      showMessage(pick("ONIX API na adrese " + base + " je nedostupné.", "ONIX API na adrese " + base + " je nedostupné.",
                       "The ONIX API at " + base + " cannot be reached."));
    } else {
      std::string code = std::to_string(status);
      showMessage(pick("Na adrese " + base + " neodpovedá ONIX API (kód " + code + ").",
                       "Na adrese " + base + " neodpovídá ONIX API (kód " + code + ").",
                       "The address " + base + " does not answer as the ONIX API (code " + code + ")."));
    }
    return;
  }
  core::Error saveErr;
  {
    std::lock_guard lock(loginMu);
    if (onixLoginGen.load() != gen) return;
    Login keep;
    keep.User = database;
    keep.Password = entered.Password;
    keep.URL = base;
    saveErr = SaveLogin(LoginDir, "onixapi", keep);
    if (!saveErr) Send(LoginMsg("onixapi", database));
  }
  if (saveErr) {
    core::Logf("onix api: save: %v", saveErr);
    showMessage(pick("Pripojenie sa nepodarilo uložiť.", "Připojení se nepodařilo uložit.",
                     "The connection could not be saved."));
  }
}

void Client::forgetONIXAPI(
    const std::function<std::string(const std::string&, const std::string&, const std::string&)>& t) {
  core::Error err;
  {
    std::lock_guard lock(loginMu);
    ++onixLoginGen;
    err = SaveLogin(LoginDir, "onixapi", Login{});
    if (!err) Send(LoginMsg("onixapi", ""));
  }
  if (err) {
    core::Logf("onix api: forget: %v", err);
    showMessage(t("Pripojenie k ONIX API sa nepodarilo odstrániť.", "Připojení k ONIX API se nepodařilo odstranit.",
                  "The ONIX API connection could not be removed."));
  }
}

}  // namespace korvel::app
