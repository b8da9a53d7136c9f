// page_script_dump.exe ORIGIN KEY: prints the page script the app window
// adds to its view, for the browser test.
#include <cstdio>
#include <string>

#include "app/window/page_bridge.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string script = korvel::app::pageScript(argv[1], argv[2]);
  std::fwrite(script.data(), 1, script.size(), stdout);
  return 0;
}
