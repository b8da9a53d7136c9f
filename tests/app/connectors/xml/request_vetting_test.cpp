// The vetting of XML requests: a table of requests with the refusal each
// gets, and the one print form with its PDF path written in.
#include <gtest/gtest.h>

#include <string>

#include "app/connectors/xml/request_vetting.h"
#include "win32/base/codepage.h"

using namespace korvel;
using app::prepareXMLRequest;

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"Windows-1250\"?>";
const std::string kPrintNS = "xmlns:prn=\"http://www.stormware.cz/schema/version_2/print.xsd\"";

// A print request with the placeholder where the PDF goes; parts may be replaced.
std::string printRequest(const std::string& fileName = "{{KORVEL_PDF_OUT}}", const std::string& response = "true",
                         const std::string& remove = "<prn:removeFile>true</prn:removeFile>",
                         const std::string& items = "<dat:dataPackItem id=\"1\">ITEM</dat:dataPackItem>") {
  std::string item =
      "<prn:print version=\"1.0\"><prn:record agenda=\"vydane_faktury\"/><prn:printerSettings><prn:report "
      "id=\"5\"/><prn:pdf><prn:fileName>" +
      fileName + "</prn:fileName><prn:binaryData><prn:responseXml>" + response + "</prn:responseXml>" + remove +
      "</prn:binaryData></prn:pdf></prn:printerSettings></prn:print>";
  std::string pack = items;
  for (std::size_t at = pack.find("ITEM"); at != std::string::npos; at = pack.find("ITEM"))
    pack.replace(at, 4, item);
  return kDecl + "<dat:dataPack xmlns:dat=\"http://www.stormware.cz/schema/version_2/data.xsd\" " + kPrintNS +
         " id=\"p\" ico=\"1\" application=\"x\" version=\"2.0\" note=\"\">" + pack + "</dat:dataPack>";
}

class Vetting : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { win32::InstallCodePages(); }
};

TEST_F(Vetting, RequestsAndTheirRefusals) {
  const std::string list =
      kDecl + "<dat:dataPack xmlns:dat=\"d\" xmlns:lst=\"l\"><dat:dataPackItem id=\"1\"><lst:listAddressBookRequest/>"
              "</dat:dataPackItem><dat:dataPackItem id=\"2\"><lst:listStockRequest/></dat:dataPackItem></dat:dataPack>";
  struct {
    const char* name;
    std::string request;
    std::string want;  // "" passes unchanged
  } cases[] = {
      {"a list request with two items", list, ""},
      {"no declaration", "<a>b</a>", ""},
      {"declaration without encoding", "<?xml version=\"1.0\"?><a/>", ""},
      {"encoding in other case", "<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?><a/>", ""},
      {"Czech text in Windows-1250", kDecl + "<a>P\xF8\xEDli\x9A \x9Elu\x9Doulk\xFD k\xF9\xF2</a>", ""},
      {"a comment", kDecl + "<a><!-- note --></a>", ""},
      {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>",
       "xml: unsupported encoding \"UTF-8\" (only Windows-1250 is allowed)"},
      {"another code page declared", "<?xml version=\"1.0\" encoding='iso-8859-2'?><a/>",
       "xml: unsupported encoding \"iso-8859-2\" (only Windows-1250 is allowed)"},
      {"a DOCTYPE", kDecl + "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", "xml: DOCTYPE and directives are not allowed"},
      {"a processing instruction", kDecl + "<a><?php echo 1; ?></a>", "xml: processing instructions are not allowed"},
      {"Delete with a prefix", kDecl + "<a xmlns:x=\"any\"><x:Delete/></a>",
       "xml: element Delete is not allowed on this computer"},
      {"sendMail", kDecl + "<a><sendMail/></a>", "xml: element sendMail is not allowed on this computer"},
      {"a printer", kDecl + "<a><prn:printer " + kPrintNS + "/></a>",
       "xml: element printer is not allowed on this computer"},
      {"queryFilter", kDecl + "<a><queryFilter/></a>", "xml: element queryFilter is not allowed on this computer"},
      {"fileName outside pdf", kDecl + "<a><fileName>x</fileName></a>",
       "xml: fileName is allowed only directly inside pdf"},
      {"malformed", kDecl + "<a><b></a>", ""},  // checked below by prefix
      {"undecodable byte", std::string("<a>\x98</a>"), "xml: cannot decode Windows-1250 request"},
      {"placeholder in a comment of a list request", kDecl + "<a><!-- {{KORVEL_PDF_OUT}} --></a>",
       "xml: PDF placeholder is not allowed in non-print requests"},
      {"print outside print.xsd", kDecl + "<a><print xmlns=\"other\"/></a>",
       "xml: print element must use print.xsd namespace"},
      {"pdf outside printerSettings", kDecl + "<a><pdf/></a>", "xml: pdf element is allowed only inside printerSettings"},
      {"another path in fileName", printRequest("C:\\Users\\x\\Desktop\\out.pdf"),
       "xml: fileName must contain only the safe temporary PDF target"},
      {"an element inside fileName", printRequest("{{KORVEL_PDF_OUT}}<b/>"),
       "xml: fileName must contain only the safe temporary PDF target"},
      {"responseXml false", printRequest("{{KORVEL_PDF_OUT}}", "false"),
       "xml: print requests must contain a single safe PDF export with binaryData (responseXml=true, "
       "removeFile=true)"},
      {"no removeFile", printRequest("{{KORVEL_PDF_OUT}}", "true", ""),
       "xml: print requests must contain a single safe PDF export with binaryData (responseXml=true, "
       "removeFile=true)"},
      {"two print items", printRequest("{{KORVEL_PDF_OUT}}", "true", "<prn:removeFile>true</prn:removeFile>",
                                       "<dat:dataPackItem id=\"1\">ITEM</dat:dataPackItem><dat:dataPackItem "
                                       "id=\"2\">ITEM</dat:dataPackItem>"),
       "xml: print requests must contain a single safe PDF export with binaryData (responseXml=true, "
       "removeFile=true)"},
      {"placeholder written as references", printRequest("&#123;&#123;KORVEL_PDF_OUT}}"),
       "xml: PDF target placeholder must appear literally once inside fileName"},
      {"placeholder twice", printRequest() + "<!-- {{KORVEL_PDF_OUT}} -->",
       "xml: PDF target placeholder must appear literally once inside fileName"},
  };
  for (const auto& c : cases) {
    std::string out;
    core::Error e = prepareXMLRequest(c.request, "C:\\work\\xml\\0123456789abcdef\\report.pdf", out);
    if (std::string(c.name) == "malformed") {
      EXPECT_EQ(e.Message().rfind("xml: ", 0), 0u) << c.name << ": " << e.Message();
      EXPECT_TRUE(e) << c.name;
      continue;
    }
    if (c.want.empty()) {
      EXPECT_FALSE(e) << c.name << ": " << e.Message();
      EXPECT_EQ(out, c.request) << c.name;
    } else {
      EXPECT_EQ(e.Message(), c.want) << c.name;
    }
  }
}

TEST_F(Vetting, MalformedRequestNamesTheReadersError) {
  std::string out;
  core::Error e = prepareXMLRequest(kDecl + "<a><b></a>", "C:\\x\\report.pdf", out);
  EXPECT_EQ(e.Message().rfind("xml: malformed request: ", 0), 0u) << e.Message();
}

TEST_F(Vetting, PrintRequestGetsTheJobsPDFPath) {
  std::string out;
  // Blanks and a line break around the placeholder are allowed; the path
  // is escaped for XML text and written in Windows-1250.
  std::string request = printRequest(" \n {{KORVEL_PDF_OUT}}\t");
  core::Error e = prepareXMLRequest(request, "C:\\Dáta & spol\\report.pdf", out);
  ASSERT_FALSE(e) << e.Message();
  std::string want = request;
  want.replace(want.find("{{KORVEL_PDF_OUT}}"), 18, "C:\\D\xE1ta &amp; spol\\report.pdf");
  EXPECT_EQ(out, want);

  EXPECT_EQ(prepareXMLRequest(request, "", out).Message(), "xml: missing PDF output path");
  EXPECT_EQ(prepareXMLRequest(request, "C:\\\xE4\xB8\xAD\\report.pdf", out).Message(),
            "xml: the work folder path cannot be represented in Windows-1250");
}

}  // namespace
