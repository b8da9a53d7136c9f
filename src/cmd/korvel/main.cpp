// korvel.exe: the Korvel desktop agent.
#include <windows.h>

#include <string>
#include <vector>

#include "app/app_window.h"
#include "app/autostart.h"
#include "app/console.h"
#include "app/crash_report.h"
#include "app/data_folder.h"
#include "app/entry.h"
#include "app/log_file.h"
#include "app/options.h"
#include "app/start_failed.h"
#include "core/log.h"
#include "core/utf.h"
#include "korvel/build_settings.h"

using namespace korvel;

int wmain(int argc, wchar_t** argv) {
  app::InstallCrashReport();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(core::Narrow(argv[i]));
  std::string programName = argc > 0 ? core::Narrow(argv[0]) : "korvel";

  app::Options opt;
  std::string usage;
  switch (app::ParseOptions(args, programName, build::kServer, opt, usage)) {
    case app::ParseResult::Help:
      app::WriteStderr(usage);
      return 0;
    case app::ParseResult::Bad:
      app::WriteStderr(usage);
      return 2;
    case app::ParseResult::Ok:
      break;
  }

  if (opt.version) {
    app::WriteStdout(std::string(build::kVersion) + " " + build::kBuild + "\n");
    return 0;
  }
  if (opt.enableSide) {
    // Looked up by name: older Windows lack it.
    using Fn = BOOL(WINAPI*)(BOOL);
    HMODULE wts = ::LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    auto enable = wts ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(wts, "WTSEnableChildSessions")))
                      : nullptr;
    return enable && enable(TRUE) ? 0 : 1;
  }

  std::wstring dir = app::DataFolderPath();
  if (core::Error e = app::MakeFolders(dir)) {
    if (!opt.sessionWorker) app::StartFailed(e);
    return 1;
  }
  std::wstring log = dir + (opt.sessionWorker ? L"\\mcp-side.log" : L"\\mcp.log");
  app::RotateLog(log);
  app::OpenLog(log);

  std::string combined = std::string(build::kVersion) + "-" + build::kBuild;
  if (opt.sessionWorker) {
    // The worker of the assistant's own desktop comes with that desktop.
    core::Logf("side worker: %v", core::Error::New("the assistant's own desktop is not built in this version of the agent"));
    return 0;
  }

  core::Logf("start: korvel %s, build %s, process %d", build::kVersion, build::kBuild,
             static_cast<unsigned long>(::GetCurrentProcessId()));
  std::string server = app::effectiveServer(opt.server, build::kServer, build::kUpdateKey);

  app::Autostart autostart;
  autostart.Dir = dir;
  if (opt.autostart) autostart.Apply();

  std::wstring work = dir + L"\\work";
  ::CreateDirectoryW(work.c_str(), nullptr);

  app::AppContext appContext;
  app::WindowSession window;
  window.url = server;
  window.dataFolder = dir;
  window.page.setAutostart = [&autostart](bool on) {
    app::setAutostart(autostart, on, [](const std::string&) {});
  };
  window.onWindow = [&appContext] { app::windowOpened(appContext, nullptr); };
  app::RunWindow(window);

  app::exitSequence(appContext, nullptr);
  return 0;
}
