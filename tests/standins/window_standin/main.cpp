// A program whose windows the window operations are tested on. Its command
// line names a record file and the kinds of windows to make:
//   window_standin.exe RECORD KIND...
// KIND: edits, lists, status, tree, group, nest, custom, dialog, paint,
// spawn (a new top window on every WM_NULL to the main window), nomain (no
// main window), topmost (the main window above all others), right (the
// main window at the screen's right), active (it takes the foreground),
// wide (the main window 1280×800), acc (a child window serving a tree of
// accessible objects, see acc_server.cpp). It writes "hwnd NAME HEX" per window, then "ready", and
// records what it receives: "key NAME down|up VK", "char NAME CODE",
// "click NAME L|R X Y" (client coordinates), "wheel NAME DELTA",
// "msg NAME 0xMSG WPARAM" (text reads and the custom window's messages),
// "hung" when told to stop answering (a message kHang, sent; it answers
// again when the event "korvel-standin-wake-PID" is set, or after 20 s).
// Given an XML job's command line instead it plays POHODA's XML mode (see
// xml_program/xml_mode.cpp).
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "xml_program/xml_mode.h"

namespace {

constexpr UINT kHang = WM_APP + 1;
constexpr UINT kGrow = WM_APP + 3;

HANDLE recordFile = INVALID_HANDLE_VALUE;
std::map<HWND, std::string> names;
std::map<HWND, WNDPROC> oldProcs;
HWND mainWindow = nullptr, focusTarget = nullptr;
bool spawnOnNull = false;
int spawned = 0;
HINSTANCE instance;

void record(const std::string& line) {
  std::string l = line + "\n";
  DWORD n = 0;
  ::WriteFile(recordFile, l.data(), static_cast<DWORD>(l.size()), &n, nullptr);
}

std::string nameOf(HWND w) {
  auto it = names.find(w);
  return it == names.end() ? "?" : it->second;
}

void hang() {
  record("hung");
  wchar_t name[64];
  swprintf(name, 64, L"korvel-standin-wake-%lu", ::GetCurrentProcessId());
  HANDLE ev = ::CreateEventW(nullptr, TRUE, FALSE, name);
  ::WaitForSingleObject(ev, 20000);
  ::CloseHandle(ev);
  record("awake");
}

// What every window of the stand-in records; false when the message is not
// of interest.
void recordMessage(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  char buf[160];
  switch (m) {
    case WM_KEYDOWN:
    case WM_KEYUP:
      snprintf(buf, sizeof buf, "key %s %s %u", nameOf(w).c_str(), m == WM_KEYDOWN ? "down" : "up",
               static_cast<unsigned>(wp));
      record(buf);
      break;
    case WM_CHAR:
      snprintf(buf, sizeof buf, "char %s %u", nameOf(w).c_str(), static_cast<unsigned>(wp));
      record(buf);
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      snprintf(buf, sizeof buf, "click %s %s %d %d", nameOf(w).c_str(), m == WM_LBUTTONDOWN ? "L" : "R",
               static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
      record(buf);
      break;
    case WM_MOUSEWHEEL:
      snprintf(buf, sizeof buf, "wheel %s %d", nameOf(w).c_str(), static_cast<short>(HIWORD(wp)));
      record(buf);
      break;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
    case LB_GETTEXTLEN:
    case LB_GETTEXT:
      snprintf(buf, sizeof buf, "msg %s 0x%04X %u", nameOf(w).c_str(), m, static_cast<unsigned>(wp));
      record(buf);
      break;
  }
}

LRESULT CALLBACK subclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  recordMessage(w, m, wp, lp);
  return ::CallWindowProcW(oldProcs[w], w, m, wp, lp);
}

HWND make(const std::string& name, DWORD ex, const wchar_t* cls, const wchar_t* title, DWORD style, int x, int y,
          int cx, int cy, HWND parent, int id = 0, bool subclass = true) {
  HWND w = ::CreateWindowExW(ex, cls, title, style, x, y, cx, cy, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  if (!w) {
    char buf[128];
    snprintf(buf, sizeof buf, "failed %s %lu", name.c_str(), ::GetLastError());
    record(buf);
    return nullptr;
  }
  names[w] = name;
  if (subclass && (style & WS_CHILD)) {
    oldProcs[w] = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(w, GWLP_WNDPROC));
    ::SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclassProc));
  }
  return w;
}

LRESULT CALLBACK mainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  recordMessage(w, m, wp, lp);
  switch (m) {
    case WM_NULL:
      if (spawnOnNull && w == mainWindow && spawned < 500) {
        wchar_t title[32];
        swprintf(title, 32, L"Okno %d", ++spawned);
        HWND n = make("spawned", 0, L"KorvelStandinMain", title, WS_OVERLAPPEDWINDOW, 30 + spawned, 30, 200, 100,
                      nullptr);
        ::ShowWindow(n, SW_SHOWNOACTIVATE);
      }
      return 0;
    case kHang:
      hang();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && focusTarget) ::SetFocus(focusTarget);
      return 0;
    case WM_SETFOCUS:
      if (focusTarget) ::SetFocus(focusTarget);
      return 0;
    case WM_DESTROY:
      if (w == mainWindow) ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(w, m, wp, lp);
}

LRESULT CALLBACK paintProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(w, &ps);
    HBRUSH red = ::CreateSolidBrush(RGB(255, 0, 0));
    RECT r;
    ::GetClientRect(w, &r);
    ::FillRect(dc, &r, red);
    ::DeleteObject(red);
    ::EndPaint(w, &ps);
    return 0;
  }
  return ::DefWindowProcW(w, m, wp, lp);
}

// A control of its own: it keeps its text, answers text reads like a
// control that reports its whole length, and can be told to let its text
// grow between the two messages of a read.
std::wstring customText;
int growBy = 0;

LRESULT CALLBACK customProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  char buf[80];
  snprintf(buf, sizeof buf, "msg %s 0x%04X %u", nameOf(w).c_str(), m, static_cast<unsigned>(wp));
  if (m < WM_USER + 0x1000 && m != WM_NCHITTEST && m != WM_SETCURSOR && m != WM_MOUSEMOVE && m != WM_PAINT &&
      m != WM_NCPAINT && m != WM_ERASEBKGND && m != WM_GETICON)
    record(buf);
  switch (m) {
    case WM_SETTEXT:
      customText = lp ? reinterpret_cast<const wchar_t*>(lp) : L"";
      return TRUE;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(customText.size());
    case WM_GETTEXT: {
      if (growBy > 0) {
        customText.append(static_cast<std::size_t>(growBy), L'+');
        growBy = 0;
      }
      std::size_t room = wp;
      if (room == 0) return 0;
      std::size_t n = std::min(room - 1, customText.size());
      auto* out = reinterpret_cast<wchar_t*>(lp);
      customText.copy(out, n);
      out[n] = 0;
      return static_cast<LRESULT>(customText.size());
    }
    case kGrow:
      growBy = static_cast<int>(wp);
      return 0;
    // "status0" has no parts; "statuschange" is a status bar whose one part
    // grows between the length and the text.
    case SB_GETPARTS:
      return nameOf(w) == "statuschange" ? 1 : 0;
    case SB_GETTEXTLENGTHW:
      return 5;
    case SB_GETTEXTW:
      if (lp) wcscpy(reinterpret_cast<wchar_t*>(lp), L"abcdef");
      return 6;
  }
  return ::DefWindowProcW(w, m, wp, lp);
}

void registerClass(const wchar_t* name, WNDPROC proc) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = name;
  ::RegisterClassW(&wc);
}

void addListItem(HWND list, const std::wstring& s) {
  ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
}

void makeEdits(HWND p) {
  HWND edit = make("edit", WS_EX_CLIENTEDGE, L"EDIT", L"Příliš žluťoučký kůň", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL,
                   10, 10, 300, 24, p, 101);
  make("password", WS_EX_CLIENTEDGE, L"EDIT", L"tajné heslo", WS_CHILD | WS_VISIBLE | ES_PASSWORD, 10, 40, 300, 24, p,
       102);
  make("big", WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL, 10, 70, 300, 24,
       p, 103);
  make("empty", WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 10, 100, 300, 24, p, 104);
  focusTarget = edit;
}

void makeLists(HWND p) {
  HWND list = make("list", WS_EX_CLIENTEDGE, L"LISTBOX", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 320, 10, 150, 80, p,
                   201);
  addListItem(list, L"Faktura č. 1");
  addListItem(list, L"Příjemka");
  addListItem(list, std::wstring(400, L'ř'));
  addListItem(list, std::wstring(401, L'x'));
  addListItem(list, L"za dlouhou");
  HWND many = make("many", WS_EX_CLIENTEDGE, L"LISTBOX", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 480, 10, 100, 80,
                   p, 202);
  for (int i = 0; i < 300; ++i) addListItem(many, L"řádek " + std::to_wstring(i));
  HWND owner = make("ownerlist", 0, L"LISTBOX", L"", WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWFIXED, 590, 10, 100, 80,
                    p, 203);
  ::SendMessageW(owner, LB_ADDSTRING, 0, 1);
  HWND scroll = make("scroll", 0, L"SCROLLBAR", L"", WS_CHILD | WS_VISIBLE | SBS_VERT, 780, 10, 16, 80, p, 206, false);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 40, 0};
  ::SetScrollInfo(scroll, SB_CTL, &si, FALSE);
  HWND combo = make("combo", 0, L"COMBOBOX", L"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, 320, 100, 150, 120, p, 205);
  ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Koruna česká"));
  ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Euro"));
  COMBOBOXINFO ci{};
  ci.cbSize = sizeof ci;
  if (::GetComboBoxInfo(combo, &ci)) {
    names[ci.hwndList] = "combolist";
    names[ci.hwndItem] = "comboedit";
  }
}

HWND makeStatus(const std::string& name, HWND p, const std::vector<std::wstring>& parts) {
  HWND s = make(name, 0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, p, 0, false);
  std::vector<int> edges;
  for (std::size_t i = 0; i < parts.size(); ++i) edges.push_back(static_cast<int>(20 * (i + 1)));
  if (!edges.empty()) edges.back() = -1;
  ::SendMessageW(s, SB_SETPARTS, parts.size(), reinterpret_cast<LPARAM>(edges.data()));
  for (std::size_t i = 0; i < parts.size(); ++i)
    ::SendMessageW(s, SB_SETTEXTW, i, reinterpret_cast<LPARAM>(parts[i].c_str()));
  return s;
}

void makeStatusBars(HWND p) {
  makeStatus("status3", p, {L"Účetní jednotka: Nováková", L"", L"Řádků: 12"});
  std::vector<std::wstring> many;
  for (int i = 0; i < 33; ++i) many.push_back(L"díl " + std::to_wstring(i));
  makeStatus("status33", p, many);
  makeStatus("status1000", p, {std::wstring(1000, L'č')});
  makeStatus("status1001", p, {std::wstring(1001, L'č')});
  make("status0", 0, L"KorvelCustom", L"", WS_CHILD, 0, 0, 10, 10, p, 0, false);
  make("statuschange", 0, L"KorvelCustom", L"", WS_CHILD, 0, 0, 10, 10, p, 0, false);
}

HTREEITEM addTreeItem(HWND tree, HTREEITEM parent, const std::string& cp1250, int image) {
  TVINSERTSTRUCTA ins{};
  ins.hParent = parent;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_IMAGE;
  ins.item.pszText = const_cast<char*>(cp1250.c_str());
  ins.item.iImage = image;
  return reinterpret_cast<HTREEITEM>(::SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
}

// Items are given in Windows-1250: "Účty" and so on.
void makeTree(HWND p, int deep) {
  HWND tree = make("tree", WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, 10, 130, 300,
                   150, p, 301, false);
  HTREEITEM accounts = addTreeItem(tree, TVI_ROOT, "\xDA\xE8ty", 1);                      // Účty
  addTreeItem(tree, accounts, "Pokladna", 2);
  HTREEITEM bank = addTreeItem(tree, accounts, "Banka", 3);
  addTreeItem(tree, bank, "\xC8" "esk\xE1 spo\xF8itelna", 4);                               // Česká spořitelna
  HTREEITEM goods = addTreeItem(tree, TVI_ROOT, "Zbo\x9E\xED", 5);                         // Zboží
  for (int i = 0; i < 2500; ++i) addTreeItem(tree, goods, "Polo\x9Eka " + std::to_string(i), i % 7);  // Položka
  std::string longName(1200, 'a');
  longName[0] = '\xF8';  // ř
  addTreeItem(tree, TVI_ROOT, longName, 6);
  HTREEITEM parent = addTreeItem(tree, TVI_ROOT, "Hloubka", 0);
  for (int i = 1; i <= deep; ++i) parent = addTreeItem(tree, parent, "\xFArove\xF2 " + std::to_string(i), 0);  // úroveň
}

void makeGroup(HWND p) {
  HWND group = make("group", 0, L"BUTTON", L"Skupina", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 10, 300, 380, 200, p, 401);
  HWND gedit = make("gedit", WS_EX_CLIENTEDGE, L"EDIT", L"v rámečku", WS_CHILD | WS_VISIBLE, 30, 330, 200, 24, p, 402);
  HWND glabel = make("glabel", 0, L"STATIC", L"Popisek:", WS_CHILD | WS_VISIBLE, 30, 320, 150, 40, p, 403);
  HWND gedit2 = make("gedit2", WS_EX_CLIENTEDGE, L"EDIT", L"druhé", WS_CHILD | WS_VISIBLE, 30, 400, 200, 24, p, 404);
  HWND gnotify = make("gnotify", 0, L"STATIC", L"Odkaz", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 30, 395, 150, 40, p, 405);
  HWND glone = make("glone", 0, L"STATIC", L"Sám", WS_CHILD | WS_VISIBLE, 250, 450, 100, 30, p, 406);
  // Labels above the fields they overlap, the group box below all.
  ::SetWindowPos(glabel, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetWindowPos(gnotify, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetWindowPos(glone, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetWindowPos(group, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  (void)gedit;
  (void)gedit2;
}

// Ten windows nested inside one another, n9 the innermost.
void makeNest(HWND p) {
  HWND parent = p;
  int x = 400, y = 300, cx = 300, cy = 200;
  for (int i = 0; i < 10; ++i) {
    parent = make("n" + std::to_string(i), 0, L"KorvelStandinMain", L"", WS_CHILD | WS_VISIBLE, x, y, cx, cy, parent,
                  500 + i, false);
    x = y = 5;
    cx -= 10;
    cy -= 10;
  }
}

INT_PTR CALLBACK dialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

}  // namespace

void recordLine(const std::string& line) { record(line); }
HWND makeAccWindow(HINSTANCE instance, HWND parent);  // acc_server.cpp

int main() {
  if (IsXMLMode(::GetCommandLineW())) return RunXMLMode(::GetCommandLineW());
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  instance = inst;
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argc < 2) return 2;
  recordFile = ::CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_ALWAYS, 0, nullptr);
  if (recordFile == INVALID_HANDLE_VALUE) return 3;
  std::set<std::wstring> kinds(argv + 2, argv + argc);

  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_BAR_CLASSES | ICC_TREEVIEW_CLASSES};
  ::InitCommonControlsEx(&icc);
  registerClass(L"KorvelStandinMain", mainProc);
  registerClass(L"KorvelCustom", customProc);
  registerClass(L"KorvelPaint", paintProc);
  spawnOnNull = kinds.count(L"spawn") > 0;

  if (!kinds.count(L"nomain")) {
    // "topmost" keeps other programs' windows from covering it while a test clicks.
    mainWindow = make("main", kinds.count(L"topmost") ? WS_EX_TOPMOST : 0, L"KorvelStandinMain", L"Korvel Standin – hlavní okno",
                      WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, kinds.count(L"right") ? 1050 : 60,
                      kinds.count(L"right") ? 400 : 60, kinds.count(L"wide") ? 1280 : 800,
                      kinds.count(L"wide") ? 800 : 620, nullptr);
    // Only the window a test types into takes the foreground: tests of other
    // programs run at the same time on the same screen.
    ::ShowWindow(mainWindow, kinds.count(L"active") ? SW_SHOW : SW_SHOWNOACTIVATE);
    HWND p = mainWindow;
    if (kinds.count(L"edits")) makeEdits(p);
    if (kinds.count(L"lists")) makeLists(p);
    if (kinds.count(L"status")) makeStatusBars(p);
    if (kinds.count(L"tree")) makeTree(p, 300);
    if (kinds.count(L"group")) makeGroup(p);
    if (kinds.count(L"nest")) makeNest(p);
    if (kinds.count(L"acc")) names[makeAccWindow(inst, p)] = "acc";
    if (kinds.count(L"custom"))
      make("custom", 0, L"KorvelCustom", L"", WS_CHILD | WS_VISIBLE, 720, 100, 60, 60, p, 601, false);
  }
  if (kinds.count(L"dialog")) {
    // A standard dialog window of class #32770, made from an empty template.
    struct {
      DLGTEMPLATE t;
      WORD menu, cls, title;
    } tpl{};
    tpl.t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    tpl.t.cx = 200;
    tpl.t.cy = 100;
    HWND dlg = ::CreateDialogIndirectParamW(inst, &tpl.t, mainWindow, dialogProc, 0);
    if (dlg) {
      names[dlg] = "dialog";
      ::SetWindowTextW(dlg, L"Upozornění");
      ::SetWindowPos(dlg, nullptr, 900, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      ::ShowWindow(dlg, SW_SHOWNOACTIVATE);
    }
  }
  if (kinds.count(L"paint"))
    ::ShowWindow(make("paint", WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"KorvelPaint", L"", WS_POPUP,
                      1700, 50, 120, 80, nullptr),
                 SW_SHOWNOACTIVATE);

  if (focusTarget) ::SetFocus(focusTarget);
  for (const auto& [w, name] : names) {
    char buf[96];
    snprintf(buf, sizeof buf, "hwnd %s %lx", name.c_str(), static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(w)));
    record(buf);
  }
  record("ready");

  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!mainWindow && msg.message == WM_QUIT) break;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
