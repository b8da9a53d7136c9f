// Installing the kept-login hooks of the desktop operations
// (win32/dispatch/login_hooks.h). Called once before any operation runs;
// an empty function removes a hook.
#pragma once

#include "win32/dispatch/login_hooks.h"
#include "win32/dispatch/onix_api.h"

namespace korvel::winclient {

void SetProgramAccount(decltype(win32::ProgramAccountHook) account, decltype(win32::ProgramRefusedHook) refused);
void SetProgramServer(decltype(win32::ProgramServerHook) server);
void SetProgramConn(decltype(win32::ProgramConnHook) conn);
void SetKROSAccount(decltype(win32::KROSAccountHook) account, decltype(win32::KROSRefusedHook) refused);
// The ONIX API hook of "ONIXAPI" (the main app only).
void SetONIXAPI(decltype(win32::ONIXAPIHook) hook);

}  // namespace korvel::winclient
