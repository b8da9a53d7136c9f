// One short life of the agent for the restart tests: sets the work folder,
// asks for the own window under a key and prints what came back as JSON
// ({"proc":..., "err":"..."}), then ends as the agent would.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "core/json.h"
#include "core/utf.h"
#include "win32/own_started.h"
#include "win32/work_dir.h"

struct Answer {
  korvel::win32::Proc proc;
  std::string err;
  template <class V>
  void Fields(V& v) {
    v("proc", proc);
    v("err", err);
  }
};

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return 2;
  if (argc != 4) return 2;
  korvel::win32::SetWorkDir(korvel::core::Narrow(argv[1]));
  auto [proc, err] = korvel::win32::StartOwnProcess(korvel::core::Narrow(argv[2]), korvel::core::Narrow(argv[3]));
  Answer a{proc, err.Message()};
  std::string out = korvel::core::json::Marshal(a);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
