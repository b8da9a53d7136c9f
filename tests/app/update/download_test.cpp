// The updater's reads of the download area over WinHTTP from the stand-in on
// 127.0.0.1: the record and its signature, redirects, limits, the download
// with its checks, and the test run of the downloaded file.
#include <gtest/gtest.h>

#include <windows.h>

#include "app/update/http_get.h"
#include "app/update/updater.h"
#include "core/utf.h"
#include "signing.h"
#include "support/download_area.h"
#include "support/files.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

// The files of a folder whose names begin with prefix.
std::vector<std::wstring> filesLike(const std::wstring& dir, const std::wstring& pattern) {
  std::vector<std::wstring> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW((dir + L"\\" + pattern).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do out.push_back(fd.cFileName);
  while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  return out;
}

class DownloadTest : public ::testing::Test {
 protected:
  test::DownloadArea area;
  test::SigningKey key;
  test::TempDir dir;
  Updater u;
  std::string body = std::string(100000, 'x') + "the end";

  void SetUp() override {
    u.Name = "korvel";
    u.Base = area.Origin();
    u.Build = 20261231000000;
    u.Key = key.PublicBase64();
    u.Dir = core::Narrow(dir.path());
    u.setExe(core::Narrow(dir / L"korvel.exe"));
    test::WriteFileBytes(dir / L"korvel.exe", "running build");
  }
  void serve(const std::string& record) {
    area.Ok("/download/korvel.json", record);
    area.Ok("/download/korvel.json.sig", key.SignatureFile("korvel.exe", record));
  }
  Release release(std::int64_t size, const std::string& sha) {
    return Release{"abcdef0", 20270101000000, "windows", "386", "korvel.exe", size, sha};
  }
  std::vector<std::wstring> staged() { return filesLike(dir.path(), L".korvel-update-*.exe"); }
};

TEST_F(DownloadTest, LatestReadsAndVerifies) {
  std::string record = test::RecordText("abcdef0", 20270101000000, "windows", "386", "korvel.exe", 5, test::Sha256Hex("abcde"));
  serve(record);
  Release r;
  ASSERT_FALSE(u.latest({}, r));
  EXPECT_EQ(r.build, 20270101000000);
  EXPECT_EQ(area.Requests(), (std::vector<std::string>{"/download/korvel.json", "/download/korvel.json.sig"}));

  // A tampered record is refused.
  area.Ok("/download/korvel.json", record + " ");
  EXPECT_EQ(u.latest({}, r).Message(), "release: bad signature");
  // A record beyond 64 KiB is cut at the limit and so fails its signature.
  std::string big = record.substr(0, record.size() - 1) + ",\"pad\":\"" + std::string(70000, 'p') + "\"}";
  area.Ok("/download/korvel.json", big);
  area.Ok("/download/korvel.json.sig", key.SignatureFile("korvel.exe", record));
  EXPECT_EQ(u.latest({}, r).Message(), "release: bad signature");
  // Answers other than 200 name the path and the status line.
  area.Remove("/download/korvel.json");
  EXPECT_EQ(u.latest({}, r).Message(), "/download/korvel.json: 404 Not Found");
  area.Answer("/download/korvel.json", 503, "Service Unavailable", "busy");
  EXPECT_EQ(u.latest({}, r).Message(), "/download/korvel.json: 503 Service Unavailable");
}

TEST_F(DownloadTest, RedirectsStayOnTheOrigin) {
  std::string record = test::RecordText("abcdef0", 20270101000000, "windows", "386", "korvel.exe", 5, test::Sha256Hex("abcde"));
  serve(record);
  area.Ok("/moved/korvel.json", record);
  Release r;
  // The same scheme and host: absolute and relative addresses are followed.
  for (std::string to : std::vector<std::string>{area.Origin() + "/moved/korvel.json", "/moved/korvel.json",
                                                 "../moved/korvel.json"}) {
    area.Redirect("/download/korvel.json", 302, "Found", to);
    EXPECT_FALSE(u.latest({}, r)) << to;
  }
  // Another host (by another name too), another scheme, another port: refused.
  std::string port = std::to_string(area.Port());
  for (std::string to : std::vector<std::string>{"http://localhost:" + port + "/moved/korvel.json",
                                                 "https://127.0.0.1:" + port + "/x", "http://127.0.0.1:9/x",
                                                 "//localhost:" + port + "/x", "http://user@127.0.0.1:" + port + "/x"}) {
    area.Redirect("/download/korvel.json", 301, "Moved Permanently", to);
    auto before = area.Requests().size();
    core::Error e = u.latest({}, r);
    EXPECT_TRUE(core::Is(e, errRedirect)) << to;
    EXPECT_EQ(e.Message(), "update: redirect to another host") << to;
    EXPECT_EQ(area.Requests().size(), before + 1) << to;
  }
}

TEST(RedirectTarget, Resolves) {
  const std::string origin = "https://app.korvel.cz";
  struct {
    const char* location;
    const char* want;
  } cases[] = {
      {"https://app.korvel.cz/download/b.json", "https://app.korvel.cz/download/b.json"},
      {"/other/b.json?x=1", "https://app.korvel.cz/other/b.json?x=1"},
      {"b.json", "https://app.korvel.cz/download/b.json"},
      {"../x/./b.json", "https://app.korvel.cz/x/b.json"},
      {"/../../b.json", "https://app.korvel.cz/b.json"},
      {"https://APP.korvel.cz/b", ""},
      {"http://app.korvel.cz/b", ""},
      {"https://app.korvel.cz:443/b", ""},
      {"//evil.example/b", ""},
      {"mailto:x@app.korvel.cz", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(redirectTarget(origin, "https://app.korvel.cz/download/a.json", c.location), c.want) << c.location;
  EXPECT_EQ(redirectTarget("", "https://app.korvel.cz/a", "/b"), "");
}

TEST_F(DownloadTest, SlowBodyEndsAtTheDeadline) {
  area.Slow("/slow", std::string(1000, 's'), 10, 20s);
  HttpLimits limits{area.Origin(), std::chrono::steady_clock::now() + 500ms, {}};
  HttpAnswer answer;
  std::string got;
  auto began = std::chrono::steady_clock::now();
  core::Error e = httpGet(area.Origin() + "/slow", limits, 1 << 20, [&](const char* p, std::size_t n) {
    got.append(p, n);
    return core::Error{};
  }, answer);
  EXPECT_TRUE(e);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_LE(got.size(), 10u);
}

TEST_F(DownloadTest, DownloadChecksSizeAndHash) {
  area.Ok("/download/korvel.exe", body);
  std::string staged;
  ASSERT_FALSE(u.download({}, release(static_cast<std::int64_t>(body.size()), test::Sha256Hex(body)), staged));
  ASSERT_EQ(staged.rfind(core::Narrow(dir.path()) + "\\.korvel-update-", 0), 0u) << staged;
  EXPECT_EQ(staged.substr(staged.size() - 4), ".exe");
  EXPECT_EQ(test::ReadFileBytes(core::Widen(staged)), body);
  ::DeleteFileW(core::Widen(staged).c_str());

  std::string upper = test::Sha256Hex(body);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_FALSE(u.download({}, release(static_cast<std::int64_t>(body.size()), upper), staged));
  ::DeleteFileW(core::Widen(staged).c_str());

  struct {
    const char* name;
    std::int64_t size;
    std::string sha;
    std::string want;
  } cases[] = {
      {"wrong hash", static_cast<std::int64_t>(body.size()), test::Sha256Hex("other"),
       "download: the SHA-256 does not match the release"},
      {"body shorter", static_cast<std::int64_t>(body.size()) + 5, test::Sha256Hex(body),
       "download: 100007 bytes, want 100012"},
      {"body longer", 1000, test::Sha256Hex(body.substr(0, 1000)), "download: 1001 bytes, want 1000"},
  };
  for (const auto& c : cases) {
    core::Error e = u.download({}, release(c.size, c.sha), staged);
    EXPECT_EQ(e.Message(), c.want) << c.name;
    EXPECT_TRUE(staged.empty() || !test::FileExists(core::Widen(staged)));
    EXPECT_TRUE(this->staged().empty()) << c.name;
  }
  area.Remove("/download/korvel.exe");
  EXPECT_EQ(u.download({}, release(10, test::Sha256Hex(body)), staged).Message(), "download: 404 Not Found");
  EXPECT_TRUE(this->staged().empty());
}

TEST(RunsAs, ChecksExitAndBuild) {
  auto path = [](const wchar_t* name) { return core::Narrow(test::StandinPath(name)); };
  EXPECT_FALSE(runsAs({}, path(L"release_good.exe"), 20270101000000));
  EXPECT_EQ(runsAs({}, path(L"release_good.exe"), 20270101000001).Message(),
            "the new file says \"abcdef0 20270101000000\", want build 20270101000001");
  EXPECT_EQ(runsAs({}, path(L"release_wrong.exe"), 20270101000000).Message(),
            "the new file says \"abcdef0 20260301000000\", want build 20270101000000");
  EXPECT_EQ(runsAs({}, path(L"release_fails.exe"), 20270101000000).Message(),
            "the new file does not start: exit status 3");
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(runsAs({}, path(L"release_hangs.exe"), 20270101000000, 1s).Message(),
            "the new file does not start: signal: killed");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
  core::Error missing = runsAs({}, path(L"no_such_release.exe"), 20270101000000);
  EXPECT_EQ(missing.Message().rfind("the new file does not start: CreateProcessW: ", 0), 0u) << missing.Message();
}

// The release that scripts/release made with a key made at test time.
TEST(ReleaseScript, AreaVerifiesDownloadsAndRuns) {
  std::wstring areaDir = test::ExeDir() + L"\\release_area";
  std::string pub = test::ReadFileBytes(areaDir + L"\\update-key.txt");
  ASSERT_EQ(pub.size(), 44u) << "the release_area fixture did not run";
  test::DownloadArea area;
  for (const wchar_t* f : {L"korvel.json", L"korvel.json.sig", L"korvel.exe"})
    area.Ok("/download/" + core::Narrow(f), test::ReadFileBytes(areaDir + L"\\download\\" + f));
  test::TempDir dir;
  Updater u;
  u.Name = "korvel";
  u.Base = area.Origin();
  u.Build = 20261231000000;
  u.Key = pub;
  u.setExe(core::Narrow(dir / L"korvel.exe"));
  Release r;
  ASSERT_FALSE(u.latest({}, r));
  EXPECT_EQ(r.file, "korvel.exe");
  std::string staged;
  ASSERT_FALSE(u.download({}, r, staged));
  EXPECT_FALSE(runsAs({}, staged, r.build));
  // The same area with another key is refused.
  u.Key = test::SigningKey().PublicBase64();
  EXPECT_EQ(u.latest({}, r).Message(), "release: bad signature");
}

}  // namespace
}  // namespace korvel::app
