#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>

#include "app/connectors/flexi/exchange.h"
#include "app/connectors/flexi/transport.h"
#include "core/base64.h"
#include "support/flexi_server.h"

namespace korvel::app {
namespace {

using test::FlexiReply;
using test::FlexiServer;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class FlexiExchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new FlexiServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    pinA = server->UseCert("a");
    server->Clear();
  }
  core::Error run(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& pin = "") {
    return flexiDo({}, server->url(), "uživatel", "tajné:heslo", pin.empty() ? pinA : pin, method, path, body, answer);
  }
  static FlexiServer* server;
  std::string pinA;
  FlexiAnswer answer;
};
FlexiServer* FlexiExchange::server = nullptr;

TEST_F(FlexiExchange, SendsTheRequestWithBasicCredentialsAfterThePinMatched) {
  server->Answers({FlexiReply(200, R"({"winstrom":{}})")});
  ASSERT_FALSE(run("PUT", "/c/firma/adresar.json?dry-run=true", R"({"winstrom":{"adresar":[]}})"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, "application/json");
  EXPECT_EQ(answer.body, R"({"winstrom":{}})");
  EXPECT_EQ(answer.pinSeen, pinA);
  auto recs = server->Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(recs[0].version == "TLSv1.2" || recs[0].version == "TLSv1.3") << recs[0].version;
  EXPECT_EQ(recs[0].method, "PUT");
  EXPECT_EQ(recs[0].target, "/c/firma/adresar.json?dry-run=true");
  EXPECT_EQ(recs[0].body, R"({"winstrom":{"adresar":[]}})");
  EXPECT_EQ(recs[0].header("Authorization"), "Basic " + core::Base64Encode(std::string_view("uživatel:tajné:heslo")));
  EXPECT_EQ(recs[0].header("Accept"), "application/json, application/pdf");
  EXPECT_EQ(recs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(recs[0].header("Host"), "127.0.0.1:" + std::to_string(server->port()));
}

TEST_F(FlexiExchange, WithoutAKeptPinThePinIsSeen) {
  ASSERT_FALSE(flexiDo({}, server->url(), "u", "p", "", "GET", "/c.json", "", answer));
  EXPECT_EQ(answer.pinSeen, pinA);
  EXPECT_TRUE(contains(answer.body, "\"companies\""));
  EXPECT_EQ(server->Records().at(0).header("Content-Type"), "");
}

TEST_F(FlexiExchange, AChangedCertificateGetsNotOneByteOfTheRequest) {
  std::string pinB = server->UseCert("b");
  ASSERT_NE(pinA, pinB);
  for (const char* method : {"GET", "PUT"}) {
    core::Error e = run(method, "/c/firma/adresar.json", R"({"winstrom":{"adresar":[]}})", pinA);
    EXPECT_TRUE(contains(e.Message(), "ABRA Flexi is not reachable: ")) << e.Message();
    EXPECT_TRUE(contains(e.Message(),
                         "the Flexi server's certificate changed since the sign-in: sign in to ABRA Flexi again"))
        << e.Message();
    EXPECT_FALSE(core::Is(e, errOutcomeUnknown)) << method;
    EXPECT_EQ(answer.pinSeen, pinB);
  }
  auto recs = server->Records();
  ASSERT_EQ(recs.size(), 2u);
  for (const auto& r : recs) {
    EXPECT_TRUE(r.handshake);
    EXPECT_EQ(r.bytes, 0u);
  }
}

TEST_F(FlexiExchange, AServerWithoutTLS12IsNotReachedAndHearsNothing) {
  std::string pin = server->UseCert("a", true);
  core::Error e = run("PUT", "/c/firma/adresar.json", R"({"winstrom":{"adresar":[]}})", pin);
  EXPECT_EQ(e.Message().rfind("ABRA Flexi is not reachable: PUT https://127.0.0.1:", 0), 0u) << e.Message();
  EXPECT_TRUE(contains(e.Message(), "TLS")) << e.Message();
  auto recs = server->Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_FALSE(recs[0].handshake);
  EXPECT_EQ(recs[0].bytes, 0u);
}

TEST_F(FlexiExchange, AnswersOfAnyStatusButRedirectsAreReturned) {
  struct {
    int status;
    std::string body;
  } cases[] = {{401, "unauthorized"}, {402, ""}, {500, "{\"error\":1}"}, {204, ""}};
  for (const auto& c : cases) {
    server->Answers({FlexiReply(c.status, c.body)});
    ASSERT_FALSE(run("GET", "/c/firma/adresar.json")) << c.status;
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
}

TEST_F(FlexiExchange, OneRedirectOfAReadStaysInItsAgenda) {
  std::string self = server->url();
  auto redirect = [](int status, const std::string& location) {
    core::json::Value a = FlexiReply(status, "moved");
    a["headers"] = core::json::Value::array({core::json::Value::array({"Location", location})});
    return a;
  };
  const std::string redirected = "ABRA Flexi redirected the request (302): check the server's address";
  struct {
    std::string method, path, location;
    bool followed;
    int status;
  } cases[] = {
      {"GET", "/c/firma/adresar/1.json", self + "/c/firma/adresar/2.json?limit=1", true, 302},
      {"GET", "/c/firma/adresar/1.json", "/c/firma/adresar/code:A.json", true, 301},
      {"GET", "/c/firma/adresar/1.json", "3.json", true, 307},
      {"GET", "/c/firma/adresar/1.json", "https://localhost:" + std::to_string(server->port()) + "/c/firma/adresar/2.json", false, 302},
      {"GET", "/c/firma/adresar/1.json", self + "/c/firma/kontakt/2.json", false, 302},
      {"GET", "/c/firma/adresar/1.json", self + "/c/jina/adresar/2.json", false, 302},
      {"GET", "/c/firma/adresar/1.json", self + "/c/firma/adresar/1.pdf", false, 302},
      {"GET", "/c/firma/adresar/1.json", self + "/c/firma/uzivatel/1.json", false, 302},
      {"GET", "/c/firma/adresar/1.json", self + "/c/firma/adresar/1.json?token=x", false, 302},
      {"PUT", "/c/firma/adresar.json", self + "/c/firma/adresar.json", false, 302},
  };
  for (const auto& c : cases) {
    server->Clear();
    server->Answers({redirect(c.status, c.location), FlexiReply(200, "second")});
    core::Error e = run(c.method, c.path, c.method == "PUT" ? R"({"winstrom":{"adresar":[]}})" : "");
    auto recs = server->Records();
    if (c.followed) {
      EXPECT_FALSE(e) << c.location << ": " << e.Message();
      EXPECT_EQ(answer.body, "second") << c.location;
      ASSERT_EQ(recs.size(), 2u) << c.location;
      EXPECT_EQ(recs[1].header("Authorization"), recs[0].header("Authorization"));
    } else {
      EXPECT_EQ(e.Message(), "ABRA Flexi redirected the request (" + std::to_string(c.status) +
                                 "): check the server's address")
          << c.location;
      EXPECT_EQ(recs.size(), 1u) << c.location;
    }
  }
  // A second redirect is not followed.
  server->Clear();
  server->Answers({redirect(302, "/c/firma/adresar/2.json"), redirect(302, "/c/firma/adresar/3.json")});
  EXPECT_EQ(run("GET", "/c/firma/adresar/1.json").Message(), redirected);
  EXPECT_EQ(server->Records().size(), 2u);
}

TEST_F(FlexiExchange, TheAnswerIsBoundedAt16MiB) {
  const std::size_t limit = 16u << 20;
  const std::string fewer = "the answer is larger than 16 MiB: ask for fewer records or columns";
  const std::string putLarge = "outcome_unknown: the answer is larger than 16 MiB";
  struct {
    std::string framing;
    std::size_t size;
    std::string method, want;
  } cases[] = {
      {"length", limit, "GET", ""},
      {"length", limit + 1, "GET", fewer},
      {"chunked", limit, "GET", ""},
      {"chunked", limit + 1, "GET", fewer},
      {"close", limit, "GET", ""},
      {"close", limit + 1, "GET", fewer},
      {"length", limit + 1, "PUT", putLarge},
      {"chunked", limit + 1, "PUT", putLarge},
  };
  for (const auto& c : cases) {
    core::json::Value a = {{"status", 200}, {"body_size", c.size}};
    if (c.framing == "chunked") a["chunked"] = true;
    if (c.framing == "close") a["close_delimited"] = true;
    server->Answers({a});
    std::string path = c.method == "PUT" ? "/c/firma/adresar.json?dry-run=true" : "/c/firma/adresar.json";
    core::Error e = run(c.method, path, c.method == "PUT" ? R"({"winstrom":{"adresar":[]}})" : "");
    EXPECT_EQ(e.Message(), c.want) << c.framing << " " << c.size << " " << c.method;
    if (c.want.empty()) {
      EXPECT_EQ(answer.body.size(), c.size);
    }
  }
}

TEST_F(FlexiExchange, ADroppedWriteIsAnUnknownOutcome) {
  struct {
    std::string method, path, drop, prefix;
  } cases[] = {
      {"PUT", "/c/firma/adresar.json", "at-request", "outcome_unknown: no answer from ABRA Flexi (PUT https://"},
      {"PUT", "/c/firma/adresar.json?dry-run=true", "at-request", "ABRA Flexi is not reachable: PUT https://"},
      {"GET", "/c/firma/adresar.json", "at-request", "ABRA Flexi is not reachable: GET https://"},
      {"PUT", "/c/firma/adresar.json", "mid-body", "outcome_unknown: the answer broke off (PUT https://"},
      {"PUT", "/c/firma/adresar.json?dry-run=true", "mid-body", "outcome_unknown: the answer broke off (PUT https://"},
      {"GET", "/c/firma/adresar.json", "mid-body", "the answer broke off: GET https://"},
  };
  for (const auto& c : cases) {
    server->Answers({{{"status", 200}, {"body", "partial"}, {"drop", c.drop}}});
    core::Error e = run(c.method, c.path, c.method == "PUT" ? R"({"winstrom":{"adresar":[]}})" : "");
    EXPECT_EQ(e.Message().rfind(c.prefix, 0), 0u) << c.method << " " << c.path << " " << c.drop << ": " << e.Message();
    EXPECT_EQ(core::Is(e, errOutcomeUnknown), c.prefix.rfind("outcome_unknown", 0) == 0) << e.Message();
    EXPECT_FALSE(contains(e.Message(), "heslo")) << e.Message();
  }
}

TEST_F(FlexiExchange, AnswersAreReadAsHTTPFramesThem) {
  const std::string unreachable = "ABRA Flexi is not reachable: GET ";
  const std::string brokeOff = "the answer broke off: GET ";
  struct {
    std::string raw;
    std::string body, errPrefix, errPart;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello", "", ""},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", "", ""},
      {"HTTP/1.0 200 OK\nContent-Type: text/plain\n\nuntil the end", "until the end", "", ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n1\r\n!\r\n0\r\nX-Trailer: 1\r\n\r\n",
       "hello!", "", ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n2\r\nok\r\n0\r\n\r\n", "ok", "", ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", "", unreachable,
       "the answer's Content-Length is not valid"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "", unreachable, "the answer's Content-Length is not valid"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx", "", unreachable, "transfer encoding \"gzip\""},
      {"SSH-2.0-OpenSSH\r\n\r\n", "", unreachable, "not an HTTP answer"},
      {"HTTP/1.1 2000 OK\r\n\r\n", "", unreachable, "not an HTTP answer"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "", unreachable, "the answer's header broke off"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "", brokeOff, "a chunk's size is not valid"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", "", brokeOff,
       "a chunk does not end where its size says"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", "", brokeOff, "unexpected end"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", "", brokeOff, "after 5 of 10 bytes"},
  };
  for (const auto& c : cases) {
    server->Answers({{{"raw_b64", core::Base64Encode(std::string_view(c.raw))}}});
    core::Error e = run("GET", "/c/firma/adresar.json");
    if (c.errPrefix.empty()) {
      EXPECT_FALSE(e) << c.raw << ": " << e.Message();
      EXPECT_EQ(answer.body, c.body) << c.raw;
      EXPECT_EQ(answer.status, 200) << c.raw;
    } else {
      EXPECT_EQ(e.Message().rfind(c.errPrefix, 0), 0u) << c.raw << ": " << e.Message();
      EXPECT_TRUE(contains(e.Message(), c.errPart)) << c.raw << ": " << e.Message();
    }
  }
}

TEST_F(FlexiExchange, RefusalsComeBeforeAnyConnection) {
  struct {
    std::string method, path, body, want;
  } cases[] = {
      {"GET", "/c/firma/uzivatel.json", "", "the agenda uzivatel is not reached"},
      {"DELETE", "/c/firma/adresar/1.json", "", "only GET and PUT"},
      {"PUT", "/c/firma/adresar.json", std::string((8u << 20) + 1, ' '), "the request is too large"},
      {"GET", "/c/firma/adresar.json?limit=1#x", "", "not a Flexi address"},
      {"GET", "/c/firma/adresar.json?limit=a\r\nX: 1", "", "not a Flexi address"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.method, c.path, c.body).Message(), c.want) << c.path;
    EXPECT_EQ(answer.pinSeen, "");
  }
  EXPECT_EQ(server->Records().size(), 0u);
}

TEST_F(FlexiExchange, UnsafeCharactersOfThePathAreEscapedOnTheRequestLine) {
  ASSERT_FALSE(run("GET", "/c/firma/adresar/(nazev%20begins%20'A b\"').json?order=nazev@A"));
  EXPECT_EQ(server->Records().at(0).target, "/c/firma/adresar/(nazev%20begins%20'A%20b%22').json?order=nazev@A");
}

TEST(FlexiExchangeHTTP, LoopbackOverPlainHTTPHasNoPin) {
  FlexiServer plain(false);
  FlexiAnswer answer;
  ASSERT_FALSE(flexiDo({}, plain.url(), "u", "p", "", "GET", "/c.json", "", answer));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.pinSeen, "");
  EXPECT_EQ(plain.Records().size(), 1u);
}

TEST(FlexiExchangeHTTP, AServerThatIsNotThereIsNotReachable) {
  // A port that was just free and is closed again: the connection is refused.
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::closesocket(s);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  FlexiAnswer answer;
  core::Error e = flexiDo({}, url, "u", "p", "", "PUT", "/c/firma/adresar.json", "{}", answer);
  EXPECT_EQ(e.Message().rfind("ABRA Flexi is not reachable: PUT " + url + "/c/firma/adresar.json: ", 0), 0u)
      << e.Message();
  EXPECT_FALSE(core::Is(e, errOutcomeUnknown));
}

// Servers outside the user's network get the system's verification: the
// stand-in's self-signed certificate is not trusted, nothing is sent.
TEST_F(FlexiExchange, TheSystemVerificationRefusesAnUntrustedCertificate) {
  flexiRequest req;
  req.method = "PUT";
  req.scheme = "https";
  req.host = "127.0.0.1";
  req.port = std::to_string(server->port());
  req.target = "/c/firma/adresar.json";
  req.authorization = "Basic dTpw";
  req.body = "{}";
  req.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  flexiResponse resp = flexiSystemExchange(req);
  EXPECT_EQ(resp.stage, flexiStage::notSent);
  EXPECT_TRUE(contains(resp.err.Message(), "certificate")) << resp.err.Message();
  EXPECT_EQ(resp.pinSeen, "");
  for (const auto& r : server->Records()) EXPECT_EQ(r.bytes, 0u);
}

}  // namespace
}  // namespace korvel::app
