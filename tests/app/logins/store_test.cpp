// The kept-login files: their names, keys, JSON forms, encryption, the
// tolerant reading, files that do not decrypt, and the per-product file an
// installation takes over.
#include <gtest/gtest.h>

#include <windows.h>
#include <dpapi.h>

#include "app/device/device_key.h"
#include "app/logins/login_store.h"
#include "core/log.h"
#include "core/utf.h"
#include "support/files.h"

using namespace korvel;
using app::Login;

namespace {

std::string N(const std::wstring& w) { return core::Narrow(w); }

// The JSON text inside a login file.
std::string Decrypted(const std::wstring& file) {
  std::string blob = test::ReadFileBytes(file);
  std::vector<std::uint8_t> plain;
  EXPECT_FALSE(app::unprotect(std::vector<std::uint8_t>(blob.begin(), blob.end()), plain));
  return std::string(plain.begin(), plain.end());
}

// A login file holding text, encrypted as the agent does it.
void WriteLoginText(const std::wstring& file, const std::string& text) {
  std::vector<std::uint8_t> blob;
  ASSERT_FALSE(app::protect(std::vector<std::uint8_t>(text.begin(), text.end()), blob));
  test::WriteFileBytes(file, std::string(blob.begin(), blob.end()));
}

class Logs {
 public:
  Logs() {
    core::SetLogSink([this](std::string_view l) { lines.emplace_back(l); });
  }
  ~Logs() { core::SetLogSink(nullptr); }
  std::vector<std::string> lines;
};

const std::string kPohoda = "C:\\Programs\\STORMWARE\\POHODA\\Pohoda.exe";

}  // namespace

TEST(LoginStore, FileNamesByKey) {
  std::string hex = app::installationHex(kPohoda);
  struct Case {
    std::string key, file;
  } cases[] = {
      {"pohoda@" + hex, "pohoda-" + hex + "-login.dat"},
      {"pamica@" + hex, "pamica-" + hex + "-login.dat"},
      {"mrp", "mrp-login.dat"},
      {"kros", "kros-login.dat"},
      {"flexi", "flexi-login.dat"},
      {"olymp", "olymp-login.dat"},
      {"omega", "omega-login.dat"},
      {"pamica", "pamica-login.dat"},
      {"onixapi", "onix-api-login.dat"},
      {"pohoda", "pohoda-login.dat"},
      {"onix", "pohoda-login.dat"},
      {"", "pohoda-login.dat"},
      // Only installation keys of the agent's own form name a file of their own.
      {"..\\..\\x@" + hex, "pohoda-login.dat"},
      {"pohoda@..\\..\\evil", "pohoda-login.dat"},
      {"pohoda@ABCDEF012345", "pohoda-login.dat"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::loginFile("C:\\data", c.key), "C:\\data\\" + c.file) << c.key;
  EXPECT_EQ(app::loginKeyParts("pohoda@" + hex), std::make_pair(std::string("pohoda"), hex));
  EXPECT_EQ(app::loginKeyParts("kros"), std::make_pair(std::string("kros"), std::string()));
}

TEST(LoginStore, InstallationKeys) {
  // The first 6 bytes of SHA-256 over the lower-cased, cleaned path.
  EXPECT_EQ(app::installationHex("c:\\programs\\stormware\\pohoda\\pohoda.exe"), "50b9b0f98768");
  EXPECT_EQ(app::installationHex(kPohoda), "50b9b0f98768");
  EXPECT_EQ(app::installationHex("C:/Programs/./STORMWARE\\\\POHODA/Pohoda.exe"), "50b9b0f98768");
  EXPECT_NE(app::installationHex("C:\\Programs\\POHODA2\\Pohoda.exe"), "50b9b0f98768");

  std::string other = "D:\\POHODA\\Pohoda.exe", pamica = "C:\\PAMICA\\Pamica.exe";
  std::vector<std::string> two = {kPohoda, other, pamica};
  EXPECT_EQ(app::installLoginKey("pohoda", pamica, two), "pohoda") << "two installations, none chosen";
  EXPECT_EQ(app::installLoginKey("pohoda", other, two), "pohoda@" + app::installationHex(other));
  EXPECT_EQ(app::installLoginKey("pohoda", "", {kPohoda, pamica}), "pohoda@50b9b0f98768") << "the one found";
  EXPECT_EQ(app::installLoginKey("pohoda", "", {pamica}), "pohoda");
  EXPECT_EQ(app::installLoginKey("pamica", kPohoda, two), "pamica@" + app::installationHex(pamica));
  EXPECT_EQ(app::installLoginKey("omega", "C:\\Omega\\omega.exe", {"C:\\Omega\\omega.exe"}), "omega");
  EXPECT_EQ(app::installLoginKey("kros", kPohoda, two), "kros");
}

TEST(LoginStore, SavesEncryptedJSONAndLoadsItBack) {
  test::TempDir dir;
  std::string d = N(dir.path());
  Login full;
  full.User = "Účtáreň";
  full.Password = "tajné-heslo-1";
  full.URL = "https://flexi.example:5434/c/firma";
  full.Pin = "sha256/AAAA";
  full.DB = "mrp";
  full.Firm = 7;
  full.ProfFV = "fv";
  full.ProfFP = "fp";
  full.ProfPDF = "pdf";
  full.API = "http://127.0.0.1:8080";
  full.APIUser = "api";
  full.APIReads = {"a", "b"};
  full.APIKey = std::vector<std::uint8_t>(32, 0xAB);
  full.MRPDenied = {"X"};
  ASSERT_FALSE(app::SaveLogin(d, "mrp", full));
  std::wstring file = dir / L"mrp-login.dat";
  std::string raw = test::ReadFileBytes(file);
  EXPECT_EQ(raw.find("tajné"), std::string::npos) << "the file is encrypted";
  EXPECT_FALSE(test::FileExists(file + L".new"));
  std::string json = Decrypted(file);
  EXPECT_EQ(json.find(R"({"user":"Účtáreň","password":"tajné-heslo-1","url":"https://flexi.example:5434/c/firma")"), 0u)
      << json;
  Login back = app::LoadLogin(d, "mrp");
  EXPECT_EQ(core::json::Marshal(back), json);

  Login none;
  none.None = true;
  ASSERT_FALSE(app::SaveLogin(d, "omega", none));
  EXPECT_EQ(Decrypted(dir / L"omega-login.dat"), R"({"user":"","password":"","none":true})");

  Login denied;
  denied.MRPDenied = {"FV", "FP"};
  ASSERT_FALSE(app::SaveLogin(d, "mrp", denied));
  back = app::LoadLogin(d, "mrp");
  EXPECT_EQ(back.User, "");
  EXPECT_EQ(back.MRPDenied, (std::vector<std::string>{"FV", "FP"}));
}

TEST(LoginStore, ReadsTolerantly) {
  test::TempDir dir;
  std::string d = N(dir.path());
  struct Case {
    std::string text, user, password;
    bool none;
  } cases[] = {
      {R"({"USER":"a","password":5,"firm":"x","extra":{"y":1},"none":true})", "a", "", true},
      {R"({"user":"a","user":"b","password":"p"})", "b", "p", false},
      {"not json", "", "", false},
      {R"(["user"])", "", "", false},
      {"", "", "", false},
  };
  for (const auto& c : cases) {
    if (c.text.empty())
      test::WriteFileBytes(dir / L"olymp-login.dat", "");
    else
      WriteLoginText(dir / L"olymp-login.dat", c.text);
    Login l = app::LoadLogin(d, "olymp");
    EXPECT_EQ(l.User, c.user) << c.text;
    EXPECT_EQ(l.Password, c.password) << c.text;
    EXPECT_EQ(l.None, c.none) << c.text;
  }
  EXPECT_EQ(app::LoadLogin(d, "kros").User, "") << "no file";
}

TEST(LoginStore, AFileThatDoesNotDecryptIsLoggedAndLeftInPlace) {
  test::TempDir dir;
  std::string d = N(dir.path());
  // Another user's file stands in as one protected with other entropy: this
  // user's DPAPI cannot open it without that.
  std::string text = R"({"user":"someone","password":"other-secret"})";
  DATA_BLOB in{static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(text.data())};
  DATA_BLOB entropy{5, reinterpret_cast<BYTE*>(const_cast<char*>("other"))};
  DATA_BLOB out{};
  ASSERT_TRUE(::CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  std::string foreign(reinterpret_cast<char*>(out.pbData), out.cbData);
  ::LocalFree(out.pbData);
  for (const std::string& content : {foreign, std::string("\x01\x02garbage not a blob", 20)}) {
    test::WriteFileBytes(dir / L"kros-login.dat", content);
    Logs logs;
    Login l = app::LoadLogin(d, "kros");
    EXPECT_EQ(l.User, "");
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_NE(logs.lines[0].find("login kros-login.dat: cannot be decrypted (Windows' password reset by an "
                                 "administrator?): "),
              std::string::npos)
        << logs.lines[0];
    Login strict;
    EXPECT_TRUE(app::LoadLoginStrict(d, "kros", strict)) << "a reader that would save must not go on";
    EXPECT_EQ(test::ReadFileBytes(dir / L"kros-login.dat"), content) << "left as it was";
    for (const auto& line : logs.lines) EXPECT_EQ(line.find("other-secret"), std::string::npos);
  }
}

TEST(LoginStore, AnInstallationTakesOverThePerProductFile) {
  test::TempDir dir;
  std::string d = N(dir.path());
  Login kept;
  kept.User = "mzdy";
  kept.Password = "p";
  ASSERT_FALSE(app::SaveLogin(d, "pamica", kept));
  std::string first = "pamica@" + app::installationHex("C:\\PAMICA\\Pamica.exe");
  std::string second = "pamica@" + app::installationHex("D:\\PAMICA\\Pamica.exe");
  EXPECT_EQ(app::LoadLogin(d, first).User, "mzdy");
  EXPECT_FALSE(test::FileExists(dir / L"pamica-login.dat"));
  EXPECT_TRUE(test::FileExists(core::Widen(app::loginFile(d, first))));
  EXPECT_EQ(app::LoadLogin(d, second).User, "") << "the second installation finds no per-product file";
  EXPECT_EQ(app::LoadLogin(d, first).User, "mzdy");

  // Forgetting an installation's login removes both files.
  ASSERT_FALSE(app::SaveLogin(d, "pamica", kept));
  ASSERT_FALSE(app::SaveLogin(d, first, Login{}));
  EXPECT_FALSE(test::FileExists(core::Widen(app::loginFile(d, first))));
  EXPECT_FALSE(test::FileExists(dir / L"pamica-login.dat"));
  EXPECT_FALSE(app::SaveLogin(d, first, Login{})) << "nothing there is no error";
}

TEST(LoginStore, AFailedWriteKeepsTheFile) {
  test::TempDir dir;
  std::string d = N(dir.path());
  Login kept;
  kept.User = "u";
  kept.Password = "p";
  ASSERT_FALSE(app::SaveLogin(d, "olymp", kept));
  std::string before = test::ReadFileBytes(dir / L"olymp-login.dat");
  ASSERT_TRUE(::CreateDirectoryW((dir / L"olymp-login.dat.new").c_str(), nullptr));
  Login next = kept;
  next.User = "v";
  EXPECT_TRUE(app::SaveLogin(d, "olymp", next));
  EXPECT_EQ(test::ReadFileBytes(dir / L"olymp-login.dat"), before);
  EXPECT_EQ(app::LoadLogin(d, "olymp").User, "u");
}

TEST(LoginStore, ShownAndRefusalMarks) {
  Login l;
  EXPECT_EQ(l.shown(), "");
  l.User = "jana@example.sk";
  EXPECT_EQ(l.shown(), "jana@example.sk");
  l.Rejected = true;
  EXPECT_EQ(l.shown(), std::string("\0rejected:jana@example.sk", 25));
  l.None = true;
  EXPECT_EQ(l.shown(), std::string("\0none", 5));

  test::TempDir dir;
  std::string d = N(dir.path());
  Login kept;
  kept.User = "u";
  kept.Password = "p";
  ASSERT_FALSE(app::SaveLogin(d, "omega", kept));
  auto mark = app::badLogin(d, "omega", "u", "p");
  EXPECT_EQ(app::badLogin(d, "omega", "u", "p"), mark);
  EXPECT_NE(app::badLogin(d, "omega", "u", "q"), mark);
  ASSERT_FALSE(app::SaveLogin(d, "omega", kept));
  EXPECT_NE(app::badLogin(d, "omega", "u", "p"), mark) << "saved again: the old mark no longer matches";
}
