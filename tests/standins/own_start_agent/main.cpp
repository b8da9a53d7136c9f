// One short life of the agent for the restart tests: sets the work folder,
// asks for the own window under a key and prints what came back as JSON
// ({"proc":..., "err":"...", "log":[lines]}), then ends as the agent would.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "standins/own_start_agent/agent_answer.h"
#include "core/log.h"
#include "core/utf.h"
#include "win32/process/own_started.h"
#include "win32/files/work_dir.h"

using Answer = korvel::test::AgentAnswer;

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return 2;
  if (argc != 4) return 2;
  // The programs it starts must not hold the test's output pipe open
  // (Wine hands the standard handles on even when none are inherited).
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) ::SetStdHandle(which, nullptr);
  std::vector<std::string> log;
  korvel::core::SetLogSink([&](std::string_view line) { log.emplace_back(line); });
  korvel::win32::SetWorkDir(korvel::core::Narrow(argv[1]));
  auto [proc, err] = korvel::win32::StartOwnProcess(korvel::core::Narrow(argv[2]), korvel::core::Narrow(argv[3]));
  Answer a{proc, err.Message(), log};
  std::string text = korvel::core::json::Marshal(a);
  DWORD n = 0;
  ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  return 0;
}
