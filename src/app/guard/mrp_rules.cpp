// The narrower policy for driving MRP-K/S's screens: a fixed set of
// operations, nothing that deletes or sends, files only in the work folder.
#include <windows.h>

#include <set>

#include "app/guard/guard.h"
#include "win32/dispatch/action.h"
#include "app/guard/keys.h"
#include "app/guard/paths.h"
#include "core/fold.h"
#include "core/format.h"
#include "protocol/mrp_screen.h"
#include "winclient/guard_windows.h"
#include "core/ascii.h"

namespace korvel::app {

namespace {

// A name not listed is refused before any argument is read. A listed name without a branch in
// checkMRP passes this function on its name alone, so whoever adds one decides about its arguments
// too.
const std::set<std::string, std::less<>> kMRPActions = {
    "Info", "ChildInfos", "TopWindowInfos", "IsUnicode", "TopChild", "WindowAtPoint", "ControlText", "Responsive",
    "ListBoxText", "ListBoxTexts", "Scroll", "StatusParts", "CaptureOrScreen", "ForegroundWindow", "FocusedWindow",
    "KeyboardLayout", "AccTree", "PointChain", "FocusChain", "SendTimeout", "Post", "SetControlText",
    "SetForegroundWindow", "FocusWindow", "BringToFront", "LoadKeyboardLayout", "SendKeys", "SendKeysTo", "ClickAt",
    "ClickAtIf", "WheelAt", "SystemMetric", "ScreenDPI", "DecimalMark", "SystemLocale", "InputDesktopReady",
    "RemoteSession", "Caps", "Pause", "WaitCalm", "OCR", "TextImage", "GlyphImages", "GlyphImageSets", "Glob",
    "SessionProcesses", "PinProcesses", "ReleaseProcesses", "ProcessImage", "StartProcess", "StartOwnProcess",
    "MySession", "DesktopSession", "VersionLanguage", "ProgramLogin", "ProgramLoginConn", "KeptLoginRefused",
    "ReadFile", "WriteFile", "Remove", "MkdirAll", "WorkFolder", "Stat"};

// Push buttons whose clicks are tested (exact class names).
const std::set<std::string, std::less<>> kMRPButtonClasses = {"TButton", "TBitBtn", "TAdvGlowButton", "TcxButton",
                                                              "Button"};

constexpr std::uint32_t kWMClose = 0x10, kBMGetCheck = 0xF0;

bool asciiEqualFold(std::string_view a, std::string_view b) { return core::EqualFoldASCII(a, b); }

core::Error refuse(std::string text) { return core::Error::New(std::move(text)); }

// Callers pass the zero-based index, the message counts from one: i = 0 reads "argument 1".
core::Error unreadable(const std::string& name, std::size_t i) {
  return refuse(core::Format("%s: argument %d is not of the operation's type", name, i + 1));
}

}  // namespace

// Reads exes_[0] and write_ directly, so a program must already be chosen when this runs. An
// argument that cannot be read as its expected type refuses the step.
core::Error Guard::checkMRP(const std::string& name, const win32::Args& args) {
  if (!kMRPActions.count(name)) return refuse(core::Format("%s: not used with MRP-K/S", name));
  if (name == "Glob") {
    std::string pattern;
    if (!win32::ArgAs(args, 0, pattern)) return unreadable(name, 0);
    // Only the last element of the pattern is compared: C:\*\mrpks.exe passes, C:\MRP\*.exe does
    // not.
    if (!asciiEqualFold(fileNameOf(pattern), "mrpks.exe")) return refuse("listing: only MRP-K/S's mrpks.exe");
    return {};
  }
  if (name == "Post") {
    win32::Handle h = 0;
    std::uint32_t msg = 0;
    if (!win32::ArgAs(args, 0, h)) return unreadable(name, 0);
    if (!win32::ArgAs(args, 1, msg)) return unreadable(name, 1);
    // Both must hold, the close message and the main window's exact class name; closing a dialog
    // is refused as well.
    if (msg != kWMClose || winclient::windowClass(h) != "TMainForm")
      return refuse("MRP-K/S: only its main window is asked to close");
    return {};
  }
  if (name == "Stat" || name == "VersionLanguage") {
    std::string path;
    if (!win32::ArgAs(args, 0, path)) return unreadable(name, 0);
    std::string clean = cleanPath(path);
    // The path is cleaned first because under refuses any text with "..": work\a\..\b is judged
    // here as work\b. ReadFile below passes the raw path, so there the same text is refused.
    if (!under(clean, {write_}) && !pathEqual(clean, exes_[0]))
      return refuse(core::Format("%s: only the chosen mrpks.exe and the app's folder with MRP-K/S", name));
    return {};
  }
  if (name == "ReadFile") {
    std::string path;
    if (!win32::ArgAs(args, 0, path)) return unreadable(name, 0);
    if (!under(path, {write_})) return refuse("ReadFile: only in the app's folder with MRP-K/S");
    return {};
  }
  if (name == "ClickAt" || name == "ClickAtIf") {
    int x = 0, y = 0;
    if (!win32::ArgAs(args, 0, x)) return unreadable(name, 0);
    if (!win32::ArgAs(args, 1, y)) return unreadable(name, 1);
    std::uintptr_t w = winclient::windowAtPoint(x, y);
    // The title is read only for the listed button classes. A point with no window, or over
    // another kind of control, passes without a title test.
    if (w && kMRPButtonClasses.count(winclient::windowClass(w))) {
      std::string title = winclient::windowTitle(w);
      if (protocol::MRPRefused(core::Fold(title)))
        return refuse(core::Format("MRP-K/S: %q deletes or sends: never clicked", title));
    }
    return {};
  }
  if (name == "SendKeys" || name == "SendKeysTo") {
    std::vector<win32::KeybdInput> keys;
    if (!readKeys(args, 0, keys)) return unreadable(name, 0);
    return mrpKeys(keys);
  }
  if (name == "SendTimeout") {
    std::uint32_t msg = 0;
    if (!win32::ArgAs(args, 1, msg)) return unreadable(name, 1);
    // BM_GETCHECK only reads a button's check state, so no message that changes a control gets
    // through here.
    if (msg != kBMGetCheck) return refuse(core::Format("message 0x%04X is not sent to MRP-K/S", msg));
    return {};
  }
  if (name == "SetControlText") {
    win32::Handle h = 0;
    std::string text;
    if (!win32::ArgAs(args, 0, h)) return unreadable(name, 0);
    if (!win32::ArgAs(args, 1, text)) return unreadable(name, 1);
    // Clearing is allowed: an empty text goes on to the next test and passes it, having no
    // separator.
    if (winclient::PasswordField(h) && !text.empty())
      return refuse("MRP-K/S: a password field is only cleared (the kept login fills it on the computer)");
    // A backslash, slash or colon makes the text count as a path. "Invoice 5" passes, but "12:30"
    // is refused because it does not lie under the work folder.
    if (text.find_first_of("\\/:") != std::string::npos && !under(text, {write_}))
      return refuse("MRP-K/S: a file only in the app's folder");
    return {};
  }
  if (name == "SessionProcesses") {
    std::vector<std::string> names;
    if (!win32::ArgAs(args, 0, names)) return unreadable(name, 0);
    // One foreign name refuses the whole list; an empty list passes.
    for (const std::string& n : names)
      if (!asciiEqualFold(n, "mrpks.exe")) return refuse("processes: only MRP-K/S's mrpks.exe");
    return {};
  }
  return {};
}

}  // namespace korvel::app
