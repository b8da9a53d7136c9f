// korvel.exe: the Korvel desktop agent.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/window/app_window.h"
#include "app/session/client.h"
#include "app/device/device_key.h"
#include "app/program/discovery.h"
#include "app/guard/guard.h"
#include "app/window/run_window.h"
#include "app/side/session_functions.h"
#include "app/side/side.h"
#include "app/side/worker.h"
#include "app/autostart/autostart.h"
#include "app/connectors/flexi/flexi.h"
#include "app/entry/console.h"
#include "app/entry/crash_report.h"
#include "app/entry/data_folder.h"
#include "app/entry/desk.h"
#include "app/entry/entry.h"
#include "app/entry/log_file.h"
#include "app/entry/one_copy.h"
#include "app/entry/options.h"
#include "app/entry/start_failed.h"
#include "app/entry/startup.h"
#include "app/update/release.h"
#include "app/update/updater.h"
#include "app/window/navigation.h"
#include "core/log.h"
#include "core/utf.h"
#include "win32/files/unc_path.h"
#include "winclient/executor.h"
#include "korvel/build_settings.h"
#include "win32/base/codepage.h"

using namespace korvel;

int wmain(int argc, wchar_t** argv) {
  app::InstallCrashReport();
  win32::InstallCodePages();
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
    wchar_t system[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    HMODULE wts = n && n < MAX_PATH ? ::LoadLibraryW((std::wstring(system, n) + L"\\wtsapi32.dll").c_str()) : nullptr;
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
    core::Logf("side worker: %v", app::RunSideWorker(core::Narrow(dir), combined, opt.session));
    return 0;
  }

  core::Logf("start: korvel %s, build %s, process %d", build::kVersion, build::kBuild,
             static_cast<unsigned long>(::GetCurrentProcessId()));
  std::string server = app::effectiveServer(opt.server, build::kServer, build::kUpdateKey);
  if (app::InSideSession(core::Narrow(dir))) {
    core::Log("in a child session (the assistant's own desktop or another program's): this copy ends");
    return 0;
  }

  // One copy per Windows user: the start lock, or the window of a copy that
  // opened it meanwhile brought forward.
  app::LockRelease release;
  if (!app::Launch(dir, opt.afterUpdate > 0, release)) return 0;
  auto start = app::NewStartup(dir, release);
  start->Stage("the build before");
  // The self-updater; a pending update is finished or rolled back first.
  auto updater = std::make_shared<app::Updater>();
  {
    wchar_t self[32768];
    DWORD n = ::GetModuleFileNameW(nullptr, self, 32768);
    updater->Name = app::ReleaseName(n && n < 32768 ? core::Narrow(std::wstring(self, n)) : "");
  }
  updater->Base = app::ServerOrigin(server);
  updater->Build = std::strtoll(build::kBuild, nullptr, 10);
  updater->Key = build::kUpdateKey;
  updater->Dir = core::Narrow(dir);
  updater->Args = args;
  if (updater->Begin(opt.afterUpdate)) return 0;

  start->Stage("other copies");
  app::StopOld(dir);

  start->Stage("sign-in start, device key");
  auto autostart = std::make_shared<app::Autostart>();
  autostart->Dir = dir;
  if (opt.autostart) autostart->Apply();

  std::shared_ptr<app::Signer> signer;
  if (core::Error e = app::LoadSigner(core::Narrow(dir), signer)) {
    start->Done();
    app::StartFailed(e);
    return 1;
  }

  std::string work = app::useWorkFolder(core::Narrow(dir));

  std::string lang = app::UILang();

  // The Client and what it holds live as long as the process: calls still
  // running when the app ends are not awaited.
  auto* appContext = new app::AppContext();
  auto* client = new app::Client();
  client->URL = server;
  client->Version = build::kVersion;
  client->Lang = lang;
  client->Signer = signer;
  client->TPMDir = signer->Kind() == "tpm" ? core::Narrow(dir) : "";
  app::deskParts(*client, work, core::Narrow(dir));
  client->Saved = core::Narrow(dir + L"\\program.txt");
  client->Pick = [] {
    app::ProgramChecks checks;
    checks.uncPath = win32::UNCPath;
    checks.isProgram = [](const std::string& path) { return app::IsProgram(path); };
    return app::PickProgram(checks);
  };
  client->Autostart = autostart;
  client->Start = start;
  auto side = std::make_shared<app::Side>();
  side->Dir = core::Narrow(dir);
  side->Version = combined;
  side->T = [client](const std::string& sk, const std::string& cs, const std::string& en) {
    return client->T(sk, cs, en);
  };
  side->Report = [client](const std::string& state, const std::string& why, std::int32_t gen) {
    app::sideReport(*client, state, why, gen);
  };
  client->Side = side;

  std::string exe = opt.exe;
  std::string dirText = core::Narrow(dir);
  client->Prepare = [appContext, client, exe, dirText, server] {
    app::PrepareSteps steps;
    steps.program = [client, exe, dirText] {
      app::ProgramSources sources;
      sources.discover = app::Discover;
      sources.choose = app::ChooseProgram;
      sources.uncPath = win32::UNCPath;
      sources.flexiTarget = app::FlexiTarget;
      return app::program(dirText, client->Saved, exe, sources);
    };
    steps.setPrograms = [client](const std::vector<std::string>& found, const std::string& chosen) {
      client->SetPrograms(found, chosen);
    };
    steps.logChoice = [client, server](const app::ProgramChoice& c) {
      core::Log(app::choiceLine(build::kVersion, client->Signer->Kind(), c, server));
    };
    steps.sideLoad = [client] { client->Side->Load(); };
    steps.mrpCleanup = [client] { client->MRPCleanupAtStart(); };
    app::prepare(*appContext, steps);
  };
  client->OnConnected = [updater] { updater->Connected(); };
  client->OnWindow = [appContext, updater, client] {
    app::windowOpened(*appContext, [updater, client](std::stop_token stop) { updater->Loop(stop, *client); });
  };

  app::RunWindow(*client, dir);

  app::exitSequence(*appContext, [client] { client->Side->Close(); });
  // Ends the process with the tasks still running (calls are not awaited).
  ::ExitProcess(0);
  return 0;
}
