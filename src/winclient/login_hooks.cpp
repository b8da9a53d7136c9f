#include "winclient/login_hooks.h"

namespace korvel::winclient {

void SetProgramAccount(decltype(win32::ProgramAccountHook) account, decltype(win32::ProgramRefusedHook) refused) {
  win32::ProgramAccountHook = std::move(account);
  win32::ProgramRefusedHook = std::move(refused);
}

void SetProgramServer(decltype(win32::ProgramServerHook) server) { win32::ProgramServerHook = std::move(server); }

void SetProgramConn(decltype(win32::ProgramConnHook) conn) { win32::ProgramConnHook = std::move(conn); }

void SetKROSAccount(decltype(win32::KROSAccountHook) account, decltype(win32::KROSRefusedHook) refused) {
  win32::KROSAccountHook = std::move(account);
  win32::KROSRefusedHook = std::move(refused);
}

void SetONIXAPI(decltype(win32::ONIXAPIHook) hook) { win32::ONIXAPIHook = std::move(hook); }

}  // namespace korvel::winclient
