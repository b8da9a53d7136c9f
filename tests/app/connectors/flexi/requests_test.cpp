// The "flexi" messages, the sign-in and the login watcher, through a Client
// in session with the stand-in service, the stand-in ABRA Flexi server and
// the stand-in credential prompt.
#include <gtest/gtest.h>

#include "app/connectors/flexi/flexi.h"
#include "app/logins/login_store.h"
#include "app/session/session_fixture.h"
#include "core/base64.h"
#include "support/credui_script.h"
#include "support/flexi_server.h"

namespace korvel::app {
namespace {

using test::FlexiReply;
using test::FlexiServer;

// The accented letter and the colon are deliberate. A Basic header joins name and password with a
// colon, so "api:Tajné-heslo:1" must reach the server byte for byte, with the second colon still
// part of the password.
const std::string kPassword = "Tajné-heslo:1";

// Joins the scripted server, the scripted prompt and a client whose logins live in the fixture's
// own directory. A test prepares logins, programs and answers, calls Connect() once, and then
// talks either as the service, through Ask(), or as the user, through flexiLogin().
struct Flexi : SessionFixture {
  explicit Flexi(bool tls = true) : server(tls) {
    client.LoginDir = core::Narrow(dir.path());
    // The text may be shown from another thread than the test's, so it is queued under mu, and the
    // notify wakes a test that is waiting in Shown().
    client.Message = [this](const std::string& text) {
      std::lock_guard lock(mu);
      shownTexts.push_back(text);
      cv.notify_all();
    };
    target = "flexi:" + server.url();
  }
  // Writes the login file directly, without a prompt or a request to the server. Tests also call
  // it in mid-session: the next request is then judged by the newly written login.
  void Keep(const std::string& url, const std::string& pin) {
    Login l;
    l.User = "api";
    l.Password = kPassword;
    l.URL = url;
    l.Pin = pin;
    ASSERT_FALSE(SaveLogin(client.LoginDir, "flexi", l));
  }
  // Starts the session and reads the eight status messages after the hello.
  void Connect() {
    // The session has to be started before there is a connection to wait for. The eight status
    // messages are read off here because a later Next() would otherwise return one of them in
    // place of the message the test is about.
    Start();
    conn = service.WaitConnection();
    ASSERT_TRUE(conn);
    for (int i = 0; i < 8; ++i) {
      protocol::Msg m;
      ASSERT_TRUE(conn->Next(m));
      ASSERT_EQ(m.Type, "login");
    }
  }
  // Sends a well-formed request, with the body in base64 and a fresh Seq. An empty exe names no
  // program, while a filled one has to equal the program in use.
  protocol::Msg Ask(const std::string& method, const std::string& path, const std::string& body = "",
                    const std::string& exe = "") {
    protocol::Msg m;
    m.Type = "flexi";
    m.Seq = ++seq;
    m.Method = method;
    m.Path = path;
    m.Text = core::Base64Encode(std::string_view(body));
    m.Exe = exe;
    return AskMsg(m);
  }
  // Sends the message as it stands, so a test can also pass one that Ask() would never build.
  // While waiting it skips "login" messages and nothing else: a pending "target" message has to be
  // read with Next() first, or it is taken for the answer.
  protocol::Msg AskMsg(const protocol::Msg& m) {
    EXPECT_TRUE(conn->SendText(core::json::Marshal(m)));
    // A change of program is followed by the status of every kept login.
    protocol::Msg answer;
    bool got = false;
    // The loop ends on the first message of another type or when Next() fails; got keeps the two
    // apart.
    while ((got = conn->Next(answer)) && answer.Type == "login") {
    }
    EXPECT_TRUE(got);
    EXPECT_EQ(answer.Type, "flexireply");
    EXPECT_EQ(answer.Seq, m.Seq);
    return answer;
  }
  // The next "login" message of ABRA Flexi, past those of other products.
  protocol::Msg NextFlexiLogin() {
    protocol::Msg m;
    // A message that is no "login" also ends the loop, so it fails the check below instead of
    // being skipped unnoticed.
    while (conn->Next(m) && m.Type == "login" && m.Product != "flexi") {
    }
    EXPECT_EQ(m.Type + " " + m.Product, "login flexi");
    return m;
  }
  protocol::Msg Next() {
    protocol::Msg m;
    EXPECT_TRUE(conn->Next(m));
    return m;
  }
  // Takes the oldest text off the queue, so each call answers for one message. After 20 seconds
  // without a text the check fails and "" is returned, which keeps front() from being called on an
  // empty vector.
  std::string Shown() {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return !shownTexts.empty(); }));
    std::string s = shownTexts.empty() ? "" : shownTexts.front();
    if (!shownTexts.empty()) shownTexts.erase(shownTexts.begin());
    return s;
  }
  Login Kept() { return LoadLogin(client.LoginDir, "flexi"); }

  FlexiServer server;
  std::string target;
  std::vector<std::string> shownTexts;
  std::shared_ptr<test::ServiceConn> conn;
  test::CredUIScript prompt;
  // Grows by one with each Ask(), so the first request carries 1, and AskMsg() can tell by the
  // echoed number that an answer belongs to its request.
  std::int64_t seq = 0;
};

std::string decoded(const std::string& b64) {
  std::vector<std::uint8_t> b;
  core::Base64Decode(b64, b);
  return std::string(b.begin(), b.end());
}

// Uses one session throughout: answered requests, then refused ones, then a changed certificate.
// The kept pin is that of certificate "a", which is why the first requests go through.
TEST(FlexiRequests, AnswersAndRefusals) {
  Flexi f;
  std::string pin = f.server.UseCert("a");
  f.Keep(f.server.url(), pin);
  // The first argument lists the programs found, the second names the one in use. Here both are
  // the Flexi server, so requests are let through.
  f.client.SetPrograms({f.target}, f.target);
  f.Connect();

  f.server.Answers({FlexiReply(200, R"({"winstrom":{"adresar":[]}})")});
  protocol::Msg a = f.Ask("GET", "/c/firma/adresar.json?limit=10", "", f.target);
  EXPECT_EQ(a.Err, "");
  EXPECT_EQ(a.Code, 200);
  EXPECT_EQ(a.Mime, "application/json");
  EXPECT_EQ(decoded(a.Text), R"({"winstrom":{"adresar":[]}})");

  // An empty answer: code and mime, no text.
  f.server.Answers({FlexiReply(201, "")});
  a = f.Ask("PUT", "/c/firma/adresar.json", R"({"winstrom":{"adresar":[{"kod":"A"}]}})");
  EXPECT_EQ(a.Err, "");
  EXPECT_EQ(a.Code, 201);
  EXPECT_EQ(a.Mime, "application/json");
  EXPECT_EQ(a.Text, "");
  auto recs = f.server.Records();
  // The records are in the order of arrival, so index 1 is the PUT.
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].body, R"({"winstrom":{"adresar":[{"kod":"A"}]}})") << "the original bytes are sent";
  EXPECT_EQ(recs[1].header("Authorization"), "Basic " + core::Base64Encode(std::string_view("api:" + kPassword)));

  // A 401 is an answer.
  f.server.Answers({FlexiReply(401, "no")});
  EXPECT_EQ(f.Ask("GET", "/c.json").Code, 401);

  // Refused before anything is sent.
  f.server.Clear();
  // The first case differs from the program in use only in the case of its prefix ("FLEXI:" for
  // "flexi:", six characters), which shows that the comparison is exact. The doubled "winstrom"
  // hides a second agenda behind a harmless first one: which of the two counts would depend on the
  // parser, so the request is refused.
  struct {
    std::string method, path, body, exe, err;
  } cases[] = {
      {"GET", "/c.json", "", "FLEXI:" + f.target.substr(6), "the program in use changed before the request started"},
      {"PUT", "/c/firma/adresar.json", R"({"winstrom":{"kontakt":[]}})", "",
       "the records are one agenda's, the one the request names (adresar)"},
      {"PUT", "/c/firma/adresar.json", R"({"winstrom":{"adresar":[{"@action":"storno"}]}})", "",
       "the actions of ABRA Flexi (@action) are not sent: Korvel neither deletes nor runs actions"},
      {"PUT", "/c/firma/adresar.json", R"({"winstrom":{"adresar":[]},"winstrom":{"uzivatel":[]}})", "",
       "the records name the member \"winstrom\" twice in one object"},
      {"GET", "/c/firma/uzivatel.json", "", "", "the agenda uzivatel is not reached"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.Ask(c.method, c.path, c.body, c.exe).Err, c.err) << c.path;
  // Built by hand, since Ask() encodes whatever body it is given. The Seq of 99 lies outside the
  // counter and has to come back all the same.
  protocol::Msg bad;
  bad.Type = "flexi";
  bad.Seq = 99;
  bad.Method = "GET";
  bad.Path = "/c.json";
  bad.Text = "not base64!";
  EXPECT_EQ(f.AskMsg(bad).Err, "not a request");

  // The service's texts cannot make log lines of their own.
  {
    // The watch has to exist before the request whose line it waits for. The line feed in the
    // method appears in the log as the two characters \n inside quotes, and the 0 is the code of a
    // request that got no HTTP answer.
    LogWatch logs;
    EXPECT_EQ(f.Ask("GET\nflexi: forged", "/c.json").Err, "only GET and PUT");
    EXPECT_TRUE(logs.WaitFor("flexi: \"GET\\nflexi: forged\" /c.json: 0 only GET and PUT"));
  }

  // A certificate that changed since the sign-in gets nothing.
  f.server.UseCert("b");
  a = f.Ask("PUT", "/c/firma/adresar.json", R"({"winstrom":{"adresar":[]}})");
  EXPECT_NE(a.Err.find("the Flexi server's certificate changed since the sign-in"), std::string::npos) << a.Err;
  recs = f.server.Records();
  // The server was cleared before the refused requests, so this single record also proves that
  // none of them reached it. It belongs to the PUT above: a connection was opened, but no request
  // bytes followed.
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].bytes, 0u);
}

// Walks through the conditions one at a time: the program in use, then a login for that very
// server, then a pin. Each step repairs the previous refusal, so that the next condition is the
// one that speaks.
TEST(FlexiRequests, OnlyTheKeptLoginOfTheChosenServerWithItsPin) {
  Flexi f;
  std::string pin = f.server.UseCert("a");
  f.client.SetPrograms({f.target, "C:\\POHODA\\Pohoda.exe"}, "C:\\POHODA\\Pohoda.exe");
  f.Keep(f.server.url(), pin);
  f.Connect();
  EXPECT_EQ(f.Ask("GET", "/c.json").Err, "ABRA Flexi is not the program in use");

  f.client.SetProgram(f.target);
  // The change of program is announced to the service, and AskMsg() does not skip that message.
  EXPECT_EQ(f.Next().Type, "target");
  // A login for another server.
  f.Keep("https://127.0.0.2:" + std::to_string(f.server.port()), pin);
  EXPECT_EQ(f.Ask("GET", "/c.json").Err,
            "no ABRA Flexi login is kept for this server: the user signs in to ABRA Flexi in the app's window");
  // A local https server without a kept pin.
  f.Keep(f.server.url(), "");
  EXPECT_EQ(f.Ask("GET", "/c.json").Err,
            "no certificate pin is kept for this server: the user signs in to ABRA Flexi again in the app's window");
  // Covers the three refusals so far: none of them opened a recorded request.
  EXPECT_EQ(f.server.Records().size(), 0u);

  // Forgetting the login: the file goes, the service hears it, the program stays.
  f.Keep(f.server.url(), pin);
  EXPECT_EQ(f.Ask("GET", "/c.json").Code, 200);
  f.client.pohodaLogin("", "flexi", "en", nullptr);
  // An empty Text tells the service that no user is signed in; a kept login would show its name
  // here.
  EXPECT_EQ(f.NextFlexiLogin().Text, "");
  EXPECT_FALSE(test::FileExists(f.dir / L"flexi-login.dat"));
  // With the target unchanged, the refusal that follows is about the missing login and not about
  // the program.
  EXPECT_EQ(f.client.Guard->Target().first, f.target);
  EXPECT_EQ(f.Ask("GET", "/c.json").Err,
            "no ABRA Flexi login is kept for this server: the user signs in to ABRA Flexi in the app's window");
}

TEST(FlexiSignIn, KeepsTheLoginAndThePinOfALocalServer) {
  Flexi f;
  std::string pin = f.server.UseCert("a");
  // The list starts with an entry for another Flexi server, and Pohoda is in use. The sign-in has
  // to replace the first and take over from the second.
  f.client.SetPrograms({"flexi:https://old.example", "C:\\POHODA\\Pohoda.exe"}, "C:\\POHODA\\Pohoda.exe");
  f.Connect();
  // A scripted prompt answer is the name and the password divided by a tab. It must be queued
  // before flexiLogin() asks.
  f.prompt.Add({"api\t" + kPassword});
  flexiLogin(f.client, "en", "  127.0.0.1:" + std::to_string(f.server.port()) + "/c/ ", nullptr);
  auto asked = f.prompt.Asked();
  ASSERT_EQ(asked.size(), 1u);
  // The recorded prompt goes on with a field about its parent window, which is cut off before
  // comparing.
  EXPECT_EQ(asked[0].substr(0, asked[0].find("\tparent")),
            "Korvel – ABRA Flexi\tThe name and password of an ABRA Flexi user on the server " + f.server.url() +
                ". The password is stored encrypted on this computer only and sent only to this server; the Korvel "
                "server receives only the name.");
  // The order matters to the reads below: the service hears of the login first and of the new
  // target second.
  protocol::Msg m = f.Next();
  EXPECT_EQ(m.Type, "login");
  EXPECT_EQ(m.Product, "flexi");
  EXPECT_EQ(m.Text, "api");
  EXPECT_EQ(f.Next().Type, "target");
  Login kept = f.Kept();
  EXPECT_EQ(kept.User, "api");
  EXPECT_EQ(kept.Password, kPassword);
  // The typed address had spaces around it, no scheme and a trailing /c/; what is kept is the bare
  // server address, the form later compared with the chosen server.
  EXPECT_EQ(kept.URL, f.server.url());
  EXPECT_EQ(kept.Pin, pin);
  EXPECT_EQ(f.client.Guard->Target().first, f.target);
  {
    std::lock_guard lock(f.client.pmu);
    // The entry for old.example is gone and the new server stands at the end, so the list holds
    // one Flexi entry. Found is read under pmu.
    EXPECT_EQ(f.client.Found, (std::vector<std::string>{"C:\\POHODA\\Pohoda.exe", f.target}));
  }
  auto recs = f.server.Records();
  // One request for the company list is enough both to check the password and to learn the pin.
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].method + " " + recs[0].target, "GET /c.json");
  EXPECT_TRUE(f.shownTexts.empty());
  EXPECT_EQ(FlexiTarget(f.client.LoginDir), f.target);
}

// Unencrypted HTTP is accepted for the loopback host. There is no certificate, so the pin stays
// empty, and the host is kept as "localhost" and not turned into 127.0.0.1.
TEST(FlexiSignIn, LoopbackHTTPKeepsNoPin) {
  Flexi f(false);
  f.Connect();
  f.prompt.Add({"api\t" + kPassword});
  flexiLogin(f.client, "sk", "http://localhost:" + std::to_string(f.server.port()), nullptr);
  EXPECT_EQ(f.Next().Text, "api");
  Login kept = f.Kept();
  EXPECT_EQ(kept.URL, "http://localhost:" + std::to_string(f.server.port()));
  EXPECT_EQ(kept.Pin, "");
}

TEST(FlexiSignIn, FailuresKeepNothingAndAreShown) {
  Flexi f;
  f.Connect();
  std::string url = f.server.url();
  std::string address = "127.0.0.1:" + std::to_string(f.server.port());
  // The shown text is compared as a prefix, because the dropped connection's message ends in a
  // cause that follows the last colon. The fourth case is valid JSON with status 200, yet it has
  // "company" where a company list is expected.
  struct {
    std::string lang;
    std::vector<core::json::Value> answers;
    std::string shown;
  } cases[] = {
      {"en", {FlexiReply(401, "")}, "ABRA Flexi refused the name or password."},
      {"cs", {FlexiReply(401, "")}, "ABRA Flexi odmítla jméno nebo heslo."},
      {"sk", {FlexiReply(402, "")},
       "Licencia ABRA Flexi nemá službu API. Službu aktivujete v ABRA Flexi v Nastavení > Licence a předplatné."},
      {"en", {FlexiReply(200, R"({"winstrom":{"company":[]}})")}, "The address " + url + " does not answer as ABRA Flexi."},
      {"sk", {FlexiReply(500, R"("companies")")}, "Na adrese " + url + " neodpovedá ABRA Flexi."},
      {"cs", {{{"status", 200}, {"drop", "at-request"}}},
       "Server ABRA Flexi se nepodařilo ověřit: ABRA Flexi is not reachable: GET " + url + "/c.json: "},
  };
  for (const auto& c : cases) {
    f.server.Answers(c.answers);
    f.prompt.Add({"api\t" + kPassword});
    flexiLogin(f.client, c.lang, address, nullptr);
    std::string shown = f.Shown();
    EXPECT_EQ(shown.substr(0, c.shown.size()), c.shown);
    EXPECT_FALSE(test::FileExists(f.dir / L"flexi-login.dat")) << c.shown;
  }
  // An address that is refused asks for nothing.
  flexiLogin(f.client, "cs", "http://192.168.1.5", nullptr);
  EXPECT_EQ(f.Shown(), "Adresa serveru ABRA Flexi není platná: only https: a password is never sent unencrypted");
  // A cancelled prompt: nothing happens.
  f.prompt.Add({"cancel"});
  f.server.Clear();
  flexiLogin(f.client, "en", address, nullptr);
  // Six cases and the cancelled prompt make seven; the refused http address added none.
  EXPECT_EQ(f.prompt.Asked().size(), 7u);
  EXPECT_EQ(f.server.Records().size(), 0u);
  EXPECT_TRUE(f.shownTexts.empty());
  protocol::Msg more;
  // Nothing has been read from the connection since Connect(), so a message sent by any of the
  // failures above would turn up here.
  EXPECT_FALSE(f.conn->Next(more, 300ms)) << more.Type;
}

TEST(FlexiWatcher, TellsOfALoginThatVanishedAndCameBack) {
  Flexi f;
  std::string pin = f.server.UseCert("a");
  f.Keep(f.server.url(), pin);
  f.Connect();
  std::wstring file = f.dir / L"flexi-login.dat";
  // The bytes are saved so that the very same login can be put back later.
  std::string bytes = test::ReadFileBytes(file);
  ::DeleteFileW(file.c_str());
  // Nothing in the test reports the deletion: the message comes from the watcher noticing it.
  protocol::Msg m = f.Next();
  EXPECT_EQ(m.Type + " " + m.Product + " [" + m.Text + "]", "login flexi []");
  // A file that holds no login is no news; then the login itself is.
  test::WriteFileBytes(file, "not a login");
  {
    // flexiLoginNews() is called with loginMu held, which also keeps the watcher from changing
    // flexiBad between the call and the check. The unreadable file is remembered in flexiBad
    // although it makes no message.
    std::lock_guard lock(f.client.loginMu);
    protocol::Msg news;
    EXPECT_FALSE(flexiLoginNews(f.client, news));
    EXPECT_NE(f.client.flexiBad, (std::array<std::int64_t, 2>{}));
  }
  test::WriteFileBytes(file, bytes);
  m = f.Next();
  EXPECT_EQ(m.Type + " " + m.Product + " [" + m.Text + "]", "login flexi [api]");
  // The watcher notes what it told under the login lock, after the message went.
  std::lock_guard lock(f.client.loginMu);
  // The returned login resets both notes: the file is no longer missing, and no unreadable file is
  // remembered.
  EXPECT_FALSE(f.client.flexiGone);
  EXPECT_EQ(f.client.flexiBad, (std::array<std::int64_t, 2>{}));
}

}  // namespace
}  // namespace korvel::app
