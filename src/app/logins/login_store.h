// The kept logins: one file per accounting program (or per POHODA/PAMICA
// installation) in the login folder, holding the login's JSON encrypted with
// DPAPI for the Windows user. Every read and write of a kept login goes
// through LoadLogin and SaveLogin; a caller that reads, changes and saves a
// login holds loginMu of the Client around the whole step.
//
// Keys: "pohoda", "pamica", "omega", "olymp", "kros", "flexi", "onixapi",
// "mrp", or for one POHODA or PAMICA installation the product, "@" and 12
// lower-case hex digits of its executable's path (installLoginKey).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "protocol/login.h"

namespace korvel::app {

using protocol::Login;

// The kept login of key; the zero Login when none is kept or its file cannot
// be read or decrypted (an undecryptable file is logged and left in place).
Login LoadLogin(const std::string& dir, const std::string& key);
// The same, but a file that is there and cannot be read or decrypted is an
// error (out is then the zero Login). For callers that change a kept login
// and save it again: they must not replace what they could not read.
core::Error LoadLoginStrict(const std::string& dir, const std::string& key, Login& out);
// Stores login under key, or removes the kept login (and, for an
// installation key, the per-product file) when login has no user, no None
// and no MRPDenied. The file is written through its ".new" sibling.
core::Error SaveLogin(const std::string& dir, const std::string& key, const Login& login);

// The file of key in dir.
std::string loginFile(const std::string& dir, const std::string& key);
// The key cut at its first "@": the product and the hex part ("" without "@").
std::pair<std::string, std::string> loginKeyParts(const std::string& key);
// Moves old to file when file does not exist; errors are ignored.
void adoptLogin(const std::string& file, const std::string& old);

// The 12 hex digits that name the installation at exe.
std::string installationHex(const std::string& exe);
// The key of product's login: the product itself but for "pohoda" and
// "pamica", whose key names the chosen installation, or else the one found
// installation of the product (none or several: the product itself).
std::string installLoginKey(const std::string& product, const std::string& chosen,
                            const std::vector<std::string>& found);

// The fingerprint of a refused pair: SHA-256 over user, NUL, password, NUL
// and the decimal modification time (Unix nanoseconds; 0 when unknown) of
// key's login file, so that saving the login again ends the mark.
std::array<std::uint8_t, 32> badLogin(const std::string& dir, const std::string& key, const std::string& user,
                                      const std::string& password);

}  // namespace korvel::app
