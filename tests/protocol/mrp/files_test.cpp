/*
 * Exercises the files exchanged with MRP-K/S: import documents checked before sending, the command
 * file written for a run, the result file parsed and rewritten without its connection, and the log
 * searched for a run's own lines and a known reason. Small builders supply the XML around the part
 * under test. Two concerns recur throughout: text may arrive as Windows-1250 and must come out as
 * UTF-8, and the password must not survive into a cleaned result or a log excerpt, even when it is
 * escaped.
 */
#include "protocol/mrp/files.h"

#include <gtest/gtest.h>

#include "protocol/mrp/import.h"
#include "protocol/mrp/log.h"
#include "protocol/mrp/outcome.h"
#include "protocol/mrp/request.h"

namespace korvel::protocol {
namespace {

// Builds a document with a single record. The fields are inserted as they are, without escaping or
// checking, so a caller can pass nested or even unclosed markup.
std::string doc(std::string_view list, std::string_view record, std::string_view fields) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MRPKSData><" + std::string(list) + "><" + std::string(record) +
         ">" + std::string(fields) + "</" + std::string(record) + "></" + std::string(list) + "></MRPKSData>";
}

// An empty want means the document is accepted. Records are counted across successive MRPKSData
// roots: an empty second root passes, but a second root with its own Invoice makes two and is
// refused. The undeclared entity is reported at byte 36, which is the length of the three opening
// tags before it: 11 + 16 + 9.
TEST(MRPImport, DocumentCheck) {
  struct Case {
    std::string command, data, want;
  } cases[] = {
      {"IMPFAKVY1", doc("IssuedInvoices", "Invoice", "<UUID>1</UUID><Items><Item/><Item><Quantity>2</Quantity></Item></Items>"), ""},
      {"IMPFAKVY1", "", "an import holds one document of at most 4 MiB"},
      {"IMPFAKVY1", std::string(4194305, ' '), "an import holds one document of at most 4 MiB"},
      {"IMPUCDE", doc("AccountingItems", "Invoice", ""), "AccountingItems holds only AccountingItem"},
      {"IMPUCDE", doc("AccountingItems", "AccountingItem", "<Items><Item><Amount>1</Amount></Item></Items>"), ""},
      {"IMPFAKVY1", doc("IssuedInvoices", "Invoice", "<Items><Item><Amount>1</Amount></Item></Items>"),
       "Items/Item/Amount is not a field Korvel imports"},
      {"IMPFAKVY1", doc("IssuedInvoices", "Invoice", "<DocumentNumber>1</DocumentNumber>"),
       "DocumentNumber is not a field Korvel imports"},
      {"IMPFAKVY1", doc("IncomingInvoices", "Invoice", ""), "IMPFAKVY1 takes only IssuedInvoices"},
      {"IMPFAKVY1", "<MRPKSData><IssuedInvoices><Invoice/><Invoice/></IssuedInvoices></MRPKSData>",
       "an import holds exactly one document"},
      {"IMPFAKVY1", "<MRPKSData><IssuedInvoices><Invoice/></IssuedInvoices></MRPKSData><MRPKSData/>", ""},
      {"IMPFAKVY1", "<MRPKSData><IssuedInvoices><Invoice/></IssuedInvoices></MRPKSData>"
                    "<MRPKSData><IssuedInvoices><Invoice/></IssuedInvoices></MRPKSData>",
       "an import holds exactly one document"},
      {"IMPFAKVY1", "<MRPKSData/>", "an import holds exactly one document"},
      {"IMPFAKVY1", "<Data/>", "the document's root is MRPKSData"},
      {"IMPFAKVY1", "<x:MRPKSData xmlns:x='u' a='1'><IssuedInvoices><Invoice/></IssuedInvoices></x:MRPKSData>", ""},
      {"IMPFAKVY1", "<MRPKSData><IssuedInvoices><Invoice xmlns='u'/></IssuedInvoices></MRPKSData>",
       "Invoice: no attributes are sent"},
      {"IMPFAKVY1", "<MRPKSData><IssuedInvoices><Invoice><?pi x?></Invoice></IssuedInvoices></MRPKSData>",
       "processing instructions are not sent"},
      {"IMPFAKVY1", "<!DOCTYPE MRPKSData><MRPKSData/>", "DOCTYPE and entities are not sent"},
      {"IMPFAKVY1", "<MRPKSData><IssuedInvoices><Invoice>&xxe;</Invoice></IssuedInvoices></MRPKSData>",
       "the document is not XML: XML syntax error at byte 36: unknown entity &xxe;"},
      {"IMPFAKVY1",
       "<?xml version='1.0' encoding='WINDOWS-1250'?><MRPKSData><IssuedInvoices><Invoice><Note>\x9Akoda</Note>"
       "</Invoice></IssuedInvoices></MRPKSData>",
       ""},
      {"IMPFAKVY1", "<?xml version='1.0' encoding='ISO-8859-2'?><MRPKSData/>",
       "the document is not XML: opening charset \"ISO-8859-2\": the charset \"ISO-8859-2\" is not one MRP-K/S writes"},
      {"IMPFAKVY2", "<MRPKSData/>", "not an import: IMPFAKVY2"},
  };
  // The failure text is cut to 200 bytes because one row is 4 MiB plus one byte long.
  for (const Case& c : cases) EXPECT_EQ(MRPImportOK(c.command, c.data).Message(), c.want) << c.data.substr(0, 200);

  // The fields leave FileContent, Attachment and Attachments open; sized() supplies their closing
  // tags after the filler.
  std::string attachment = doc("IssuedInvoices", "Invoice",
                               "<Attachments><Attachment><FileName>a</FileName><FileContent>");
  // Returns a well-formed document of exactly n bytes: the text before the closing Invoice tag, a
  // run of 'A', then the closing tags. n must be at least the length of head and tail together, or
  // the unsigned subtraction wraps around.
  auto sized = [&](std::size_t n) {
    std::string tail = "</FileContent></Attachment></Attachments></Invoice></IssuedInvoices></MRPKSData>";
    std::string head = attachment.substr(0, attachment.find("</Invoice>"));
    return head + std::string(n - head.size() - tail.size(), 'A') + tail;
  };
  // The limit comes from the table entry, not from a fixed number, so this import may be larger
  // than the 4 MiB of the command-line ones. The two sizes below are one byte apart and sit on
  // either side of the boundary.
  const auto& api = mrpAPIImports().at("IMPFVPR");
  EXPECT_FALSE(mrpDocOK("IMPFVPR", sized(11250344), api.List, api.Doc, *api.Fields, api.One, api.Max));
  EXPECT_EQ(mrpDocOK("IMPFVPR", sized(11250345), api.List, api.Doc, *api.Fields, api.One, api.Max).Message(),
            "an import holds one document of at most 10 MiB");
}

// ProfFV is the one profile set, which lets the command file test see ProfCode both present and
// absent.
MRPConn conn() {
  MRPConn c;
  c.Server = "srv/3050";
  c.Database = "C:\\Data";
  c.Firm = 7;
  c.User = "KORVEL";
  c.ProfFV = "FV";
  return c;
}

TEST(MRPFiles, CommandFileBytes) {
  // The password mixes markup characters, whitespace and two bytes that cannot be written. Tab, CR
  // and LF become character references so that an XML reader does not normalise them away, and
  // \x01 and \xFF each turn into U+FFFD. The filters are passed as UUID, DocumentNumber and come
  // out in name order.
  std::string got = mrpCommandFile(conn(), "p&<\"'\t\r\n\x01\xFF", "EXPFAKVY", "C:\\run\\export.xml",
                                   "C:\\run\\result.xml", {{"UUID", "a\nb"}, {"DocumentNumber", "FV&1"}});
  EXPECT_EQ(got,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<MRPKSCmdLineData><ConnectionInfo><ServerIPAddress>srv/3050</ServerIPAddress>"
            "<DatabasePath>C:\\Data</DatabasePath><UserName>KORVEL</UserName>"
            "<UserPwd>p&amp;&lt;&#34;&#39;&#x9;&#xD;&#xA;\xEF\xBF\xBD\xEF\xBF\xBD</UserPwd><FirNumber>7</FirNumber>"
            "<ResultsFileName>C:\\run\\result.xml</ResultsFileName></ConnectionInfo><CommandList><Command>"
            "<CommandCode>EXPFAKVY</CommandCode><Path>C:\\run\\export.xml</Path>"
            "<Filter><DocumentNumber>FV&amp;1</DocumentNumber><UUID>a&#xA;b</UUID></Filter>"
            "</Command></CommandList></MRPKSCmdLineData>\r\n");
  // An import carries its profile between the command code and the path. With no filters the
  // Filter element is left out, so Path is followed directly by the end of the command.
  std::string imp = mrpCommandFile(conn(), "pw", "IMPFAKVY1", "i.xml", "r.xml", {});
  EXPECT_NE(imp.find("<CommandCode>IMPFAKVY1</CommandCode><ProfCode>FV</ProfCode><Path>i.xml</Path></Command>"),
            std::string::npos);
  // The PDF export would use ProfPDF, which conn() leaves empty, so no ProfCode element is
  // written.
  EXPECT_EQ(mrpCommandFile(conn(), "pw", "EXPFAKVYPDF", "e", "r", {}).find("ProfCode"), std::string::npos);
}

// Wraps inner in a result file whose ConnectionInfo holds a password, as the cleaning tests need.
// The text in after lands behind the root element, for rows about trailing content.
std::string result(std::string_view inner, std::string_view after = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MRPKSCmdLineData><ConnectionInfo><UserPwd>secret-pw</UserPwd>"
         "</ConnectionInfo><CommandList><Command>" +
         std::string(inner) + "</Command></CommandList></MRPKSCmdLineData>" + std::string(after);
}

TEST(MRPFiles, ResultParsing) {
  // Spaces around the code, the result number and the data are trimmed, and a Count that is not a
  // number reads as 0 instead of failing the parse.
  const std::string ok =
      "<CommandCode> EXPCISRAD </CommandCode><Results><Result> 1 </Result><Message>OK</Message>"
      "<MessageDetail>d</MessageDetail><Count>x</Count><Data>\n <SeriesList><S a=\"1\">č</S></SeriesList> </Data></Results>";
  MRPResult r;
  // A comment after the root is accepted, unlike the second element and the bare text tried
  // further down.
  ASSERT_FALSE(ParseMRPResult(result(ok, "<!-- c -->\n"), "EXPCISRAD", r));
  EXPECT_EQ(r.Result, 1);
  EXPECT_EQ(r.Message, "OK");
  EXPECT_EQ(r.Detail, "d");
  EXPECT_EQ(r.Count, 0);
  EXPECT_EQ(r.Data, "<SeriesList><S a=\"1\">č</S></SeriesList>");

  // The row with two commands closes the builder's Command and opens another, so both sit in one
  // CommandList. The command code is compared with its case: "expcisrad" does not match.
  struct Case {
    std::string data, want;
  } cases[] = {
      {result(ok, "<x/>"), "the result file is not one document"},
      {result(ok, "text"), "the result file is not readable"},
      {result(ok + "</Command><Command>" + ok), "the result file does not hold the one command"},
      {result("<CommandCode>expcisrad</CommandCode><Results><Result>1</Result></Results>"),
       "the result file is of another command (\"expcisrad\", not EXPCISRAD)"},
      {result("<CommandCode>EXPCISRAD</CommandCode><Results><Result>15</Result></Results>"),
       "the result file has no result MRP documents"},
      {result("<CommandCode>EXPCISRAD</CommandCode><Results><Result>one</Result></Results>"),
       "the result file has no result MRP documents"},
      {"<Other><CommandList><Command><CommandCode>EXPCISRAD</CommandCode><Results><Result>1</Result></Results>"
       "</Command></CommandList></Other>",
       "the result file's root is not MRPKSCmdLineData"},
      {"", "the result file is not readable"},
      {"<MRPKSCmdLineData>", "the result file is not readable"},
      {"<?xml version='1.0' encoding='utf-16'?><MRPKSCmdLineData/>", "the result file is not readable"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMRPResult(c.data, "EXPCISRAD", r).Message(), c.want) << c.data;

  // Windows-1250 with the command's data decoded to UTF-8.
  std::string cp = "<?xml version=\"1.0\" encoding=\"windows-1250\"?><MRPKSCmdLineData><CommandList><Command>"
                   "<CommandCode>EXPCISRAD</CommandCode><Results><Result>3</Result><Message>\x9Akoda</Message>"
                   "<Data><a>\x9E</a></Data></Results></Command></CommandList></MRPKSCmdLineData>";
  ASSERT_FALSE(ParseMRPResult(cp, "EXPCISRAD", r));
  EXPECT_EQ(r.Result, 3);
  EXPECT_EQ(r.Message, "škoda");
  EXPECT_EQ(r.Data, "<a>ž</a>");
}

// The cleaned file is built anew from the parsed fields, not cut out of the original, so the
// connection cannot slip through.
TEST(MRPFiles, CleanResultDropsTheConnectionAndWithholdsLeaks) {
  std::string clean;
  MRPResult r;
  // The body has no MessageDetail, yet the cleaned file shows an empty one. The message is
  // unescaped on parsing and escaped again on writing, so "a&amp;b" comes back unchanged.
  const std::string body = "<CommandCode>EXPCISRAD</CommandCode><Results><Result>1</Result><Message>a&amp;b</Message>"
                           "<Count>4</Count><Data><L/></Data></Results>";
  // The password in ConnectionInfo does not count as a leak, since that element is dropped.
  ASSERT_FALSE(mrpCleanResult(result(body), "secret-pw", "EXPCISRAD", clean, r));
  EXPECT_EQ(clean,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MRPKSCmdLineData><CommandList><Command><CommandCode>EXPCISRAD"
            "</CommandCode><Results><Result>1</Result><Message>a&amp;b</Message><MessageDetail></MessageDetail>"
            "<Count>4</Count><Data><L/></Data></Results></Command></CommandList></MRPKSCmdLineData>\r\n");
  // The second form spells the first letter as a character reference (115 is "s"), so a plain
  // search of the raw bytes would miss it.
  for (std::string message : {"secret-pw", "&#115;ecret-pw"}) {
    std::string leak = "<CommandCode>EXPCISRAD</CommandCode><Results><Result>1</Result><Message>" + message +
                       "</Message></Results>";
    core::Error e = mrpCleanResult(result(leak), "secret-pw", "EXPCISRAD", clean, r);
    EXPECT_TRUE(core::Is(e, errPasswordInAnswer())) << message;
    // The successful call above left text in clean, so this also shows that a refusal empties the
    // output instead of leaving the old content.
    EXPECT_TRUE(clean.empty());
  }
  std::string cp = "<?xml version=\"1.0\" encoding=\"windows-1250\"?><MRPKSCmdLineData><CommandList><Command>"
                   "<CommandCode>EXPCISRAD</CommandCode><Results><Result>1</Result><Message>heslo\x9A\x9E</Message>"
                   "</Results></Command></CommandList></MRPKSCmdLineData>";
  // The file holds the bytes 9A 9E and the password is UTF-8; they match once the file is decoded
  // from Windows-1250.
  EXPECT_TRUE(core::Is(mrpCleanResult(cp, "heslošž", "EXPCISRAD", clean, r), errPasswordInAnswer()));
}

TEST(MRPFiles, LeakForms) {
  // An empty password must match nothing; a plain substring search would find it in any text.
  EXPECT_FALSE(mrpLeaks("anything", ""));
  // The password searched for is a<b"c. The comment inside the fifth row splits it into two pieces
  // of text, which is not reported, and the sixth row holds just its first three characters.
  struct Case {
    std::string data;
    bool leak;
  } cases[] = {
      {"x a<b\"c y", true},               // plain
      {"x a&lt;b&quot;c y", true},        // entities
      {"x a&lt;b&#34;c y", true},         // as command.xml escapes
      {"<r v='a&#60;b&#x22;c'/>", true},  // an attribute with character references
      {"<r>a&#60;b<!---->&#34;c</r>", false},
      {"<r>a&lt;b</r>", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mrpLeaks(c.data, "a<b\"c"), c.leak) << c.data;
  // Here the data has no XML declaration naming its charset, yet the Windows-1250 bytes of the
  // password are still found.
  EXPECT_TRUE(mrpLeaks("raw \x9A\x9E bytes", "šž"));
}

TEST(MRPLog, OwnBlockAndPasswordLines) {
  // The log holds another run's block, our own block and loose lines. The password appears escaped
  // inside our block and plain in the last line, so both forms must be caught.
  std::string log =
      "start\n"
      "***** BEGIN (1111) other\nother line\n***** END (1111)\n"
      "between\n"
      "***** BEGIN (abcd0123abcd0123) mine\nmy line\npw: s&amp;cret\n***** END (abcd0123abcd0123)\n"
      "tail s&cret\n";
  // With the run's block found, that block alone is returned, less the line containing the
  // password.
  EXPECT_EQ(mrpLogFor(log, "abcd0123abcd0123", "s&cret"),
            "***** BEGIN (abcd0123abcd0123) mine\nmy line\n***** END (abcd0123abcd0123)");
  // Without a block for the id, the lines outside the blocks are returned instead. The other run's
  // block stays out, and "tail" is dropped for its password.
  EXPECT_EQ(mrpLogFor(log, "ffff0000ffff0000", "s&cret"), "start\nbetween");
  EXPECT_EQ(mrpLogFor("a\nb", "x", ""), "a\nb");
  // The literal is split after \x8A because a hex escape takes as many hex digits as follow, and
  // "a" is one. The byte is Š in Windows-1250; CRLF becomes LF and the outer whitespace goes.
  EXPECT_EQ(mrpLogText("  \x8A" "a\r\nb\r\n "), "Ša\nb");
  // Windows-1250 assigns no character to 0x81, and nothing is left of it in the text.
  EXPECT_EQ(mrpLogText("\x81"), "");
}

// Rows pair Slovak and Czech wordings with the same error. The second row has neither accents nor
// capitals, so matching has to work on folded text.
TEST(MRPLog, ReasonsInBothLanguages) {
  struct Case {
    std::string log;
    const core::Error* want;
  } cases[] = {
      {"Bol prekročený POČET LICENCOVANÝCH PRIPOJENÍ", &errNoSeat()},
      {"pocet licencovanych pripojeni", &errNoSeat()},
      {"K této firmě nemáte povolen přístup", &errNoAccess()},
      {"K tejto firme nemáte povolený prístup", &errNoAccess()},
      {"Meno a heslo je neplatné", &errSignInRefused()},
      {"Jméno a heslo je neplatné", &errSignInRefused()},
      {"Firma 7 v číselníku firiem neexistuje", &errNoCompany()},
      {"v číselníku firem neexistuje", &errNoCompany()},
      {"Boli prekročené limity skúšobnej verzie", &errTrialLimits()},
      {"Byly překročeny limity zkušební verze", &errTrialLimits()},
  };
  for (const Case& c : cases) EXPECT_TRUE(core::Is(mrpLogWhy(c.log), *c.want)) << c.log;
  EXPECT_FALSE(mrpLogWhy("all fine"));
  // Folding lowers the case and strips the accent letter by letter: 20 letters in, 20 out.
  EXPECT_EQ(mrpFold("ÁäČďÉěÍĺľŇóôŔřŠťÚůÝŽ"), "aacdeeillnoorrstuuyz");
}

// With true, an unexplained error is marked outcome_unknown; with false it passes through. Errors
// that already settle the matter are kept as they are: a known reason, even when wrapped, a run
// that was not started, or one already marked, which must not gain a second prefix. No error stays
// no error.
TEST(MRPLog, Outcomes) {
  core::Error missing = core::Error::New("MRP-K/S wrote no result (<nil>)");
  EXPECT_EQ(mrpOutcome(true, missing).Message(), "outcome_unknown: MRP-K/S wrote no result (<nil>)");
  EXPECT_EQ(mrpOutcome(false, missing), missing);
  core::Error seat = core::Errorf("wrapped: %w", errNoSeat());
  EXPECT_EQ(mrpOutcome(true, seat), seat);
  core::Error ns = core::Errorf("%w: x", errNotStarted());
  EXPECT_EQ(mrpOutcome(true, ns), ns);
  core::Error twice = errUnknown("x");
  EXPECT_EQ(mrpOutcome(true, twice), twice);
  EXPECT_FALSE(mrpOutcome(true, {}));
}

}  // namespace
}  // namespace korvel::protocol
