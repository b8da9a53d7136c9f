// The POHODA/PAMICA sign-in watcher: when the chosen installation shows its
// own user sign-in window and no login is kept for it, the agent offers once
// to keep one. It asks the user through the credential prompt, types the
// login into the program's window, watches whether the program lets it in,
// and only then keeps it and reports it to the service.
#include "app/logins/login_msg.h"
#include "app/logins/login_prompt.h"
#include "app/logins/login_store.h"
#include "app/session/client.h"
#include "core/log.h"
#include "protocol/product.h"
#include "win32/base/fold_compare.h"
#include "win32/files/clean_path.h"
#include "win32/login/stormware_login.h"
#include "win32/process/process_image.h"
#include "win32/window/enumeration.h"

namespace korvel::app {

namespace {

std::chrono::milliseconds ms(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

// The words of the texts by product and language.
struct Words {
  std::string p, w2sk, w2cs, w2en, w4sk, w4cs, w4en, w6sk, w6cs, w6en;
};

Words wordsOf(const std::string& product) {
  if (product == "pamica")
    return {"PAMICA", "PAMICE", "PAMICY", "PAMICA", "PAMICU", "PAMICU", "PAMICA",
            "v PAMICI", "v PAMICE", "directly in PAMICA"};
  return {"POHODA", "POHODY", "POHODY", "POHODA", "POHODU", "POHODU", "POHODA",
          "v POHODE", "v POHODĚ", "directly in POHODA"};
}

// The process of this Windows session whose image is exe.
std::function<bool(std::uint32_t)> installationPID(const std::string& exe) {
  std::string want = win32::CleanPath(exe);
  return [want](std::uint32_t pid) {
    DWORD session = 0, own = 0;
    if (!::ProcessIdToSessionId(pid, &session) || !::ProcessIdToSessionId(::GetCurrentProcessId(), &own) ||
        session != own)
      return false;
    std::string image = win32::ProcessImage(pid);
    return !image.empty() && win32::EqualFold(win32::CleanPath(image), want);
  };
}

std::string stormwareWord(const std::string& exe) {
  std::string p = protocol::Product(exe);
  if (p.empty()) return "pohoda";
  return p == "pamica" ? "pamica" : "";
}

}  // namespace

void Client::watchProgramLogin(std::stop_token stop) {
  std::set<std::string> offered;
  for (;;) {
    if (!realWait(stop, Timings.loginTick)) return;
    try {
      offerProgramLogin(offered, stop);
    } catch (const std::exception& e) {
      core::Logf("program login: %v", std::string(e.what()));
    } catch (...) {
      core::Logf("program login: %v", std::string("an unknown failure"));
    }
  }
}

void Client::offerProgramLogin(std::set<std::string>& offered, std::stop_token stop) {
  std::string exe = Guard ? Guard->Program() : "";
  if (exe.empty()) return;
  std::string product = stormwareWord(exe);
  if (product.empty()) return;
  if (Side && Side->Holds(exe)) return;
  std::string key = loginKey(product);
  auto test = installationPID(exe);
  win32::Handle window = win32::StormwareLoginDialog(product, test);
  if (!window || offered.count(key) || loginKept(key)) return;

  users.fetch_add(1);
  struct done {
    Client* c;
    ~done() { c->userDone(); }
  } finish{this};
  if (!canPrompt()) return;
  std::uint32_t pid = win32::PIDOf(window);
  Words w = wordsOf(product);
  std::string caption = t("Korvel – prihlásenie do " + w.w2sk, "Korvel – přihlášení do " + w.w2cs,
                          "Korvel – sign-in to " + w.w2en);
  std::string text = t(
      w.p + " žiada prihlásenie. Zadajte meno a heslo, ktorými sa do nej prihlasujete. Korvel s nimi prihlási " +
          w.w4sk +
          " a použije ich aj na XML import a export. Heslo sa ukladá zašifrované len v tomto počítači, server "
          "dostane iba meno. Ak sa chcete prihlásiť priamo " +
          w.w6sk + ", zvoľte Zrušiť.",
      w.p + " žádá přihlášení. Zadejte jméno a heslo, kterými se do ní přihlašujete. Korvel jimi přihlásí " + w.w4cs +
          " a použije je i pro XML import a export. Heslo se ukládá zašifrované jen v tomto počítači, server "
          "dostane pouze jméno. Chcete-li se přihlásit přímo " +
          w.w6cs + ", zvolte Zrušit.",
      w.p + " asks for a sign-in. Enter the name and password you sign in to " + w.p +
          " with. Korvel signs " + w.w4en +
          " in with them and also uses them for XML import and export. The password is stored encrypted on this "
          "computer only; the server receives only the name. To sign in " +
          w.w6en + ", choose Cancel.");

  std::uint32_t self = ::GetCurrentProcessId();
  std::vector<win32::Handle> before = win32::TopWindows({self});
  auto focus = ms(Timings.loginFocus);
  spawn([self, before, focus] { win32::FocusNewWindow(self, before, focus); });
  core::Logf("program login: %s asks for a login, asking the user", product);
  Login login;
  if (!PromptLogin(nullptr, caption, text, login)) {
    core::Logf("program login: the user cancelled; %s's login is left to the user", product);
    offered.insert(key);
    return;
  }

  // The fill, only while the service leaves the desktop alone.
  bool valid = true;
  std::string result;
  std::exception_ptr failed;
  for (int attempt = 0; attempt < 20; ++attempt) {
    bool ran = Paused([&] {
      try {
        valid = Guard->Program() == exe && !(Side && Side->Holds(exe)) && loginKey(product) == key &&
                !loginKept(key) && win32::StormwareLoginDialog(product, test) == window &&
                win32::PIDOf(window) == pid;
        if (valid) result = win32::StormwareLoginWith(window, product, login.User, login.Password);
      } catch (...) {
        failed = std::current_exception();
      }
    });
    if (failed) std::rethrow_exception(failed);
    if (ran) break;
    if (!realWait(stop, Timings.loginFillGap)) return;
  }
  if (!valid) {
    showMessage(t("Program sa medzitým zmenil alebo sa už prihlásil. Prihlásenie sa neuložilo.",
                  "Program se mezitím změnil nebo se už přihlásil. Přihlášení se neuložilo.",
                  "The program has changed or signed in meanwhile. The sign-in was not saved."));
    return;
  }
  if (result != "ok") {
    offered.insert(key);
    showMessage(t("Prihlasovacie okno " + w.w2sk + " sa nepodarilo vyplniť. Prihláste sa priamo " + w.w6sk + ".",
                  "Přihlašovací okno " + w.w2cs + " se nepodařilo vyplnit. Přihlaste se přímo " + w.w6cs + ".",
                  "The sign-in window of " + w.p + " could not be filled in. Sign in " + w.w6en + "."));
    return;
  }

  // Watch what the program does with it.
  int in = 0;
  bool seen = false;
  bool signedIn = false;
  for (int poll = 0;; ++poll) {
    if (in >= 6) {
      signedIn = true;
      break;
    }
    if (poll >= 240 || (!seen && poll >= 40)) break;
    if (!realWait(stop, Timings.loginPoll)) return;
    std::string answer = win32::StormwareLoginAnswer(pid, window, product);
    if (answer == "in") {
      ++in;
    } else if (answer == "message") {
      seen = true;
      in = 0;
    } else {
      in = 0;
      if (seen && win32::StormwareLoginDialog(product, test)) {
        core::Logf("program login: %s refused the login and asks again", product);
        return;
      }
    }
  }
  if (!signedIn || win32::ProcessImage(pid).empty()) {
    core::Logf("program login: %s did not let the login in (message %v): not kept", product, seen);
    return;
  }

  core::Error saveErr;
  {
    std::lock_guard lock(loginMu);
    if (Guard->Program() != exe || loginKey(product) != key) return;
    Login kept = LoadLogin(LoginDir, key);
    if (!kept.User.empty() || kept.None) return;
    saveErr = SaveLogin(LoginDir, key, login);
    if (!saveErr) {
      programBad.erase(key);
      core::Logf("program login: %s let the login in: kept for XML", product);
      Send(LoginMsg(product, login.shown()));
    }
  }
  if (saveErr)
    showMessage(t("Prihlásenie sa nepodarilo uložiť: ", "Přihlášení se nepodařilo uložit: ",
                  "The sign-in could not be saved: ") +
                saveErr.Message());
}

}  // namespace korvel::app
