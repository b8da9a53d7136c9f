// The "acc" window of the window stand-in: it answers WM_GETOBJECT for its
// client area with a scripted tree of accessible objects (LresultFromObject)
// and records every property read ("acc NAME GETTER") and, when asked with
// kAccRefs, the references callers still hold ("accrefs N").
//
// The tree (positions in brackets):
//   Klient (client, 10)
//     [0] Skupina (grouping, 20)
//         [0] Pole (text, 42) value "Příliš žluťoučký"
//         [1] simple child id 7: OK (push button, 43)
//         [2] Seznam (list, 33): [0] Položka 1, [1] Položka 2 (list items, 34)
//     [1] a place that is neither (a text VARIANT)
//     [2] Skryté (invisible): [0] Uvnitř
//     [3] Hloubka 1 .. Hloubka 8, each the only child of the one before
//     [4] Zvláštní: its role read fails, its state is VT_I4 -1, its name
//         answers S_FALSE, its place is unknown
#include <windows.h>
#include <oleacc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

void recordLine(const std::string& line);  // main.cpp

namespace {

constexpr UINT kAccRefs = WM_APP + 5;

long liveRefs = 0;  // references beyond the stand-in's own

struct Simple {
  LONG id;
  std::wstring name;
  LONG role;
  LONG state;
};

class Node;
struct Place {
  Node* obj = nullptr;
  const Simple* simple = nullptr;  // both null: a place that is neither
};

std::string narrow(const std::wstring& w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

class Node : public IAccessible, public IEnumVARIANT {
 public:
  std::wstring name, value;
  LONG role = 20, state = 0;
  RECT place{0, 0, 0, 0};
  bool odd = false;  // the node whose reads fail
  std::vector<Place> kids;
  ULONG cursor = 0;

  // IUnknown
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

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** p) override {
    *p = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* n) override {
    note("count");
    *n = static_cast<LONG>(kids.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    *out = nullptr;
    if (child.vt != VT_I4 || child.lVal < 1 || child.lVal > static_cast<LONG>(kids.size())) return E_INVALIDARG;
    const Place& p = kids[static_cast<std::size_t>(child.lVal - 1)];
    if (!p.obj) return S_FALSE;
    *out = static_cast<IAccessible*>(p.obj);
    p.obj->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* out) override {
    *out = nullptr;
    const Simple* s = nullptr;
    if (!which(child, s)) return E_INVALIDARG;
    note(s ? "name " + std::to_string(s->id) : "name");
    if (odd) {
      *out = ::SysAllocString(L"nemá");
      return S_FALSE;
    }
    *out = ::SysAllocString((s ? s->name : name).c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* out) override {
    *out = nullptr;
    const Simple* s = nullptr;
    if (!which(child, s)) return E_INVALIDARG;
    note("value");
    if (odd || s || value.empty()) return odd ? E_FAIL : S_FALSE;
    *out = ::SysAllocString(value.c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* out) override {
    *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* out) override {
    const Simple* s = nullptr;
    if (!which(child, s)) return E_INVALIDARG;
    note("role");
    if (odd) return E_FAIL;
    out->vt = VT_I4;
    out->lVal = s ? s->role : role;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* out) override {
    const Simple* s = nullptr;
    if (!which(child, s)) return E_INVALIDARG;
    note("state");
    out->vt = VT_I4;
    out->lVal = odd ? -1 : s ? s->state : state;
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
  HRESULT STDMETHODCALLTYPE accLocation(LONG* l, LONG* t, LONG* w, LONG* h, VARIANT child) override {
    const Simple* s = nullptr;
    if (!which(child, s)) return E_INVALIDARG;
    note("location");
    if (odd) return E_FAIL;
    *l = place.left + (s ? 5 : 0);
    *t = place.top;
    *w = place.right - place.left;
    *h = place.bottom - place.top;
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
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

  // IEnumVARIANT: the children, one VARIANT per place.
  HRESULT STDMETHODCALLTYPE Next(ULONG n, VARIANT* out, ULONG* got) override {
    ULONG k = 0;
    for (; k < n && cursor < kids.size(); ++k, ++cursor) {
      const Place& p = kids[cursor];
      ::VariantInit(&out[k]);
      if (p.obj) {
        out[k].vt = VT_DISPATCH;
        out[k].pdispVal = static_cast<IAccessible*>(p.obj);
        p.obj->AddRef();
      } else if (p.simple) {
        out[k].vt = VT_I4;
        out[k].lVal = p.simple->id;
      } else {
        out[k].vt = VT_BSTR;
        out[k].bstrVal = ::SysAllocString(L"nic");
      }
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

 private:
  // Whether child names this node (s null) or one of its simple children.
  bool which(const VARIANT& child, const Simple*& s) const {
    s = nullptr;
    if (child.vt != VT_I4) return false;
    if (child.lVal == 0) return true;
    for (const Place& p : kids)
      if (p.simple && p.simple->id == child.lVal) {
        s = p.simple;
        return true;
      }
    return false;
  }
  void note(const std::string& what) const { recordLine("acc " + narrow(name) + " " + what); }
};

std::vector<std::unique_ptr<Node>> nodes;
std::vector<std::unique_ptr<Simple>> simples;
Node* client = nullptr;

Node* node(const std::wstring& name, LONG role, LONG state = 0, const std::wstring& value = L"") {
  nodes.push_back(std::make_unique<Node>());
  Node* n = nodes.back().get();
  n->name = name;
  n->role = role;
  n->state = state;
  n->value = value;
  LONG i = static_cast<LONG>(nodes.size());
  n->place = {10 * i, 20 * i, 10 * i + 100, 20 * i + 15};
  return n;
}

void build() {
  client = node(L"Klient", ROLE_SYSTEM_CLIENT);
  Node* group = node(L"Skupina", ROLE_SYSTEM_GROUPING);
  group->kids.push_back({node(L"Pole", ROLE_SYSTEM_TEXT, 0, L"Příliš žluťoučký"), nullptr});
  simples.push_back(std::make_unique<Simple>(Simple{7, L"OK", ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_FOCUSABLE}));
  group->kids.push_back({nullptr, simples.back().get()});
  Node* list = node(L"Seznam", ROLE_SYSTEM_LIST);
  list->kids.push_back({node(L"Položka 1", ROLE_SYSTEM_LISTITEM), nullptr});
  list->kids.push_back({node(L"Položka 2", ROLE_SYSTEM_LISTITEM), nullptr});
  group->kids.push_back({list, nullptr});
  client->kids.push_back({group, nullptr});
  client->kids.push_back({});
  Node* hidden = node(L"Skryté", ROLE_SYSTEM_GROUPING, STATE_SYSTEM_INVISIBLE);
  hidden->kids.push_back({node(L"Uvnitř", ROLE_SYSTEM_TEXT), nullptr});
  client->kids.push_back({hidden, nullptr});
  Node* deep = node(L"Hloubka 1", ROLE_SYSTEM_GROUPING);
  client->kids.push_back({deep, nullptr});
  for (int i = 2; i <= 8; ++i) {
    Node* next = node(L"Hloubka " + std::to_wstring(i), ROLE_SYSTEM_GROUPING);
    deep->kids.push_back({next, nullptr});
    deep = next;
  }
  Node* odd = node(L"Zvláštní", ROLE_SYSTEM_TEXT);
  odd->odd = true;
  client->kids.push_back({odd, nullptr});
}

LRESULT CALLBACK accProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_GETOBJECT:
      if (static_cast<LONG>(lp) == OBJID_CLIENT) {
        recordLine("acc getobject");
        return ::LresultFromObject(IID_IAccessible, wp, static_cast<IAccessible*>(client));
      }
      break;
    case kAccRefs: {
      char buf[48];
      snprintf(buf, sizeof buf, "accrefs %ld", liveRefs);
      recordLine(buf);
      return 0;
    }
  }
  return ::DefWindowProcW(w, m, wp, lp);
}

}  // namespace

// Registers the class and makes the window.
HWND makeAccWindow(HINSTANCE instance, HWND parent) {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  build();
  WNDCLASSW wc{};
  wc.lpfnWndProc = accProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"KorvelAccStandin";
  ::RegisterClassW(&wc);
  return ::CreateWindowExW(0, L"KorvelAccStandin", L"", WS_CHILD | WS_VISIBLE, 600, 300, 150, 150, parent, nullptr,
                           instance, nullptr);
}
