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
  EXPECT_FALSE(ONIXAPIProbe("GET", "documents/types?x=1"));
  EXPECT_FALSE(ONIXAPIProbe("POST", "documents/types"));
  EXPECT_TRUE(ONIXAPIDatabaseOK("Firma_2024.a-b"));
  EXPECT_TRUE(ONIXAPIDatabaseOK(std::string(63, 'a')));
  EXPECT_FALSE(ONIXAPIDatabaseOK(std::string(64, 'a')));
  EXPECT_FALSE(ONIXAPIDatabaseOK(".firma"));
  EXPECT_FALSE(ONIXAPIDatabaseOK(""));
}

TEST(MRPRefused, CaptionsThatDeleteOrSend) {
  struct {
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
  for (const auto& c : cases) EXPECT_EQ(MRPRefused(c.caption), c.want) << c.caption;
}

}  // namespace
}  // namespace korvel::protocol
