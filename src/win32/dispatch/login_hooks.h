// The kept logins as the desktop operations reach them: function values set
// once by the app (or the worker) before any operation runs, through the
// setters of winclient. An unset hook counts as no login kept. The
// operations never learn where or how a login is kept.
#pragma once

#include <functional>
#include <string>

#include "core/wipe.h"

namespace korvel::win32 {

// A kept login as a program's sign-in window would be filled with it.
struct KeptAccount {
  std::string user, password;
  bool refused = false;  // this pair was refused since it was kept
  KeptAccount() = default;
  KeptAccount(std::string u, std::string p, bool r) : user(std::move(u)), password(std::move(p)), refused(r) {}
  KeptAccount(const KeptAccount&) = default;
  KeptAccount(KeptAccount&&) = default;
  KeptAccount& operator=(const KeptAccount&) = default;
  KeptAccount& operator=(KeptAccount&&) = default;
  ~KeptAccount() { core::Wipe(password); }
};

// (program key): the login kept for the program.
extern std::function<KeptAccount(const std::string& program)> ProgramAccountHook;
// (program key, user, password): the program refused this pair.
extern std::function<void(const std::string& program, const std::string& user, const std::string& password)>
    ProgramRefusedHook;
// (program key): the server of the program's kept connection ("" when none).
extern std::function<std::string(const std::string& program)> ProgramServerHook;
// (program key): the id of the program's kept connection.
extern std::function<std::string(const std::string& program)> ProgramConnHook;
// (): the kept KROS account.
extern std::function<KeptAccount()> KROSAccountHook;
// (e-mail, password): the KROS sign-in page refused this pair.
extern std::function<void(const std::string& email, const std::string& password)> KROSRefusedHook;

}  // namespace korvel::win32
