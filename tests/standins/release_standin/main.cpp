// A release executable for the updater's tests. Built four times: it prints
// its version and build for "--version" (RELEASE_BUILD), prints a build that
// is not its own, ends with exit code 3, or never ends.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#if defined(RELEASE_FAILS)
  return 3;
#elif defined(RELEASE_HANGS)
  for (;;) ::Sleep(1000);
#else
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("abcdef0 %s\n", RELEASE_BUILD);
    return 0;
  }
  return 0;
#endif
}
