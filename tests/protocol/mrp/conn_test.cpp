/*
 * Checks how an MRP connection record is validated, fingerprinted and turned into JSON. Validation
 * rows start from a fresh valid() record, change it, and compare the name Field() gives with
 * whether Check() returns an error. The fingerprint test pins ID() and Rev() to fixed values, then
 * edits a copy to show which changes move which of the two. The last test covers the profile
 * picked for a command, the reads allowed through the API and the JSON form in both directions.
 */
#include "protocol/mrp/conn.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace korvel::protocol {
namespace {

// The baseline has to pass validation as it stands: the first row leaves it unchanged and expects
// "". Otherwise a rejected row could be failing for a reason other than its own change.
MRPConn valid() {
  MRPConn c;
  c.Server = "localhost/3050";
  c.Database = "C:\\Program Files (x86)\\Mrp\\MrpKS\\Data";
  c.Firm = 1;
  c.User = "KORVEL";
  return c;
}

// An empty want means the record is valid. When several fields are bad the earlier one is named:
// the last row breaks both Server and Firm and expects "server".
TEST(MRPConn, FieldNamesTheFirstInvalidField) {
  struct Case {
    void (*change)(MRPConn&);
    std::string want;
  } cases[] = {
      {[](MRPConn&) {}, ""},
      {[](MRPConn& c) { c.Server = "[::1]/3050"; }, ""},
      {[](MRPConn& c) { c.Server = "db.example:3050"; }, ""},
      {[](MRPConn& c) { c.Server = "db/123456"; }, "server"},
      {[](MRPConn& c) { c.Server = "db/"; }, "server"},
      {[](MRPConn& c) { c.Server = ""; }, "server"},
      {[](MRPConn& c) { c.Server = " db"; }, "server"},
      {[](MRPConn& c) { c.Server = std::string(253, 'a'); }, ""},
      {[](MRPConn& c) { c.Server = std::string(254, 'a'); }, "server"},
      {[](MRPConn& c) { c.Database = "\\\\srv\\share\\data"; }, ""},
      {[](MRPConn& c) { c.Database = "C:\\Data\\..\\Other"; }, "database"},
      {[](MRPConn& c) { c.Database = "Data"; }, "database"},
      {[](MRPConn& c) { c.Database = "C:\\"; }, "database"},
      {[](MRPConn& c) { c.Database = "C:\\a|b"; }, "database"},
      {[](MRPConn& c) { c.Database = "C:\\a\tb"; }, "database"},
      {[](MRPConn& c) { c.Database = "C:\\" + std::string(255, 'x'); }, ""},
      {[](MRPConn& c) { c.Database = "C:\\" + std::string(256, 'x'); }, "database"},
      {[](MRPConn& c) {  // 255 characters of two bytes each
         // The path is 3 + 255 * 2 = 513 bytes and still passes, while 256 one-byte characters
         // after the drive are refused, so the limit counts characters and not bytes.
         c.Database = "C:\\";
         for (int i = 0; i < 255; i++) c.Database += "ž";
       },
       ""},
      {[](MRPConn& c) { c.Firm = 0; }, "firm"},
      {[](MRPConn& c) { c.Firm = 10000; }, "firm"},
      {[](MRPConn& c) { c.Firm = 9999; }, ""},
      {[](MRPConn& c) { c.User = "a b"; }, "user"},
      {[](MRPConn& c) { c.User = "SySdBa"; }, "admin"},
      {[](MRPConn& c) { c.User = "mrpdba"; }, "admin"},
      {[](MRPConn& c) { c.User = std::string(64, 'u'); }, "user"},
      {[](MRPConn& c) { c.ProfPDF = std::string(21, 'p'); }, "profile"},
      {[](MRPConn& c) { c.ProfFP = "a b"; }, "profile"},
      {[](MRPConn& c) { c.ProfFV = std::string(20, 'p'); }, ""},
      {[](MRPConn& c) { c.API = "127.0.0.1:65535"; c.APIUser = "API"; }, ""},
      {[](MRPConn& c) { c.API = "127.0.0.1:65536"; c.APIUser = "API"; }, "api"},
      {[](MRPConn& c) { c.API = "127.0.0.1:08650"; c.APIUser = "API"; }, "api"},
      {[](MRPConn& c) { c.API = "127.0.0.2:8650"; c.APIUser = "API"; }, "api"},
      {[](MRPConn& c) { c.API = "localhost:8650"; c.APIUser = "API"; }, "api"},
      {[](MRPConn& c) { c.APIUser = "API"; }, "api"},
      {[](MRPConn& c) { c.APIReads = {"EXPFV0"}; }, "api"},
      {[](MRPConn& c) { c.API = "127.0.0.1:8650"; c.APIUser = "SYSDBA"; }, "api"},
      {[](MRPConn& c) { c.API = "127.0.0.1:8650"; c.APIUser = "API"; c.APIReads = {"EXPFV0", "EXPOSNOVA"}; }, "api"},
      {[](MRPConn& c) { c.API = "127.0.0.1:8650"; c.APIUser = "API"; c.APIReads = {"EXPFV0", "EXPOSN0"}; }, ""},
      {[](MRPConn& c) { c.Server = ""; c.Firm = 0; }, "server"},
  };
  for (const Case& tc : cases) {
    MRPConn c = valid();
    tc.change(c);
    EXPECT_EQ(c.Field(), tc.want) << core::json::Marshal(c);
    // Field() and Check() must agree: an error converts to true, so Check() has to fail exactly
    // where a field name is expected.
    EXPECT_EQ(static_cast<bool>(c.Check()), !tc.want.empty());
  }
  MRPConn c = valid();
  c.Firm = 0;
  EXPECT_EQ(c.Check().Message(), "the company number is 1 to 9999");
  c = valid();
  c.User = "sysdba";
  EXPECT_EQ(c.Check().Message(), "MRPDBA and SYSDBA are not used by Korvel: the administrator creates a user of its own for it");
}

TEST(MRPConn, FingerprintsMatchTheirHashedTexts) {
  // Expected values are SHA-256 of the texts, computed apart from this code.
  MRPConn c;
  // Mixed case and a non-ASCII user are chosen on purpose, so that the pinned values also cover
  // the case folding that the copy below relies on.
  c.Server = "LocalHost/3050";
  c.Database = "C:\\MRP\\Data";
  c.Firm = 12;
  c.User = "účto";
  c.ProfFV = "FV1";
  c.ProfPDF = "PDF";
  EXPECT_EQ(c.ID(), "4a9d0a408cdfa269");
  EXPECT_EQ(c.Rev(), "e7fc8b1187eb3785");
  c.API = "127.0.0.1:8650";
  c.APIUser = "apiUser";
  c.APIReads = {"EXPOSN0", "EXPFV0"};
  // Adding the API settings gives a new Rev for the same connection.
  EXPECT_EQ(c.Rev(), "7b7636386791c375");
  EXPECT_EQ(c.APIReads, (std::vector<std::string>{"EXPOSN0", "EXPFV0"}));  // not sorted in place

  // Server, Database and User differ here just in letter case and APIReads just in order, so both
  // fingerprints must stay equal. The user pair needs folding beyond ASCII: "účto" against "ÚČTO".
  MRPConn other = c;
  other.Server = "localhost/3050";
  other.Database = "c:\\mrp\\DATA";
  other.User = "ÚČTO";
  other.APIReads = {"EXPFV0", "EXPOSN0"};
  EXPECT_EQ(other.ID(), c.ID());
  EXPECT_EQ(other.Rev(), c.Rev());
  // A profile belongs to Rev but not to ID, so changing it keeps the connection's identity and
  // moves its revision.
  other.ProfFP = "X";
  EXPECT_EQ(other.ID(), c.ID());
  EXPECT_NE(other.Rev(), c.Rev());
  // Start again from c, so that the company number alone accounts for the different ID.
  other = c;
  other.Firm = 13;
  EXPECT_NE(other.ID(), c.ID());
  EXPECT_EQ(MRPDeniedKey(c, "EXPFAKVY"), "4a9d0a408cdfa269/EXPFAKVY");
}

TEST(MRPConn, ProfilesReadsAndJSON) {
  MRPConn c = valid();
  c.ProfFV = "A";
  c.ProfFP = "B";
  c.ProfPDF = "C";
  EXPECT_EQ(c.Profile("IMPFAKVY1"), "A");
  EXPECT_EQ(c.Profile("IMPFAKPR1"), "B");
  EXPECT_EQ(c.Profile("EXPFAKVYPDF"), "C");
  EXPECT_EQ(c.Profile("EXPFAKVY"), "");
  // EXPCISRAD0 is readable with an empty APIReads, whereas EXPFV0 is refused until it is listed.
  EXPECT_TRUE(c.APIRead("EXPCISRAD0"));
  EXPECT_FALSE(c.APIRead("EXPFV0"));
  c.APIReads = {"EXPFV0"};
  EXPECT_TRUE(c.APIRead("EXPFV0"));

  EXPECT_EQ(core::json::Marshal(valid()),
            R"({"server":"localhost/3050","database":"C:\\Program Files (x86)\\Mrp\\MrpKS\\Data","firm":1,"user":"KORVEL"})");
  MRPConn d;
  // Keys match without regard to case ("SERVER") and the unknown key "x" is skipped. Unmarshal
  // returns an error, so false means success.
  ASSERT_FALSE(core::json::Unmarshal(R"({"SERVER":"s","firm":3,"apiReads":["EXPFV0"],"x":1})", d));
  EXPECT_EQ(d.Server, "s");
  EXPECT_EQ(d.Firm, 3);
  EXPECT_EQ(d.APIReads, std::vector<std::string>{"EXPFV0"});
}

}  // namespace
}  // namespace korvel::protocol
