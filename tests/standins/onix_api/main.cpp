// onix_api.exe: the stand-in ONIX API server as a program.
//
//   onix_api.exe TOKEN DATABASE
//
// Listens on 127.0.0.1 with a free port, prints "listening on ADDRESS" (the
// address to give the agent's ONIX sign-in) and answers as a company's ONIX
// API would until it is ended.
#include <windows.h>

#include <cstdio>

#include "support/onix_api.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: onix_api.exe TOKEN DATABASE\n");
    return 2;
  }
  korvel::test::ONIXServer server(argv[1], argv[2]);
  std::printf("listening on %s\n", server.Address().c_str());
  std::fflush(stdout);
  for (;;) ::Sleep(INFINITE);
}
