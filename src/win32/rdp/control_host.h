// The Remote Desktop control in ATL's control host window: atl.dll's host
// window class, the control it holds, and the control's extended settings
// interface, declared here from its documented shape (no SDK header
// declares it for this toolchain).
#pragma once

#include <windows.h>
#include <ole2.h>

#include <string_view>

#include "core/error.h"
#include "win32/base/handle.h"

namespace korvel::win32 {

// The class of ATL's host window and the window name that makes it create
// the Remote Desktop control.
inline constexpr wchar_t kAtlHostClass[] = L"AtlAxWin";
inline constexpr wchar_t kRemoteDesktopControl[] = L"{8B918B82-7985-4C24-89DF-C33AD2BBFBCD}";

// The control's extended settings: named properties beside its dispatch
// members (ConnectToChildSession among them).
struct IMsRdpExtendedSettings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE put_Property(BSTR name, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Property(BSTR name, VARIANT* value) = 0;
};
extern const IID kIIDMsRdpExtendedSettings;

// Registers ATL's host window class (atl.dll's AtlAxWinInit); the error
// "AtlAxWinInit: ..." when the library or the call fails.
core::Error AtlHostInit();

// The control held by an ATL host window (AtlAxGetControl): its HRESULT,
// E_NOINTERFACE when atl.dll has no such function.
HRESULT AtlHostControl(HWND host, ComPtr<IUnknown>& out);

// Puts one extended setting; the HRESULT of the interface's query in
// queryResult, the put's as the result.
HRESULT PutExtendedSetting(IUnknown* control, std::wstring_view name, VARIANT& value, HRESULT& queryResult);

}  // namespace korvel::win32
