#include "win32/login/program_login.h"

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <map>
#include <thread>

#include "core/ascii.h"
#include "core/wipe.h"
#include "protocol/mrp/login_server.h"
#include "win32/base/random.h"
#include "win32/dispatch/login_hooks.h"
#include "win32/login/login_window.h"
#include "win32/login/stormware_login.h"
#include "win32/window/window_info.h"
#include "win32/window/window_text.h"

namespace korvel::win32 {

namespace {

using Digest = std::array<std::uint8_t, 32>;

// What a typed login leaves behind until the program's answer: not the
// pair itself but its HMAC-SHA256 under a key drawn once per process, so
// that nothing in memory gives the password back. An empty digest means
// the hash could not be made.
Digest filledDigest(const std::string& key, const std::string& user, const std::string& password) {
  static const std::array<std::uint8_t, 32> secret = [] {
    std::array<std::uint8_t, 32> s{};
    (void)RandomBytes(s.data(), s.size());
    return s;
  }();
  Digest out{};
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return out;
  std::string data = key;
  data += '\0';
  data += user;
  data += '\0';
  data += password;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, const_cast<PUCHAR>(secret.data()),
                                              static_cast<ULONG>(secret.size()), 0)) &&
            BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(data.data()),
                                            static_cast<ULONG>(data.size()), 0)) &&
            BCRYPT_SUCCESS(::BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0));
  if (hash) ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(alg, 0);
  core::Wipe(data);
  if (!ok) out = {};
  return out;
}

// Per program key, the digest of the login last typed with "ok". Touched
// on the executor thread only.
std::map<std::string, Digest>& filledLogins() {
  static std::map<std::string, Digest> filled;
  return filled;
}

bool winFormsEdit(const std::string& cls) { return core::LowerASCII(cls).find(".edit.") != std::string::npos; }

// The user field (the highest without ES_PASSWORD) and the password field
// (the last with it) among fields; 0 for a missing one.
void krosFields(const std::vector<Handle>& fields, Handle& user, Handle& password) {
  user = password = 0;
  for (Handle f : fields) {
    if (passwordStyle(f))
      password = f;
    else if (!user)
      user = f;
  }
}

constexpr char kMRPNotOwnDialog[] = "not MRP-K/S's own login dialog";
constexpr char kMRPChanged[] = "the connection changed in the Korvel app's window during the login: not logged in";

}  // namespace

std::string krosLogin(Handle h, const std::string& key, const std::string& user, const std::string& password) {
  Handle userField = 0, passwordField = 0;
  auto readFields = [&] { krosFields(loginEdits(h, winFormsEdit), userField, passwordField); };
  readFields();
  bool olymp = key == "olymp";
  if (olymp) {
    // Olymp asks in two steps: the user, then ("Ďalej") the password with
    // the user shown above it.
    if (userField && passwordField && controlText(userField) != user) {
      if (!clickButton(h, "spat")) return "not_filled";
      if (!waitFor([&] {
            readFields();
            return passwordField == 0;
          }))
        return "not_filled";
      readFields();
    }
    if (!passwordField) {
      if (!userField) return "not_login";
      if (!typeUser(userField, user) || !clickButton(h, "dalej")) return "not_filled";
      if (!waitFor([&] {
            readFields();
            return passwordField != 0;
          }))
        return "not_filled";
    }
  }
  if (!userField || !passwordField) return "not_login";
  if (olymp && controlText(userField) != user) return "not_login";
  if (!buttonNamed(h, "ok")) return "not_login";
  if (!olymp && !typeUser(userField, user)) return "not_filled";
  postPassword(passwordField, password);
  if (!passwordEcho(passwordField, password)) return "not_filled";
  if (!clickButton(h, "ok")) {
    clearField(passwordField);
    return "not_login";
  }
  return "ok";
}

std::string mrpLogin(Handle h, const std::string& user, const std::string& password) {
  if (core::EqualFoldASCII(user, "MRPDBA") || core::EqualFoldASCII(user, "SYSDBA")) return "no_account";
  if (ClassName(h) != "TInUsrLogForm") return kMRPNotOwnDialog;
  std::string title = WindowTitle(h);
  if (!ProgramServerHook || !protocol::MRPLoginServer(title, ProgramServerHook("mrp")))
    return "MRP-K/S's login dialog (" + title + ") does not name the server of the Korvel app's connection: not logged in";
  {
    KeptAccount again = ProgramAccountHook ? ProgramAccountHook("mrp") : KeptAccount{};
    if (again.user != user || again.password != password) return kMRPChanged;
  }
  Handle userField = 0, passwordField = 0;
  for (Handle f : loginEdits(h, [](const std::string& cls) { return cls == "TEdit"; })) {
    if (passwordStyle(f))
      passwordField = f;
    else if (!userField && !passwordField)
      userField = f;
  }
  if (!userField || !passwordField || !buttonOrDisabled(h, "ok")) return "not_login";
  if (!typeUser(userField, user)) return "not_filled";
  postPassword(passwordField, password);
  // The program enables OK once it has the password.
  Handle ok = 0;
  if (!passwordEcho(passwordField, password, [&] { return (ok = buttonNamed(h, "ok")) != 0; })) return "not_filled";
  if (!clickAt(ok)) {
    clearField(passwordField);
    return "not_login";
  }
  return "ok";
}

std::string ProgramLogin(Handle h, std::string key) {
  if (!ProgramAccountHook) return "no_account";
  KeptAccount kept = ProgramAccountHook(key);
  if (kept.user.empty()) return "no_account";
  if (kept.refused) return "rejected";
  if (!isProgramLogin(h, key)) return "not_login";
  std::string word;
  if (key == "mrp")
    word = mrpLogin(h, kept.user, kept.password);
  else if (key == "olymp" || key == "omega")
    word = krosLogin(h, key, kept.user, kept.password);
  else
    word = stormwareLogin(h, kept.user, kept.password);
  if (word == "ok") filledLogins()[key] = filledDigest(key, kept.user, kept.password);
  return word;
}

std::string ProgramLoginConn(Handle h, std::string conn, std::string key) {
  if (!conn.empty() && (!ProgramConnHook || ProgramConnHook(key) != conn)) return "conn_changed";
  return ProgramLogin(h, std::move(key));
}

bool KeptLoginRefused(std::string key) {
  auto it = filledLogins().find(key);
  if (it == filledLogins().end()) return false;
  Digest typed = it->second;
  core::WipeBytes(it->second.data(), it->second.size());
  filledLogins().erase(it);
  // Only the kept login that was typed is marked: one saved since then was
  // never tried.
  if (ProgramRefusedHook && ProgramAccountHook && typed != Digest{}) {
    KeptAccount kept = ProgramAccountHook(key);
    if (!kept.user.empty() && filledDigest(key, kept.user, kept.password) == typed)
      ProgramRefusedHook(key, kept.user, kept.password);
  }
  core::WipeBytes(typed.data(), typed.size());
  return true;
}

}  // namespace korvel::win32
