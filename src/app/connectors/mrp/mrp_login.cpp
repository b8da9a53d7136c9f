/*
 * Takes the page's connection details through checks, the credential prompt and a trial export to
 * the kept login "mrp", and tells the page what is kept. mrpLogin drives it: mrpFieldText words a
 * bad field, mrpRun makes the trial run under the work gate, checkExport judges it and
 * mrpCheckText words its failure. The login is read and written back in one hold of loginMu, and
 * the text sent to the page is built by shownMRP from what was saved. The old login stays as it
 * was until the trial export has passed. forgetMRP saves an otherwise empty login in its place.
 */
#include "app/connectors/mrp/mrp_login.h"
#include "app/logins/login_msg.h"

#include "app/connectors/mrp/runner.h"
#include "app/logins/login_prompt.h"
#include "app/logins/login_store.h"
#include "app/session/client.h"
#include "core/fold.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/utf.h"
#include "protocol/mrp/files.h"
#include "protocol/mrp/outcome.h"

namespace korvel::app {

namespace {

// The kept password's shortest length, in characters.
constexpr std::size_t kMinPassword = 8;

std::string trimmed(const std::string& s) { return std::string(core::TrimSpace(s)); }

// The test export's failure: the run's error, an unreadable result, a result
// above 1, or no exported file. result is the parsed code (0 when none).
core::Error checkExport(const core::Error& runErr, const protocol::MRPReply& reply, int& result) {
  // Reset first, so that a run that failed before any result was read cannot reach mrpCheckText
  // with a code left from elsewhere.
  result = 0;
  if (runErr) return runErr;
  protocol::MRPResult parsed;
  // A view of the reply's own bytes, not a copy: it is valid only while reply is unchanged.
  std::string_view doc(reinterpret_cast<const char*>(reply.Result.data()), reply.Result.size());
  if (core::Error e = protocol::ParseMRPResult(doc, "EXPCISRAD", parsed)) return e;
  result = parsed.Result;
  // Results up to 1 pass. A 2 or a 3 becomes an error here, and result keeps the number, which
  // lets mrpCheckText give 3 a text of its own.
  if (parsed.Result > 1)
    return core::Errorf("result %d %s %s", parsed.Result, parsed.Message, parsed.Detail);
  // A passing result is not enough: without an exported file the sign-in has not shown that this
  // user can read anything.
  if (reply.Files.empty()) return core::Error::New("no export");
  return {};
}

}  // namespace

// The record's ID and Rev are what runMRP compares with a request, so a field added here may
// change which requests still match.
protocol::MRPConn mrpConn(const protocol::Login& login) {
  protocol::MRPConn c;
  c.Server = login.URL;
  c.Database = login.DB;
  c.Firm = login.Firm;
  c.User = login.User;
  c.ProfFV = login.ProfFV;
  c.ProfFP = login.ProfFP;
  c.ProfPDF = login.ProfPDF;
  // The three API fields go in together or not at all. With a key of 31 bytes they stay empty, so
  // the record never offers an API that has no usable key.
  if (!login.API.empty() && login.APIKey.size() == 32) {
    c.API = login.API;
    c.APIUser = login.APIUser;
    c.APIReads = login.APIReads;
  }
  return c;
}

std::string shownMRP(const protocol::Login& login) {
  protocol::MRPConn c = mrpConn(login);
  // Characters are counted, not bytes: "heslo12ž" has 8 characters in 9 bytes and passes.
  // keptMRPConn applies the same limit; if the two differed, the page could show a connection that
  // runMRP then refuses.
  if (c.Check() || core::RuneCount(login.Password) < kMinPassword) return "";
  return core::json::Marshal(c);
}

// mrpLogin shows any text returned here and stops, and goes on when it is empty. A new field name
// from MRPConn::Field therefore needs its text here, or the sign-in passes over it.
std::string mrpFieldText(const std::string& key, const MRPPicker& pick) {
  if (key == "firm") return pick("Číslo firmy je od 1 do 9999.", "Číslo firmy je od 1 do 9999.",
                                 "The company number is from 1 to 9999.");
  if (key == "user")
    return pick("Meno používateľa nie je platné.", "Jméno uživatele není platné.", "The user name is not valid.");
  if (key == "admin")
    return pick("Používatelia MRPDBA a SYSDBA sa pre asistenta nepoužívajú. Správca programu vytvorí pre asistenta "
                "samostatného používateľa s potrebnými právami.",
                "Uživatelé MRPDBA a SYSDBA se pro asistenta nepoužívají. Správce programu vytvoří pro asistenta "
                "samostatného uživatele s potřebnými právy.",
                "The users MRPDBA and SYSDBA are not used for the assistant. The program's administrator creates a "
                "separate user with the required rights for it.");
  if (key == "server")
    return pick("Server zadajte ako jeho názov alebo adresu, prípadne s portom: localhost/3050.",
                "Server zadejte jako jeho název nebo adresu, případně s portem: localhost/3050.",
                "Enter the server as its name or address, optionally with the port: localhost/3050.");
  if (key == "profile")
    return pick("Kód profilu má najviac 20 písmen a číslic.", "Kód profilu má nejvýše 20 písmen a číslic.",
                "A profile code has at most 20 letters and digits.");
  if (key == "database")
    return pick("Cesta k databáze je priečinok s dátami, ako ho vidí server: C:\\Program Files (x86)\\Mrp\\MrpKS\\Data.",
                "Cesta k databázi je složka s daty, jak ji vidí server: C:\\Program Files (x86)\\Mrp\\MrpKS\\Data.",
                "The database path is the data folder as the server sees it: C:\\Program Files "
                "(x86)\\Mrp\\MrpKS\\Data.");
  return "";
}

// Each text is the end of a sentence: mrpLogin puts it after "The test export from MRP-K/S failed:
// ", hence the small first letter. The error's identity is tested before the result number, so a
// known refusal wins over result 3.
std::string mrpCheckText(const core::Error& err, int result, const MRPPicker& pick) {
  if (core::Is(err, protocol::errNoSeat()))
    return pick("program nemá voľné licenčné pripojenie. Zatvorte ho na inom počítači alebo počkajte, kým sa "
                "pripojenie uvoľní.",
                "program nemá volné licenční připojení. Zavřete ho na jiném počítači nebo počkejte, až se připojení "
                "uvolní.",
                "the program has no free licence seat. Close it on another computer or wait until a seat is free.");
  if (core::Is(err, protocol::errSignInRefused()))
    return pick("program odmietol meno alebo heslo používateľa.", "program odmítl jméno nebo heslo uživatele.",
                "the program refused the user name or password.");
  if (core::Is(err, protocol::errNoAccess()))
    return pick("používateľ nemá prístup k tejto firme.", "uživatel nemá přístup k této firmě.",
                "the user has no access to this company.");
  if (core::Is(err, protocol::errNoCompany()))
    return pick("firma s týmto číslom v programe neexistuje.", "firma s tímto číslem v programu neexistuje.",
                "the program has no company with this number.");
  if (core::Is(err, protocol::errTrialLimits()))
    return pick("skúšobná verzia programu dosiahla svoje limity.", "zkušební verze programu dosáhla svých limitů.",
                "the program's trial edition reached its limits.");
  // Only a result that was read can be 3: checkExport then returns a plain "result 3 ..." error
  // and the number decides the text.
  if (result == 3)
    return pick("používateľ nemá právo na export číselných radov v režime príkazového riadka (Nastavenie > "
                "„CommandLine“ režim).",
                "uživatel nemá právo na export číselných řad v režimu příkazového řádku (Nastavení > „CommandLine“ "
                "režim).",
                "the user has no right to export the number series in the command line mode (Nastavenie > "
                "\"CommandLine\" režim).");
  // A result of 2, an unreadable result and a missing export file all end here. mrpLogin has
  // logged the error before it shows this text.
  return pick("podrobnosti sú v protokole aplikácie (mcp.log).", "podrobnosti jsou v protokolu aplikace (mcp.log).",
              "the details are in the app's log (mcp.log).");
}

void mrpLogin(Client& c, const std::string& lang, const std::string& text, HWND parent) {
  // lang is captured by value, so the picker does not depend on the caller's string.
  MRPPicker pick = [lang](const std::string& sk, const std::string& cs, const std::string& en) {
    return pickText(lang, sk, cs, en);
  };
  // Without a Guard both strings are empty, and the product test below ends the sign-in with the
  // same advice as for another program.
  auto [exe, product] = c.Guard ? c.Guard->Target() : std::pair<std::string, std::string>{};
  if (product != "mrp") {
    c.showMessage(pick("Najprv vyberte program MRP-K/S (mrpks.exe) v časti Programy na tomto počítači.",
                       "Nejprve vyberte program MRP-K/S (mrpks.exe) v části Programy na tomto počítači.",
                       "First choose the MRP-K/S program (mrpks.exe) under Programs on this computer."));
    return;
  }
  protocol::MRPConn conn;
  // Text that is not a connection record ends the sign-in quietly, before anything is asked.
  if (core::json::Unmarshal(text, conn)) return;
  conn.Server = trimmed(conn.Server);
  conn.Database = trimmed(conn.Database);
  while (!conn.Database.empty() && conn.Database.back() == '\\') conn.Database.pop_back();
  conn.ProfFV = trimmed(conn.ProfFV);
  conn.ProfFP = trimmed(conn.ProfFP);
  conn.ProfPDF = trimmed(conn.ProfPDF);
  conn.User = "X";  // the name is asked for next
  if (std::string t = mrpFieldText(conn.Field(), pick); !t.empty()) {
    c.showMessage(t);
    return;
  }

  protocol::Login entered;
  std::string caption = "Korvel – MRP-K/S";
  std::string message = core::Format(
      pick("Meno a heslo používateľa MRP-K/S pre firmu č. %d na serveri %s. Heslo sa ukladá zašifrované len v tomto "
           "počítači a odovzdáva sa len programu; server Korvel dostane iba meno.",
           "Jméno a heslo uživatele MRP-K/S pro firmu č. %d na serveru %s. Heslo se ukládá zašifrované jen v tomto "
           "počítači a předává se jen programu; server Korvel dostane pouze jméno.",
           "The name and password of an MRP-K/S user for company no. %d on the server %s. The password is stored "
           "encrypted on this computer only and passed only to the program; the Korvel server receives only the "
           "name."),
      static_cast<std::int64_t>(conn.Firm), conn.Server);
  // A prompt that gives no login ends here with nothing tested, saved or said.
  if (!PromptLogin(parent, caption, message, entered)) return;
  // The name is trimmed and put in capitals before it is checked, tested and saved, so "asistent"
  // is kept as "ASISTENT".
  conn.User = core::UpperText(core::TrimSpace(entered.User));
  // This second check is the one that sees the real user name; the first saw only the "X".
  if (std::string t = mrpFieldText(conn.Field(), pick); !t.empty()) {
    c.showMessage(t);
    return;
  }
  // Refused before the trial run, because a shorter password would be saved and then count as no
  // connection in shownMRP and keptMRPConn.
  if (core::RuneCount(entered.Password) < kMinPassword) {
    c.showMessage(pick("Heslo používateľa musí mať aspoň 8 znakov. Správca programu nastaví používateľovi asistenta "
                       "dlhšie heslo.",
                       "Heslo uživatele musí mít alespoň 8 znaků. Správce programu nastaví uživateli asistenta delší "
                       "heslo.",
                       "The user's password must have at least 8 characters. The program's administrator sets a "
                       "longer password for the assistant's user."));
    return;
  }

  // The test export runs here, also when the assistant's own desktop holds
  // MRP-K/S: the sign-in is the user's, on this desktop.
  protocol::MRPReply reply;
  core::Error runErr;
  {
    // The gate keeps other MRP-K/S runs out, as they share one run folder. The block ends it
    // before any message box, so a box left open does not hold up the work.
    std::unique_lock gate(c.work);
    // Tested after the gate is held, because the app may have begun to close during the wait.
    if (c.work.closing.load()) return;
    protocol::MRPRequest test;
    test.Command = "EXPCISRAD";
    // Calls mrpRun directly with the values just entered; runMRP would use the kept login, which
    // this sign-in is about to replace.
    runErr = mrpRun(exe, conn, entered.Password, test, reply);
  }
  int result = 0;
  if (core::Error e = checkExport(runErr, reply, result)) {
    core::Logf("mrp login: check: %v", e);
    c.showMessage(pick("Skúšobný export z MRP-K/S sa nepodaril: ", "Zkušební export z MRP-K/S se nepodařil: ",
                       "The test export from MRP-K/S failed: ") +
                  mrpCheckText(e, result, pick));
    return;
  }

  core::Error saveErr;
  {
    // One hold covers the load and the save. Otherwise a refusal that mrpDenyNote stores in
    // between would be lost when kept is written.
    std::lock_guard lock(c.loginMu);
    protocol::Login before = LoadLogin(c.LoginDir, "mrp");
    protocol::Login kept;
    kept.User = conn.User;
    kept.Password = entered.Password;
    kept.URL = conn.Server;
    kept.DB = conn.Database;
    kept.Firm = conn.Firm;
    kept.ProfFV = conn.ProfFV;
    kept.ProfFP = conn.ProfFP;
    kept.ProfPDF = conn.ProfPDF;
    // The API setting belongs to the same server, database, company and user.
    if (mrpConn(before).ID() == conn.ID()) {
      // With the same ID the user has usually changed only the password or a profile, and the API
      // setup survives. Another company number gives another connection, and the API has to be set
      // up again.
      kept.API = before.API;
      kept.APIUser = before.APIUser;
      kept.APIReads = before.APIReads;
      kept.APIKey = before.APIKey;
    }
    // Carried over even to another connection: mrpDenyNote stores each entry under a key made from
    // the connection and the command.
    kept.MRPDenied = before.MRPDenied;
    saveErr = SaveLogin(c.LoginDir, "mrp", kept);
    // The page hears of the new connection only once it is stored, and still under loginMu, so
    // messages go out in the order of the saves.
    if (!saveErr) {
      c.programBad.erase("mrp");
      c.Send(LoginMsg("mrp", shownMRP(kept)));
    }
  }
  // The message box waits for the user: never with loginMu held.
  if (saveErr) {
    core::Logf("mrp login: save: %v", saveErr);
    c.showMessage(pick("Pripojenie sa nepodarilo uložiť. Podrobnosti sú v protokole aplikácie (mcp.log).",
                       "Připojení se nepodařilo uložit. Podrobnosti jsou v protokolu aplikace (mcp.log).",
                       "The connection could not be saved. The details are in the app's log (mcp.log)."));
  }
}

// Saves a login with nothing but the refusal list, which shownMRP would show as "". The list is
// read under the same lock as the save.
void forgetMRP(Client& c, const MRPPicker& pick) {
  core::Error saveErr;
  {
    std::lock_guard lock(c.loginMu);
    protocol::Login left;
    left.MRPDenied = LoadLogin(c.LoginDir, "mrp").MRPDenied;
    saveErr = SaveLogin(c.LoginDir, "mrp", left);
    c.programBad.erase("mrp");
    // After a failed save the old connection is still kept, so the page is not told that it has
    // gone.
    if (!saveErr) c.Send(LoginMsg("mrp", ""));
  }
  if (saveErr) {
    core::Logf("mrp: forget: %v", saveErr);
    c.showMessage(pick("Pripojenie sa nepodarilo odstrániť.", "Připojení se nepodařilo odstranit.",
                       "The connection could not be removed."));
  }
}

}  // namespace korvel::app
