/*
 * Checks the exchange with MRP-K/S's API from its parts up to the whole. The first tests call the
 * pure steps directly: writing the request document, converting its charset, reading the answer,
 * making ids, finding leaked secrets and deciding what may be asked. The fixture tests then send
 * sealed requests to a scripted service, through mrpAPIDo for the bare exchange and mrpAPIRun for
 * the one with the permission and leak checks around it. One rule runs through them: a failed
 * import whose request may have been carried out is reported with "outcome_unknown: ", while a
 * failed read is not.
 */
#include "app/connectors/mrp/api_exchange.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/connectors/mrp/api_envelope.h"
#include "app/session/session_fixture.h"
#include "core/base64.h"
#include "protocol/mrp/conn.h"
#include "standins/mrp_api/service.h"
#include "support/onix_api.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;
using protocol::MRPReply;
using protocol::MRPRequest;

// Thirty-two different bytes from 0xA0 to 0xBF. Their hex form contains letters, so its upper and
// lower case spellings differ and the leak test can try both.
const std::vector<std::uint8_t> kKey = [] {
  std::vector<std::uint8_t> k(32);
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(0xA0 + i);
  return k;
}();
constexpr const char* kPassword = "Tajne-Heslo1";

// A request with nothing but the command and the API flag. Despite the name it also starts the
// imports, which add their Data afterwards.
MRPRequest read(const std::string& command) {
  MRPRequest r;
  r.Command = command;
  r.API = true;
  return r;
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Pure ASCII and without a declaration, so its bytes are the same in windows-1250 and UTF-8 and it
// can be looked for unchanged in what was sent.
const char kInvoice[] =
    "<MRPKSData><IssuedInvoices><Invoice><VariableSymbol>2026001</VariableSymbol></Invoice></IssuedInvoices></MRPKSData>";

// Compares whole documents, so a change in spacing, attribute order or line ends fails here.
TEST(MRPAPIBody, WritesTheRequestDocumentExactly) {
  struct Case {
    const char* name;
    MRPRequest req;
    std::string want;
  };
  // From alone decides whether paging is written. With From 5 and To 0 both rows appear, the 0 as
  // it is; with To 10 and From left at its default there is no paging element at all.
  MRPRequest paged = read("EXPFV0");
  paged.From = 5;
  paged.To = 0;
  MRPRequest toOnly = read("EXPFV0");
  toOnly.To = 10;
  MRPRequest filtered = read("EXPADR20");
  // The filters are given as a, Name, A and written as A, Name, a, since 0x41 comes before 0x4E
  // and 0x4E before 0x61. The names "a" and "A" stay two separate filters. The value holds the
  // characters that need escaping, including a tab, which becomes &#x9;.
  filtered.Filter = {{"a", "x"}, {"Name", "A&B <\"s.r.o.\"> 'x'\tz"}, {"A", "1"}};
  MRPRequest import = read("IMPFV0");
  import.Data = bytes(std::string("<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n") + kInvoice + "\r\n");
  // Ends inside the open command attribute; each expected text goes on with the command and its
  // closing quote.
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<mrpRequest><request command=\"";
  Case cases[] = {
      {"plain read", read("EXPCISRAD0"), head + "EXPCISRAD0\" requestId=\"KVR0\"/><data></data></mrpRequest>\r\n"},
      {"from 0 writes no paging", toOnly, head + "EXPFV0\" requestId=\"KVR0\"/><data></data></mrpRequest>\r\n"},
      {"from 5 to 0", paged,
       head + "EXPFV0\" requestId=\"KVR0\"/><data><paging><RowFrom>5</RowFrom><RowTo>0</RowTo></paging></data></mrpRequest>\r\n"},
      {"filters escaped, in byte order", filtered,
       head + "EXPADR20\" requestId=\"KVR0\"/><data><filter><fltvalue name=\"A\">1</fltvalue><fltvalue "
              "name=\"Name\">A&amp;B &lt;&#34;s.r.o.&#34;&gt; &#39;x&#39;&#x9;z</fltvalue><fltvalue "
              "name=\"a\">x</fltvalue></filter></data></mrpRequest>\r\n"},
      {"import without its declaration", import,
       head + "IMPFV0\" requestId=\"KVR0\"/><data>" + kInvoice + "</data></mrpRequest>\r\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_FALSE(mrpAPIBody(c.req, "KVR0", out)) << c.name;
    EXPECT_EQ(out, c.want) << c.name;
  }
  MRPRequest latin2 = read("IMPFV0");
  // The document itself is ASCII, so it is the declared charset alone that gets the import
  // refused.
  latin2.Data = bytes(std::string("<?xml version=\"1.0\" encoding=\"iso-8859-2\"?>") + kInvoice);
  std::string out;
  EXPECT_TRUE(mrpAPIBody(latin2, "KVR0", out));
}

// In windows-1250 the bytes 9A E8 are š and č, which become C5 A1 and C4 8D in UTF-8; 9E is ž and
// becomes C5 BE. The charset's name is matched without regard to case, an empty encoding gives way
// to the one after it, and a declaration that is not at the start is left in the text.
TEST(MRPUTF8, DropsTheDeclarationAndConverts) {
  struct Case {
    std::string in, want;
    bool ok;
  } cases[] = {
      {"  <a/>  ", "<a/>", true},
      {"<?xml version=\"1.0\"?><a/>", "<a/>", true},
      {"<?xml version=\"1.0\" encoding='UTF-8'?>\n<a>\xc3\xa1</a>\n", "<a>\xc3\xa1</a>", true},
      {"<?xml version=\"1.0\" encoding=\"Windows-1250\"?><a>\x9a\xe8</a>", "<a>\xc5\xa1\xc4\x8d</a>", true},
      {"<?xml version=\"1.0\" encoding=\"cp1250\"?><a>\x9e</a>", "<a>\xc5\xbe</a>", true},
      {"<?xml version=\"1.0\" encoding=\"iso-8859-2\"?><a/>", "", false},
      {"<?xml encoding=\"\" encoding=\"utf-8\"?><a/>", "<a/>", true},
      {"<a/><?xml encoding=\"cp1250\"?>", "<a/><?xml encoding=\"cp1250\"?>", true},
  };
  for (const Case& c : cases) {
    std::string out;
    core::Error e = mrpUTF8(c.in, out);
    EXPECT_EQ(!e, c.ok) << c.in;
    // After a refusal nothing is promised about out, so it is compared for accepted input only.
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.in;
    }
  }
}

// The reader has to accept exactly one root element, for the command and id that were asked.
// Comments and white space may surround the root; text, an instruction or a second element after
// it may not.
TEST(MRPAPIAnswer, ReadsOneMatchingResponse) {
  // The root is left open on purpose, so that each case can add its own data, closing tag or
  // trailing matter.
  const std::string ok = "<mrpResponse><status><request command=\"EXPCISRAD0\" requestId=\"KVRAB\"/></status>";
  struct Case {
    const char* name;
    std::string plain;
    std::string wantErr, wantData;
    // Says whether the reply should carry the API's own error element, which is separate from
    // wantErr: such an answer is well formed and was read successfully.
    bool error = false;
  } cases[] = {
      {"data", ok + "<data>\n <SeriesList><S a=\"1\">x &amp; y</S></SeriesList>\n</data></mrpResponse>", "",
       "<SeriesList><S a=\"1\">x &amp; y</S></SeriesList>"},
      {"declaration and comment around", "<?xml version=\"1.0\"?>" + ok + "<data>1</data></mrpResponse><!-- end -->\n", "",
       "1"},
      {"empty data element", ok + "<data/></mrpResponse>", "", ""},
      {"no data element", ok + "</mrpResponse>", "", ""},
      {"error element",
       "<mrpResponse><status><request command=\"EXPCISRAD0\" requestId=\"KVRAB\"/><error errorCode=\"12\" "
       "errorClass=\"db\"><errorMessage>\n no table \n</errorMessage></error></status><data></data></mrpResponse>",
       "", "", true},
      {"windows-1250", "<?xml version=\"1.0\" encoding=\"windows-1250\"?>" + ok + "<data>\x9a</data></mrpResponse>", "",
       "\xc5\xa1"},
      {"other charset", "<?xml version=\"1.0\" encoding=\"koi8-r\"?>" + ok + "</mrpResponse>",
       "the API's answer has a charset MRP-K/S does not write", ""},
      {"second root", ok + "</mrpResponse><mrpResponse/>", "the API's answer is not one mrpResponse", ""},
      {"text after the root", ok + "</mrpResponse>x", "the API's answer is not one mrpResponse", ""},
      {"instruction after the root", ok + "</mrpResponse><?pi x?>", "the API's answer is not one mrpResponse", ""},
      {"other root", "<mrpAnswer/>", "the API's answer is not an mrpResponse", ""},
      {"DOCTYPE", "<!DOCTYPE mrpResponse>" + ok + "</mrpResponse>", "the API's answer is not an mrpResponse", ""},
      {"broken", ok + "<data>", "the API's answer is not an mrpResponse", ""},
      {"empty", "", "the API's answer is not an mrpResponse", ""},
      {"other command",
       "<mrpResponse><status><request command=\"EXPSTR0\" requestId=\"KVRAB\"/></status></mrpResponse>",
       "the API's answer is not the answer to this request (EXPSTR0 \"KVRAB\")", ""},
      {"id in another case",
       "<mrpResponse><status><request command=\"EXPCISRAD0\" requestId=\"kvrab\"/></status></mrpResponse>",
       "the API's answer is not the answer to this request (EXPCISRAD0 \"kvrab\")", ""},
      {"no request element", "<mrpResponse/>", "the API's answer is not the answer to this request ( \"\")", ""},
  };
  for (const Case& c : cases) {
    MRPReply r;
    // The command and id passed here are what each document has to echo. The id is compared with
    // case, so "kvrab" is refused for "KVRAB".
    core::Error e = mrpAPIAnswer(c.plain, "EXPCISRAD0", "KVRAB", r);
    EXPECT_EQ(e ? e.Message() : "", c.wantErr) << c.name;
    EXPECT_EQ(text(r.Data), c.wantData) << c.name;
    EXPECT_EQ(r.Error.has_value(), c.error) << c.name;
  }
  MRPReply r;
  // Index 4 is the "error element" case, so a case inserted before it would shift this number. The
  // call returns no error although the API reported one: that one is in r.Error, with the white
  // space around its message trimmed.
  ASSERT_FALSE(mrpAPIAnswer(cases[4].plain, "EXPCISRAD0", "KVRAB", r));
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error->Code, "12");
  EXPECT_EQ(r.Error->Class, "db");
  EXPECT_EQ(r.Error->Message, "no table");
}

// The id ties an answer to its request, so it must not repeat: two calls in a row have to differ.
TEST(MRPAPIID, IsKVRAndSixteenUpperHexDigits) {
  std::string a = mrpAPIID(), b = mrpAPIID();
  EXPECT_TRUE(std::regex_match(a, std::regex("KVR[0-9A-F]{16}"))) << a;
  EXPECT_NE(a, b);
  // A read that arrives with an id of its own does not pass the request check; the agent makes the
  // ids of reads itself.
  EXPECT_FALSE(protocol::MRPAPIRequestOK([&] {
    MRPRequest r = read("EXPCISRAD0");
    r.RequestID = a;
    return r;
  }()));
}

// A key can leak in several spellings, so the search covers base64 with and without padding and
// hex in both cases, in the data as well as in the error's message.
TEST(MRPAPILeaks, FindsThePasswordAndEveryFormOfTheKey) {
  std::string b64 = core::Base64Encode(kKey);
  std::string hex;
  // Each byte gives two digits, the high half first: 0xA0 becomes "A" (10) and "0" (0).
  for (std::uint8_t c : kKey) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
  std::string lowerHex = hex;
  for (char& c : lowerHex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    MRPReply reply;
    bool want;
  };
  auto data = [](const std::string& s) {
    MRPReply r;
    r.Data = bytes(s);
    return r;
  };
  auto error = [](const std::string& msg) {
    MRPReply r;
    r.Error = protocol::MRPAPIError{"1", "x", msg};
    return r;
  };
  // The 32 key bytes make 44 base64 characters, the last of them one "=". The first 43 therefore
  // still hold the whole key and count as a leak, while 40 characters hold just 30 bytes and do
  // not.
  Case cases[] = {
      {"clean", data("<a>FV 2026</a>"), false},
      {"password in data", data(std::string("<p>") + kPassword + "</p>"), true},
      {"password in an error", error(std::string("login ") + kPassword + " refused"), true},
      {"key base64", data(b64), true},
      {"key base64 without padding", data("k=" + b64.substr(0, 43) + ";"), true},
      {"key hex upper", data(hex), true},
      {"key hex lower in an error", error(lowerHex), true},
      {"part of the key only", data(b64.substr(0, 40)), false},
  };
  for (const Case& c : cases) EXPECT_EQ(mrpAPILeaks(c.reply, kPassword, kKey), c.want) << c.name;

  // No error stays no error, and one without a secret comes back equal to itself, so callers can
  // still compare it with known errors.
  EXPECT_FALSE(mrpAPIErrClean({}, kPassword, kKey));
  core::Error plain = core::Error::New("no answer");
  EXPECT_EQ(mrpAPIErrClean(plain, kPassword, kKey), plain);
  EXPECT_EQ(mrpAPIErrClean(core::Error::New(std::string("bad ") + kPassword), kPassword, kKey).Message(),
            "the API's error holds the MRP password or the API's key and is not shown");
  // The outcome_unknown prefix has to survive the replacement: without it a possibly executed
  // import would look like a plain failure.
  EXPECT_EQ(mrpAPIErrClean(core::Error::New("outcome_unknown: " + b64), kPassword, kKey).Message(),
            "outcome_unknown: the API's error holds the MRP password or the API's key and is not shown");
}

// A complete connection that varies in the two things the tests are about: the API's address,
// empty when none is set, and the reads the administrator approved.
protocol::MRPConn apiConn(const std::string& address, std::vector<std::string> reads) {
  protocol::MRPConn c;
  c.Server = "localhost/3050";
  c.Database = "C:\\Data";
  c.Firm = 3;
  c.User = "KORVEL";
  c.API = address;
  c.APIUser = "SLUZBA";
  c.APIReads = std::move(reads);
  return c;
}

// The same records can be read through the command line and through the API under different
// command names. A right denied for the one must not be got around through the other, so the
// denied twin blocks the API's read.
TEST(MRPAPIAllowed, OnlyApprovedReadsAndNoDeniedTwin) {
  protocol::MRPConn conn = apiConn("127.0.0.1:7001", {"EXPFV0", "EXPFVPDF", "EXPSKLADY"});
  // Denials are noted as the connection's id, a slash and the command, which is how a denial under
  // another connection is told apart.
  std::string id = conn.ID();
  struct Case {
    const char* name;
    MRPRequest req;
    std::vector<std::string> denied;
    std::string want;
    protocol::MRPConn conn;
    std::vector<std::uint8_t> key;
  };
  // Identical to an approved read except for the flag, so the refusal can come from the flag
  // alone.
  MRPRequest notAPI = read("EXPFV0");
  notAPI.API = false;
  const std::string noAPI = "no MRP-K/S API is set in the Korvel app's window: nothing was sent";
  // EXPCISRAD0 and the import pass although neither is in the approved list. EXPFV0 has the twin
  // EXPFAKVY and EXPFVPDF has EXPFAKVYPDF; EXPSKLADY has none, so even a denial under its own name
  // does not stop it. A key of 31 bytes counts as no API being set.
  Case cases[] = {
      {"approved read", read("EXPFV0"), {}, "", conn, kKey},
      {"the test read", read("EXPCISRAD0"), {}, "", conn, kKey},
      {"an import", read("IMPFV0"), {}, "", conn, kKey},
      {"not API", notAPI, {}, "not an API request", conn, kKey},
      {"no address", read("EXPFV0"), {}, noAPI, apiConn("", {}), kKey},
      {"short key", read("EXPFV0"), {}, noAPI, conn, std::vector<std::uint8_t>(31)},
      {"unapproved",
       read("EXPSTR0"),
       {},
       "EXPSTR0 is not among the API's reads the administrator approved in the Korvel app's window: nothing was sent",
       conn,
       kKey},
      {"twin denied here", read("EXPFV0"), {id + "/EXPFAKVY"},
       "the MRP user lacks the right to read EXPFAKVY (the command line's result 3): Korvel does not read it through "
       "the API instead; nothing was sent",
       conn, kKey},
      {"bare twin", read("EXPFV0"), {"EXPFAKVY"},
       "the MRP user lacks the right to read EXPFAKVY (the command line's result 3): Korvel does not read it through "
       "the API instead; nothing was sent",
       conn, kKey},
      {"twin denied under another connection", read("EXPFV0"), {"0123456789abcdef/EXPFAKVY"}, "", conn, kKey},
      {"the PDF's own twin", read("EXPFVPDF"), {id + "/EXPFAKVYPDF"},
       "the MRP user lacks the right to read EXPFAKVYPDF (the command line's result 3): Korvel does not read it "
       "through the API instead; nothing was sent",
       conn, kKey},
      {"no twin", read("EXPSKLADY"), {"EXPFAKVY", "EXPSKLADY"}, "", conn, kKey},
  };
  for (const Case& c : cases) {
    core::Error e = mrpAPIAllowed(c.conn, c.key, c.req, c.denied);
    EXPECT_EQ(e ? e.Message() : "", c.want) << c.name;
  }
}

// The exchange against the stand-in service, which opens what the agent
// sealed with its own envelope code and answers as scripted.
class MRPAPIExchange : public ::testing::Test {
 protected:
  // Each test gets a service of its own, holding a copy of the same key, so its count of seen
  // requests starts at zero.
  test::MRPAPIService service{std::vector<std::uint8_t>(kKey)};
  // Returns the error's text, "" for success, which lets the tests compare outcomes as strings.
  // The 60 seconds are a generous bound; the tests about stalls pass a short one.
  std::string ask(const MRPRequest& req, MRPReply& reply, MRPDeadline ctx = MRPDeadline::In(60s)) {
    core::Error e = mrpAPIDo(ctx, service.Address(), kKey, req, reply);
    return e ? e.Message() : "";
  }
  std::string ask(const MRPRequest& req) {
    MRPReply r;
    return ask(req, r);
  }
  // Imports need an id from the caller, unlike reads, and carry it unchanged to the API.
  MRPRequest anImport() {
    MRPRequest r = read("IMPFV0");
    r.Data = bytes(kInvoice);
    r.RequestID = "svc-import-0001";
    return r;
  }
};

TEST_F(MRPAPIExchange, ARoundTripThroughBothEnvelopes) {
  // Filter, paging and a letter outside ASCII travel together, to show that the text survives
  // sealing on one side and opening on the other.
  MRPRequest req = read("EXPADR20");
  req.Filter = {{"City", "Žilina"}};
  req.From = 1;
  req.To = 100;
  MRPReply reply;
  ASSERT_EQ(ask(req, reply), "");
  EXPECT_EQ(text(reply.Data), "<SeriesList><Series><Code>FV</Code></Series></SeriesList>");
  EXPECT_FALSE(reply.Error);
  auto seen = service.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].encrypted);
  // An empty why means that the service had no complaint when opening the envelope.
  EXPECT_EQ(seen[0].why, "");
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/");
  EXPECT_EQ(seen[0].contentType, "text/xml; charset=utf-8");
  EXPECT_EQ(seen[0].command, "EXPADR20");
  // The request was given no id, so this one was made during the exchange.
  EXPECT_TRUE(std::regex_match(seen[0].requestId, std::regex("KVR[0-9A-F]{16}"))) << seen[0].requestId;
  EXPECT_NE(seen[0].plain.find("<fltvalue name=\"City\">Žilina</fltvalue>"), std::string::npos) << seen[0].plain;

  // An import carries the service's own id; its document goes converted.
  ASSERT_EQ(ask(anImport()), "");
  seen = service.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].requestId, "svc-import-0001");
  EXPECT_NE(seen[1].plain.find(kInvoice), std::string::npos);
}

// Runs every scripted answer once for a read and once for an import. The same fault has to give
// the same text, with the prefix added for the import, because the service had already received
// the request.
TEST_F(MRPAPIExchange, ScriptedAnswers) {
  const std::string notThis = "the API's answer is not the answer to this request";
  struct Case {
    const char* name;
    test::MRPAPIAnswer answer;
    std::string want;      // the read's error (prefix), "" for success
    // Set in the cases where the answer cannot be used. It stays false where the exchange
    // succeeds, even if the API answered with an error element.
    bool importUnknown;    // an import's error then begins with outcome_unknown
  };
  // Builds an answer from a mode and a small function that alters the remaining fields; none
  // leaves them at their defaults.
  auto mk = [](std::string mode, auto change) {
    test::MRPAPIAnswer a;
    a.mode = std::move(mode);
    change(a);
    return a;
  };
  auto none = [](test::MRPAPIAnswer&) {};
  const std::string mac = "the API's answer failed its authentication code (another key, or changed on the way)";
  // The envelope is checked before its content, so a DOCTYPE in front of it or a missing envelope
  // is reported as such. An empty compression is accepted, but an unknown name is refused and
  // quoted in the error. The connection closed without an answer is matched up to the bracket, as
  // the cause after it varies.
  Case cases[] = {
      {"data", mk("data", none), "", false},
      {"error element", mk("error", [](auto& a) { a.errorCode = "7"; a.errorClass = "x"; a.errorMessage = "no"; }), "", false},
      {"wrong command", mk("wrong-command", none), notThis, true},
      {"wrong id", mk("wrong-id", none), notThis, true},
      {"DOCTYPE", mk("data", [](auto& a) { a.seal.before = "<!DOCTYPE mrpEnvelope>"; }),
       "the API's answer is not MRP-K/S's envelope", true},
      {"another key", mk("other-key", none), mac, true},
      {"no authentication", mk("unencrypted", none), "the API's answer is not MRP-K/S's envelope", true},
      {"authentication left out", mk("data", [](auto& a) { a.seal.authentication = "-"; }), errAPIUnencrypted().Message(), true},
      {"compression empty", mk("data", [](auto& a) { a.seal.compression = ""; }), "", false},
      {"compression ZLIB", mk("data", [](auto& a) { a.seal.compression = "ZLIB"; }),
       "the API's answer uses an unknown compression \"ZLIB\"", true},
      {"HTTP 500", mk("data", [](auto& a) { a.status = 500; }), "MRP-K/S's API answered HTTP 500", true},
      {"a second root in the answer", mk("data", [](auto& a) { a.after = "<x/>"; }), "the API's answer is not one mrpResponse", true},
      {"closed without answer", mk("close", none), "no answer from MRP-K/S's API (", true},
  };
  std::size_t before = 0;
  for (const Case& c : cases) {
    // The script stays in place until the next call, so it serves both the read and the import
    // below.
    service.Answer(c.answer);
    MRPReply reply;
    std::string got = ask(read("EXPCISRAD0"), reply);
    if (c.want.empty()) {
      EXPECT_EQ(got, "") << c.name;
    } else {
      // rfind() with position 0 tests for a prefix.
      EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.name << ": " << got;
    }
    if (!got.empty()) {
      // A failed exchange must leave no half-read data or error behind that a caller could mistake
      // for an answer.
      EXPECT_TRUE(reply.Data.empty() && !reply.Error) << c.name;
    }
    std::string imp = ask(anImport());
    if (c.want.empty()) {
      EXPECT_EQ(imp, "") << c.name;
    } else if (c.importUnknown) {
      EXPECT_EQ(imp.rfind("outcome_unknown: " + c.want, 0), 0u) << c.name << ": " << imp;
    }
    // Each request went out once: nothing is sent again on its own.
    EXPECT_EQ(service.Seen().size(), before + 2) << c.name;
    before = service.Seen().size();
  }
  // errAPIUnencrypted keeps its identity for the setup.
  test::MRPAPIAnswer unauth;
  unauth.seal.authentication = "-";
  service.Answer(unauth);
  MRPReply reply;
  // Compared as an error value and not by its text, since the caller has to recognise this very
  // condition.
  EXPECT_TRUE(mrpAPIDo(MRPDeadline::In(60s), service.Address(), kKey, read("EXPCISRAD0"), reply) == errAPIUnencrypted());
}

// Two limits apply one after the other: one to the answer as received, one to the document after
// opening. Both are inclusive, so the exact size passes and one byte more is refused.
TEST_F(MRPAPIExchange, SizesAtTheLimits) {
  test::MRPAPIAnswer body;
  // Padding enlarges the sealed body and leaves the document inside small, so that the first limit
  // is tested alone.
  body.seal.padTo = kMRPAPIMaxAnswer;
  service.Answer(body);
  EXPECT_EQ(ask(read("EXPCISRAD0")), "");
  body.seal.padTo = kMRPAPIMaxAnswer + 1;
  body.status = 500;  // the size speaks before the status
  service.Answer(body);
  EXPECT_EQ(ask(read("EXPCISRAD0")), "the API's answer is larger than 54 MiB: narrow the filter or read fewer rows");

  test::MRPAPIAnswer plain;
  // Here it is the document inside that has the limit's size, which reaches the second check.
  plain.plainSize = kMRPAPIMaxPlain;
  service.Answer(plain);
  EXPECT_EQ(ask(read("EXPCISRAD0")), "");
  plain.plainSize = kMRPAPIMaxPlain + 1;
  service.Answer(plain);
  EXPECT_EQ(ask(read("EXPCISRAD0")), "the API's answer is larger than 40 MiB: narrow the filter or read fewer rows");
}

TEST_F(MRPAPIExchange, NoServiceStallsAndRefusedRequests) {
  // Nothing listens: not running, for a read and an import alike.
  test::RefusingPort refusing;
  std::string closed = "127.0.0.1:" + std::to_string(refusing.Port());
  MRPReply reply;
  EXPECT_TRUE(mrpAPIDo(MRPDeadline::In(60s), closed, kKey, read("EXPCISRAD0"), reply) == errAPINotRunning());
  // No outcome_unknown for the import here: the connection was never made, so the request cannot
  // have been carried out.
  EXPECT_TRUE(mrpAPIDo(MRPDeadline::In(60s), closed, kKey, anImport(), reply) == errAPINotRunning());

  // The service takes the request and never answers: the deadline ends it.
  test::MRPAPIAnswer stall;
  // In this mode no answer begins at all; in "stall-body" it begins and then stops. The texts
  // differ accordingly, and for an import both leave the outcome open.
  stall.mode = "stall";
  service.Answer(stall);
  // The deadline of 1.5 seconds has to end the wait by itself, as the service never closes the
  // exchange.
  EXPECT_EQ(ask(read("EXPCISRAD0"), reply, MRPDeadline::In(1500ms)), "no answer from MRP-K/S's API (timed out)");
  EXPECT_EQ(ask(anImport(), reply, MRPDeadline::In(1500ms)), "outcome_unknown: no answer from MRP-K/S's API (timed out)");
  stall.mode = "stall-body";
  service.Answer(stall);
  EXPECT_EQ(ask(read("EXPCISRAD0"), reply, MRPDeadline::In(1500ms)), "the API's answer broke off (timed out)");
  EXPECT_EQ(ask(anImport(), reply, MRPDeadline::In(1500ms)), "outcome_unknown: the API's answer broke off (timed out)");
  EXPECT_EQ(service.Seen().size(), 4u) << "each stalled request went out once";

  // A refused request is never sent.
  MRPRequest bad = read("EXPFV0");
  // Spaces and capitals do not hide the name: " SQL " is recognised as the sql filter.
  bad.Filter = {{" SQL ", "1"}};
  EXPECT_EQ(ask(bad), "the sql filter is never sent to MRP-K/S");
  // Still the four stalled requests, two in each mode, so the refused one never left.
  EXPECT_EQ(service.Seen().size(), 4u);
}

TEST_F(MRPAPIExchange, TheProbeForAnUnencryptedService) {
  // Starts as true, so the first check proves that the call wrote false. A service that refuses
  // unencrypted requests is a valid finding and no error, hence the result in serves and not in
  // the return value.
  bool serves = true;
  ASSERT_FALSE(mrpAPIPlainServes(MRPDeadline::In(60s), service.Address(), serves));
  EXPECT_FALSE(serves);
  service.ServePlain(true);
  ASSERT_FALSE(mrpAPIPlainServes(MRPDeadline::In(60s), service.Address(), serves));
  EXPECT_TRUE(serves);
  auto seen = service.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].encrypted);
  // The probe uses the harmless test read, so asking an open service changes nothing in it.
  EXPECT_EQ(seen[0].command, "EXPCISRAD0");
  EXPECT_EQ(seen[0].plain.find("<?xml"), std::string::npos);
  // Unlike the sealed document, the probe starts directly with its root element, without a
  // declaration.
  EXPECT_EQ(seen[0].plain.rfind("<mrpRequest>", 0), 0u) << seen[0].plain;
}

// Goes through mrpAPIRun, which first checks that the request is allowed and afterwards looks for
// secrets in what came back. The password and key handed to it are what it searches for.
TEST_F(MRPAPIExchange, RunWithholdsLeaks) {
  // EXPFV0 is the one approved read, so EXPSTR0 in the last case is refused before the service is
  // asked.
  protocol::MRPConn conn = apiConn(service.Address(), {"EXPFV0"});
  std::string b64 = core::Base64Encode(kKey);
  struct Case {
    const char* name;
    test::MRPAPIAnswer answer;
    MRPRequest req;
    std::string want;
  };
  // Scripts an answer with the given data, and with an error element as well if a message is
  // given.
  auto with = [](std::string data, std::string msg = "") {
    test::MRPAPIAnswer a;
    a.data = std::move(data);
    if (!msg.empty()) a.errorCode = "1", a.errorMessage = std::move(msg);
    return a;
  };
  MRPRequest import = anImport();
  const std::string withheld = "the API's answer holds the MRP password or the API's key: it is not passed on";
  // An answer with a secret is withheld whole, whether the secret is in the data or in the error
  // element. For the import the prefix is kept, since the service did take the request.
  Case cases[] = {
      {"clean", with("<Rows/>"), read("EXPFV0"), ""},
      {"password in data", with(std::string("<p>") + kPassword + "</p>"), read("EXPFV0"), withheld},
      {"password in an error element", with("", std::string("user KORVEL/") + kPassword), read("EXPFV0"), withheld},
      {"key in data", with("<k>" + b64 + "</k>"), read("EXPFV0"), withheld},
      {"key leaked by an import", with("<k>" + b64 + "</k>"), import, "outcome_unknown: " + withheld},
      {"unapproved read", with("<Rows/>"), read("EXPSTR0"),
       "EXPSTR0 is not among the API's reads the administrator approved in the Korvel app's window: nothing was sent"},
  };
  test::MRPAPIAnswer inParams;
  // An unknown compression is quoted in the error text, as with "ZLIB" above. A service that puts
  // a secret in that field would thus have it shown in the error, so the message is replaced.
  inParams.seal.compression = kPassword;
  test::MRPAPIAnswer keyInParams;
  keyInParams.seal.compression = b64;
  const std::string hidden = "the API's error holds the MRP password or the API's key and is not shown";
  Case more[] = {
      {"password in the encoding parameters", inParams, read("EXPFV0"), hidden},
      {"key in the encoding parameters", keyInParams, import, "outcome_unknown: " + hidden},
  };
  // Watches the log from before the first exchange, because an error text can reach the log as
  // well as the caller.
  LogWatch logs;
  for (const Case& c : more) {
    service.Answer(c.answer);
    MRPReply reply;
    core::Error e = mrpAPIRun(conn, kPassword, kKey, {}, c.req, reply);
    EXPECT_EQ(e ? e.Message() : "", c.want) << c.name;
  }
  for (const std::string& line : logs.lines()) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    EXPECT_EQ(line.find(b64), std::string::npos) << line;
  }
  // Without any line the search above would pass without having checked anything.
  EXPECT_FALSE(logs.lines().empty());
  for (const Case& c : cases) {
    service.Answer(c.answer);
    MRPReply reply;
    core::Error e = mrpAPIRun(conn, kPassword, kKey, {}, c.req, reply);
    EXPECT_EQ(e ? e.Message() : "", c.want) << c.name;
    if (e) {
      // Withholding covers the reply too: a caller that overlooks the error still finds neither
      // data nor an error element in it.
      EXPECT_TRUE(reply.Data.empty() && !reply.Error) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvel::app
