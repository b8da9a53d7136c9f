// korvel.exe: the Korvel desktop agent.
#include <windows.h>

#include <string>
#include <vector>

#include "app/console.h"
#include "app/crash_report.h"
#include "app/data_folder.h"
#include "app/log_file.h"
#include "app/options.h"
#include "core/log.h"
#include "core/utf.h"
#include "korvel/build_settings.h"

using namespace korvel;

int wmain(int argc, wchar_t** argv) {
  app::InstallCrashReport();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(core::Narrow(argv[i]));
  std::string program = argc > 0 ? core::Narrow(argv[0]) : "korvel";

  app::Options opt;
  std::string message;
  switch (app::ParseOptions(args, program, build::kServer, opt, message)) {
    case app::ParseResult::Help:
      app::WriteStderr(message);
      return 0;
    case app::ParseResult::Bad:
      app::WriteStderr(message);
      return 2;
    case app::ParseResult::Ok:
      break;
  }

  if (opt.version) {
    app::WriteStdout(std::string(build::kVersion) + " " + build::kBuild + "\n");
    return 0;
  }

  std::wstring dir = app::DataFolderPath();
  if (core::Error e = app::MakeFolders(dir)) {
    core::Logf("start: the data folder: %v", e);
    return 1;
  }
  std::wstring log = dir + (opt.sessionWorker ? L"\\mcp-side.log" : L"\\mcp.log");
  app::RotateLog(log);
  app::OpenLog(log);
  core::Logf("start: korvel %s, build %s, process %d", build::kVersion, build::kBuild,
             static_cast<unsigned long>(::GetCurrentProcessId()));
  return 0;
}
