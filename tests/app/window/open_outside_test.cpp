// openOutside through the real shell: a stand-in handler registered for a
// scheme in the test prefix's registry records what Windows opened it with.
#include <gtest/gtest.h>

#include <windows.h>

#include "app/window/navigation.h"
#include "core/utf.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "win32/base/handle.h"

using namespace korvel;

namespace {

// Registers shell_handler.exe as the program of scheme for this test, and
// puts back what was there.
class SchemeHandler {
 public:
  // With registered false the scheme's key is only removed, which leaves the scheme without a
  // program under this root. Export reads key_, so key_ has to be set before it runs.
  SchemeHandler(const std::wstring& scheme, bool registered) : key_(L"Software\\Classes\\" + scheme) {
    // The copy must be taken before the delete below, or there would be nothing to put back.
    saved_ = Export(HKEY_LOCAL_MACHINE);
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    if (!registered) return;
    win32::RegKey k;
    ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (key_ + L"\\shell\\open\\command").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, k.put(), nullptr);
    // The quotes keep a program path with spaces in one piece; Windows puts the address in place
    // of %1.
    std::wstring cmd = L"\"" + test::StandinPath(L"shell_handler.exe") + L"\" %1";
    ::RegSetValueExW(k.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(cmd.c_str()),
                     static_cast<DWORD>((cmd.size() + 1) * sizeof(wchar_t)));
    win32::RegKey root;
    ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_ALL_ACCESS, root.put());
    // Windows treats a class key as a URL scheme when a value named URL Protocol is present; its
    // data is not used.
    const wchar_t proto[] = L"";
    ::RegSetValueExW(root.get(), L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(proto), sizeof proto);
  }
  // Deleting first matters: Import only adds and overwrites, so the test's own subkeys and values
  // would otherwise survive beside the restored ones.
  ~SchemeHandler() {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    Import(HKEY_LOCAL_MACHINE);
  }

 private:
  // One saved registry value, or a marker for a key itself, which has an empty name and type
  // REG_NONE. The subkey is relative to key_ and empty for key_ itself.
  struct Value {
    std::wstring subkey, name;
    DWORD type;
    std::vector<BYTE> data;
  };
  std::vector<Value> Export(HKEY root) {
    std::vector<Value> out;
    Walk(root, key_, L"", out);
    return out;
  }
  // Goes depth first and lists a key before its children. A key that cannot be opened adds
  // nothing, so a scheme that was absent leaves saved_ empty and Import creates nothing.
  void Walk(HKEY root, const std::wstring& path, const std::wstring& rel, std::vector<Value>& out) {
    win32::RegKey k;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS) return;
    // Without this entry a key that holds no values would be lost on restore.
    out.push_back({rel, L"", REG_NONE, {}});  // the key itself
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD nameLen = 256, type = 0, size = 0;
      if (::RegEnumValueW(k.get(), i, name, &nameLen, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
      std::vector<BYTE> data(size);
      // The first call replaced nameLen with the length of the name it found, so the buffer's full
      // size must be set again before the data is fetched.
      nameLen = 256;
      ::RegEnumValueW(k.get(), i, name, &nameLen, nullptr, &type, data.data(), &size);
      out.push_back({rel, name, type, data});
    }
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD nameLen = 256;
      if (::RegEnumKeyExW(k.get(), i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      // The relative path grows by one name per level: shell, then shell\open, then
      // shell\open\command.
      Walk(root, path + L"\\" + name, rel.empty() ? name : rel + L"\\" + name, out);
    }
  }
  void Import(HKEY root) {
    for (const auto& v : saved_) {
      win32::RegKey k;
      std::wstring path = v.subkey.empty() ? key_ : key_ + L"\\" + v.subkey;
      ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr);
      // A marker entry only needs its key created, so no value is written for it. A null name
      // addresses the key's default value.
      if (v.type != REG_NONE || !v.name.empty())
        ::RegSetValueExW(k.get(), v.name.empty() ? nullptr : v.name.c_str(), 0, v.type, v.data.data(),
                         static_cast<DWORD>(v.data.size()));
    }
  }
  std::wstring key_;
  std::vector<Value> saved_;
};

}  // namespace

// The handler program starts as a separate process, so the test polls for its file for up to 20
// seconds. The SchemeHandler must live until then, since its destructor removes the registration.
// The address has to arrive whole, query included.
TEST(OpenOutside, MailLinksGoToTheRegisteredProgram) {
  test::TempDir dir;
  std::wstring record = dir / L"shell.txt";
  ::SetEnvironmentVariableW(L"KORVEL_SHELL_RECORD", record.c_str());
  SchemeHandler handler(L"mailto", true);
  app::openOutside("mailto:podpora@korvel.cz?subject=Pomoc");
  ASSERT_TRUE(test::WaitFor([&] { return test::FileExists(record); }, 20000));
  EXPECT_EQ(test::ReadFileBytes(record), "mailto:podpora@korvel.cz?subject=Pomoc\n");
}

TEST(OpenOutside, OtherSchemesAndBadAddressesAreDropped) {
  test::TempDir dir;
  std::wstring record = dir / L"shell.txt";
  ::SetEnvironmentVariableW(L"KORVEL_SHELL_RECORD", record.c_str());
  // Handlers that would record a call, were one made; with them no address
  // can reach the prefix's own browser, which would outlive the test.
  SchemeHandler ftp(L"ftp", true), js(L"javascript", true), http(L"http", true), https(L"https", true),
      about(L"about", true), data(L"data", true), file(L"file", true), mailto(L"mailto", true);
  // The last address has a registered scheme but a space in its host, so it is dropped for its
  // form and not for its scheme.
  for (const char* uri : {"ftp://files.example/x", "javascript:alert(1)", "about:blank", "data:text/html,x",
                          "file:///C:/windows/win.ini", "http://bad host/"})
    app::openOutside(uri);
  // A dropped address shows nothing either.
  EXPECT_FALSE(test::TakeMessageBox(L"Korvel", ::GetCurrentProcessId(), 1000).has_value());
  // Checked after the one-second wait for a message box, which also gives a wrongly started
  // handler time to write its file.
  EXPECT_FALSE(test::FileExists(record));
}

TEST(OpenOutside, NoProgramForTheLinkShowsTheSlovakMessage) {
  SchemeHandler none(L"mailto", false);
  app::openOutside("mailto:podpora@korvel.cz");
  // The box is looked for after openOutside has returned on this same thread, so the message must
  // not block the caller.
  auto text = test::TakeMessageBox(L"Korvel", ::GetCurrentProcessId());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "Odkaz sa nepodarilo otvoriť, Windows nemá preň program: mailto:podpora@korvel.cz");
}
