#include "win32/dispatch/action_table.h"

namespace korvel::win32 {

namespace {

struct Row {
  const char* name;
  int params;        // the number of parameters its function must take
  bool lastIsError;  // whether its function's last result must be an error
  std::vector<int> win;
  bool chain = false;
  bool text = false;
};

// Every operation, in the service's numbering.
const Row kRows[] = {
    {"Info", 1, false, {0}},
    {"ChildInfos", 1, false, {0}},
    {"TopWindowInfos", 1, false, {}},
    {"IsUnicode", 1, false, {0}},
    {"TopChild", 1, false, {0}},
    {"WindowAtPoint", 2, false, {}},
    {"ControlText", 1, false, {0}},
    {"Responsive", 2, false, {0}},
    {"ListBoxText", 2, false, {0}},
    {"ListBoxTexts", 3, false, {0}},
    {"Scroll", 2, false, {0}},
    {"StatusParts", 1, false, {0}},
    {"TreeItems", 1, false, {0}},
    {"CaptureOrScreen", 1, false, {0}},
    {"ForegroundWindow", 0, false, {}},
    {"ForegroundProgram", 0, false, {}},
    {"FocusedWindow", 0, false, {}},
    {"KeyboardLayout", 1, false, {0}},
    {"WindowMenus", 1, false, {0}},
    {"AccTree", 2, true, {0}},
    {"PointChain", 2, false, {}, true, false},
    {"FocusChain", 0, false, {}, true, true},
    {"SendTimeout", 5, false, {0}},
    {"Post", 4, false, {0}},
    {"SetControlText", 2, false, {0}},
    {"SetForegroundWindow", 1, false, {0}},
    {"FocusWindow", 1, false, {0}},
    {"BringToFront", 1, false, {0}},
    {"RaiseWindow", 1, false, {0}},
    {"LoadKeyboardLayout", 1, false, {}},
    {"SendKeys", 1, false, {}},
    {"SendKeysTo", 2, false, {1}},
    {"ClickAt", 4, false, {}},
    {"ClickAtIf", 5, false, {4}},
    {"WheelAt", 3, false, {}},
    {"SystemMetric", 1, false, {}},
    {"ScreenDPI", 0, false, {}},
    {"MonitorDPI", 1, false, {0}},
    {"DecimalMark", 0, false, {}},
    {"SystemLocale", 0, false, {}},
    {"InputDesktopReady", 0, false, {}},
    {"RemoteSession", 0, false, {}},
    {"Caps", 0, false, {}},
    {"Pause", 1, false, {}},
    {"WaitCalm", 2, false, {}},
    {"OCR", 2, true, {}},
    {"TextImage", 2, false, {}},
    {"GlyphImages", 5, false, {}},
    {"GlyphImageSets", 5, false, {}},
    {"SessionProcesses", 2, false, {}},
    {"PinProcesses", 1, false, {}},
    {"CloseExportView", 2, false, {}},
    {"ReleaseProcesses", 0, false, {}},
    {"ProcessImage", 1, false, {}},
    {"StartProcess", 1, true, {}},
    {"StartOwnProcess", 2, true, {}},
    {"MySession", 0, false, {}},
    {"DesktopSession", 1, false, {}},
    {"VersionLanguage", 1, false, {}},
    {"UninstallEntries", 0, false, {}},
    {"RegistryInt", 3, true, {}},
    {"FileMenus", 1, false, {}},
    {"FileMenuCaptions", 1, false, {}},
    {"ProgramWords", 1, false, {}},
    {"KROSSignIn", 0, false, {}},
    {"KROSAccountKept", 0, false, {}},
    {"ONIXAPI", 4, false, {}},
    {"ProgramLogin", 2, false, {0}},
    {"ProgramLoginConn", 3, false, {0}},
    {"KeptLoginRefused", 1, false, {}},
    {"DBOpen", 2, true, {}},
    {"DBClose", 1, false, {}},
    {"DBQuery", 3, true, {}},
    {"DBTables", 1, true, {}},
    {"ReadFile", 1, true, {}},
    {"WriteFile", 2, true, {}},
    {"Remove", 1, true, {}},
    {"MkdirAll", 1, true, {}},
    {"Glob", 1, true, {}},
    {"Getenv", 1, false, {}},
    {"WorkFolder", 0, false, {}},
    {"Stat", 1, true, {}},
    {"ReadDir", 1, true, {}},
    {"FileTail", 2, true, {}},
    {"FolderFiles", 1, true, {}},
    {"FolderDirs", 1, true, {}},
    {"CopyDocument", 2, true, {}},
    {"SameFile", 2, true, {}},
    {"ReadDocument", 1, true, {}},
};

void addCaps(FnMap& fns) { fns["Caps"] = Bind(&Caps); }

}  // namespace

std::vector<std::string> Caps() {
  return {"batch",         "chain",       "calm",       "pin",           "exportview",   "lbtexts",
          "sessionprograms", "onixapi",   "documents",  "krosaccount",   "raise",        "monitordpi",
          "programwords",  "readdocument", "folderdirs", "ownstart",     "loginconn",    "foregroundprogram"};
}

const std::map<std::string, Action, std::less<>>& ActionTable() {
  static const auto table = [] {
    FnMap fns;
    addCaps(fns);
    AddWindowActions(fns);
    AddProcessActions(fns);
    AddFileActions(fns);
    AddAccessibilityActions(fns);
    AddResourceActions(fns);
    AddImageActions(fns);
    AddOCRActions(fns);
    AddDatabaseActions(fns);
    AddLoginActions(fns);
    AddONIXActions(fns);
    std::map<std::string, Action, std::less<>> t;
    for (const Row& r : kRows) {
      auto it = fns.find(r.name);
      if (it == fns.end()) continue;  // TableMismatches names it
      Action a;
      a.Fn = it->second;
      a.Win = r.win;
      a.Chain = r.chain;
      a.Text = r.text;
      t.emplace(r.name, std::move(a));
    }
    return t;
  }();
  return table;
}

std::vector<std::string> TableMismatches() {
  std::vector<std::string> bad;
  const auto& t = ActionTable();
  for (const Row& r : kRows) {
    auto it = t.find(r.name);
    if (it == t.end() || it->second.Fn.params.size() != static_cast<std::size_t>(r.params) ||
        it->second.Fn.lastIsError != r.lastIsError)
      bad.push_back(r.name);
  }
  return bad;
}

const Action* FindAction(std::string_view name) {
  const auto& t = ActionTable();
  auto it = t.find(name);
  return it == t.end() ? nullptr : &it->second;
}

}  // namespace korvel::win32
