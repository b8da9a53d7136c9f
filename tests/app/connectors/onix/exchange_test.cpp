// One ONIX API request over WinHTTP against the stand-in ONIX API server:
// the headers it carries, the answers as they came (redirects not followed),
// the outcome of lost answers, the size limits, Retry-After, and the answer
// that repeats the token.
#include <winsock2.h>

#include <gtest/gtest.h>

#include "app/connectors/onix/onix_exchange.h"
#include "core/json.h"
#include "protocol/onix_rules.h"
#include "support/onix_api.h"

using namespace korvel;
using namespace std::chrono_literals;
using test::ONIXScripted;

namespace {

// The '/' and '+' matter here: JSON may write '/' as "\/", so a repeated token need not look like
// the one sent. The leak check further down searches for the piece "Zx9", so a new token has to
// keep that piece or the check would pass without testing anything.
const std::string kToken = "tok_Zx9/q+ABCdef0123456789.Firma_2026";
const std::string kDB = "Firma_2026";
// Compared byte for byte with the body that replaces an answer in which the token was found.
const std::string kWithheld = R"({"Message":"the answer repeated the API token: withheld"})";

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
// A missing body becomes "(null)" and an empty one "", so a comparison can tell an answer without
// content from no answer at all.
std::string text(const std::optional<std::vector<std::uint8_t>>& b) {
  return b ? std::string(b->begin(), b->end()) : std::string("(null)");
}

// The limit counts from the call: it is added to the steady clock here and handed on as a fixed
// deadline. The default of 60 s is meant not to be reached; the stall test passes 1500 ms instead.
win32::ONIXAnswer ask(test::ONIXServer& server, const std::string& method, const std::string& path,
                      const std::string& body = "", std::chrono::milliseconds limit = 60s) {
  return app::onixDo(std::chrono::steady_clock::now() + limit, server.Base(), kDB, kToken, method, path, bytes(body));
}

ONIXScripted answer(int status, std::string reason, std::string body,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
  ONIXScripted a;
  a.status = status;
  a.reason = std::move(reason);
  a.body = std::move(body);
  a.headers = std::move(headers);
  return a;
}

// Status and reason stay at the defaults of ONIXScripted. The body is of use to the acts that
// begin an answer and do not finish it.
ONIXScripted act(ONIXScripted::Act what, std::string body = "") {
  ONIXScripted a;
  a.act = what;
  a.body = std::move(body);
  return a;
}

// The scripted body stays empty, so a case built with this has to name the body it expects itself;
// otherwise the table below would compare with "".
ONIXScripted echo(ONIXScripted::Echo how) {
  ONIXScripted a = answer(403, "Forbidden", "");
  a.echo = how;
  return a;
}

}  // namespace

// Nothing is scripted, so the server gives its default answers: 200 to the GET, and 201 with a new
// Id to the POST.
TEST(ONIXExchange, SendsTheTokenDatabaseAndBodyInTheHeadersOfOneRequest) {
  test::ONIXServer server(kToken, kDB);
  // The query mixes characters that must pass unchanged ($ , & =) with one that must be escaped: č
  // is U+010D, in UTF-8 the bytes C4 8D, and so arrives as %C4%8D.
  win32::ONIXAnswer read = ask(server, "GET", "documents/1000016?pageSize=100&$select=Id,Number&q=čaj");
  win32::ONIXAnswer write = ask(server, "POST", "documents/12", R"({"Number":"FV1"})");
  EXPECT_EQ(read.Code, 200) << read.Err;
  EXPECT_EQ(write.Code, 201) << write.Err;
  EXPECT_EQ(text(write.Body), R"({"Id":1000017})");
  EXPECT_EQ(write.Database, kDB);
  // The expected id comes from the same protocol function, so this ties the answer to the base
  // address and database but does not fix the form of the id.
  EXPECT_EQ(write.Conn, protocol::ONIXConn(server.Base(), kDB));
  auto seen = server.Requests();
  // Stops the test here if a request is missing, since the lines below index both entries.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/ONIX_API/api/v1/documents/1000016?pageSize=100&$select=Id,Number&q=%C4%8Daj");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer " + kToken);
  EXPECT_EQ(seen[0].headers["databasepath"], kDB);
  EXPECT_EQ(seen[0].headers["accept"], "application/json");
  // Absence is tested with count, because looking the name up with [] gives an empty value for a
  // missing header and could not tell it from an empty one. The GET has no body, hence no type for
  // one.
  EXPECT_EQ(seen[0].headers.count("content-type"), 0u);
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].target, "/ONIX_API/api/v1/documents/12");
  EXPECT_EQ(seen[1].headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(seen[1].body, R"({"Number":"FV1"})");
  // A new connection per request, and no cookie or credential of the user's own.
  EXPECT_NE(seen[1].headers["connection"], "Keep-Alive");
  EXPECT_EQ(seen[1].headers.count("cookie"), 0u);
}

// Whatever the status, an answer that arrived whole is handed back with its code and body. Two
// things change the result: a usable Retry-After adds a note in Err, and a repeated token replaces
// the body.
TEST(ONIXExchange, CompleteAnswersComeBackAsTheyCame) {
  struct Case {
    const char* name;
    ONIXScripted scripted;
    const char* method;
    int code;
    std::string body;  // "" : as scripted
    // Not a failure in these cases: Code and Body are still filled. "" means that nothing was
    // noted.
    const char* err;
  };
  std::string html = "<html><body>IIS Welcome</body></html>";
  std::string gone = R"({"Message":"An error has occurred.","ExceptionMessage":"Database 'X' does not exist."})";
  // Retry-After counts only as whole seconds that fit a signed 64-bit number. Spaces and leading
  // zeros go, so " 007 " gives "retry-after 7"; 9223372036854775807 (2^63 - 1) is still taken and
  // one more is not. A date or "-5" leaves Err empty, and the 503 comes back all the same.
  const Case cases[] = {
      {"401", answer(401, "Unauthorized", R"({"Message":"Authorization has been denied for this request."})"), "GET",
       401, "", ""},
      {"500 does not exist", answer(500, "Internal Server Error", gone), "GET", 500, "", ""},
      {"HTML", answer(200, "OK", html, {{"Content-Type", "text/html"}}), "GET", 200, "", ""},
      {"empty 204", answer(204, "No Content", ""), "PATCH", 204, "", ""},
      {"redirect not followed", answer(302, "Found", "moved", {{"Location", "/ONIX_API/api/v1/partners"}}), "POST",
       302, "", ""},
      {"503 seconds", answer(503, "Service Unavailable", "busy", {{"Retry-After", "120"}}), "GET", 503, "",
       "retry-after 120"},
      {"503 padded seconds", answer(503, "Service Unavailable", "busy", {{"Retry-After", " 007 "}}), "POST", 503, "",
       "retry-after 7"},
      {"503 date", answer(503, "Service Unavailable", "busy", {{"Retry-After", "Fri, 01 Jan 2027 10:00:00 GMT"}}),
       "GET", 503, "", ""},
      {"503 negative", answer(503, "Service Unavailable", "busy", {{"Retry-After", "-5"}}), "GET", 503, "", ""},
      {"503 largest", answer(503, "Service Unavailable", "busy", {{"Retry-After", "0009223372036854775807"}}), "GET",
       503, "", "retry-after 9223372036854775807"},
      {"503 too large", answer(503, "Service Unavailable", "busy", {{"Retry-After", "9223372036854775808"}}), "GET",
       503, "", ""},
      {"token echoed", echo(ONIXScripted::Echo::Plain), "GET", 403, kWithheld, ""},
      {"token echoed escaped", echo(ONIXScripted::Echo::Escaped), "POST", 403, kWithheld, ""},
      {"token escaped in a 503", [] {
         // echo() fixes the status at 403, so the 503 and its header are set afterwards. The case
         // shows that withholding the body does not lose the waiting time.
         ONIXScripted a = echo(ONIXScripted::Echo::Escaped);
         a.status = 503;
         a.headers = {{"Retry-After", "30"}};
         return a;
       }(), "GET", 503, kWithheld, "retry-after 30"},
  };
  for (const Case& c : cases) {
    test::ONIXServer server(kToken, kDB);
    server.Script(c.scripted);
    // A write needs a path that POST and PATCH both accept, and documents/5 serves for the two.
    std::string path = std::string(c.method) == "GET" ? "documents" : "documents/5";
    win32::ONIXAnswer a = ask(server, c.method, path, std::string(c.method) == "GET" ? "" : "{}");
    EXPECT_EQ(a.Code, c.code) << c.name << ": " << a.Err;
    // For the empty 204 both strings are "", so "" is expected, and a missing body would fail as
    // "(null)".
    EXPECT_EQ(text(a.Body), c.body.empty() ? c.scripted.body : c.body) << c.name;
    EXPECT_EQ(a.Err, c.err) << c.name;
    // Holds for the POST and PATCH cases too: once an answer is complete, even a 503 or a
    // redirect, the outcome of the write is not in doubt.
    EXPECT_FALSE(a.Unknown) << c.name;
    // The server is new for each case, so a count of 1 shows that the redirect was not followed
    // and the 503 not tried again.
    EXPECT_EQ(server.Requests().size(), 1u) << c.name;
    // Searches the whole answer in its JSON form, so the token would also be noticed in Err, Conn
    // or Database. The piece looked for lies before the token's '/', so escaping that character
    // could not hide it. The body's exact text is settled by the comparison above.
    EXPECT_EQ(core::json::Marshal(a).find("Zx9"), std::string::npos) << c.name;
  }
}

// Unknown tells the caller whether repeating the call could do the work twice. It is true for a
// POST or PATCH whose request went out without a full answer coming back, and false for a GET,
// which changes nothing. The wording of Err differs in the same way: a dropped GET is "not
// reachable", a dropped write has "no answer".
TEST(ONIXExchange, LostAnswersSayWhetherAWriteMayHaveTakenEffect) {
  struct Case {
    const char* name;
    ONIXScripted scripted;
    const char* method;
    const char* err;
    bool unknown;
  };
  std::string long_body(5000, 'x');
  const Case cases[] = {
      {"dropped after a POST", act(ONIXScripted::Act::Drop), "POST", "no answer from the ONIX API (connection failed)",
       true},
      {"dropped after a PATCH", act(ONIXScripted::Act::Drop), "PATCH",
       "no answer from the ONIX API (connection failed)", true},
      {"dropped after a GET", act(ONIXScripted::Act::Drop), "GET",
       "the ONIX API is not reachable (connection failed)", false},
      {"body cut after a POST", act(ONIXScripted::Act::CutBody, long_body), "POST",
       "the ONIX API's answer broke off (connection failed)", true},
      {"body cut after a GET", act(ONIXScripted::Act::CutBody, long_body), "GET",
       "the ONIX API's answer broke off (connection failed)", false},
  };
  for (const Case& c : cases) {
    test::ONIXServer server(kToken, kDB);
    server.Script(c.scripted);
    std::string path = std::string(c.method) == "GET" ? "partners" : "documents/9";
    win32::ONIXAnswer a = ask(server, c.method, path, std::string(c.method) == "GET" ? "" : R"({"a":1})");
    // Also 0 when the body was cut, although an answer had begun: half an answer is reported as
    // none, with neither its status nor the bytes that came.
    EXPECT_EQ(a.Code, 0) << c.name;
    EXPECT_FALSE(a.Body) << c.name;
    EXPECT_EQ(a.Err, c.err) << c.name;
    EXPECT_EQ(a.Unknown, c.unknown) << c.name;
    // The database is named even without an answer, so the caller can tell which login the failure
    // belongs to.
    EXPECT_EQ(a.Database, kDB) << c.name;
  }
}

// The same split as for dropped connections, with the deadline as the cause. Each case waits out
// its 1.5 s, so the four take about 6 s together.
TEST(ONIXExchange, AStalledServerRunsIntoTheDeadline) {
  struct Case {
    const char* name;
    ONIXScripted::Act stall;
    const char* method;
    const char* err;
    bool unknown;
  };
  const Case cases[] = {
      {"no answer to a GET", ONIXScripted::Act::StallAnswer, "GET", "the ONIX API is not reachable (timed out)", false},
      {"no answer to a POST", ONIXScripted::Act::StallAnswer, "POST", "no answer from the ONIX API (timed out)", true},
      {"half a body to a GET", ONIXScripted::Act::StallBody, "GET", "the ONIX API's answer broke off (timed out)",
       false},
      {"half a body to a PATCH", ONIXScripted::Act::StallBody, "PATCH", "the ONIX API's answer broke off (timed out)",
       true},
  };
  for (const Case& c : cases) {
    test::ONIXServer server(kToken, kDB);
    server.Script(act(c.stall, std::string(4000, 'y')));
    std::string path = std::string(c.method) == "GET" ? "stocks" : "documents/3";
    // The short limit has to cover the connection and the request as well as the wait, or a POST
    // would fail before it was sent and Unknown would come out differently.
    win32::ONIXAnswer a = ask(server, c.method, path, "", 1500ms);
    EXPECT_EQ(a.Code, 0) << c.name;
    EXPECT_EQ(a.Err, c.err) << c.name;
    EXPECT_EQ(a.Unknown, c.unknown) << c.name;
    // Called once the answer has been judged and before the server goes out of scope at the end of
    // the round. The checks above are EXPECT and not ASSERT, so a failed one does not skip this
    // call.
    server.Release();
  }
}

TEST(ONIXExchange, AnswersUpTo32MiBComeBack) {
  // 32 * 1048576 = 33554432 bytes. The limit itself still passes; one byte more is refused.
  const std::size_t limit = 32u << 20;
  for (std::size_t size : {limit, limit + 1}) {
    test::ONIXServer server(kToken, kDB);
    // One scripted answer serves one request: this one is for the GET, and the POST queues its own
    // in the loop.
    server.Script(answer(200, "OK", std::string(size, 'a')));
    for (const char* method : {"GET", "POST"}) {
      if (std::string(method) == "POST") server.Script(answer(200, "OK", std::string(size, 'a')));
      win32::ONIXAnswer a = ask(server, method, std::string(method) == "GET" ? "documents" : "partners", "");
      if (size == limit) {
        EXPECT_EQ(a.Code, 200) << method << " " << a.Err;
        // ASSERT, because the next line dereferences the body.
        ASSERT_TRUE(a.Body) << method;
        EXPECT_EQ(a.Body->size(), limit) << method;
        EXPECT_EQ(a.Err, "");
      } else {
        EXPECT_EQ(a.Code, 0) << method;
        EXPECT_FALSE(a.Body) << method;
        EXPECT_EQ(a.Err, "the ONIX API's answer is larger than 32 MiB: ask for fewer records ($select, pageSize)");
        // The POST had been sent and carried out or not before its answer proved too large, so its
        // effect is unknown; for the GET there is nothing to doubt.
        EXPECT_EQ(a.Unknown, std::string(method) == "POST");
      }
    }
  }
}

// The cases share one server, and its request count is compared with the calls that were let
// through. A refused call that still reached the network would raise the count.
TEST(ONIXExchange, RequestsThatMayNotGoAreNotSent) {
  test::ONIXServer server(kToken, kDB);
  struct Case {
    const char* method;
    const char* path;
    // A size in bytes; the body is filled with that many spaces.
    std::size_t body;
    // "" marks a case that must be sent.
    const char* err;
  };
  // The limit for a request includes its end: 8 * 1048576 = 8388608 bytes go out, 8388609 do not.
  // The expected count of requests runs 0, 0, 0, 1, 1.
  const Case cases[] = {
      {"GET", "users", 0,
       "the ONIX API reads only documents, partners, enclosures, internalaccounting, pricinglists, "
       "stockitembatchproperties, stockitemgroups, stockitems, stocks"},
      {"DELETE", "documents/1", 0, "only GET, POST and PATCH reach the ONIX API"},
      {"GET", "documents/../x", 0, "not a path of the ONIX API (documents/1000016?pageSize=100)"},
      {"POST", "partners", 8u << 20, ""},
      {"POST", "partners", (8u << 20) + 1, "the request is larger than 8 MiB"},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    win32::ONIXAnswer a = ask(server, c.method, c.path, std::string(c.body, ' '));
    // Tests the first character, so "" counts as no error expected.
    if (*c.err) {
      EXPECT_EQ(a.Err, c.err) << c.method << " " << c.path;
      EXPECT_EQ(a.Code, 0);
      EXPECT_FALSE(a.Unknown);
      // A refusal still carries the connection id, though nothing was sent over that connection.
      EXPECT_EQ(a.Conn, protocol::ONIXConn(server.Base(), kDB));
    } else {
      EXPECT_EQ(a.Code, 201) << a.Err;
      ++sent;
    }
    EXPECT_EQ(server.Requests().size(), sent) << c.method << " " << c.path;
  }
}

// With no connection made, no request can have left, so even the POST has a known outcome. This is
// the difference from a connection dropped after the request, where Unknown is true.
TEST(ONIXExchange, AServerThatIsNotThereWasNeverReached) {
  // Has to stay alive during the calls, since its port number is part of the address they use.
  test::RefusingPort closed;
  std::string base = "http://127.0.0.1:" + std::to_string(closed.Port()) + "/ONIX_API/api/v1/";
  for (const char* method : {"GET", "POST"}) {
    win32::ONIXAnswer a = app::onixDo(std::chrono::steady_clock::now() + 30s, base, kDB, kToken, method, "partners",
                                      bytes("{}"));
    EXPECT_EQ(a.Err, "the ONIX API is not reachable (connection refused)") << method;
    EXPECT_FALSE(a.Unknown) << method;
    EXPECT_EQ(a.Code, 0);
  }
}

TEST(ONIXExchange, PlainHttpGoesOnlyToTheLocalNetwork) {
  struct Case {
    const char* base;
    bool allowed;
  };
  const Case cases[] = {
      {"https://8.8.8.8/ONIX_API/api/v1/", true},
      {"http://127.0.0.1:8080/ONIX_API/api/v1/", true},
      {"http://localhost/ONIX_API/api/v1/", true},
      {"http://10.1.2.3/ONIX_API/api/v1/", true},
      {"http://172.16.0.1/ONIX_API/api/v1/", true},
      {"http://172.31.255.254/ONIX_API/api/v1/", true},
      {"http://192.168.10.20:81/ONIX_API/api/v1/", true},
      {"http://169.254.7.7/ONIX_API/api/v1/", true},
      {"http://[::1]:8080/ONIX_API/api/v1/", true},
      {"http://[fd12:3456::1]/ONIX_API/api/v1/", true},
      {"http://[fe80::1]/ONIX_API/api/v1/", true},
      {"http://8.8.8.8/ONIX_API/api/v1/", false},
      {"http://172.32.0.1/ONIX_API/api/v1/", false},
      {"http://100.64.0.1/ONIX_API/api/v1/", false},
      {"http://11.0.0.1/ONIX_API/api/v1/", false},
      {"http://[2001:db8::1]/ONIX_API/api/v1/", false},
      {"http://[::ffff:8.8.8.8]/ONIX_API/api/v1/", false},
  };
  for (const Case& c : cases) {
    core::Error e = app::onixPlainHTTPAllowed(c.base);
    // An empty error means allowed. The allowed addresses are only judged, not called, so the test
    // makes no connection to them.
    EXPECT_EQ(!e, c.allowed) << c.base << ": " << e.Message();
    if (!c.allowed) {
      EXPECT_TRUE(core::Is(e, app::errONIXPlainHTTP)) << c.base;
      // Refused before anything is sent: no time-out, no connection.
      win32::ONIXAnswer a = app::onixDo(std::chrono::steady_clock::now() + 30s, c.base, kDB, kToken, "GET",
                                        "documents/types", {});
      EXPECT_EQ(a.Err, app::errONIXPlainHTTP.Message()) << c.base;
      EXPECT_EQ(a.Code, 0);
      EXPECT_FALSE(a.Unknown);
    }
  }
}

TEST(ONIXExchange, RepeatsFindsTheTokenPlainOrBehindJSONEscapes) {
  const std::string t = "abc_Q1/w.Firma";
  struct Case {
    std::string body;
    bool want;
  };
  const Case cases[] = {
      {"token abc_Q1/w.Firma in plain text", true},
      {R"({"Message":"abc_Q1\/w.Firma"})", true},
      {R"({"Message":"\u0061\u0062\u0063_Q1/w.Firma"})", true},
      {R"({"\u0061bc_Q1/w.Firma":1})", true},
      {R"([1,[true,{"x":["pre abc_Q1\u002fw\u002eFirma post"]}]])", true},
      {R"({"Message":"abc_Q1\/w.Firm"})", false},
      {R"({"a":"abc_Q1","b":"/w.Firma"})", false},
      {R"({"Id":1,"Name":"Firma"})", false},
      {"", false},
      {R"("\u0061bc_Q1/w.Firma)", true},  // not JSON, yet an escaped copy
  };
  for (const Case& c : cases) EXPECT_EQ(app::repeats(c.body, t), c.want) << c.body;
  // A plain search finds the empty string in every text, so without this rule an empty token would
  // have every answer withheld.
  EXPECT_FALSE(app::repeats("anything", ""));
}
