#include "win32/dispatch/action_table.h"
#include "win32/dispatch/login_hooks.h"
#include "win32/login/kros_signin.h"
#include "win32/login/program_login.h"

namespace korvel::win32 {

std::function<KeptAccount(const std::string&)> ProgramAccountHook;
std::function<void(const std::string&, const std::string&, const std::string&)> ProgramRefusedHook;
std::function<std::string(const std::string&)> ProgramServerHook;
std::function<std::string(const std::string&)> ProgramConnHook;
std::function<KeptAccount()> KROSAccountHook;
std::function<void(const std::string&, const std::string&)> KROSRefusedHook;

void AddLoginActions(FnMap& fns) {
  fns["ProgramLogin"] = Bind(&ProgramLogin);
  fns["ProgramLoginConn"] = Bind(&ProgramLoginConn);
  fns["KeptLoginRefused"] = Bind(&KeptLoginRefused);
  fns["KROSSignIn"] = Bind(&KROSSignIn);
  fns["KROSAccountKept"] = Bind(&KROSAccountKept);
}

}  // namespace korvel::win32
