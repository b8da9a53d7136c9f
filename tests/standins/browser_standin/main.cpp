// A stand-in for Google Chrome or Microsoft Edge showing the KROS account's
// sign-in page; a test runs a copy named chrome.exe or msedge.exe under a
// Program Files folder of its own:
//   browser_standin.exe RECORD SCENARIO PAGE AFTER EMAIL PASSWORD
// The top-level window (class "Chrome_WidgetWin_1") answers WM_GETOBJECT
// for its client area with the page's accessibility tree:
//   client
//     [0] toolbar: the address bar (editable text) showing PAGE without "https://"
//     [1] the document, its value PAGE:
//         "Prihlásenie" (static text), "Email" (editable text), "Heslo"
//         (protected editable text, its value one bullet per character),
//         "Prihlásiť sa" and "Prihlásiť cez Google" (push buttons)
// Pressing "Prihlásiť sa" with EMAIL (any letter case) and PASSWORD sends the
// document to AFTER (and leaves no fields); with another pair the page shows
// "Nesprávny e-mail alebo heslo.". SCENARIO is "plain" or words joined by
// "+":
//   frame     the document holds a frame (a document of another site) with
//             an e-mail field, a password field and a sign-in button
//   twopass   a second password field
//   prefilled the e-mail field already holds EMAIL in upper case
//   hidden    the password field's value always reads empty
//   navigate  putting the password sends the document to PAGE + "&again=1"
//   stay      pressing the button does nothing
//   sleepy    no document is exposed until the window is activated or asked
//             for its UI Automation root ("woken")
//   drop      the password field keeps one character less than it is given
// It records "hwnd main HEX", "ready", then "put NAME VALUE" for each value
// put, "press NAME" for each default action, "woken", and "refs N" (the
// references callers still hold) when sent WM_APP + 5.
#include <windows.h>
#include <oleacc.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "standins/standin_record.h"

namespace {

constexpr UINT kRefs = WM_APP + 5;
constexpr LONG kUiaRootObjectId = -25;

HANDLE recordFile = INVALID_HANDLE_VALUE;
long liveRefs = 0;

void record(const std::string& line) { korvel::test::RecordLine(recordFile, line); }

// Characters as a page counts them: a surrogate pair is one.
std::size_t characters(const std::wstring& w) {
  std::size_t n = 0;
  for (wchar_t c : w)
    if (c < 0xDC00 || c > 0xDFFF) ++n;
  return n;
}

class Node : public IAccessible, public IEnumVARIANT {
 public:
  std::string id;  // the name the record uses
  std::wstring name, value;
  LONG role = ROLE_SYSTEM_GROUPING, state = 0;
  bool secret = false;  // a password field: its value reads as bullets
  std::vector<Node*> kids;
  std::function<void(Node&)> onPut, onPress;
  ULONG cursor = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IAccessible) {
      *out = static_cast<IAccessible*>(this);
    } else if (iid == IID_IEnumVARIANT) {
      *out = static_cast<IEnumVARIANT*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++liveRefs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--liveRefs); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** p) override {
    *p = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* n) override {
    *n = static_cast<LONG>(kids.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    *out = nullptr;
    if (child.vt != VT_I4 || child.lVal < 1 || child.lVal > static_cast<LONG>(kids.size())) return E_INVALIDARG;
    Node* k = kids[static_cast<std::size_t>(child.lVal - 1)];
    k->AddRef();
    *out = static_cast<IAccessible*>(k);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* out) override {
    *out = nullptr;
    if (!self(child)) return E_INVALIDARG;
    *out = ::SysAllocString(name.c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* out) override {
    *out = nullptr;
    if (!self(child)) return E_INVALIDARG;
    std::wstring shown = secret ? std::wstring(characters(value), L'\x2022') : value;
    if (secret && hiddenValue) shown.clear();
    *out = ::SysAllocString(shown.c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* out) override {
    *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* out) override {
    if (!self(child)) return E_INVALIDARG;
    out->vt = VT_I4;
    out->lVal = role;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* out) override {
    if (!self(child)) return E_INVALIDARG;
    out->vt = VT_I4;
    out->lVal = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* out) override {
    *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* f, VARIANT, LONG*) override {
    *f = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* out) override {
    *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override {
    out->vt = VT_EMPTY;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override {
    out->vt = VT_EMPTY;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT, BSTR* out) override {
    *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE accSelect(LONG, VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* l, LONG* t, LONG* w, LONG* h, VARIANT) override {
    *l = *t = 0;
    *w = *h = 10;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG, VARIANT, VARIANT* out) override {
    out->vt = VT_EMPTY;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG, LONG, VARIANT* out) override {
    out->vt = VT_EMPTY;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    if (!self(child)) return E_INVALIDARG;
    record("press " + id);
    if (onPress) onPress(*this);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR v) override {
    if (!self(child) || role != ROLE_SYSTEM_TEXT) return E_INVALIDARG;
    value = v ? std::wstring(v, ::SysStringLen(v)) : L"";
    if (dropCharacter && secret && !value.empty()) value.pop_back();
    record("put " + id + " " + korvel::test::UTF8(v ? std::wstring(v, ::SysStringLen(v)) : L""));
    if (onPut) onPut(*this);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG n, VARIANT* out, ULONG* got) override {
    ULONG k = 0;
    for (; k < n && cursor < kids.size(); ++k, ++cursor) {
      ::VariantInit(&out[k]);
      out[k].vt = VT_DISPATCH;
      out[k].pdispVal = static_cast<IAccessible*>(kids[cursor]);
      kids[cursor]->AddRef();
    }
    if (got) *got = k;
    return k == n ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG n) override {
    cursor += n;
    return cursor <= kids.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    cursor = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }

  static bool hiddenValue, dropCharacter;

 private:
  static bool self(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == 0; }
};
bool Node::hiddenValue = false;
bool Node::dropCharacter = false;

std::vector<std::unique_ptr<Node>> nodes;
Node *client = nullptr, *document = nullptr;
std::vector<Node*> pageKids;  // the document's children while it shows the sign-in page
bool sleepy = false;

Node* node(const std::string& id, LONG role, const std::wstring& name, const std::wstring& value = L"",
           LONG state = 0) {
  nodes.push_back(std::make_unique<Node>());
  Node* n = nodes.back().get();
  n->id = id;
  n->role = role;
  n->name = name;
  n->value = value;
  n->state = state;
  return n;
}

bool sameEmail(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

void wake() {
  if (!sleepy) return;
  sleepy = false;
  client->kids.push_back(document);
  record("woken");
}

LRESULT CALLBACK browserProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_GETOBJECT:
      if (static_cast<LONG>(lp) == OBJID_CLIENT)
        return ::LresultFromObject(IID_IAccessible, wp, static_cast<IAccessible*>(client));
      if (static_cast<LONG>(lp) == kUiaRootObjectId) wake();
      break;
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE) wake();
      break;
    case kRefs: {
      char buf[48];
      snprintf(buf, sizeof buf, "refs %ld", liveRefs);
      record(buf);
      return 0;
    }
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(w, m, wp, lp);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv || argc < 7) return 2;
  recordFile = ::CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (recordFile == INVALID_HANDLE_VALUE) return 3;
  std::set<std::wstring> words;
  for (std::wstring s = argv[2]; !s.empty();) {
    auto plus = s.find(L'+');
    words.insert(s.substr(0, plus));
    s = plus == std::wstring::npos ? L"" : s.substr(plus + 1);
  }
  std::wstring page = argv[3], after = argv[4], email = argv[5], password = argv[6];
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Node::hiddenValue = words.count(L"hidden") > 0;
  Node::dropCharacter = words.count(L"drop") > 0;
  sleepy = words.count(L"sleepy") > 0;

  client = node("client", ROLE_SYSTEM_CLIENT, L"KROS konto - Google Chrome");
  Node* toolbar = node("toolbar", ROLE_SYSTEM_TOOLBAR, L"");
  std::wstring bar = page.rfind(L"https://", 0) == 0 ? page.substr(8) : page;
  toolbar->kids.push_back(node("address", ROLE_SYSTEM_TEXT, L"Panel s adresou a vyhľadávaním", bar));
  client->kids.push_back(toolbar);
  document = node("document", ROLE_SYSTEM_DOCUMENT, L"KROS konto", page);
  Node* title = node("title", ROLE_SYSTEM_STATICTEXT, L" Prihlásenie ");
  Node* emailField = node("email", ROLE_SYSTEM_TEXT, L"Email");
  if (words.count(L"prefilled")) {
    std::wstring upper = email;
    ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    emailField->value = upper;
  }
  Node* passwordField = node("password", ROLE_SYSTEM_TEXT, L"Heslo", L"", STATE_SYSTEM_PROTECTED | STATE_SYSTEM_FOCUSABLE);
  passwordField->secret = true;
  Node* submit = node("submit", ROLE_SYSTEM_PUSHBUTTON, L"Prihlásiť sa");
  Node* google = node("google", ROLE_SYSTEM_PUSHBUTTON, L"Prihlásiť cez Google");
  Node* error = node("error", ROLE_SYSTEM_STATICTEXT, L"Nesprávny e-mail alebo heslo.");
  pageKids = {title, emailField, passwordField, submit, google};
  if (words.count(L"twopass")) {
    Node* again = node("password2", ROLE_SYSTEM_TEXT, L"Heslo znova", L"", STATE_SYSTEM_PROTECTED);
    again->secret = true;
    pageKids.push_back(again);
  }
  if (words.count(L"frame")) {
    Node* frame = node("frame", ROLE_SYSTEM_DOCUMENT, L"Reklama", L"https://reklama.example/prihlasenie");
    frame->kids.push_back(node("frame-email", ROLE_SYSTEM_TEXT, L"Email"));
    Node* framePassword = node("frame-password", ROLE_SYSTEM_TEXT, L"Heslo", L"", STATE_SYSTEM_PROTECTED);
    framePassword->secret = true;
    frame->kids.push_back(framePassword);
    frame->kids.push_back(node("frame-submit", ROLE_SYSTEM_PUSHBUTTON, L"Prihlásiť sa"));
    frame->kids.push_back(node("frame-text", ROLE_SYSTEM_STATICTEXT, L"Reklama"));
    pageKids.push_back(frame);
  }
  document->kids = pageKids;
  if (words.count(L"navigate"))
    passwordField->onPut = [page](Node&) { document->value = page + L"&again=1"; };
  if (!words.count(L"stay"))
    submit->onPress = [=](Node&) {
      if (sameEmail(emailField->value, email) && passwordField->value == password) {
        document->value = after;
        document->kids.clear();
      } else if (std::find(document->kids.begin(), document->kids.end(), error) == document->kids.end()) {
        document->kids.push_back(error);
      }
    };
  if (!sleepy) client->kids.push_back(document);

  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = browserProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"Chrome_WidgetWin_1";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  ::RegisterClassW(&wc);
  HWND main = ::CreateWindowExW(0, wc.lpszClassName, L"KROS konto - Google Chrome", WS_OVERLAPPEDWINDOW, 120, 120, 500,
                                400, nullptr, nullptr, instance, nullptr);
  ::ShowWindow(main, SW_SHOWNOACTIVATE);
  char buf[64];
  snprintf(buf, sizeof buf, "hwnd main %lx", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(main)));
  record(buf);
  record("ready");
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
