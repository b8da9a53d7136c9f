/*
 * Pins the text rules applied before a call to the ONIX API or a click in MRP: which paths,
 * addresses, database names, answers and captions pass. Each rule is a pure function of its
 * arguments here, so the tests are tables of input and expected result with no server behind them.
 * What an empty expectation means changes from table to table: accepted for API paths, refused for
 * addresses, no database for tokens.
 */
#include <gtest/gtest.h>

#include "core/fold.h"
#include "protocol/mrp_screen.h"
#include "protocol/onix_rules.h"

namespace korvel::protocol {
namespace {

TEST(ONIXAPIPathOK, MethodsPathsAndQueries) {
  const std::string notPath = "not a path of the ONIX API (documents/1000016?pageSize=100)";
  const std::string reads =
      "the ONIX API reads only documents, partners, enclosures, internalaccounting, pricinglists, "
      "stockitembatchproperties, stockitemgroups, stockitems, stocks";
  struct {
    // want is the whole error message, and empty means accepted. The rows show that the method
    // must be upper case while "Documents" passes, that reads may go below a listed name, and that
    // a write is refused for a bare "?" as well as for a full query.
    std::string method, path, want;
  } cases[] = {
      {"GET", "documents/1000016?pageSize=100", ""},
      {"GET", "Documents/5", ""},
      {"GET", "stockitems/1/batches", ""},
      {"GET", "users", reads},
      {"POST", "documents/12", ""},
      {"POST", "partners", ""},
      {"POST", "partners/3", "the ONIX API is written only at documents/{n}, partners"},
      {"PATCH", "partners", "the ONIX API is written only at documents/{n}"},
      {"PATCH", "documents/7", ""},
      {"PATCH", "documents/7?x=1", "a write to the ONIX API takes no query"},
      {"POST", "partners?", "a write to the ONIX API takes no query"},
      {"DELETE", "documents/1", "only GET, POST and PATCH reach the ONIX API"},
      {"get", "documents/1", "only GET, POST and PATCH reach the ONIX API"},
      {"GET", "documents/../x", notPath},
      {"GET", "documents//1", notPath},
      {"GET", "/documents", notPath},
      {"GET", "documents/a b", notPath},
      {"GET", "documents#x", notPath},
      {"GET", "documents/", notPath},
      {"GET", "", notPath},
      {"GET", "documents?$select=Id,Name&$top=5", ""},
      {"GET", "documents?a-b=1", "the query has a key that is no field name: a-b"},
      {"GET", "documents?a%zz=1", "the query is not valid"},
      {"GET", "documents?a=1;b=2", "the query is not valid"},
      {"GET", "documents?x.y=%41", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ONIXAPIPathOK(c.method, c.path).Message(), c.want) << c.method << " " << c.path;
}

TEST(ONIXAPI, ProbeAndDatabaseNames) {
  EXPECT_TRUE(ONIXAPIProbe("GET", "documents/types"));
  // The probe is one exact request: the same path with a query, or with another method, is not a
  // probe.
  EXPECT_FALSE(ONIXAPIProbe("GET", "documents/types?x=1"));
  EXPECT_FALSE(ONIXAPIProbe("POST", "documents/types"));
  EXPECT_TRUE(ONIXAPIDatabaseOK("Firma_2024.a-b"));
  // 63 characters is the longest name accepted, so this line and the next hold both sides of the
  // limit.
  EXPECT_TRUE(ONIXAPIDatabaseOK(std::string(63, 'a')));
  EXPECT_FALSE(ONIXAPIDatabaseOK(std::string(64, 'a')));
  EXPECT_FALSE(ONIXAPIDatabaseOK(".firma"));
  EXPECT_FALSE(ONIXAPIDatabaseOK(""));
}

TEST(MRPRefused, CaptionsThatDeleteOrSend) {
  struct {
    // The literals are split after \xBE because a hex escape takes every hex digit that follows,
    // and the "a" of the caption would be read as part of it.
    std::string caption;
    bool want;
  } cases[] = {
      {core::Fold("&Zma\xC5\xBE" "a\xC5\xA5 doklad"), true},
      {core::Fold("Odosla\xC5\xA5 e-&mailom"), true},
      {core::Fold("Zru\xC5\xA1it  &doklad"), true},
      {"zrusit   doklad", true},
      {"zru&sit doklad", true},
      {core::Fold("Ulo\xC5\xBEi\xC5\xA5"), false},
      {"Send", false},  // case counts: the caller folds
      {"resend", true},
      {"", false},
  };
  // Accelerator marks and runs of blanks do not hide a refused phrase, and a match may lie inside
  // a word, as "resend" shows.
  for (const auto& c : cases) EXPECT_EQ(MRPRefused(c.caption), c.want) << c.caption;
}

}  // namespace
}  // namespace korvel::protocol

namespace korvel::protocol {
namespace {

TEST(NormalizeONIXAPIURL, Addresses) {
  struct {
    std::string in, want;  // "" refuses
  } cases[] = {
      {"server:8080/ONIX_API/swagger/ui/index", "http://server:8080/ONIX_API/api/v1/"},
      {"https://srv/ONIX_API/api/v1/", "https://srv/ONIX_API/api/v1/"},
      {"  HTTP://srv/ONIX_API/API  ", "http://srv/ONIX_API/api/v1/"},
      {"http://srv/api/swagger", "http://srv/api/api/v1/"},
      {"http://srv/ONIX_API?x=1", "http://srv/ONIX_API/api/v1/"},
      {"ftp://srv/ONIX_API", ""},
      {"http://user@srv/ONIX_API", ""},
      {"http:///ONIX_API", ""},
      {"http://srv/ONIX_API#top", ""},
      {"", ""},
      // A port is digits; a host holds no backslash, blank or escaped ASCII;
      // the path goes in its escaped form, so that the base and the
      // connection id are those of the address as a URL.
      {"http://srv:80x/ONIX_API", ""},
      {"http://srv:/ONIX_API", "http://srv:/ONIX_API/api/v1/"},
      {"http://srv\\evil/ONIX_API", ""},
      {"http://sr v/ONIX_API", ""},
      {"http://sr%41v/ONIX_API", ""},
      {"http://:8080/ONIX_API", ""},
      {"http://[::1]:8080/ONIX_API", "http://[::1]:8080/ONIX_API/api/v1/"},
      {"http://[::1]x/ONIX_API", ""},
      {"http://srv/ONIX_\xC3\xA9/api", "http://srv/ONIX_%C3%A9/api/v1/"},
      {"http://srv/ONIX API", "http://srv/ONIX%20API/api/v1/"},
      {"http://srv/ONIX%5fAPI", "http://srv/ONIX%5fAPI/api/v1/"},
      {"http://srv/a%zz", ""},
      {"http://srv/ONIX_API#", "http://srv/ONIX_API/api/v1/"},
      {"http://srv/a\x01b", ""},
      {"http:srv/ONIX_API", ""},
      {"\xC2\xA0http://srv/ONIX_API\xE3\x80\x80", "http://srv/ONIX_API/api/v1/"},
  };
  for (const auto& c : cases) {
    std::string base;
    core::Error e = NormalizeONIXAPIURL(c.in, base);
    EXPECT_EQ(e ? "" : base, c.want) << c.in;
    // Checked apart from the base: a call that succeeded but left base empty would satisfy the
    // line above for a row that must be refused.
    EXPECT_EQ(bool(e), c.want.empty()) << c.in;
  }
}

TEST(ONIXConn, IdsOfConnections) {
  std::string id = ONIXConn("http://srv/ONIX_API/api/v1/", "Firma");
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The database name counts without regard to case, but the base does not, so callers need the
  // same normalized address to get the same id. The zero byte between the two parts keeps pairs
  // such as ("ab", "c") and ("a", "bc") apart.
  EXPECT_EQ(id, ONIXConn("http://srv/ONIX_API/api/v1/", "FIRMA"));
  EXPECT_NE(id, ONIXConn("http://SRV/ONIX_API/api/v1/", "Firma"));
  // SHA-256 of "a\0b" begins with these 8 bytes.
  EXPECT_EQ(ONIXConn("a", "b"), "59b271ae1bbcb1d3");
}

TEST(ONIXAgendasOK, AnswerBodies) {
  struct {
    std::string body;
    // Wanted is a non-empty array of objects with a positive numeric Id and a Name that is not
    // blank. Keys match in any case and extra keys are ignored; an Id given as text is refused.
    bool want;
  } cases[] = {
      {R"([{"Id":1,"Name":"Firma"},{"id":2,"name":"Druha","x":1}])", true},
      {R"([])", false},
      {R"({"Id":1,"Name":"x"})", false},
      {R"([{"Id":0,"Name":"x"}])", false},
      {R"([{"Id":1,"Name":"  "}])", false},
      {R"([{"Id":"1","Name":"x"}])", false},
      {R"([null])", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ONIXAgendasOK(c.body), c.want) << c.body;
}

}  // namespace
}  // namespace korvel::protocol

TEST(ONIXAPITokenDatabase, TheNameAfterTheLastDotOfAPrefixedToken) {
  struct Case {
    const char* token;
    // The name starts after the last dot, so "abc_one.two.Data-1" gives "Data-1". What follows the
    // dot must also be a valid database name, else the result is empty.
    const char* want;
  };
  const Case cases[] = {
      {"abc_XYZ123.Firma_2024", "Firma_2024"},
      {"abc_one.two.Data-1", "Data-1"},
      {"abc_nodot", ""},
      {"abc_.", ""},
      {"xyz_secret.Firma", ""},  // another prefix
      {"abc", ""},
      {"abc_secret.bad name", ""},
      {"abc_secret.-first", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(korvel::protocol::ONIXAPITokenDatabase(c.token, "abc_"), c.want) << c.token;
  // Without the vendor prefix set no token names its database.
  EXPECT_EQ(korvel::protocol::ONIXAPITokenDatabase("abc_secret.Firma", ""), "");
}
