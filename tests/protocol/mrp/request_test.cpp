/*
 * Tests the gate a request passes before it goes to MRP-K/S, by command line or through the API.
 * The API flag on the request decides which command tables and rules MRPRequestOK applies, so the
 * two routes have a test each, with the exact refusal text expected. Further tests pin the sizes
 * of those tables and cover file names, the list of denied keys and the JSON form of requests and
 * replies.
 */
#include "protocol/mrp/request.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace korvel::protocol {
namespace {

// Request data is a byte vector, so text literals are copied into one; the terminating zero is not
// included.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// One issued invoice whose fields an import accepts. It serves both routes, and also the row where
// IMPFAKPR1 refuses it for being in the wrong list.
const char* kInvoice =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MRPKSData><IssuedInvoices><Invoice><UUID>u</UUID>"
    "<Items><Item><Quantity>1</Quantity></Item><Item/></Items></Invoice></IssuedInvoices></MRPKSData>";

TEST(MRPRequest, CommandLineRequests) {
  // Members not named in a row keep their defaults, so a row shows just what matters to it.
  // Command names are case-sensitive: "expfakvy" is refused. A filter value may have 200
  // characters but not 201, and a PDF export needs exactly one of DocumentNumber and UUID, without
  // a wildcard.
  struct Case {
    MRPRequest req;
    std::string want;  // "" passes
  } cases[] = {
      {{.Command = "EXPOSNOVA"}, ""},
      {{.Command = "expfakvy"}, "the MRP command \"expfakvy\" is not one Korvel runs"},
      {{.Command = "NOPE", .RequestID = "abcdefgh"}, "the command line takes no requestId or paging"},
      {{.Command = "EXPFAKVY", .From = 1}, "the command line takes no requestId or paging"},
      {{.Command = "EXPOSNOVA", .Data = bytes("x")}, "an export takes no data"},
      {{.Command = "EXPFAKPR", .Filter = {{"OriginalOrderNumber", "1"}}}, "EXPFAKPR takes no filter OriginalOrderNumber"},
      {{.Command = "EXPFAKVY", .Filter = {{"OriginalOrderNumber", "1"}}}, ""},
      {{.Command = "EXPFAKVY", .Filter = {{"UUID", std::string(200, 'x')}}}, ""},
      {{.Command = "EXPFAKVY", .Filter = {{"UUID", std::string(201, 'x')}}}, "the filter UUID is not a value MRP takes"},
      {{.Command = "EXPFAKVY", .Filter = {{"UUID", "a&b"}}}, "the filter UUID is not a value MRP takes"},
      {{.Command = "EXPFAKVY", .Filter = {{"UUID", ""}}}, "the filter UUID is not a value MRP takes"},
      {{.Command = "EXPFAKVY", .Filter = {{"UUID", "a\nb"}}}, "the filter UUID is not a value MRP takes"},
      {{.Command = "EXPFAKVY", .Filter = {{"Text", "č"}}}, "EXPFAKVY takes no filter Text"},
      {{.Command = "EXPFAKVYPDF"}, "a PDF is of one invoice: its DocumentNumber or UUID"},
      {{.Command = "EXPFAKVYPDF", .Filter = {{"UUID", "1"}, {"DocumentNumber", "2"}}}, "a PDF is of one invoice: its DocumentNumber or UUID"},
      {{.Command = "EXPFAKVYPDF", .Filter = {{"DocumentNumber", "2*"}}}, "a PDF is of one invoice: its DocumentNumber or UUID"},
      {{.Command = "EXPFAKVYPDF", .Filter = {{"DocumentNumber", "FV2024001"}}}, ""},
      {{.Command = "IMPFAKVY1", .Filter = {{"UUID", "1"}}, .Data = bytes(kInvoice)}, "an import takes no filter"},
      {{.Command = "IMPFAKVY1", .Data = bytes(kInvoice)}, ""},
      {{.Command = "IMPFAKPR1", .Data = bytes(kInvoice)}, "IMPFAKPR1 takes only IncomingInvoices"},
  };
  for (const Case& c : cases) {
    core::Error e = MRPRequestOK(c.req);
    EXPECT_EQ(e.Message(), c.want) << c.req.Command;
  }
}

TEST(MRPRequest, APIRequests) {
  // Two Payment elements under one Invoice: the record count is right, but IMPUHRFV takes a single
  // payment and must refuse it.
  std::string payment =
      "<MRPKSData><IssuedInvoices><Invoice><UUID>u</UUID><Payments><Payment><Amount>1</Amount></Payment>"
      "<Payment><Amount>2</Amount></Payment></Payments></Invoice></IssuedInvoices></MRPKSData>";
  // The order of the checks shows in the messages. The first row has both an unknown command and
  // an SQL filter, and the filter is reported, even written as " SQL " with spaces and capitals.
  // Paging includes both ends: 1 to 1000 is 1000 records and passes, 1 to 1001 is one too many,
  // and 5 to 4 runs backwards.
  struct Case {
    MRPRequest req;
    std::string want;
  } cases[] = {
      {{.Command = "NOPE", .Filter = {{" SQL ", "1"}}, .API = true}, "the sql filter is never sent to MRP-K/S"},
      {{.Command = "NOPE", .API = true}, "the MRP API command \"NOPE\" is not one Korvel runs"},
      {{.Command = "IMPFV0", .Data = bytes(kInvoice), .API = true, .RequestID = "req-0001", .From = 1, .To = 2}, "an import takes no filter"},
      {{.Command = "IMPFV0", .Data = bytes(kInvoice), .API = true}, "an import through the API carries its requestId"},
      {{.Command = "IMPFV0", .Data = bytes(kInvoice), .API = true, .RequestID = "req0001"}, "an import through the API carries its requestId"},
      {{.Command = "IMPFV0", .Data = bytes(kInvoice), .API = true, .RequestID = "req_00001"}, "an import through the API carries its requestId"},
      {{.Command = "IMPFV0", .Data = bytes(kInvoice), .API = true, .RequestID = "req-0001"}, ""},
      {{.Command = "IMPUHRFV", .Data = bytes(payment), .API = true, .RequestID = "req-0001"}, "an import holds exactly one Payments/Payment"},
      {{.Command = "EXPFV0", .API = true, .From = 1, .To = 1000}, ""},
      {{.Command = "EXPFV0", .API = true, .From = 1, .To = 1001}, "EXPFV0 pages up to 1000 records at once only where MRP pages"},
      {{.Command = "EXPFV0", .API = true, .From = 5, .To = 4}, "EXPFV0 pages up to 1000 records at once only where MRP pages"},
      {{.Command = "EXPFV4", .API = true, .From = 1, .To = 2}, "EXPFV4 pages up to 1000 records at once only where MRP pages"},
      {{.Command = "EXPFV0", .API = true, .To = 10}, "paging takes both rows (from, to)"},
      {{.Command = "EXPFV0", .API = true, .From = -1, .To = 10}, "paging takes both rows (from, to)"},
      {{.Command = "EXPFV0", .API = true, .RequestID = "x"}, "not a requestId"},
      {{.Command = "EXPFV0", .Data = bytes("x"), .API = true}, "an export takes no data"},
      {{.Command = "EXPFV4", .Filter = {{"DocumentNumber", "1"}, {"FileName", "a.pdf"}}, .API = true}, ""},
      {{.Command = "EXPFV4", .Filter = {{"DocumentNumber", "1"}, {"UUID", "2"}, {"FileName", "a.pdf"}}, .API = true},
       "an attachment is of one invoice (DocumentNumber or UUID) and one FileName"},
      {{.Command = "EXPFV4", .Filter = {{"UUID", "1"}, {"FileName", "*.pdf"}}, .API = true},
       "an attachment is of one invoice (DocumentNumber or UUID) and one FileName"},
      {{.Command = "EXPFVPDF", .Filter = {{"UUID", "1"}}, .API = true}, "EXPFVPDF takes no filter UUID"},
      {{.Command = "EXPFVPDF", .Filter = {{"DocumentNumber", "1.2"}}, .API = true}, "a PDF is of one invoice: its DocumentNumber"},
      {{.Command = "EXPFVPDF", .Filter = {{"DocumentNumber", "12"}}, .API = true}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MRPRequestOK(c.req).Message(), c.want) << c.req.Command;
  // Whether a command changes data depends on the route: IMPFV0 counts as a change through the
  // API, but not as a command-line request.
  EXPECT_TRUE(MRPChange({.Command = "IMPFV0", .API = true}));
  EXPECT_FALSE(MRPChange({.Command = "IMPFV0"}));
  EXPECT_TRUE(MRPChange({.Command = "IMPUCDE"}));
  EXPECT_FALSE(MRPChange({.Command = "EXPUCDE"}));
}

// The sizes are pinned so that a row lost or added by accident fails here; a deliberate change to
// a table has to update its number.
TEST(MRPRequest, TablesHaveTheirRows) {
  EXPECT_EQ(mrpExports().size(), 13u);
  EXPECT_EQ(mrpImports().size(), 3u);
  EXPECT_EQ(mrpAPIImports().size(), 6u);
  EXPECT_EQ(mrpAPIExports().size(), 34u);
  EXPECT_EQ(mrpResults().size(), 15u);
  EXPECT_EQ(mrpExports().at("EXPFAKVY").Filters.size(), 12u);
  EXPECT_EQ(mrpExports().at("EXPFAKPR").Filters.size(), 11u);
  EXPECT_EQ(mrpAPIExports().at("EXPEO0").Filters.size(), 20u);
  EXPECT_EQ(mrpAPIExports().at("CENEO0").Filters.size(), 19u);
  // A group name that is not known adds nothing and does not spoil the known one beside it. The
  // codes must come back sorted.
  std::vector<std::string> codes = MRPAPIGroupOf({"codes", "nothing"});
  EXPECT_EQ(codes.size(), 12u);
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  EXPECT_NE(std::find(codes.begin(), codes.end(), "EXPCISRAD0"), codes.end());
}

// Names may hold spaces and accented letters and run to 100 letters, but not 101.
TEST(MRPRequest, FileNames) {
  EXPECT_TRUE(MRPFileName("export.xml"));
  EXPECT_TRUE(MRPFileName("faktúra č. 1.pdf"));
  EXPECT_TRUE(MRPFileName(std::string(100, 'a')));
  EXPECT_FALSE(MRPFileName(std::string(101, 'a')));
  EXPECT_FALSE(MRPFileName(""));
  // The last two are control characters: DEL, and U+0085 in its two-byte UTF-8 form, which a check
  // of single bytes below 0x20 would let through.
  for (const char* bad : {"a:b", "a\tb", "a/b", "a\\b", "a|b", "a?b", "a*b", "a\"b", "a<b", "a>b", "a\x7f", "a\xC2\x85"})
    EXPECT_FALSE(MRPFileName(bad)) << bad;
}

TEST(MRPRequest, DenyList) {
  std::vector<std::string> list;
  // Fill the list with 300 keys, k0 to k299, so that the next key has to push one out.
  for (int i = 0; i < 300; i++) list.push_back("k" + std::to_string(i));
  // A result of 3 puts the key at the end. The list stays at 300 by dropping the oldest, so k1
  // becomes the first.
  auto added = MRPDenyUpdate(list, "new", 3);
  ASSERT_EQ(added.size(), 300u);
  EXPECT_EQ(added.front(), "k1");
  EXPECT_EQ(added.back(), "new");
  // A key already listed is not added twice, whether the result is 3 or 12.
  EXPECT_EQ(MRPDenyUpdate(added, "new", 3), added);
  EXPECT_EQ(MRPDenyUpdate(added, "new", 12), added);
  // A result of 1 takes the key off, including its duplicates, while the 0 below leaves the list
  // alone.
  auto removed = MRPDenyUpdate({"a", "b", "a"}, "a", 1);
  EXPECT_EQ(removed, std::vector<std::string>{"b"});
  EXPECT_EQ(MRPDenyUpdate({"a"}, "b", 0), std::vector<std::string>{"a"});
  // The update returns a new list; the caller's own still has its 300 keys, starting with k0.
  EXPECT_EQ(list.size(), 300u);
  EXPECT_EQ(list.front(), "k0");
}

TEST(MRPRequest, RecordsInJSON) {
  MRPRequest r;
  // Data travels as base64: "eA==" is the single byte "x".
  ASSERT_FALSE(core::json::Unmarshal(
      R"({"conn":"c","rev":"r","command":"EXPFAKVY","filter":{"UUID":"1"},"data":"eA==","API":true,"requestId":"q","from":1,"to":2})",
      r));
  EXPECT_EQ(r.Filter.at("UUID"), "1");
  EXPECT_EQ(r.Data, bytes("x"));
  EXPECT_TRUE(r.API);
  EXPECT_EQ(r.To, 2);
  // Members left at their defaults are not written, so a plain request stays at three keys.
  EXPECT_EQ(core::json::Marshal(MRPRequest{.Conn = "c", .Rev = "r", .Command = "X"}), R"({"conn":"c","rev":"r","command":"X"})");
  MRPReply reply;
  EXPECT_EQ(core::json::Marshal(reply), "{}");
  // A file with no content still gets its "data" key, as an empty string, whereas the error's
  // empty middle member is left out.
  reply.Files.push_back({"a.xml", {}});
  reply.Log = "l";
  reply.Error = MRPAPIError{"1", "", "m"};
  EXPECT_EQ(core::json::Marshal(reply), R"({"files":[{"name":"a.xml","data":""}],"log":"l","error":{"code":"1","message":"m"}})");
}

}  // namespace
}  // namespace korvel::protocol
