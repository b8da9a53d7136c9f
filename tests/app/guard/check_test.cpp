// The guard's operation rules against real processes and windows of
// stand-in programs, real files and the Wine prefix's own folders.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <shlobj.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>

#include "win32/base/environment.h"
#include "app/guard/guard.h"
#include "app/guard/paths.h"
#include "core/fold.h"
#include "core/format.h"
#include "core/json.h"
#include "core/utf.h"
#include "links.h"
#include "standin.h"
#include "support/files.h"
#include "win32/dispatch/action_table.h"
#include "win32/files/this_computer.h"
#include "win32/input/input.h"

namespace korvel::app {
namespace {

using core::Narrow;
using core::Widen;
using win32::Args;
using win32::Handle;

std::string str(const std::wstring& w) { return Narrow(w); }

// Builds a key list as a JSON array with one object for each {Vk, Scan, Flags} triple. The flags
// are those of SendInput and add up: 0 is a key going down, 1 an extended key, 2 a key let go, 4 a
// Unicode character in Scan, 8 a scan code. So {0x41, 0, 2} lets go of A, and {0xB4, 0, 3} lets go
// of an extended key. Rows that pass a vector of win32::KeybdInput cover the already decoded form
// of the same argument.
core::json::Value keys(std::initializer_list<std::array<unsigned, 3>> list) {
  core::json::Value v = core::json::Value::array();
  for (const auto& k : list) v.push_back({{"Vk", k[0]}, {"Scan", k[1]}, {"Flags", k[2]}});
  return v;
}

// Window handles travel in Args as the integer type Handle, and an HWND is a pointer, hence the
// cast.
Handle h(HWND w) { return reinterpret_cast<Handle>(w); }

class GuardCheck : public ::testing::Test {
 protected:
  // Lays out the folders the rules tell apart: \Pohoda belongs to the program, \PohodaData and
  // \Shared are reached only through its PhDir.ini, \data\work is the app's own folder inside the
  // private \data, \Other holds a program that is not chosen, and \Outside stands for a user's
  // documents. CreateDirectoryW makes one level at a time, so in the list a parent has to stand
  // before its child.
  static void SetUpTestSuite() {
    root = new test::TempDir;
    std::wstring r = root->path();
    for (const wchar_t* d : {L"\\Pohoda", L"\\Pohoda\\Temp", L"\\PohodaData", L"\\Shared", L"\\Other", L"\\data",
                             L"\\data\\work", L"\\Mrp", L"\\Outside", L"\\Onix"})
      ::CreateDirectoryW((r + d).c_str(), nullptr);
    // Both entries widen the folders the guard lets the program's files be read from.
    // "..\PohodaData" is relative and counts from the ini's own folder; "All" has blanks around
    // its name and quotes around its value, which the reader has to take off. The table expects
    // \PohodaData\x.mdb and \Shared\any.txt to pass, and \Other, which no entry names, to be
    // refused.
    test::WriteFileBytes(r + L"\\Pohoda\\PhDir.ini", "[Paths]\r\nData=..\\PohodaData\r\n All = \"" + str(r) + "\\Shared\"\r\n");
    // Names the one SQL Server and database the program may use. The table's connection to
    // srv\sql2019 with the catalog StwPh_2024 passes, so the server's letter case does not matter
    // and a name built on the main database counts as the program's; the server OTHER and the
    // catalog master are refused.
    test::WriteFileBytes(r + L"\\Pohoda\\dbserver.ini", "[SQL]\r\nServerName=SRV\\SQL2019\r\n mainDATABASE = \"StwPh\"\r\n");
    // Three letters in place of a real Jet database are enough: the guard judges the path and the
    // connection string, and the tests here only ask it and open nothing.
    test::WriteFileBytes(r + L"\\PohodaData\\x.mdb", "jet");
    test::WriteFileBytes(r + L"\\Pohoda\\big.bin", "");
    // A database in the folder where the app may write, used to show that this right does not make
    // it one of the program's databases: DBOpen is still refused.
    test::WriteFileBytes(r + L"\\data\\work\\w.mdb", "jet");
    test::WriteFileBytes(r + L"\\data\\secret.txt", "s");
    test::WriteFileBytes(r + L"\\Outside\\doc.pdf", "%PDF");
    // The same file name as in \data, so that only the folder can explain why ReadDocument lets
    // this one be read and refuses the other.
    test::WriteFileBytes(r + L"\\Outside\\secret.txt", "s");
    // Exactly 47 MiB is allowed, one byte more is not.
    for (auto [name, size] : {std::pair{L"\\Pohoda\\47.bin", 49283072LL}, std::pair{L"\\Pohoda\\48.bin", 49283073LL}}) {
      // The size is set by moving the end of the file, with no data written: 47 * 1048576 is
      // 49283072, and the second file is one byte longer. The guard looks only at the size, so
      // what the files hold does not matter. CREATE_ALWAYS starts from an empty file each time.
      HANDLE f = ::CreateFileW((r + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      LARGE_INTEGER at;
      at.QuadPart = size;
      ::SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
      ::SetEndOfFile(f);
      ::CloseHandle(f);
    }

    // The process id in the window classes, and in the caption of the MRP window, keeps the
    // windows of this run apart from those of another test program on the same desktop.
    std::wstring tag = std::to_wstring(::GetCurrentProcessId());
    // A stand-in left running would outlive the test program.
    try {
      startStandins(r, tag);
    } catch (...) {
      TearDownTestSuite();
      throw;
    }
  }
  // Starts the three programs with their windows below each other at x 1300: own from y 100 to
  // 300, other from 350 to 550, mrp from 600 to 800. They must not overlap, because the click rows
  // name screen points: (1350, 150) has to hit own, (1350, 400) other and (1350, 620) mrp. Whoever
  // moves a window has to move those points with it.
  static void startStandins(const std::wstring& r, const std::wstring& tag) {
    own = new test::StandinProgram(r + L"\\Pohoda\\Pohoda.exe",
                                   {L"KorvelOwn" + tag, L"Own", L"1300", L"100", L"300", L"200", L"front"});
    // Has the same file name as the chosen program but lies in another folder. A guard that went
    // by the name Pohoda.exe alone would let its window, its process and its file pass, and the
    // rows that use it would fail.
    other = new test::StandinProgram(r + L"\\Other\\Pohoda.exe",
                                     {L"KorvelOther" + tag, L"Other", L"1300", L"350", L"300", L"200"});
    // A main window with two buttons, a panel and a password field, whose style 0x20 is
    // ES_PASSWORD. The first caption is written as two literals because a hexadecimal escape takes
    // every hex digit that follows: in one piece, "\x017Ea" would be read as a single, different
    // character. The i after the same escape in the other button's caption is no hex digit, so
    // that one needs no split.
    mrp = new test::StandinProgram(
        r + L"\\Mrp\\mrpks.exe",
        {L"TMainForm", L"Mrp" + tag, L"1300", L"600", L"300", L"200", L"child", L"TButton",
         L"&Zma\x017E" L"a\x0165 doklad", L"0", L"10", L"10", L"100", L"30", L"child", L"TButton", L"Ulo\x017Ei\x0165",
         L"0", L"120", L"10", L"100", L"30", L"child", L"TPanel", L"Zmaza\x0165", L"0", L"10", L"100", L"100", L"30",
         L"child", L"Edit", L"pw", L"0x20", L"10", L"150", L"100", L"20"});
  }
  static void TearDownTestSuite() {
    delete own;
    delete other;
    delete mrp;
    delete root;
    own = other = mrp = nullptr;
    root = nullptr;
  }

  // Joins the text to the root and changes nothing in it, so "..", a trailing backslash or a NUL
  // device name reaches the guard just as the row wrote it. The argument has to begin with a
  // backslash.
  static std::string path(const wchar_t* rel) { return str(root->path() + rel); }

  static test::TempDir* root;
  static test::StandinProgram *own, *other, *mrp;
};
// Static members start as null, which the clean-up after a failed start relies on.
test::TempDir* GuardCheck::root;
test::StandinProgram *GuardCheck::own, *GuardCheck::other, *GuardCheck::mrp;

// One question to the guard and its expected answer. A table is run in order against one Guard, so
// a row may depend on what the rows before it left behind.
struct Row {
  // Not yet the program's full path: each table passes runRows a function that makes it one. The
  // table of shares also uses a network path here, which is passed on as it stands.
  std::string program;  // path relative to the root, or a "flexi:" target
  std::string name;
  // A function and not a ready list, since it runs just before the check; a row can use it to
  // change the guard first, as the one that calls ForgetModifiers does.
  std::function<Args()> args;
  // The whole text is compared, so a row that is refused by another rule than the one it is meant
  // for fails as well.
  std::string want;  // "" allows
  HWND front = nullptr;  // the window that must be in front
};

// Asks the guard about the rows one after another. A wrong answer is reported and the run goes on,
// but a window that does not come to the front or an unknown operation ends it, since the ASSERT
// macros return from this function.
void runRows(Guard& g, const std::vector<Row>& rows, const std::function<std::string(const std::string&)>& programOf) {
  std::string chosen;
  for (const Row& r : rows) {
    std::string exe = programOf(r.program);
    // Approves a program only when it differs from the row before. Approve starts afresh, for one
    // by dropping the databases opened so far, so calling it for each row would hide what one row
    // leaves for the next.
    if (exe != chosen) {
      g.Approve(exe);
      chosen = exe;
    }
    if (r.front) {
      // Every program that takes the foreground runs in the display lock,
      // so the window stays in front once it is there.
      for (int i = 0; i < 2000 && ::GetForegroundWindow() != r.front; ++i) {
        ::SetForegroundWindow(r.front);
        ::Sleep(10);
      }
      // The loop before tries 2000 times with 10 ms between, about 20 seconds. Going on without
      // the window would make the key rows fail with "not in front" and hide the rule they test.
      ASSERT_EQ(::GetForegroundWindow(), r.front) << r.program << " " << r.name << ": the window never came in front";
    }
    // The check takes the operation's row by reference, so a misspelt name has to stop here,
    // before the pointer is used.
    const win32::Action* row = win32::FindAction(r.name);
    ASSERT_NE(row, nullptr) << r.name;
    Args args = r.args();
    // The check is asked once: it may keep state (the keys held down).
    std::string got = g.Check(r.name, *row, args).Message();
    // Looks again after the check: if another window took the foreground meanwhile, this message
    // tells why the answer below may be wrong.
    if (r.front) {
      EXPECT_EQ(::GetForegroundWindow(), r.front) << r.program << " " << r.name << ": another window came in front";
    }
    // An allowed check returns an empty error, whose message is "".
    EXPECT_EQ(got, r.want) << r.program << " " << r.name;
  }
}

// Until Approve is called, operations that would pass later are refused with one and the same
// message: Caps, which gets no argument at all, a look at the window of own, and the reading of a
// file in its folder.
TEST_F(GuardCheck, NothingBeforeAProgramIsChosen) {
  Guard g(path(L"\\data\\work"));
  for (const char* name : {"Caps", "Info", "ReadFile"}) {
    const win32::Action* row = win32::FindAction(name);
    Args args;
    if (std::string(name) == "Info") args = {Handle(h(own->window()))};
    if (std::string(name) == "ReadFile") args = {path(L"\\Pohoda\\PhDir.ini")};
    EXPECT_EQ(g.Check(name, *row, args).Message(), "no program is chosen in the app") << name;
  }
}

// Goes through the rules operation by operation, for POHODA, PAMICA, ONIX, a "flexi:" address and
// MRP-K/S. Where it can, an allowed row stands beside a refused one that differs in a single
// point, so that a failure shows which limit moved, such as 600 and 601 for CloseExportView.
TEST_F(GuardCheck, Table) {
  // The guard gets only the work folder; the folder around it, \data, then counts as the app's
  // private data. This one object serves the whole table, and the order of the key rows matters:
  // Ctrl goes down in one row, Esc in the next is refused as Ctrl+Esc, Ctrl is let go in the
  // third, and the same Esc passes in the fourth. A row put between them can change the result.
  Guard g(path(L"\\data\\work"));
  // A "flexi:" target is an address and stays as it is; the others become full paths under the
  // root.
  auto programOf = [&](const std::string& p) { return p.rfind("flexi:", 0) == 0 ? p : path(Widen(p).c_str()); };
  std::string pohoda = "\\Pohoda\\Pohoda.exe", mrpks = "\\Mrp\\mrpks.exe";
  // No ONIX.exe is made on the disk, yet its rows expect the rules of KROS ONIX, so the product
  // follows from the path given to Approve and not from the file.
  std::string pamica = "\\Pohoda\\Pamica.exe", onix = "\\Onix\\ONIX.exe", flexi = "flexi:https://flexi.example";
  HWND ownWin = own->window(), otherWin = other->window(), mrpWin = mrp->window();
  HWND mrpPassword = mrp->child(L"Edit", nullptr);
  // With a null handle the rows about the password field would test the refusal of an unknown
  // window and not the rule for passwords.
  ASSERT_NE(mrpPassword, nullptr);
  std::string work = path(L"\\data\\work");
  // The user's Startup folder, whose programs Windows runs at sign-in. It is created because
  // CopyDocument gives a target it cannot resolve another message, as the table of shares shows;
  // only with an existing folder does the row prove that copying into it is refused. It lies in
  // the user's profile and not under the root, so it stays after the test.
  std::string startup = win32::Getenv("APPDATA") + "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
  ::SHCreateDirectoryExW(nullptr, Widen(startup).c_str(), nullptr);
  // The functions in the rows hold references to the locals above, so the table can only be run
  // within this test. In the key rows 0x5B and 0x5C are the Windows keys, 0x11 is Ctrl, 0x12 and
  // 0xA4 are Alt, 0x09 is Tab and 0x1B is Esc. Letting go of a Windows key passes, so that one
  // held down can be released, while a browser key is refused even when it is let go. Alt followed
  // by Tab passes once Alt has been released between them.
  std::vector<Row> rows = {
      // windows
      {pohoda, "Info", [&] { return Args{h(ownWin)}; }, ""},
      {pohoda, "Info", [&] { return Args{h(otherWin)}; }, "Info: the window is not the chosen program's"},
      {pohoda, "Info", [&] { return Args{Handle(0)}; }, "Info: the window is not the chosen program's"},
      {pohoda, "Info", [&] { return Args{Handle(0x7FFFFF0)}; }, "Info: the window is not the chosen program's"},
      {pohoda, "ControlText", [&] { return Args{core::json::Value(h(otherWin))}; },
       "ControlText: the window is not the chosen program's"},
      {pohoda, "SendKeysTo", [&] { return Args{keys({{0x41, 0, 0}}), h(otherWin)}; },
       "SendKeysTo: the window is not the chosen program's", ownWin},
      {pohoda, "ClickAtIf", [&] { return Args{1350, 150, 0, 0, h(otherWin)}; },
       "ClickAtIf: the window is not the chosen program's"},
      {pohoda, "ClickAt", [&] { return Args{1350, 150, 0, 0}; }, ""},
      {pohoda, "ClickAt", [&] { return Args{1350, 400, 0, 0}; }, "ClickAt: the point is not over the chosen program"},
      {pohoda, "WheelAt", [&] { return Args{1350, 400, 120}; }, "WheelAt: the point is not over the chosen program"},
      {pohoda, "TopWindowInfos", [&] { return Args{std::set<std::uint32_t>{own->pid()}}; }, ""},
      {pohoda, "TopWindowInfos", [&] { return Args{std::set<std::uint32_t>{}}; }, ""},
      {pohoda, "WaitCalm", [&] { return Args{std::set<std::uint32_t>{own->pid(), other->pid()}, 100}; },
       "windows: not a process of the chosen program"},
      // keys
      {pohoda, "SendKeys", [&] { return Args{keys({{0x41, 0, 0}, {0x41, 0, 2}})}; }, "", ownWin},
      {pohoda, "SendKeys", [&] { return Args{keys({{0x41, 0, 0}})}; }, "keys: the chosen program is not in front", otherWin},
      {pohoda, "SendKeys", [&] { return Args{keys({{0x5B, 0, 0}})}; }, "keys: the Windows key and scan codes are never sent", ownWin},
      {pohoda, "SendKeys", [&] { return Args{keys({{0x5C, 0, 2}})}; }, ""},
      // As the built operation decodes them.
      {pohoda, "SendKeys", [&] { return Args{std::vector<win32::KeybdInput>{{0x5B, 0, 0}}}; },
       "keys: the Windows key and scan codes are never sent"},
      {pohoda, "SendKeysTo", [&] { return Args{std::vector<win32::KeybdInput>{{0x41, 0, 0}}, h(ownWin)}; }, ""},
      {pohoda, "SendKeys", [&] { return Args{keys({{0, 0x1E, 8}})}; }, "keys: the Windows key and scan codes are never sent"},
      {pohoda, "SendKeys", [&] { return Args{keys({{0x11, 0, 0}, {0x1B, 0, 0}})}; },
       "keys: a chord that moves the foreground (Ctrl+Esc, Ctrl+Shift+Esc, Alt+Tab, Alt+Esc) is never sent"},
      {pohoda, "SendKeys", [&] { return Args{keys({{0xA4, 0, 0}, {0x09, 0, 0}})}; },
       "keys: a chord that moves the foreground (Ctrl+Esc, Ctrl+Shift+Esc, Alt+Tab, Alt+Esc) is never sent"},
      {pohoda, "SendKeys", [&] { return Args{keys({{0x12, 0, 0}, {0x12, 0, 2}, {0x09, 0, 0}})}; }, ""},
      // A modifier left down by one list counts with the next.
      {pohoda, "SendKeys", [&] { return Args{keys({{0x11, 0, 0}})}; }, ""},
      {pohoda, "SendKeys", [&] { return Args{keys({{0x1B, 0, 0}})}; },
       "keys: a chord that moves the foreground (Ctrl+Esc, Ctrl+Shift+Esc, Alt+Tab, Alt+Esc) is never sent"},
      {pohoda, "SendKeys", [&] { return Args{keys({{0x11, 0, 2}})}; }, ""},
      {pohoda, "SendKeys", [&] { return Args{keys({{0x1B, 0, 0}})}; }, ""},
      // Modifiers let go of outside the key lists (a batch that stopped) are forgotten.
      {pohoda, "SendKeys", [&] { return Args{keys({{0x11, 0, 0}})}; }, ""},
      {pohoda, "SendKeys", [&] {
         // The row before left Ctrl down. The function runs ahead of the check, so the guard has
         // forgotten Ctrl when it sees Esc and lets it pass; without this call the answer would be
         // the refusal of Ctrl+Esc.
         g.ForgetModifiers();
         return Args{keys({{0x1B, 0, 0}})};
       }, ""},
      {pohoda, "SendKeys", [&] { return Args{std::string("a")}; }, "SendKeys: argument 1 is not of the operation's type"},
      // The keys that start a browser, mail, Calculator or put the computer to sleep.
      {pohoda, "SendKeys", [&] { return Args{keys({{0xB7, 0, 0}})}; }, "keys: the browser, media, launch and sleep keys are never sent"},
      {pohoda, "SendKeys", [&] { return Args{keys({{0xB4, 0, 1}, {0xB4, 0, 3}})}; }, "keys: the browser, media, launch and sleep keys are never sent"},
      {pohoda, "SendKeys", [&] { return Args{keys({{0xAC, 0, 0}})}; }, "keys: the browser, media, launch and sleep keys are never sent"},
      {pohoda, "SendKeys", [&] { return Args{keys({{0xA6, 0, 2}})}; }, "keys: the browser, media, launch and sleep keys are never sent"},
      {pohoda, "SendKeysTo", [&] { return Args{std::vector<win32::KeybdInput>{{0x5F, 0, 0}}, h(ownWin)}; },
       "keys: the browser, media, launch and sleep keys are never sent"},
      {pohoda, "SendKeys", [&] { return Args{keys({{0xA5, 0, 0}, {0xA5, 0, 2}, {0xB8, 0, 0}, {0xA0, 0, 0}, {0xA0, 0, 2}})}; }, ""},
      // files
      {pohoda, "ReadFile", [&] { return Args{path(L"\\Pohoda\\PhDir.ini")}; }, ""},
      {pohoda, "ReadFile", [&] { return Args{path(L"\\PohodaData\\x.mdb")}; }, ""},
      {pohoda, "ReadFile", [&] { return Args{path(L"\\Shared\\any.txt")}; }, ""},
      {pohoda, "ReadFile", [&] { return Args{path(L"\\Pohoda\\not yet.txt")}; }, ""},
      {pohoda, "ReadFile", [&] { return Args{path(L"\\Other\\Pohoda.exe")}; },
       "ReadFile: " + path(L"\\Other\\Pohoda.exe") + " is outside the program's folders"},
      {pohoda, "ReadFile", [&] { return Args{path(L"\\Pohoda\\..\\Other\\Pohoda.exe")}; },
       "ReadFile: " + path(L"\\Pohoda\\..\\Other\\Pohoda.exe") + " is outside the program's folders"},
      {pohoda, "ReadFile", [&] { return Args{path(L"\\Pohoda\\47.bin")}; }, ""},
      {pohoda, "ReadFile", [&] { return Args{path(L"\\Pohoda\\48.bin")}; },
       "ReadFile: " + path(L"\\Pohoda\\48.bin") + " is larger than 47 MB"},
      {pohoda, "ReadFile", [&] { return Args{path(L"\\Pohoda\\NUL")}; },
       "ReadFile: " + path(L"\\Pohoda\\NUL") + " names a device, not a file"},
      {pohoda, "ReadFile", [&] { return Args{path(L"\\Pohoda\\com1.txt")}; },
       "ReadFile: " + path(L"\\Pohoda\\com1.txt") + " names a device, not a file"},
      {pohoda, "ReadFile", [&] { return Args{42}; }, "ReadFile: argument 1 is not of the operation's type"},
      {pohoda, "FolderFiles", [&] { return Args{path(L"\\data") + std::string(1, '\0') + "x"}; },
       "FolderFiles: " + core::Quote(path(L"\\data") + std::string(1, '\0') + "x") + " is not a path"},
      // streams: one of a file under a root is that file's; the data folder's own is private
      {pohoda, "ReadFile", [&] { return Args{path(L"\\Pohoda\\PhDir.ini:extra")}; }, ""},
      {pohoda, "ReadFile", [&] { return Args{path(L"\\Pohoda:extra")}; },
       "ReadFile: " + path(L"\\Pohoda:extra") + " is outside the program's folders"},
      {pohoda, "ReadFile", [&] { return Args{path(L"\\Other\\Pohoda.exe:x")}; },
       "ReadFile: " + path(L"\\Other\\Pohoda.exe:x") + " is outside the program's folders"},
      {pohoda, "ReadDocument", [&] { return Args{path(L"\\data:secret.txt")}; },
       "ReadDocument: not the app's own data, Windows' or a browser's folders"},
      {pohoda, "ReadDocument", [&] { return Args{path(L"\\data. \\secret.txt")}; },
       "ReadDocument: not the app's own data, Windows' or a browser's folders"},
      {pohoda, "FileTail", [&] { return Args{path(L"\\Pohoda\\PhDir.ini"), 1048576}; }, ""},
      {pohoda, "FileTail", [&] { return Args{path(L"\\Pohoda\\PhDir.ini"), 0}; }, ""},
      {pohoda, "FileTail", [&] { return Args{path(L"\\Pohoda\\PhDir.ini"), 1048577}; }, "FileTail: at most 1 MB of a file's end"},
      {pohoda, "FileTail", [&] { return Args{path(L"\\Pohoda\\PhDir.ini"), -1}; }, "FileTail: at most 1 MB of a file's end"},
      {pohoda, "ReadDir", [&] { return Args{core::json::Value(path(L"\\Pohoda"))}; }, ""},
      {pohoda, "ReadDir", [&] { return Args{path(L"\\data")}; }, "ReadDir: " + path(L"\\data") + " is outside the program's folders"},
      {pohoda, "Glob", [&] { return Args{path(L"\\Pohoda\\*.ini")}; }, ""},
      {pohoda, "Glob", [&] { return Args{path(L"\\*\\Pohoda.exe")}; }, ""},
      {pohoda, "Glob", [&] { return Args{path(L"\\*\\*.ini")}; }, "listing " + path(L"\\*\\*.ini") + " is outside the program's folders"},
      {pohoda, "WriteFile", [&] { return Args{work + "\\job\\a.xml", std::vector<std::uint8_t>{}}; }, ""},
      {pohoda, "WriteFile", [&] { return Args{path(L"\\Pohoda\\a.xml"), std::vector<std::uint8_t>{}}; },
       "WriteFile: only in the app's folder"},
      {pohoda, "Remove", [&] { return Args{work + "\\..\\secret.txt"}; }, "Remove: only in the app's folder"},
      {pohoda, "MkdirAll", [&] { return Args{path(L"\\data\\wor\x212A\\x")}; }, "MkdirAll: only in the app's folder"},
      {pohoda, "MkdirAll", [&] { return Args{path(L"\\data\\WORK\\x")}; }, ""},
      {pohoda, "Getenv", [&] { return Args{std::string("ProgramData")}; }, ""},
      {pohoda, "Getenv", [&] { return Args{std::string("programdata")}; }, "environment variable programdata"},
      {pohoda, "RegistryInt", [&] { return Args{std::string("software\\microsoft\\JET\\4.0\\Engines"), std::string("x"), false}; }, ""},
      {pohoda, "RegistryInt", [&] { return Args{std::string("SOFTWARE\\Microsoft\\Windows"), std::string("x"), false}; },
       "registry: only Jet's settings"},
      {pohoda, "LoadKeyboardLayout", [&] { return Args{std::string("0000041B")}; }, ""},
      {pohoda, "LoadKeyboardLayout", [&] { return Args{std::string("00000409")}; }, "keyboard layout 00000409"},
      {pohoda, "StartProcess", [&] { return Args{path(L"\\POHODA\\.\\pohoda.EXE")}; }, ""},
      {pohoda, "StartOwnProcess", [&] { return Args{path(L"\\Other\\Pohoda.exe"), std::string("")}; }, "start: only the chosen program"},
      {pohoda, "CloseExportView", [&] { return Args{path(L"\\pohoda\\TEMP\\Data.txt"), 600}; }, ""},
      {pohoda, "CloseExportView", [&] { return Args{path(L"\\Pohoda\\Temp\\data.txt"), 601}; }, "close: only the program's own list export"},
      {pohoda, "CloseExportView", [&] { return Args{path(L"\\Pohoda\\Temp\\data.txt"), -1}; }, "close: only the program's own list export"},
      {pohoda, "SessionProcesses", [&] { return Args{std::vector<std::string>{"pohoda.exe", "CRV2KROS.EXE"}, 1u}; }, ""},
      {pohoda, "SessionProcesses", [&] { return Args{std::vector<std::string>{"mrpks.exe"}, 1u}; },
       "processes: only the programs of POHODA, PAMICA, Omega and Olymp"},
      {pohoda, "ProgramLogin", [&] { return Args{h(ownWin), std::string("pohoda")}; }, ""},
      {pamica, "ProgramLogin", [&] { return Args{Handle(0), std::string("pohoda")}; },
       "ProgramLogin: the window is not the chosen program's"},
      {pamica, "KeptLoginRefused", [&] { return Args{std::string("pohoda")}; }, "the kept login is only for the chosen program"},
      {onix, "KeptLoginRefused", [&] { return Args{std::string("")}; }, "the kept login is only for the chosen program"},
      {flexi, "KeptLoginRefused", [&] { return Args{std::string("pohoda")}; }, "the kept login is only for the chosen program"},
      // documents, with POHODA and PAMICA only
      {pohoda, "FolderFiles", [&] { return Args{path(L"\\Outside")}; }, ""},
      {pohoda, "FolderDirs", [&] { return Args{path(L"\\data")}; },
       "FolderDirs: not the app's own data, Windows' or a browser's folders"},
      {pohoda, "FolderFiles", [&] { return Args{work}; }, ""},
      {pohoda, "FolderFiles", [&] { return Args{win32::Getenv("SystemRoot")}; },
       "FolderFiles: not the app's own data, Windows' or a browser's folders"},
      {pohoda, "FolderFiles", [&] { return Args{"\\\\localhost\\C$" + path(L"\\data").substr(2)}; },
       "FolderFiles: not the app's own data, Windows' or a browser's folders"},
      {pohoda, "FolderFiles", [&] { return Args{path(L"\\Outside\\")}; },
       "FolderFiles: a folder's full path, with POHODA or PAMICA"},
      {flexi, "FolderFiles", [&] { return Args{path(L"\\Outside")}; }, "FolderFiles: a folder's full path, with POHODA or PAMICA"},
      {pohoda, "ReadDocument", [&] { return Args{path(L"\\Outside\\secret.txt")}; }, ""},
      {pohoda, "ReadDocument", [&] { return Args{"\\\\127.0.0.1\\c$" + path(L"\\data\\secret.txt").substr(2)}; },
       "ReadDocument: not the app's own data, Windows' or a browser's folders"},
      {pohoda, "ReadDocument", [&] { return Args{path(L"\\Data\\.\\secret.txt")}; },
       "ReadDocument: a document file's full path, with POHODA or PAMICA"},
      {pohoda, "ReadDocument", [&] { return Args{path(L"\\Outside\\tool.exe")}; },
       "ReadDocument: a document file's full path, with POHODA or PAMICA"},
      {pohoda, "ReadDocument", [&] { return Args{path(L"\\Outside\\COM1.pdf")}; },
       "ReadDocument: " + path(L"\\Outside\\COM1.pdf") + " names a device, not a file"},
      {pohoda, "SameFile", [&] { return Args{path(L"\\Outside\\doc.pdf"), path(L"\\data\\secret.txt")}; },
       "SameFile: not the app's own data, Windows' or a browser's folders"},
      {pohoda, "SameFile", [&] { return Args{path(L"\\Outside\\doc.pdf"), path(L"\\Outside\\secret.txt")}; }, ""},
      {pohoda, "CopyDocument", [&] { return Args{path(L"\\Outside\\doc.pdf"), path(L"\\Outside")}; }, ""},
      {pohoda, "CopyDocument", [&] { return Args{path(L"\\Outside\\doc.pdf"), path(L"\\Pohoda")}; },
       "CopyDocument: not into the app's or the program's own folder, Windows' or the programs' folders"},
      {pohoda, "CopyDocument", [&] { return Args{path(L"\\Outside\\doc.pdf"), startup}; },
       "CopyDocument: not into the app's or the program's own folder, Windows' or the programs' folders"},
      {pohoda, "CopyDocument", [&] { return Args{path(L"\\Outside\\doc.pdf"), path(L"\\data")}; },
       "CopyDocument: not into the app's own data, Windows' or a browser's folders"},
      {pohoda, "CopyDocument", [&] { return Args{path(L"\\data\\secret.txt"), path(L"\\Outside")}; },
       "CopyDocument: not from the app's own data, Windows' or a browser's folders"},
      // databases
      {pohoda, "DBOpen", [&] { return Args{"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path(L"\\PohodaData\\x.mdb") + ";Mode=Read", false}; }, ""},
      {pohoda, "DBOpen", [&] { return Args{"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path(L"\\PohodaData\\x.mdb") + ";Mode=ReadWrite", false}; },
       "database: only the program's data, read-only"},
      {pohoda, "DBOpen", [&] { return Args{"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + work + "\\w.mdb;Mode=Read", false}; },
       "database: only the program's data, read-only"},
      {pohoda, "DBOpen", [&] { return Args{"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path(L"\\Outside\\x.mdb") + ";Mode=Read", false}; },
       "database: only the program's data, read-only"},
      {pohoda, "DBOpen", [&] { return Args{std::string("Provider=Microsoft.Jet.OLEDB.4.0;Provider=sqloledb;Data Source=x"), false}; },
       "database: provider given twice"},
      {pohoda, "DBOpen", [&] { return Args{"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path(L"\\PohodaData\\x.mdb") + ";Mode=Read;Jet OLEDB:System database=c:\\x.mdw", false}; },
       "database: jet oledb:system database is not allowed"},
      {pohoda, "DBOpen", [&] { return Args{std::string("Provider=SQLOLEDB;Data Source=srv\\sql2019;Initial Catalog=StwPh_2024;Integrated Security=SSPI;Application Name=jet.oledb"), true}; }, ""},
      {pohoda, "DBOpen", [&] { return Args{std::string("Provider=SQLOLEDB;Data Source=SRV\\SQL2019;Initial Catalog=StwPh;Integrated Security=SSPI"), false}; },
       "database: SQL Server only in a rolled-back transaction"},
      {pohoda, "DBOpen", [&] { return Args{std::string("Provider=SQLOLEDB;Data Source=SRV\\SQL2019;Initial Catalog=master;Integrated Security=SSPI"), true}; },
       "database: only the program's own SQL Server and its databases"},
      {pohoda, "DBOpen", [&] { return Args{std::string("Provider=SQLOLEDB;Data Source=OTHER;Initial Catalog=StwPh;Integrated Security=SSPI"), true}; },
       "database: only the program's own SQL Server and its databases"},
      {pohoda, "DBOpen", [&] { return Args{std::string("Provider=SQLOLEDB;Data Source=SRV\\SQL2019;Initial Catalog=StwPh;User ID=sa;Password=x"), true}; },
       "database: SQL Server only with the Windows account"},
      {pohoda, "DBOpen", [&] { return Args{std::string("Provider=SQLOLEDB;Data Source=SRV\\SQL2019;Initial Catalog=StwPh;Integrated Security=SSPI;Persist Security Info=True"), true}; },
       "database: persist security info is not allowed"},
      // OLE DB reads quoted values, "==" and keys with blanks around them
      // otherwise than a split at ";" and "=" does.
      {pohoda, "DBOpen", [&] { return Args{std::string("Provider=SQLOLEDB;Integrated Security=SSPI;Application Name=\"x;Data Source=SRV\\SQL2019;Initial Catalog=StwPh;y\""), true}; },
       "database: quotes are not allowed in a connection string"},
      {pohoda, "DBOpen", [&] { return Args{std::string("Provider=SQLOLEDB;Data Source=SRV\\SQL2019;Initial Catalog=StwPh;Integrated Security=SSPI;Application Name='a;b'"), true}; },
       "database: quotes are not allowed in a connection string"},
      {pohoda, "DBOpen", [&] { return Args{std::string("Provider=SQLOLEDB;Data Source=SRV\\SQL2019;Initial Catalog=StwPh;Integrated Security=SSPI;Application Name=a\"\"b"), true}; },
       "database: quotes are not allowed in a connection string"},
      {pohoda, "DBOpen", [&] { return Args{std::string("Provider=SQLOLEDB;Data Source==SRV\\SQL2019;Initial Catalog=StwPh;Integrated Security=SSPI"), true}; },
       "database: a doubled \"=\" is not allowed in a connection string"},
      {pohoda, "DBOpen", [&] { return Args{std::string("Provider=SQLOLEDB;Data Source =SRV\\SQL2019;Initial Catalog=StwPh;Integrated Security=SSPI"), true}; },
       "database: the key \"Data Source \" has blanks around it"},
      {pohoda, "DBOpen", [&] { return Args{std::string("Provider=SQLOLEDB; Data Source=SRV\\SQL2019;Initial Catalog=StwPh;Integrated Security=SSPI"), true}; },
       "database: the key \" Data Source\" has blanks around it"},
      {pohoda, "DBOpen", [&] { return Args{std::string("Provider=SQLOLEDB;Data Source=SRV\\SQL2019;Initial Catalog=StwPh;Integrated Security=SSPI;"), true}; }, ""},
      {pohoda, "DBOpen", [&] { return Args{std::string("Provider=MSDASQL;Data Source=x"), false}; }, "database: unknown provider"},
      {pohoda, "DBOpen", [&] { return Args{"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path(L"\\PohodaData\\x.mdb") + std::string(1, '\0') + ";Mode=Read", false}; },
       "database: the connection string holds a NUL"},
      {pohoda, "DBQuery", [&] { return Args{std::int64_t(7), std::string("SELECT 1"), 0}; }, "database: not one opened for the chosen program"},
      {pohoda, "DBTables", [&] { return Args{std::int64_t(8)}; }, "database: not one opened for the chosen program"},
      // products
      {pohoda, "ONIXAPI", [&] { return Args{std::string("GET"), std::string("documents/1"), std::vector<std::uint8_t>{}, std::string("")}; },
       "the ONIX API is only for KROS ONIX"},
      {onix, "ONIXAPI", [&] { return Args{std::string("GET"), std::string("documents/1?pageSize=100"), std::vector<std::uint8_t>{}, std::string("")}; }, ""},
      {onix, "ONIXAPI", [&] { return Args{std::string("DELETE"), std::string("documents/1"), std::vector<std::uint8_t>{}, std::string("")}; },
       "only GET, POST and PATCH reach the ONIX API"},
      {onix, "KROSSignIn", [&] { return Args{}; }, ""},
      {pohoda, "KROSAccountKept", [&] { return Args{}; }, "the KROS sign-in is only for KROS ONIX"},
      {flexi, "ReadFile", [&] { return Args{work + "\\x.json"}; }, ""},
      {flexi, "ReadFile", [&] { return Args{path(L"\\Pohoda\\PhDir.ini")}; },
       "ReadFile: " + path(L"\\Pohoda\\PhDir.ini") + " is outside the program's folders"},
      {flexi, "Info", [&] { return Args{h(ownWin)}; }, "Info: the window is not the chosen program's"},
      {pohoda, "ProgramWords", [&] { return Args{std::vector<std::string>{path(L"\\Pohoda\\Pohoda.exe"), path(L"\\Other\\Pohoda.exe")}}; },
       "ProgramWords: " + path(L"\\Other\\Pohoda.exe") + " is outside the program's folders"},
      {onix, "ProgramWords", [&] { return Args{std::vector<std::string>{}}; }, "ProgramWords: only with POHODA or PAMICA"},
      // MRP-K/S
      {mrpks, "Info", [&] { return Args{h(mrpWin)}; }, ""},
      {mrpks, "Info", [&] { return Args{h(mrpPassword)}; }, ""},
      {mrpks, "FileTail", [&] { return Args{work + "\\a.log", 10}; }, "FileTail: not used with MRP-K/S"},
      {mrpks, "DBOpen", [&] { return Args{std::string("x"), false}; }, "DBOpen: not used with MRP-K/S"},
      {mrpks, "Getenv", [&] { return Args{std::string("USERNAME")}; }, "Getenv: not used with MRP-K/S"},
      {mrpks, "Remove", [&] { return Args{work + "\\a.xml"}; }, ""},
      {mrpks, "Remove", [&] { return Args{path(L"\\Mrp\\a.xml")}; }, "Remove: only in the app's folder"},
      {mrpks, "Glob", [&] { return Args{path(L"\\*\\MRPKS.exe")}; }, ""},
      {mrpks, "Glob", [&] { return Args{path(L"\\Mrp\\*.ini")}; }, "listing: only MRP-K/S's mrpks.exe"},
      {mrpks, "Stat", [&] { return Args{path(L"\\mrp\\MRPKS.EXE")}; }, ""},
      {mrpks, "Stat", [&] { return Args{path(L"\\Mrp\\other.ini")}; }, "Stat: only the chosen mrpks.exe and the app's folder with MRP-K/S"},
      {mrpks, "ReadFile", [&] { return Args{path(L"\\Mrp\\mrpks.exe")}; }, "ReadFile: only in the app's folder with MRP-K/S"},
      {mrpks, "Post", [&] { return Args{h(mrpWin), 0x10u, Handle(0), Handle(0)}; }, ""},
      {mrpks, "Post", [&] { return Args{h(mrpWin), 0x111u, Handle(0), Handle(0)}; }, "MRP-K/S: only its main window is asked to close"},
      {mrpks, "Post", [&] { return Args{h(mrp->child(L"TButton", L"Ulo\u017Ei\u0165")), 0x10u, Handle(0), Handle(0)}; },
       "MRP-K/S: only its main window is asked to close"},
      {mrpks, "SendTimeout", [&] { return Args{h(mrpWin), 0xF0u, Handle(0), Handle(0), 100u}; }, ""},
      {mrpks, "SendTimeout", [&] { return Args{h(mrpWin), 0x0Du, Handle(0), Handle(0), 100u}; }, "message 0x000D is not sent to MRP-K/S"},
      {mrpks, "ClickAt", [&] { return Args{1350, 620, 0, 0}; }, "MRP-K/S: \"&Zma\u017Ea\u0165 doklad\" deletes or sends: never clicked"},
      {mrpks, "ClickAt", [&] { return Args{1450, 620, 0, 0}; }, ""},
      {mrpks, "ClickAt", [&] { return Args{1350, 710, 0, 0}; }, ""},  // a panel with the same caption is no button
      {mrpks, "SetControlText", [&] { return Args{h(mrpPassword), std::string("")}; }, ""},
      {mrpks, "SetControlText", [&] { return Args{h(mrpPassword), std::string("secret")}; },
       "MRP-K/S: a password field is only cleared (the kept login fills it on the computer)"},
      {mrpks, "SetControlText", [&] { return Args{h(mrpWin), path(L"\\Outside\\a.xml")}; }, "MRP-K/S: a file only in the app's folder"},
      {mrpks, "SetControlText", [&] { return Args{h(mrpWin), work + "\\a.xml"}; }, ""},
      {mrpks, "SetControlText", [&] { return Args{h(mrpWin), std::string("Faktura 2024")}; }, ""},
      {mrpks, "SendKeys", [&] { return Args{keys({{0x41, 0, 0}})}; }, "MRP-K/S: the key 0x41 is not one the screen engine sends", mrpWin},
      {mrpks, "SendKeys", [&] { return Args{keys({{0, 'A', 4}, {0, 'A', 6}, {0x09, 0, 0}, {0x09, 0, 2}})}; }, ""},
      {mrpks, "SendKeys", [&] { return Args{keys({{0x09, 5, 0}})}; }, "MRP-K/S: the key 0x09 is not one the screen engine sends"},
      {mrpks, "SendKeys", [&] { return Args{keys({{0x2E, 0, 0}})}; }, "MRP-K/S: the Del key deletes: never sent"},
      {mrpks, "SendKeys", [&] { return Args{keys({{0x6E, 0, 1}})}; }, "MRP-K/S: the Del key deletes: never sent"},
      {mrpks, "SendKeys", [&] { return Args{keys({{0, 0x1F, 4}})}; }, "MRP-K/S: text only as printable characters"},
      {mrpks, "SendKeys", [&] { return Args{keys({{0, 0x1E, 8}})}; },
       "MRP-K/S: keys only by their virtual key or as characters, never by a scan code"},
      {mrpks, "SessionProcesses", [&] { return Args{std::vector<std::string>{"MRPKS.exe"}, 1u}; }, ""},
      {mrpks, "SessionProcesses", [&] { return Args{std::vector<std::string>{"Pohoda.exe"}, 1u}; }, "processes: only MRP-K/S's mrpks.exe"},
      {mrpks, "Info", [&] { return Args{h(ownWin)}; }, "Info: the window is not the chosen program's"},
  };
  // A key row that names no window gets the main window of its own program, because keys are
  // refused while another program is in front. That goes for the rows that expect a refusal too,
  // so that they meet the rule for the key and not the one for the foreground. The row that sets
  // otherWin keeps it and tests just that rule. The loop needs a reference, or it would change
  // copies.
  for (Row& r : rows)
    if ((r.name == "SendKeys" || r.name == "SendKeysTo") && !r.front) r.front = r.program == mrpks ? mrpWin : ownWin;
  runRows(g, rows, programOf);
}

// Links made by the build lead out of the program folder, the Desktop and
// into the app's data.
TEST(GuardLinks, FinalPathsDecide) {
  std::wstring links = test::LinkFixture();
  auto p = [&](const wchar_t* rel) { return Narrow(links + rel); };
  test::WriteFileBytes(links + L"\\outside\\secret.txt", "s");
  test::WriteFileBytes(links + L"\\outside\\fresh.pdf", "%PDF");
  test::WriteFileBytes(links + L"\\outside\\a.mdb", "jet");
  test::WriteFileBytes(links + L"\\profile\\Desktop\\fresh.pdf", "%PDF");
  test::WriteFileBytes(links + L"\\data\\secret.txt", "s");
  // The guard is to find its Desktop in the fixture's profile, so the variable is changed before
  // the guard is made and put back at the end. The checks in between are EXPECT and not ASSERT: an
  // ASSERT would return early and leave the changed profile to the tests that follow.
  std::wstring profile = core::Widen(win32::Getenv("USERPROFILE"));
  ::SetEnvironmentVariableW(L"USERPROFILE", (links + L"\\profile").c_str());
  Guard g(p(L"\\data\\work"));
  g.Approve(p(L"\\program\\Pohoda.exe"));
  const win32::Action& read = *win32::FindAction("ReadFile");
  // Spelled out, this path lies under the program's folder; only following the link "escape" shows
  // that the file is elsewhere. The message still names the path as it was asked for, not where it
  // leads.
  std::string behind = p(L"\\program\\escape\\secret.txt");
  EXPECT_EQ(g.Check("ReadFile", read, {behind}).Message(), "ReadFile: " + behind + " is outside the program's folders");
  // A file that does not exist has no final path of its own. It still passes in a folder of the
  // program, so a refusal of whatever cannot be opened would be too strict here.
  EXPECT_EQ(g.Check("ReadFile", read, {p(L"\\program\\not there yet.txt")}).Message(), "");
  // The same link inside a connection string: the Data Source has to be followed as a file path
  // is, or a database outside the program's folders would pass by its spelling.
  std::string jet = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + p(L"\\program\\escape\\a.mdb") + ";Mode=Read";
  EXPECT_EQ(g.Check("DBOpen", *win32::FindAction("DBOpen"), {jet, false}).Message(),
            "database: only the program's data, read-only");
  // A fresh PDF on the Desktop is readable; one reached through a link on
  // the Desktop is not.
  EXPECT_EQ(g.Check("ReadFile", read, {p(L"\\profile\\Desktop\\fresh.pdf")}).Message(), "");
  // The file name is the same as that of the PDF allowed just before, so only the link "away" can
  // make the difference.
  std::string away = p(L"\\profile\\Desktop\\away\\fresh.pdf");
  EXPECT_EQ(g.Check("ReadFile", read, {away}).Message(), "ReadFile: " + away + " is outside the program's folders");
  // A folder that leads into the app's own data is private.
  const win32::Action& files = *win32::FindAction("FolderFiles");
  EXPECT_EQ(g.Check("FolderFiles", files, {p(L"\\docs\\intodata")}).Message(),
            "FolderFiles: not the app's own data, Windows' or a browser's folders");
  // The folder that holds the link is itself allowed; what counts is where the folder asked for
  // leads, not what lies in it.
  EXPECT_EQ(g.Check("FolderFiles", files, {p(L"\\docs")}).Message(), "");
  EXPECT_EQ(g.Check("ReadDocument", *win32::FindAction("ReadDocument"), {p(L"\\docs\\intodata\\secret.txt")}).Message(),
            "ReadDocument: not the app's own data, Windows' or a browser's folders");
  // What is written, removed or made below a link in the work folder goes
  // where the link leads. (A link whose target is missing cannot be judged
  // and is refused, but Wine hides such a link from every call.)
  std::string work = p(L"\\data\\work");
  // The first three paths go through the link "out" in the work folder and are refused. For
  // MkdirAll neither "a" nor "b" exists yet, so the guard has to follow the part of the path that
  // does exist. The last three show that missing folders without a link, the work folder itself
  // and a missing file are no reason to refuse.
  struct {
    const char* name;
    std::string path;
    std::string want;
  } writes[] = {
      {"WriteFile", work + "\\out\\new.txt", "WriteFile: only in the app's folder"},
      {"MkdirAll", work + "\\out\\a\\b", "MkdirAll: only in the app's folder"},
      {"Remove", work + "\\out\\secret.txt", "Remove: only in the app's folder"},
      {"WriteFile", work + "\\new\\deeper\\a.txt", ""},
      {"MkdirAll", work, ""},
      {"Remove", work + "\\a.txt", ""},
  };
  for (const auto& w : writes) {
    Args args{w.path};
    // WriteFile takes the bytes as a second argument; MkdirAll and Remove take the path alone.
    if (std::string(w.name) == "WriteFile") args.push_back(std::vector<std::uint8_t>{});
    EXPECT_EQ(g.Check(w.name, *win32::FindAction(w.name), args).Message(), w.want) << w.name << " " << w.path;
  }
  ::SetEnvironmentVariableW(L"USERPROFILE", profile.c_str());
}

// This computer's own shares, by any of its names and addresses, are judged
// as the folders they lead to; a share of this computer whose folder cannot
// be had is refused. Wine makes no shares: a stand-in says what each leads to.
TEST_F(GuardCheck, ThisComputersOwnShares) {
  std::string systemRoot = win32::Getenv("SystemRoot"), profile = win32::Getenv("USERPROFILE"), appData = win32::Getenv("APPDATA");
  std::string users = folderOf(profile), outside = path(L"\\Outside"), pohodaDir = path(L"\\Pohoda");
  // Answers in place of the system's share list, for the whole process. It knows three shares and
  // gives an error for others, such as Hidden and IPC$, which the rows expect to see refused as
  // not resolvable. C$ is not among the three, yet its rows expect the refusal for private
  // folders: the share of a whole drive is worked out without asking here.
  win32::SetShareFolder([&](std::string_view share, std::string& folder) -> core::Error {
    std::string s(share);
    // Share names do not depend on letter case, and the rows write "admin$", "Users" and "docs",
    // so the name is compared in capitals. The cast to unsigned char is needed because toupper is
    // not defined for negative values.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (s == "ADMIN$") folder = systemRoot;
    else if (s == "USERS") folder = users;
    else if (s == "DOCS") folder = outside;
    else return core::Error::New("NetShareGetInfo: The network name cannot be found.");
    return {};
  });
  struct Reset {
    ~Reset() { win32::SetShareFolder(nullptr); }
  } reset;
  wchar_t name[256];
  // Goes in as the size of the buffer and comes back as the length of the name without its closing
  // NUL, which is why the string is cut with n below.
  DWORD n = 256;
  ASSERT_TRUE(::GetComputerNameExW(ComputerNameNetBIOS, name, &n));
  std::string computer = Narrow(std::wstring_view(name, n));
  // An address of this computer's own network adapter when it has one.
  std::string lan = "127.0.0.1";
  {
    // A fixed 64 KiB is offered in one call. If the list needs more, the call fails and the
    // address set above is kept.
    ULONG size = 64 * 1024;
    std::vector<unsigned char> buf(size);
    auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data());
    if (::GetAdaptersAddresses(AF_INET, 0, nullptr, list, &size) == NO_ERROR)
      for (auto* a = list; a; a = a->Next)
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
          // The cast fits because only AF_INET addresses were asked for. Loopback addresses are
          // passed over, and with several adapters the last address found is the one used.
          auto* in = reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr);
          char text[INET_ADDRSTRLEN] = {};
          if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) && std::string(text).rfind("127.", 0) != 0) lan = text;
        }
  }
  // Cuts off the two characters of "C:", so that the rest can follow "C$" in a network path. This
  // holds only while the test's temporary folder lies on drive C.
  std::string dataRest = path(L"\\data\\secret.txt").substr(2);  // without the drive
  // Relies on the application data folder lying below the parent of the profile: what is left
  // after the cut, put behind the share "Users", names the same folder again.
  std::string appRest = appData.substr(users.size());                 // \user\AppData\Roaming
  // The remote program has an address from a range reserved for documentation, so no real computer
  // answers; its rows are decided by the text of the path.
  std::string pohoda = "\\Pohoda\\Pohoda.exe", remote = "\\\\198.51.100.7\\Pohoda\\Pohoda.exe";
  std::string doc = path(L"\\Outside\\doc.pdf");
  std::string adminTemp = "\\\\localhost\\ADMIN$\\Temp";
  std::string adminTempFinal;
  // Whether this path can be followed depends on the system the test runs on: where the share does
  // not exist, resolving it fails. The test asks first and keeps the error, and the CopyDocument
  // row then expects either that very error or the refusal of a Windows folder. CopyDocument must
  // be refused in both cases.
  core::Error adminTempErr = finalPath(adminTemp, adminTempFinal);
  const char* priv = "ReadDocument: not the app's own data, Windows' or a browser's folders";
  // The refused rows spell this computer in many ways: localhost, its name, its name with a dot at
  // the end, its adapter's address, a shortened loopback address and the IPv6 loopback written as
  // an ipv6-literal.net name. Each has to be recognised as local, since a name taken for another
  // computer would pass, as the same kind of folder does on the remote address further down.
  std::vector<Row> rows = {
      {pohoda, "ReadDocument", [&] { return Args{std::string("\\\\localhost\\ADMIN$\\Panther\\unattend.xml")}; }, priv},
      {pohoda, "FolderFiles", [&] { return Args{std::string("\\\\localhost\\ADMIN$\\System32\\config")}; },
       "FolderFiles: not the app's own data, Windows' or a browser's folders"},
      {pohoda, "FolderDirs", [&] { return Args{"\\\\" + computer + "\\admin$"}; },
       "FolderDirs: not the app's own data, Windows' or a browser's folders"},
      {pohoda, "ReadDocument", [&] { return Args{"\\\\" + computer + "\\Users" + appRest + "\\Microsoft\\Credentials\\x.txt"}; }, priv},
      {pohoda, "ReadDocument", [&] { return Args{"\\\\" + lan + "\\C$" + dataRest}; }, priv},
      {pohoda, "ReadDocument", [&] { return Args{"\\\\127.1\\c$" + dataRest}; }, priv},
      {pohoda, "ReadDocument", [&] { return Args{"\\\\0--1.ipv6-literal.net\\C$" + dataRest}; }, priv},
      {pohoda, "ReadDocument", [&] { return Args{"\\\\" + computer + ".\\C$" + dataRest}; }, priv},
      {pohoda, "CopyDocument", [&] { return Args{doc, adminTemp}; },
       adminTempErr ? "CopyDocument: the folder " + adminTemp + " cannot be resolved: " + adminTempErr.Message()
                    : "CopyDocument: not into the app's or the program's own folder, Windows' or the programs' folders"},
      {pohoda, "ReadDocument", [&] { return Args{std::string("\\\\localhost\\Hidden\\a.pdf")}; },
       "ReadDocument: \\\\localhost\\Hidden\\a.pdf is on a share of this computer that cannot be resolved"},
      {pohoda, "FolderFiles", [&] { return Args{std::string("\\\\LOCALHOST\\IPC$")}; },
       "FolderFiles: \\\\LOCALHOST\\IPC$ is on a share of this computer that cannot be resolved"},
      {pohoda, "SameFile", [&] { return Args{doc, "\\\\" + lan + "\\pipe\\x.txt"}; },
       "SameFile: \\\\" + lan + "\\pipe\\x.txt is on a share of this computer that cannot be resolved"},
      {pohoda, "CopyDocument", [&] { return Args{doc, std::string("\\\\localhost\\Hidden")}; },
       "CopyDocument: \\\\localhost\\Hidden is on a share of this computer that cannot be resolved"},
      // Allowed beside them: a share that leads to a folder of the user's,
      // another computer's shares, a document on the Desktop by its local
      // path, and the program's own share on another computer.
      {pohoda, "ReadDocument", [&] { return Args{std::string("\\\\localhost\\Docs\\secret.txt")}; }, ""},
      {pohoda, "FolderFiles", [&] { return Args{"\\\\" + computer + "\\docs"}; }, ""},
      {pohoda, "ReadDocument", [&] { return Args{"\\\\198.51.100.7\\Users" + appRest + "\\Microsoft\\x.txt"}; }, ""},
      {pohoda, "ReadDocument", [&] { return Args{profile + "\\Desktop\\invoice.pdf"}; }, ""},
      {remote, "ReadFile", [&] { return Args{std::string("\\\\198.51.100.7\\Pohoda\\Data\\x.mdb")}; }, ""},
      {remote, "ReadFile", [&] { return Args{std::string("\\\\198.51.100.7\\Other\\x.mdb")}; },
       "ReadFile: \\\\198.51.100.7\\Other\\x.mdb is outside the program's folders"},
  };
  Guard g(path(L"\\data\\work"));
  // A program given as a network path is already complete; putting the root before it would make
  // it a local one.
  runRows(g, rows, [&](const std::string& p) { return p.rfind("\\\\", 0) == 0 ? p : path(Widen(p).c_str()); });
}

// What a check asks about the paths it is given (here: the folder of a share,
// which can wait on the network) it asks before it takes the guard's lock,
// once: program changes and logins do not wait for it.
TEST_F(GuardCheck, ArgumentsAreLookedUpOutsideTheLock) {
  // The order is forced with two flags: the lookup reports that it has begun and then waits, the
  // main thread asks the guard for its target meanwhile, and only then is the lookup let go. If
  // the guard held its lock during the lookup, Target would wait for the lookup and the lookup for
  // Target, until the 20 seconds of the wait are over. The test would then fail with its message
  // and not hang for good.
  Guard g(path(L"\\data\\work"));
  g.Approve(path(L"\\Pohoda\\Pohoda.exe"));
  std::mutex m;
  std::condition_variable cv;
  // Shared by the two threads and changed only with m held. waitedInVain is set when the lookup's
  // wait times out, which is the sign that Target did not get its answer in time.
  bool entered = false, targetRead = false, waitedInVain = false;
  int calls = 0;
  win32::SetShareFolder([&](std::string_view, std::string& folder) -> core::Error {
    std::unique_lock lock(m);
    // Counts the lookups, since a check that asked for the same share a second time would wait on
    // the network twice.
    ++calls;
    entered = true;
    cv.notify_all();
    // A lookup that waits until the guard has answered someone else.
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return targetRead; })) waitedInVain = true;
    // The share leads to a folder of the user's, so the document is allowed and the check ends
    // with an empty message.
    folder = path(L"\\Outside");
    return {};
  });
  struct Reset {
    ~Reset() { win32::SetShareFolder(nullptr); }
  } reset;
  // A text that no check gives, so that the empty message expected below can only come from a
  // check that was made.
  std::string got = "not run";
  std::thread check([&] {
    got = g.Check("ReadDocument", *win32::FindAction("ReadDocument"), {std::string("\\\\localhost\\Slow\\a.pdf")}).Message();
  });
  {
    std::unique_lock lock(m);
    // Target has to be asked while the lookup is under way. Without this wait the main thread
    // could be done before the check had started, and the test would pass without testing
    // anything.
    cv.wait(lock, [&] { return entered; });
  }
  auto [exe, product] = g.Target();  // would wait for the lookup if the lock were held
  {
    std::lock_guard lock(m);
    // Set with the mutex held, so the change cannot fall between the waiting thread's look at the
    // flag and its going to sleep; the notification would then be lost.
    targetRead = true;
  }
  cv.notify_all();
  // After the join the other thread is done, and got, calls and waitedInVain can be read without
  // the mutex.
  check.join();
  EXPECT_EQ(exe, path(L"\\Pohoda\\Pohoda.exe"));
  EXPECT_EQ(got, "");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(waitedInVain) << "the guard's lock was held while the share was looked up";
}

// The pinned rule admits the pinned processes and their own children, not
// their grandchildren.
TEST_F(GuardCheck, PinnedProcessesAndTheirChildren) {
  // The descendants add letters to this name, "c" for the child and "cc" for the grandchild, and
  // it serves as window class and caption alike. Both are searched for, so a window that only
  // shares one of them is not taken.
  std::wstring tag = L"KorvelFamily" + std::to_wstring(::GetCurrentProcessId());
  // "spawn 2" asks for two generations below this process. The program lies in \Pohoda, so by its
  // folder it belongs to the chosen program, and only pinning can later make a difference between
  // the three processes.
  test::StandinProgram parent(root->path() + L"\\Pohoda\\Family.exe",
                              {tag, tag, L"1700", L"900", L"20", L"20", L"spawn", L"2"});
  // The descendants end with the test, whatever it finds.
  struct CloseAll {
    std::wstring tag;
    ~CloseAll() {
      // The grandchild goes first, then the child. A window that is no longer there, or never
      // came, is passed over.
      for (const std::wstring& name : {tag + L"cc", tag + L"c"}) {
        DWORD pid = 0;
        if (HWND w = ::FindWindowW(name.c_str(), name.c_str()); w && ::GetWindowThreadProcessId(w, &pid))
          if (HANDLE p = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
            ::TerminateProcess(p, 0);
            ::CloseHandle(p);
          }
      }
    }
  } closeAll{tag};
  // Waits for the window of a descendant, 3000 times 10 ms or about 30 seconds, because the
  // processes start on their own time. Returns 0 when the window never came, which the ASSERT
  // lines below turn into a failure.
  auto pidOf = [](const std::wstring& name) -> std::uint32_t {
    for (int i = 0; i < 3000; ++i) {
      if (HWND w = ::FindWindowW(name.c_str(), name.c_str())) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        return pid;
      }
      ::Sleep(10);
    }
    return 0;
  };
  std::uint32_t child = pidOf(tag + L"c"), grandchild = pidOf(tag + L"cc");
  ASSERT_NE(child, 0u);
  ASSERT_NE(grandchild, 0u);
  // Makes sure of the family tree itself before the rule is tested on it: if the grandchild were
  // in fact a second child, its refusal below would mean something else.
  EXPECT_EQ(parentOf(child), parent.pid());
  EXPECT_EQ(parentOf(grandchild), child);
  Guard g(path(L"\\data\\work"));
  g.Approve(path(L"\\Pohoda\\Pohoda.exe"));
  const win32::Action& pin = *win32::FindAction("PinProcesses");
  const win32::Action& top = *win32::FindAction("TopWindowInfos");
  auto topOf = [&](std::uint32_t pid) { return g.Check("TopWindowInfos", top, {std::set<std::uint32_t>{pid}}).Message(); };
  EXPECT_EQ(topOf(grandchild), "");  // nothing pinned: the program's folder decides
  // The check does more than answer: when it allows PinProcesses, the guard keeps the list, and
  // the next checks go by it. If this were refused, the checks below would still run under the
  // folder's rule, so the test stops here.
  ASSERT_EQ(g.Check("PinProcesses", pin, {std::vector<std::uint32_t>{parent.pid()}}).Message(), "");
  EXPECT_EQ(topOf(parent.pid()), "");
  EXPECT_EQ(topOf(child), "");
  // This same process passed before the pinning. Its parent is the child, which is not in the
  // pinned list itself, so the right reaches one generation down and no further.
  EXPECT_EQ(topOf(grandchild), "windows: not a process of the chosen program");
  EXPECT_EQ(g.Check("PinProcesses", pin, {std::vector<std::uint32_t>{}}).Message(), "");
}

// Follows the state the guard keeps between checks: which processes are pinned, and which database
// handles belong to the chosen program. Both parts are run on one Guard, and the last step shows
// that approving a program again drops the handles.
TEST_F(GuardCheck, PinningAndDatabases) {
  Guard g(path(L"\\data\\work"));
  g.Approve(path(L"\\Pohoda\\Pohoda.exe"));
  const win32::Action* pin = win32::FindAction("PinProcesses");
  const win32::Action* top = win32::FindAction("TopWindowInfos");
  EXPECT_EQ(g.Check("PinProcesses", *pin, {std::vector<std::uint32_t>{own->pid()}}).Message(), "");
  // One process of another program among them leaves the pinned set as it was.
  EXPECT_EQ(g.Check("PinProcesses", *pin, {std::vector<std::uint32_t>{own->pid(), other->pid()}}).Message(),
            "pin: only the chosen program's processes");
  EXPECT_EQ(g.Check("TopWindowInfos", *top, {std::set<std::uint32_t>{own->pid()}}).Message(), "");
  // With the program's process pinned, an unpinned process of the program's
  // folder (here: this test's own copy) does not pass.
  test::StandinProgram second(root->path() + L"\\Pohoda\\StwPh.exe",
                              {L"KorvelSecond", L"Second", L"100", L"700", L"50", L"50"});
  EXPECT_EQ(g.Check("TopWindowInfos", *top, {std::set<std::uint32_t>{second.pid()}}).Message(),
            "windows: not a process of the chosen program");
  EXPECT_EQ(g.Check("PinProcesses", *pin, {std::vector<std::uint32_t>{}}).Message(), "");
  // The empty list took the pins away, so the folder decides again and the process refused a
  // moment ago passes.
  EXPECT_EQ(g.Check("TopWindowInfos", *top, {std::set<std::uint32_t>{second.pid()}}).Message(), "");

  const win32::Action* query = win32::FindAction("DBQuery");
  // A handle counts only after Opened has registered it. The flag tells the kinds of database
  // apart: the handle given with false is tested on the names of databases in a statement, the one
  // given with true on a call of Shell, which Jet's SQL knows as a function.
  g.Opened(5, false);
  EXPECT_EQ(g.Check("DBQuery", *query, {std::int64_t(5), std::string("SELECT * FROM master.dbo.t"), 0}).Message(),
            "sql: the database or server master is not the program's");
  // Allowed because the name is built on StwPh, the main database that dbserver.ini gives, while
  // master in the statement before belongs to the server itself.
  EXPECT_EQ(g.Check("DBQuery", *query, {std::int64_t(5), std::string("SELECT * FROM StwPh_2024.dbo.t"), 0}).Message(), "");
  g.Opened(6, true);
  EXPECT_EQ(g.Check("DBQuery", *query, {std::int64_t(6), std::string("SELECT Shell('x') FROM t"), 0}).Message(),
            "sql: shell is not a read");
  // A handle is read whole: one that agrees with a registered one only in
  // its low 32 bits, typed or as JSON, is not that one.
  const win32::Action* tables = win32::FindAction("DBTables");
  EXPECT_EQ(g.Check("DBTables", *tables, {std::int64_t(5)}).Message(), "");
  // 0x100000005 is 2^32 + 5, so cut to 32 bits it would become 5, a registered handle, and pass.
  EXPECT_EQ(g.Check("DBTables", *tables, {std::int64_t(0x100000005LL)}).Message(),
            "database: not one opened for the chosen program");
  EXPECT_EQ(g.Check("DBTables", *tables, {core::json::Value(0x100000005LL)}).Message(),
            "database: not one opened for the chosen program");
  // The same trap with a negative number: -0xFFFFFFFB is 0xFFFFFFFF00000005 in 64 bits, and its
  // lower half is again 5.
  EXPECT_EQ(g.Check("DBQuery", *query, {core::json::Value(-0xFFFFFFFBLL), std::string("SELECT 1"), 0}).Message(),
            "database: not one opened for the chosen program");
  // Once registered, the large handle passes in its JSON form. The refusals above were therefore
  // for an unknown handle and not for a number that is too large.
  g.Opened(0x100000005LL, false);
  EXPECT_EQ(g.Check("DBTables", *tables, {core::json::Value(0x100000005LL)}).Message(), "");
  // Approving hands back the handles registered until then, even when the program is the same as
  // before, and the guard no longer knows them afterwards. The caller learns from the list which
  // databases are left over from the earlier approval.
  std::vector<std::int64_t> closed = g.Approve(path(L"\\Pohoda\\Pohoda.exe"));
  // The order of the returned handles is not part of what is tested, so they are sorted before the
  // comparison.
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<std::int64_t>{5, 6, 0x100000005LL}));
  // Handle 5 passed before the new approval; with the same program chosen again, it has to be
  // opened and registered anew.
  EXPECT_EQ(g.Check("DBQuery", *query, {std::int64_t(5), std::string("SELECT 1"), 0}).Message(),
            "database: not one opened for the chosen program");
}

}  // namespace
}  // namespace korvel::app
