#include "app/window/run_window.h"

#include "app/connectors/mrp/api_setup.h"
#include "app/window/app_window.h"
#include "app/connectors/flexi/flexi.h"
#include "app/entry/startup.h"
#include "app/autostart/autostart.h"
#include "app/connectors/mrp/mrp_login.h"

namespace korvel::app {

PageActions pageActions(Client& client) {
  PageActions a;
  a.stampLastCall = [&client] { client.lastCall.store(client.now()); };
  a.byUser = [&client](std::function<void()> f) { client.byUser(std::move(f)); };
  if (client.Autostart) {
    auto autostart = client.Autostart;
    a.setAutostart = [&client, autostart](bool on) {
      setAutostart(autostart, on, [&client](const protocol::Msg& m) { client.Send(m); });
    };
  }
  if (client.Side) {
    auto side = client.Side;
    a.sideSet = [side](bool on) { side->Set(on); };
    a.sideShow = [side] { side->Show(); };
  }
  a.hasLoginDir = !client.LoginDir.empty();
  a.pohodaLogin = [&client](const std::string& what, const std::string& program, const std::string& lang,
                            HWND owner) { client.pohodaLogin(what, program, lang, owner); };
  // The connectors' sign-in flows.
  a.mrpAPILogin = [&client](const std::string& lang, const std::string& setup, HWND owner) {
    mrpAPILogin(client, lang, setup, owner);
  };
  a.flexiLogin = [&client](const std::string& lang, const std::string& address, HWND owner) {
    flexiLogin(client, lang, address, owner);
  };
  a.mrpLogin = [&client](const std::string& lang, const std::string& text, HWND owner) {
    mrpLogin(client, lang, text, owner);
  };
  a.onixAPILogin = [&client](const std::string& lang, const std::string& address, HWND owner) {
    client.onixAPILogin(lang, address, owner);
  };
  return a;
}

void RunWindow(Client& client, const std::wstring& dataFolder) {
  WindowSession s;
  s.url = client.URL;
  s.dataFolder = dataFolder;
  s.t = [&client](const std::string& sk, const std::string& cs, const std::string& en) { return client.t(sk, cs, en); };
  s.page = pageActions(client);
  s.onWindow = client.OnWindow;
  s.install = [&client](std::function<void(const std::string&, const std::string&)> onMsg,
                        std::function<void(bool, const core::Error&)> onState, std::function<void()> quit) {
    client.OnMsg = [onMsg](const protocol::Msg& m) { onMsg(m.Type, m.Text); };
    client.OnState = onState;
    client.Quit = quit;
  };
  s.run = [&client](std::stop_token stop) { client.Run(stop); };
  s.stage = [&client](const std::string& stage) { Stage(client.Start, stage); };
  s.done = [&client] { return Done(client.Start); };
  RunWindow(s);
}

void sideReport(Client& client, const std::string& state, const std::string& why, std::int32_t gen) {
  client.Send(protocol::SideState(state, why, gen));
}

}  // namespace korvel::app
