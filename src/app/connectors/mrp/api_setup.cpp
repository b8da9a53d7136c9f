/*
 * Sets up, changes or removes the API access of the kept MRP-K/S login. mrpAPILogin takes the port
 * and groups from the window, asks for the service's user and key, tries them with a sealed test
 * call and then an unencrypted one, and passes the result to mrpSave. loginMu is held only while
 * the login is loaded or saved, not during the prompt or the calls. mrpSave therefore loads the
 * login again and stores nothing if the connection or password has changed since. Port 0 skips the
 * prompt and the test and removes the access.
 */
#include "app/connectors/mrp/api_setup.h"

#include <algorithm>

#include "app/connectors/mrp/api_envelope.h"
#include "app/connectors/mrp/api_exchange.h"
#include "app/logins/login_msg.h"
#include "app/logins/login_prompt.h"
#include "app/logins/login_store.h"
#include "app/session/client.h"
#include "core/base64.h"
#include "core/fold.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/utf.h"
#include "core/wipe.h"
#include "protocol/mrp/request.h"

namespace korvel::app {

namespace {

// The window's JSON. Port starts at 0, the value that asks for removal.
struct Setup {
  std::int64_t Port = 0;
  std::vector<std::string> Groups;
  template <class V>
  void Fields(V& v) {
    v("port", Port);
    v("groups", Groups);
  }
};

// name is what the window sends and is compared exactly; the other three are labels for the
// prompt.
struct Group {
  const char* name;
  const char* sk;
  const char* cs;
  const char* en;
};
const Group kGroups[] = {
    {"invoices", "faktúry s úhradami a prílohami", "faktury s úhradami a přílohami", "invoices with payments and attachments"},
    {"journal", "účtovný denník", "účetní deník", "the accounting journal"},
    {"addresses", "adresár a kontakty", "adresář a kontakty", "addresses and contacts"},
    {"orders", "objednávky", "objednávky", "orders"},
    {"stock", "sklad", "sklad", "stock"},
    {"codes", "číselníky", "číselníky", "code lists"},
};

// Changes ASCII letters only: 'a' (97) becomes 'A' (65). The bytes of accented UTF-8 letters fall
// outside the range and stay as they are.
std::string upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return s;
}

}  // namespace

// login is the state the caller worked from, and its password must still be in it for the
// comparison. Messages to the user wait until loginMu is released.
void mrpSave(Client& c, const protocol::Login& login, const MRPAPIPicker& pick) {
  enum class Outcome { Saved, Changed, Failed } outcome;
  core::Error err;
  {
    std::lock_guard lock(c.loginMu);
    protocol::Login kept = LoadLogin(c.LoginDir, "mrp");
    if (mrpConn(kept).ID() != mrpConn(login).ID() || kept.Password != login.Password) {
      outcome = Outcome::Changed;
    } else {
      // Only the four API fields are copied onto the freshly loaded login, so anything else saved
      // in the meantime survives.
      kept.API = login.API;
      kept.APIUser = login.APIUser;
      kept.APIReads = login.APIReads;
      kept.APIKey = login.APIKey;
      err = SaveLogin(c.LoginDir, "mrp", kept);
      outcome = err ? Outcome::Failed : Outcome::Saved;
      if (!err) {
        // Sent under loginMu, so the window hears of saves in the order they were made.
        c.Send(LoginMsg("mrp", shownMRP(kept)));
      }
    }
    core::Wipe(kept.Password);
    core::Wipe(kept.APIKey);
  }
  if (outcome == Outcome::Changed)
    c.showMessage(pick("Pripojenie k MRP-K/S sa medzitým zmenilo. Nastavte službu znova.",
                       "Připojení k MRP-K/S se mezitím změnilo. Nastavte službu znovu.",
                       "The connection to MRP-K/S changed in the meantime. Set up the service again."));
  if (outcome == Outcome::Failed) {
    core::Logf("mrp: save: %v", err);
    c.showMessage(pick("Pripojenie sa nepodarilo uložiť. Podrobnosti sú v protokole aplikácie (mcp.log).",
                       "Připojení se nepodařilo uložit. Podrobnosti jsou v protokolu aplikace (mcp.log).",
                       "The connection could not be saved. The details are in the app's log (mcp.log)."));
  }
}

void mrpAPILogin(Client& c, const std::string& lang, const std::string& setupText, HWND parent) {
  MRPAPIPicker pick = [lang](const std::string& sk, const std::string& cs, const std::string& en) {
    return pickText(lang, sk, cs, en);
  };
  Setup setup;
  if (core::json::Unmarshal(setupText, setup)) return;
  // Without a login directory there is nothing to load from or save to.
  if (c.LoginDir.empty()) return;
  protocol::Login login;
  {
    std::lock_guard lock(c.loginMu);
    login = LoadLogin(c.LoginDir, "mrp");
  }
  // Wipes login's password and key on every return below. It is declared after login, so it runs
  // while login still exists.
  struct Wiper {
    protocol::Login& l;
    ~Wiper() {
      core::Wipe(l.Password);
      core::Wipe(l.APIKey);
    }
  } wipeLogin{login};
  protocol::MRPConn conn = mrpConn(login);
  // The API builds on a complete command-line connection. The password is measured in characters,
  // not bytes, so an accented letter counts as one.
  if (conn.Check() || core::RuneCount(login.Password) < 8) {
    c.showMessage(pick("Najprv uložte pripojenie k MRP-K/S cez príkazový riadok.",
                       "Nejprve uložte připojení k MRP-K/S přes příkazový řádek.",
                       "First save the connection to MRP-K/S through its command line."));
    return;
  }
  // Handled before the range check, which would refuse 0. The password stays in the copy because
  // mrpSave compares it; with it cleared, the removal would be reported as a changed connection.
  if (setup.Port == 0) {
    protocol::Login removed = login;
    removed.API.clear();
    removed.APIUser.clear();
    removed.APIReads.clear();
    removed.APIKey.clear();
    mrpSave(c, removed, pick);
    core::Wipe(removed.Password);
    return;
  }
  if (setup.Port < 1 || setup.Port > 65535) {
    c.showMessage(pick("Port je číslo od 1 do 65535.", "Port je číslo od 1 do 65535.",
                       "The port is a number from 1 to 65535."));
    return;
  }
  // One unknown name refuses the whole setup, so no group is dropped silently. An empty list
  // passes and is shown as "none".
  for (const std::string& g : setup.Groups)
    if (std::none_of(std::begin(kGroups), std::end(kGroups), [&](const Group& k) { return g == k.name; })) {
      c.showMessage(pick("Okno poslalo neznámu skupinu agend. Otvorte ho znova a skupiny vyberte ešte raz.",
                         "Okno poslalo neznámou skupinu agend. Otevřete ho znovu a skupiny vyberte ještě jednou.",
                         "The window sent an unknown group of agendas. Open it again and select the groups once more."));
      return;
    }
  std::string address = core::Format("127.0.0.1:%d", setup.Port);
  std::string labels;
  // Walks the table and not the request, so labels come in table order and a repeated group
  // appears once: stock, invoices, stock gives "invoices with payments and attachments, stock".
  for (const Group& g : kGroups)
    if (std::find(setup.Groups.begin(), setup.Groups.end(), g.name) != setup.Groups.end()) {
      if (!labels.empty()) labels += ", ";
      labels += pick(g.sk, g.cs, g.en);
    }
  if (labels.empty()) labels = pick("žiadne", "žádné", "none");

  // All three texts must take the firm, the port and the labels in this order, since they share
  // one argument list.
  std::string message = core::Format(
      pick("Meno používateľa MRP-K/S, pod ktorým správca spúšťa automatickú službu firmy č. %d na porte %d, a jej "
           "tajný kľúč (Nastavenie režimu služby – Komunikácia, 44 znakov). Kľúč sa ukladá zašifrovaný len v tomto "
           "počítači a neodosiela sa. Služba nekontroluje práva používateľa na čítanie, preto asistent cez ňu číta len "
           "schválené agendy: %s.",
           "Jméno uživatele MRP-K/S, pod kterým správce spouští automatickou službu firmy č. %d na portu %d, a její "
           "tajný klíč (Nastavení režimu služby – Komunikace, 44 znaků). Klíč se ukládá zašifrovaný jen v tomto "
           "počítači a neodesílá se. Služba nekontroluje práva uživatele na čtení, proto asistent přes ni čte jen "
           "schválené agendy: %s.",
           "Enter the MRP-K/S user under which the administrator runs the automatic service for company no. %d on "
           "port %d, and the service's secret key (service settings – Communication, 44 characters). The key is "
           "stored encrypted on this computer only and is never sent. The service does not check the user's read "
           "rights, so the assistant reads only the approved agendas through it: %s."),
      conn.Firm, setup.Port, labels);
  protocol::Login entered;
  // The prompt's password field carries the service key, so it is wiped on cancel as well.
  if (!PromptLogin(parent, "Korvel – MRP-K/S API", message, entered) || entered.User.empty()) {
    core::Wipe(entered.Password);
    return;
  }
  std::vector<std::uint8_t> key;
  // The typed text is wiped straight after decoding, whether or not that worked; wipeKey then
  // covers the decoded bytes on every return.
  core::Error keyErr = core::Base64Decode(core::TrimSpace(entered.Password), key);
  core::Wipe(entered.Password);
  struct KeyWiper {
    std::vector<std::uint8_t>& k;
    ~KeyWiper() { core::Wipe(k); }
  } wipeKey{key};
  // 44 base64 characters are 11 groups of 3 bytes, 33 in all; one padding character leaves 32.
  if (keyErr || key.size() != 32) {
    c.showMessage(pick("Kľúč je 44 znakov base64 z nastavenia služby MRP-K/S (32 bajtov).",
                       "Klíč je 44 znaků base64 z nastavení služby MRP-K/S (32 bajtů).",
                       "The key is the 44 base64 characters from MRP-K/S's service settings (32 bytes)."));
    return;
  }
  std::string apiUser = upper(std::string(core::TrimSpace(entered.User)));
  std::vector<std::string> reads = protocol::MRPAPIGroupOf(setup.Groups);
  protocol::MRPConn next = conn;
  next.API = address;
  next.APIUser = apiUser;
  next.APIReads = reads;
  // The port and groups were checked above, so a field refused here is put down to the user name.
  if (!next.Field().empty()) {
    c.showMessage(pick("Meno používateľa nie je platné; MRPDBA a SYSDBA sa pre asistenta nepoužívajú.",
                       "Jméno uživatele není platné; MRPDBA a SYSDBA se pro asistenta nepoužívají.",
                       "The user name is not valid; MRPDBA and SYSDBA are not used for the assistant."));
    return;
  }

  c.work.Lock();
  // Checked with the lock held, so no test call starts once the app is closing. The lock is
  // released by hand: a return added before the later Unlock has to release it too.
  if (c.work.closing.load()) {
    c.work.Unlock();
    return;
  }
  protocol::MRPReply reply;
  bool plainServes = false;
  core::Error err;
  {
    // One deadline for both calls: if the sealed call takes 20 seconds, the unencrypted one has 10
    // left.
    MRPDeadline ctx = MRPDeadline::In(std::chrono::seconds(30));
    protocol::MRPRequest test;
    test.Command = "EXPCISRAD0";
    test.API = true;
    err = mrpAPIDo(ctx, address, key, test, reply, login.Password);
    // Tried only after the key has worked; otherwise plainServes stays false and the first error
    // is the one reported.
    if (!err && !reply.Error) err = mrpAPIPlainServes(ctx, address, plainServes);
  }
  c.work.Unlock();

  // An err that shows neither secret comes back as it was, which the comparison with
  // errAPINotRunning() below depends on.
  err = mrpAPIErrClean(err, login.Password, key);
  // Has to come before the service's own error text is copied into err, because err is written to
  // the log further down.
  if (!err && mrpAPILeaks(reply, login.Password, key)) err = core::Error::New("the answer holds the MRP password or the key");
  if (!err && reply.Error)
    err = core::Error::New(reply.Error->Code + " " + reply.Error->Class + " " + reply.Error->Message);
  // An answer without an error is not enough: the number series must be in it before the access is
  // saved.
  if (!err && std::string_view(reinterpret_cast<const char*>(reply.Data.data()), reply.Data.size()).find("<SeriesList") ==
                  std::string_view::npos)
    err = core::Error::New("no number series in the answer");
  // The key works here, yet nothing is saved until the service refuses unencrypted requests.
  if (!err && plainServes) {
    c.showMessage(pick(
        "Služba MRP-K/S odpovedá aj na nešifrované požiadavky, takže jej údaje môže čítať ktokoľvek v sieti, kto sa "
        "dostane k jej portu. Správca v nastavení služby zapne „Vyžadovať šifrovanie“; potom nastavenie zopakujte.",
        "Služba MRP-K/S odpovídá i na nešifrované požadavky, takže její údaje může číst kdokoli v síti, kdo se dostane "
        "k jejímu portu. Správce v nastavení služby zapne „Vyžadovat šifrování“; potom nastavení zopakujte.",
        "The MRP-K/S service also answers requests without encryption, so anyone on the network who reaches its port "
        "can read its data. The administrator turns on \"Vyžadovať šifrovanie\" in the service settings; then repeat "
        "this setup."));
    return;
  }
  if (!err) {
    // Starts from the login as first loaded, password included, which mrpSave compares with the
    // kept one. These copies are wiped here, the originals by wipeLogin and wipeKey.
    protocol::Login saved = login;
    saved.API = address;
    saved.APIUser = apiUser;
    saved.APIReads = reads;
    saved.APIKey = key;
    mrpSave(c, saved, pick);
    core::Wipe(saved.Password);
    core::Wipe(saved.APIKey);
    return;
  }
  core::Logf("mrp api login: check: %v", err);
  std::string detail;
  // The full error goes to the log only; the user sees one of three general texts. The key
  // mismatch is partly recognised by the words "authentication code", so rewording that error
  // would lead to the last text instead.
  if (err == errAPINotRunning()) {
    detail = pick("služba na tomto porte nebeží. Správca ju spustí v MRP-K/S (mrpks.exe -A).",
                  "služba na tomto portu neběží. Správce ji spustí v MRP-K/S (mrpks.exe -A).",
                  "the service does not run on this port. The administrator starts it in MRP-K/S (mrpks.exe -A).");
  } else if (err == errAPIUnencrypted() || err.Message().find("authentication code") != std::string::npos) {
    detail = pick("kľúč nezodpovedá kľúču v nastavení služby, alebo služba nevyžaduje šifrovanie.",
                  "klíč neodpovídá klíči v nastavení služby, nebo služba nevyžaduje šifrování.",
                  "the key does not match the one in the service settings, or the service does not require encryption.");
  } else {
    detail = pick("podrobnosti sú v protokole aplikácie (mcp.log).", "podrobnosti jsou v protokolu aplikace (mcp.log).",
                  "the details are in the app's log (mcp.log).");
  }
  c.showMessage(pick("Skúšobné volanie služby MRP-K/S sa nepodarilo: ", "Zkušební volání služby MRP-K/S se nepodařilo: ",
                     "The test call of the MRP-K/S service failed: ") +
                detail);
}

}  // namespace korvel::app
