#include <gtest/gtest.h>

#include <string>

#include "protocol/flexi/rules.h"

namespace korvel::protocol {
namespace {

const std::string kBadAddress = "not a server address";
const std::string kGiveOnly = "give only the server's address (https://mojefirma.flexibee.eu:5434), without a path";
const std::string kClear = "only https: a password is never sent unencrypted";

TEST(NormalizeFlexiURL, Addresses) {
  struct {
    std::string in, want, err;
  } cases[] = {
      {"firma.flexibee.eu", "https://firma.flexibee.eu", ""},
      {"  HTTPS://Firma.Flexibee.EU:5434/c/ \t", "https://firma.flexibee.eu:5434", ""},
      {"https://server:5434/flexi/", "https://server:5434", ""},
      {"https://server/c", "https://server", ""},
      {"https://server/c/firma", "", kGiveOnly},
      {"https://server/c/firma/adresar.json", "", kGiveOnly},
      {"http://localhost:5434", "http://localhost:5434", ""},
      {"http://127.0.0.1", "http://127.0.0.1", ""},
      {"http://127.9.8.7:80", "http://127.9.8.7:80", ""},
      {"http://[::1]:5434", "http://[::1]:5434", ""},
      {"https://[FC00::1]", "https://[fc00::1]", ""},
      {"http://192.168.1.10:5434", "", kClear},
      {"http://server.local", "", kClear},
      {"ftp://server", "", "only https"},
      {"HTTP://LOCALHOST", "http://localhost", ""},
      {"https://user:pw@server", "", kBadAddress},
      {"https://server?x=1", "", kBadAddress},
      {"https://server/#top", "", kBadAddress},
      {"https://", "", kBadAddress},
      {"https://:5434", "", kBadAddress},
      {"https://server:0", "", kBadAddress},
      {"https://server:65536", "", kBadAddress},
      {"https://server:54x", "", kBadAddress},
      {"https://ser ver", "", kBadAddress},
      {"https://server_1", "", kBadAddress},
      {"https://[server]", "", kBadAddress},
      {"https://a:b:c", "", kBadAddress},
      {"", "", kBadAddress},
      // Numbers in forms other than a plain dotted address.
      {"https://2130706433", "", kBadAddress},
      {"http://2130706433", "", kBadAddress},
      {"https://0x7f000001", "", kBadAddress},
      {"https://127.1", "", kBadAddress},
      {"https://010.0.0.1", "", kBadAddress},
      {"https://192.168.0.256", "", kBadAddress},
      {"https://1e100.net", "https://1e100.net", ""},
      // White space at the end followed by a byte that is no character is not
      // trimmed, and the address is refused.
      {"https://server\xE2\x80\x80\x80", "", kBadAddress},
  };
  for (const auto& c : cases) {
    std::string url = "unchanged";
    core::Error e = NormalizeFlexiURL(c.in, url);
    EXPECT_EQ(e.Message(), c.err) << c.in;
    EXPECT_EQ(url, c.want) << c.in;
  }
}

TEST(FlexiLocal, HostsOfTheUsersNetwork) {
  struct {
    std::string host;
    bool loopback, local;
  } cases[] = {
      {"localhost", true, true},
      {"LOCALHOST", false, true},  // a name without a dot; callers pass lower case
      {"127.0.0.1", true, true},
      {"127.255.0.9", true, true},
      {"::1", true, true},
      {"::ffff:127.0.0.1", true, true},
      {"10.1.2.3", false, true},
      {"172.16.0.1", false, true},
      {"172.31.255.255", false, true},
      {"172.32.0.1", false, false},
      {"192.168.0.5", false, true},
      {"192.169.0.5", false, false},
      {"fc00::1", false, true},
      {"fdab::7", false, true},
      {"fe80::1", false, false},
      {"169.254.1.1", false, false},
      {"8.8.8.8", false, false},
      {"2001:db8::1", false, false},
      {"server", false, true},
      {"flexi.local", false, true},
      {"flexi.lan", false, true},
      {"flexi.internal", false, true},
      {"flexi.home.arpa", false, true},
      {"flexi.LOCAL", false, false},
      {"firma.flexibee.eu", false, false},
      {"localhost.", false, false},
      // Names that resolvers read as numbers are no names.
      {"2130706433", false, false},
      {"3232235521", false, false},
      {"0x7f000001", false, false},
      {"127.1", false, false},
      {"010.0.0.1", false, false},
      {"a:b", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FlexiLoopback(c.host), c.loopback) << c.host;
    EXPECT_EQ(FlexiLocal(c.host), c.local) << c.host;
  }
}

TEST(FlexiPathOK, GrammarOfPathsAndQueries) {
  const std::string notPath = "not a Flexi path";
  const std::string notID = "not a record's id, code:, ext: or (filter)";
  const std::string put = "a change is a PUT of records to /c/<company>/<agenda>.json";
  const std::string pdf = "a PDF is a record's print: /c/<company>/<agenda>/<id>.pdf";
  struct {
    std::string method, path, want;
  } cases[] = {
      {"GET", "/c.json", ""},
      {"GET", "/c.json?limit=1", "the companies are only read"},
      {"PUT", "/c.json", "the companies are only read"},
      {"GET", "/c/firma/adresar.json?limit=10&start=20", ""},
      {"GET", "/c/firma/adresar.json?limit=10&detail=full&order=kod@A", ""},
      {"GET", "/c/firma/adresar.json?limit=1&authSessionId=x", "query key authSessionId is not allowed"},
      {"DELETE", "/c/firma/adresar.json?token=1", "query key token is not allowed"},
      {"GET", "/c/firma/adresar.json?limit=1;start=2", "not a Flexi query"},
      {"GET", "/c/firma/adresar.json?limit=%zz", "not a Flexi query"},
      {"GET", "/c/firma/adresar.json?%64etail=full", ""},
      {"GET", "/c/firma/faktura-vydana/123.pdf", ""},
      {"GET", "/c/firma/faktura-vydana/123.pdf?report-name=faktura&report-lang=cs", ""},
      {"GET", "/c/firma/faktura-vydana.pdf", pdf},
      {"GET", "/c/firma/adresar/code:FIRMA1.json", ""},
      {"GET", "/c/firma/adresar/ext:SYS:42.json", ""},
      {"GET", "/c/firma/adresar/-5.json", ""},
      {"GET", "/c/firma/adresar/123456789012345678.json", ""},
      {"GET", "/c/firma/adresar/1234567890123456789.json", notID},
      {"GET", "/c/firma/adresar/(kod%20begins%20'A').json", ""},
      {"GET", "/c/firma/adresar/%2F.json", notID},
      {"GET", "/c/firma/adresar/code:A%2FB.json", notID},
      {"GET", "/c/firma/adresar/code:.json", notID},
      {"GET", "/c/firma/adresar/abc.json", notID},
      {"GET", "/c/firma/adresar/%zz.json", notID},
      {"GET", "/c/firma/uzivatel.json", "the agenda uzivatel is not reached"},
      {"GET", "/c/firma/certifikat/1.json", "the agenda certifikat is not reached"},
      {"GET", "/c/firma/adresar", "a Flexi path ends with .json or .pdf"},
      {"GET", "/c/firma/adresar.xml", "a Flexi path ends with .json or .pdf"},
      {"GET", "/c/firma.json", notPath},
      {"GET", "/c/firma/adresar/1/vazby.json", notPath},
      {"GET", "/c/Firma/adresar.json", notPath},
      {"GET", "/c/fir%6Da/adresar.json", notPath},
      {"GET", "/c/firma/../adresar.json", notPath},
      {"GET", "/c/firma/adresar.json#x", notPath},
      {"GET", "/c/firma\\x/adresar.json", notPath},
      {"GET", std::string("/c/firma/adr\0esar.json", 22), notPath},
      {"GET", "/c/firma/adresar\r\n.json", notPath},
      {"GET", "/x/firma/adresar.json", notPath},
      {"GET", "c/firma/adresar.json", notPath},
      {"PUT", "/c/firma/adresar.json", ""},
      {"PUT", "/c/firma/adresar.json?dry-run=true", ""},
      {"PUT", "/c/firma/adresar/1.json", put},
      {"PUT", "/c/firma/adresar.pdf", put},
      {"PUT", "/c/firma/uzivatel.json", "the agenda uzivatel is not reached"},
      {"PUT", "/c/firma/ucetni-odpis.json", "records are not saved in ucetni-odpis"},
      {"POST", "/c/firma/adresar.json", "only GET and PUT"},
      {"get", "/c/firma/adresar.json", "only GET and PUT"},
      {"DELETE", "/c/firma/adresar/1.json", "only GET and PUT"},
  };
  for (const auto& c : cases) EXPECT_EQ(FlexiPathOK(c.method, c.path).Message(), c.want) << c.method << " " << c.path;
}

TEST(FlexiPathOK, EveryWritableAgendaTakesAPut) {
  for (const std::string& a : flexiWritableAgendas())
    EXPECT_EQ(FlexiPathOK("PUT", "/c/f/" + a + ".json").Message(), "") << a;
  for (const std::string& a : flexiRefusedAgendas())
    EXPECT_EQ(FlexiPathOK("GET", "/c/f/" + a + ".json").Message(), "the agenda " + a + " is not reached") << a;
  EXPECT_EQ(flexiQueryKeys().size(), 13u);
  EXPECT_EQ(flexiRefusedAgendas().size(), 12u);
  EXPECT_EQ(flexiWritableAgendas().size(), 23u);
}

TEST(FlexiAgenda, AgendaAndCompanyOfAPath) {
  struct {
    std::string path, agenda, company;
  } cases[] = {
      {"/c/firma/adresar.json", "adresar", "firma"},
      {"/c/firma/adresar/code:A.json?limit=1", "adresar", "firma"},
      {"/c/firma/faktura-vydana/1.pdf", "faktura-vydana", "firma"},
      {"/c/firma/adresar?x=a/b", "adresar", "firma"},
      {"/c.json", "", ""},
      {"/c/firma.json", "", "firma.json"},
      {"/x/firma/adresar.json", "", "firma"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FlexiAgenda(c.path), c.agenda) << c.path;
    EXPECT_EQ(flexiCompany(c.path), c.company) << c.path;
  }
}

TEST(FlexiRealWrite, ToldByTheParsedDryRunKey) {
  struct {
    std::string method, path;
    bool real;
  } cases[] = {
      {"PUT", "/c/f/adresar.json", true},
      {"PUT", "/c/f/adresar.json?dry-run=true", false},
      {"PUT", "/c/f/adresar.json?%64ry-run=true", false},
      {"PUT", "/c/f/adresar.json?dry-run=false", true},
      {"PUT", "/c/f/adresar.json?dry-run=true&dry-run=false", true},
      {"PUT", "/c/f/adresar.json?order=xdry-run=true", true},
      {"PUT", "/c/f/adresar.json?no-dry-run=true", true},
      {"PUT", "/c/f/adresar.json?dry-run=TRUE", true},
      {"GET", "/c/f/adresar.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FlexiRealWrite(c.method, c.path), c.real) << c.method << " " << c.path;
}

TEST(FlexiBodyOK, RecordsOfTheNamedAgenda) {
  const std::string notJSON = "the records are not JSON";
  const std::string shape = "the records are one agenda's, the one the request names (adresar)";
  const std::string action =
      "the actions of ABRA Flexi (@action) are not sent: Korvel neither deletes nor runs actions";
  struct {
    std::string body, want;
  } cases[] = {
      {R"({"winstrom":{"adresar":[{"kod":"A","nazev":"Firma"}]}})", ""},
      {R"( {"winstrom" : {"adresar" : {"kod":"A","cena":12.50e+3}}} )", ""},
      {R"({"winstrom":{"adresar":[{"kod":"A"}],"@version":"1.0"}})", shape},
      {R"({"winstrom":{"faktura-vydana":[]}})", shape},
      {R"({"winstrom":{"adresar":null}})", shape},
      {R"({"winstrom":{}})", shape},
      {R"({"winstrom":[{"adresar":[]}]})", shape},
      {R"({"winstrom":{"adresar":[]},"x":1})", shape},
      {R"({"WINSTROM":{"adresar":[]}})", shape},
      {R"([{"winstrom":{"adresar":[]}}])", shape},
      {R"({"winstrom":{"adresar":[{"kod":"A","@action":"delete"}]}})", action},
      {R"({"winstrom":{"adresar":[{"kod":"A","@ACTION":"delete"}]}})", action},
      {R"({"winstrom":{"adresar":{"polozky":[[{"@Action":"x"}]]}}})", action},
      {R"({"winstrom":{"adresar":[{"kod":"A","\u0040action":"delete"}]}})", action},
      {R"({"winstrom":{"adresar":[{"note":"@action"}]}})", ""},
      // A member named twice: a reader keeping one copy would see other
      // records than the server.
      {R"({"winstrom":{"adresar":[]},"winstrom":{"uzivatel":[]}})", "the records name the member \"winstrom\" twice in one object"},
      {R"({"winstrom":{"adresar":[{"kod":"A","kod":"B"}]}})", "the records name the member \"kod\" twice in one object"},
      {R"({"winstrom":{"adresar":[{"kod":"A","k\u006fd":"B"}]}})", "the records name the member \"kod\" twice in one object"},
      {R"({"winstrom":{"adresar":[{"kod":"A"},{"kod":"B"}]}})", ""},
      {"", notJSON},
      {"{", notJSON},
      {R"({"winstrom":{"adresar":[]}} x)", notJSON},
      {R"({"winstrom":{"adresar":[1,]}})", notJSON},
      {R"({"winstrom":{"adresar":[01]}})", notJSON},
      {R"({"winstrom":{"adresar":"a)" "\x01" R"("}})", notJSON},
      {R"({"winstrom":{"adresar":"\x"}})", notJSON},
      {R"({'winstrom':{}})", notJSON},
      {"\xEF\xBB\xBF{\"winstrom\":{\"adresar\":[]}}", notJSON},
  };
  for (const auto& c : cases) EXPECT_EQ(FlexiBodyOK("adresar", c.body).Message(), c.want) << c.body;
}

TEST(FlexiBodyOK, DeepNestingIsBoundedWithoutRecursion) {
  std::string deep = R"({"winstrom":{"adresar":)" + std::string(9990, '[') + std::string(9990, ']') + "}}";
  EXPECT_EQ(FlexiBodyOK("adresar", deep).Message(), "");
  std::string tooDeep = R"({"winstrom":{"adresar":)" + std::string(20000, '[') + std::string(20000, ']') + "}}";
  EXPECT_EQ(FlexiBodyOK("adresar", tooDeep).Message(), "the records are not JSON");
}

TEST(HostOnly, HostOfHostAndPort) {
  struct {
    std::string in, want;
  } cases[] = {{"server:5434", "server"}, {"server", "server"}, {"[fc00::1]:5434", "fc00::1"}, {"[::1]", "::1"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(hostOnly(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace korvel::protocol
