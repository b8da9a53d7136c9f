// Whether MRP-K/S's sign-in title names the kept connection's server.
#include <gtest/gtest.h>

#include "protocol/mrp/login_server.h"

using namespace korvel::protocol;

TEST(MRPLoginServer, ComparesTheBracketedServer) {
  struct Case {
    std::string title, server;
    bool want;
  };
  const Case cases[] = {
      {"Přihlášení [srv01/3050]", "SRV01", true},
      {"Přihlášení [LOCALHOST/3050]", "127.0.0.1:3050", true},
      {"Přihlášení [localhost]", "[::1]:3050", true},
      {"Přihlášení [[::1]:3050]", "localhost", true},
      {"Přihlášení [ srv01 ]", "srv01", true},
      {"Přihlášení [srv01:3050]", "srv01", true},
      {"Přihlášení [a [srv01] b]", "srv01", false},  // first "[" to last "]": "a [srv01] b"
      {"Přihlášení", "srv01", false},
      {"Přihlášení [srv01", "srv01", false},
      {"Přihlášení ]srv01[", "srv01", false},
      {"Přihlášení []", "", false},
      {"Přihlášení [/3050]", "", false},
      {"Přihlášení [srv02/3050]", "srv01", false},
      {"Přihlášení [srv01/3050]", "srv01.firma.cz", false},
      {"Přihlášení [fe80::1]", "fe80::1", true},  // two colons: no port to drop
      {"Přihlášení [::1]", "localhost", true},
  };
  // Both strings are printed on failure, because several rows share a server and differ just in
  // the title's brackets.
  for (const Case& c : cases) EXPECT_EQ(MRPLoginServer(c.title, c.server), c.want) << c.title << " / " << c.server;
}
