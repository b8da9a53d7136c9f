// The window operations: reading, enumeration, controls, input, focus,
// capture, display settings, the calm wait and the window chains.
#include "win32/dispatch/action_table.h"
#include "win32/window/calm_wait.h"
#include "win32/capture/capture.h"
#include "win32/dispatch/chain.h"
#include "win32/window/control_memory.h"
#include "win32/window/display.h"
#include "win32/window/enumeration.h"
#include "win32/window/hit_test.h"
#include "win32/input/input.h"
#include "win32/window/send_timeout.h"
#include "win32/window/window_info.h"
#include "win32/window/window_text.h"

namespace korvel::win32 {

void AddWindowActions(FnMap& fns) {
  // Rectangles, cursor positions and pictures are in device pixels.
  declareDPIAware();

  fns["Info"] = Bind(&Info);
  fns["ChildInfos"] = Bind(&ChildInfos);
  fns["TopWindowInfos"] = Bind(&TopWindowInfos);
  fns["IsUnicode"] = Bind(&IsUnicode);
  fns["TopChild"] = Bind(&TopChild);
  fns["WindowAtPoint"] = Bind(&WindowAtPoint);
  fns["ControlText"] = Bind(&controlText);
  fns["Responsive"] = Bind(&Responsive);
  fns["ListBoxText"] = Bind(&ListBoxText);
  fns["ListBoxTexts"] = Bind(&ListBoxTexts);
  fns["Scroll"] = Bind(&Scroll);
  fns["StatusParts"] = Bind(&StatusParts);
  fns["TreeItems"] = Bind(&TreeItems);
  fns["CaptureOrScreen"] = Bind(&CaptureOrScreen);
  fns["ForegroundWindow"] = Bind(&ForegroundWindow);
  fns["ForegroundProgram"] = Bind(&ForegroundProgram);
  fns["FocusedWindow"] = Bind(&FocusedWindow);
  fns["KeyboardLayout"] = Bind(&KeyboardLayout);
  fns["PointChain"] = Bind(&PointChain);
  fns["FocusChain"] = Bind(&FocusChain);
  fns["SendTimeout"] = Bind(&SendTimeout);
  fns["Post"] = Bind(&Post);
  fns["SetControlText"] = Bind(&SetControlText);
  fns["SetForegroundWindow"] = Bind(&SetForegroundWindow);
  fns["FocusWindow"] = Bind(&FocusWindow);
  fns["BringToFront"] = Bind(&BringToFront);
  fns["RaiseWindow"] = Bind(&RaiseWindow);
  fns["LoadKeyboardLayout"] = Bind(&LoadKeyboardLayout);
  fns["SendKeys"] = Bind(&SendKeys);
  fns["SendKeysTo"] = Bind(&SendKeysTo);
  fns["ClickAt"] = Bind(&ClickAt);
  fns["ClickAtIf"] = Bind(&ClickAtIf);
  fns["WheelAt"] = Bind(&WheelAt);
  fns["SystemMetric"] = Bind(&SystemMetric);
  fns["ScreenDPI"] = Bind(&ScreenDPI);
  fns["MonitorDPI"] = Bind(&MonitorDPI);
  fns["DecimalMark"] = Bind(&DecimalMark);
  fns["SystemLocale"] = Bind(&SystemLocale);
  fns["InputDesktopReady"] = Bind(&InputDesktopReady);
  fns["RemoteSession"] = Bind(&RemoteSession);
  fns["Pause"] = Bind(&Pause);
  fns["WaitCalm"] = Bind(&WaitCalm);
}

}  // namespace korvel::win32
