// keep_login.exe DATAFOLDER EXE USER PASSWORD: keeps a POHODA login for the
// installation at EXE in the agent's data folder, as the user's sign-in in
// the app window would (for the demo, which has no user to type it).
#include <windows.h>

#include <cstdio>

#include "app/logins/login_store.h"
#include "core/utf.h"

using namespace korvel;

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: keep_login DATAFOLDER EXE USER PASSWORD\n");
    return 2;
  }
  std::string dir = core::Narrow(argv[1]), exe = core::Narrow(argv[2]);
  ::CreateDirectoryW(argv[1], nullptr);
  protocol::Login login;
  login.User = core::Narrow(argv[3]);
  login.Password = core::Narrow(argv[4]);
  if (core::Error e = app::SaveLogin(dir, app::installLoginKey("pohoda", exe, {exe}), login)) {
    std::fprintf(stderr, "keep_login: %s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
