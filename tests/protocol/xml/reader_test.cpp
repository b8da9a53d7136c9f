/*
 * Checks the XML reader by turning its token stream into short text lines and comparing them with
 * expected lists. One helper drives the reader to its end, and the tests vary the document, the
 * limits and the charset hook passed to it. Offsets are part of most expectations because they
 * must point into the raw input, even where line ends, references or a code page change the text.
 * Error tests look for a part of the message, often with its byte position.
 */
#include "protocol/xml/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/codepage.h"

namespace korvel::protocol::xml {
namespace {

// Tokens as one compact line each: S name [a=v ...] / E name / T "text" /
// C comment / P target text / D directive, each with its offset and depth.
std::vector<std::string> tokens(std::string_view doc, core::Error* err = nullptr, Charset cs = {}, Limits lim = {}) {
  Reader r(doc, std::move(cs), lim);
  Token t;
  std::vector<std::string> out;
  // Next returns false both at the end of the input and on an error, so Err must be asked after
  // the loop.
  while (r.Next(t)) {
    std::string s;
    switch (t.kind) {
      case Kind::StartElement:
        s = "S " + t.name;
        for (const Attr& a : t.attrs) s += " " + a.name + "=" + a.value;
        break;
      case Kind::EndElement: s = "E " + t.name; break;
      // Text from a CDATA section is marked X rather than T, since its content is taken literally:
      // "&amp;" stays as it stands.
      case Kind::CharData: s = std::string(t.cdata ? "X " : "T ") + t.text; break;
      case Kind::Comment: s = "C " + t.text; break;
      case Kind::ProcInst: s = "P " + t.name + " " + t.text; break;
      case Kind::Directive: s = "D " + t.text; break;
    }
    s += " @" + std::to_string(t.offset) + "/" + std::to_string(t.depth);
    out.push_back(s);
  }
  // Without err an error fails the test at once. With it the caller judges, and the tokens read
  // before the error are still returned.
  if (err) *err = r.Err();
  else EXPECT_FALSE(r.Err()) << doc << ": " << r.Err().Message();
  return out;
}

TEST(XMLReader, TokensWithOffsetsAndDepths) {
  // An empty element gives a start and an end token with the same offset and depth, as <b/> at 128
  // does. The ">" inside the quoted entity value does not end the DOCTYPE, and the tab in the
  // attribute w becomes a space.
  std::vector<std::string> want = {
      "P xml version=\"1.0\" encoding=\"UTF-8\" @0/0",
      "T \n @38/0",
      "D DOCTYPE a [<!ENTITY x \"y>\">] @39/0",
      "S a k=v w=1 2 @70/1",
      "T x<&>'\"é\xF0\x9F\x98\x80 @87/1",
      "S b @128/2",
      "E b @128/2",
      "C  c  @132/1",
      "X <not> &amp; @142/1",
      "P pi do it @165/1",
      "E a @177/1",
  };
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE a [<!ENTITY x \"y>\">]>"
      "<a k='v' w=\"1\t2\">x&lt;&amp;&gt;&apos;&quot;&#233;&#x1F600;<b/><!-- c -->"
      "<![CDATA[<not> &amp;]]><?pi do it?></a>";
  EXPECT_EQ(tokens(doc), want);
}

TEST(XMLReader, LineEndsBecomeLF) {
  // In the attribute the CR LF pair becomes one space, in text one LF. Offsets still count both
  // bytes: the text starts at 12 and its six raw bytes put </a> at 18.
  EXPECT_EQ(tokens("<a x='1\r\n2'>p\r\nq\rr</a>"),
            (std::vector<std::string>{"S a x=1 2 @0/1", "T p\nq\nr @12/1", "E a @18/1"}));
}

TEST(XMLReader, SecondRootIsReadForTheCaller) {
  // A second root is no error for the reader, so a caller that wants a single root must check for
  // it.
  EXPECT_EQ(tokens("<a/><b/>"), (std::vector<std::string>{"S a @0/1", "E a @0/1", "S b @4/1", "E b @4/1"}));
}

TEST(XMLReader, EmptyInputEndsWithoutError) {
  EXPECT_TRUE(tokens("").empty());
  // The byte order mark yields no token but its three bytes count, so <a/> starts at 3.
  EXPECT_EQ(tokens("\xEF\xBB\xBF<a/>"), (std::vector<std::string>{"S a @3/1", "E a @3/1"}));
}

TEST(XMLReader, MalformedInputIsAnError) {
  struct Case {
    std::string doc;
    // The rows tell apart a "&" that starts no reference, a reference that is no valid number and
    // a number XML forbids, since each has its own message.
    std::string want;  // part of the error
  } cases[] = {
      {"<a>", "at byte 3: the input ends inside <a>"},
      {"<a></b>", "at byte 3: <a> is closed by </b>"},
      {"</a>", "closes no element"},
      {"<a>&foo;</a>", "at byte 3: unknown entity &foo;"},
      {"<a>&amp</a>", "\"&\" does not start a reference"},
      {"<a>&#0;</a>", "not a character XML allows"},
      {"<a>&#xD800;</a>", "not a character XML allows"},
      {"<a>&#99999999999;</a>", "does not start a reference"},
      {"<a>&#999999999;</a>", "not a character reference"},
      {"<a>&#x;</a>", "not a character reference"},
      {"<a>&#12a;</a>", "not a character reference"},
      {"<a>]]></a>", "\"]]>\" in text"},
      {"<a x=1/>", "not quoted"},
      {"<a x='1' x='2'/>", "the attribute x stands twice in <a>"},
      {"<a x='1'y='2'/>", "white space is missing"},
      {"<a x/>", "has no value"},
      {"<a x='<'/>", "\"<\" in an attribute value"},
      {"<a x='1/>", "unterminated"},
      {"<1a/>", "a name is expected"},
      {"<a><!-- x -- y --></a>", "\"--\" inside a comment"},
      {"<a><!-- x</a>", "unterminated comment"},
      {"<a><![CDATA[x</a>", "unterminated CDATA"},
      {"<![CDATA[x]]><a/>", "CDATA outside the root element"},
      {"x<a/>", "at byte 0: text outside the root element"},
      {"<a/>y", "at byte 4: text outside the root element"},
      {"<a><!DOCTYPE a></a>", "a markup declaration inside an element"},
      {"<!DOCTYPE a [<!ENTITY x 'y'>", "unterminated markup declaration"},
      {"<a>\x01</a>", "at byte 3: the character U+0001 is not allowed"},
      {"<a>\xC3</a>", "at byte 3: invalid UTF-8"},
      {"<a>\xEF\xBF\xBF</a>", "U+FFFF is not allowed"},
      {"<a/><?xml version='1.0'?>", "the XML declaration stands only at the very start"},
      {"<?XML version='1.0'?><a/>", "the XML declaration stands only at the very start"},
      {"<?xml encoding='UTF-8'?><a/>", "has no version"},
      {"<?xml version='1.0' standalone='yes' encoding='UTF-8'?><a/>", "cannot hold \"encoding\" here"},
      {"<?xml version='1.1'?><a/>", "unsupported XML version \"1.1\""},
      {"<?xml version='1.0' standalone='maybe'?><a/>", "standalone"},
      {"<?xml version='1.0' encoding='bad name'?><a/>", "not an encoding name"},
      {"<?xml version='1.0'", "unterminated XML declaration"},
      {"<?xml version='1.0' encoding='windows-1250'?><a/>", "is declared but not read here"},
      {"<a><?pi?x?></a>", "white space is missing after"},
  };
  for (const Case& c : cases) {
    core::Error err;
    tokens(c.doc, &err);
    // ASSERT ends the whole test at the first document wrongly accepted, because the checks below
    // need a message.
    ASSERT_TRUE(err) << c.doc;
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << c.doc << " gave: " << err.Message();
    // A failure is reported under one of two prefixes: malformed XML, or an encoding that could
    // not be opened.
    EXPECT_EQ(err.Message().rfind("XML syntax error", 0) == 0 || err.Message().rfind("opening charset", 0) == 0, true)
        << err.Message();
  }
}

TEST(XMLReader, NothingIsExpanded) {
  // An entity declared in the DOCTYPE is still unknown in the text.
  core::Error err;
  auto got = tokens("<!DOCTYPE a [<!ENTITY lol 'lol'>]><a>&lol;</a>", &err);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("unknown entity &lol;"), std::string::npos);
  // The declaration is handed over as raw text, and the tokens before the unknown entity are kept.
  EXPECT_EQ(got, (std::vector<std::string>{"D DOCTYPE a [<!ENTITY lol 'lol'>] @0/0", "S a @34/1"}));
}

TEST(XMLReader, LimitsBoundDepthNamesAttributesAndSize) {
  std::string deep;
  for (int i = 0; i < 100000; i++) deep += "<a>";
  core::Error err;
  tokens(deep, &err);
  ASSERT_TRUE(err);
  // 256 elements of three bytes take bytes 0 to 767, so the 257th <a> is refused at 768, long
  // before the end of the input.
  EXPECT_NE(err.Message().find("at byte 768: elements nested deeper than 256"), std::string::npos) << err.Message();

  Limits lim;
  lim.maxDepth = 2;
  // The limit itself is allowed: two levels pass at maxDepth 2, giving two start and two end
  // tokens, and a third level fails.
  EXPECT_EQ(tokens("<a><b/></a>", nullptr, {}, lim).size(), 4u);
  tokens("<a><b><c/></b></a>", &err, {}, lim);
  EXPECT_TRUE(err);

  std::string huge = "<" + std::string(5000, 'n') + "/>";
  tokens(huge, &err);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("a name longer than 1024 bytes"), std::string::npos);
  tokens("<a " + std::string(2000, 'k') + "='1'/>", &err);
  EXPECT_TRUE(err);

  std::string many = "<a";
  // The names are all different, so the count is what fails and not a repeated attribute.
  for (int i = 0; i < 300; i++) many += " k" + std::to_string(i) + "='v'";
  many += "/>";
  tokens(many, &err);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("more than 256 attributes"), std::string::npos);

  // Resets maxDepth as well, so that the size limit is tested alone. The document has 17 bytes.
  lim = {};
  lim.maxBytes = 10;
  tokens("<a>0123456789</a>", &err, {}, lim);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("larger than 10 bytes"), std::string::npos);
}

TEST(XMLReader, LocalNameDropsThePrefix) {
  EXPECT_EQ(LocalName("a:Data"), "Data");
  EXPECT_EQ(LocalName("Data"), "Data");
}

Charset windows1250() {
  // The hook gets the encoding name from the declaration and the raw bytes, and fills out with
  // UTF-8. An error it returns stops the reading and ends up in the reader's message.
  return [](std::string_view name, std::string_view in, std::string& out) -> core::Error {
    if (name != "windows-1250") return core::Error::New("not this one");
    return DecodeWindows1250(in, out);
  };
}

TEST(XMLReader, DeclaredWindows1250IsDecodedWithInputOffsets) {
  // "Žluťoučký" in Windows-1250, then an element after it: its offset counts
  // the input's single bytes, not the decoded UTF-8.
  std::string doc = "<?xml version='1.0' encoding='windows-1250'?><a t='\x8E'>\x8Elu\x9Dou\xE8k\xFD<b/></a>";
  // The declaration is 45 bytes and <a t='Ž'> is 9, so the text starts at 54. Its 9 input bytes
  // put <b/> at 63; as UTF-8 they would be 13.
  EXPECT_EQ(tokens(doc, nullptr, windows1250()),
            (std::vector<std::string>{"P xml version='1.0' encoding='windows-1250' @0/0", "S a t=Ž @45/1",
                                      "T Žluťoučký @54/1", "S b @63/2", "E b @63/2", "E a @67/1"}));
  core::Error err;
  tokens("<?xml version='1.0' encoding='windows-1250'?><a>\x01\x8E</a>", &err, windows1250());
  ASSERT_TRUE(err);
  // The position is again one of the input: 45 bytes of declaration and 3 of <a>.
  EXPECT_NE(err.Message().find("at byte 48: the character U+0001"), std::string::npos) << err.Message();
  // Bytes without a character in the code page, a hook that refuses, and a
  // byte order mark that contradicts the declaration.
  tokens("<?xml version='1.0' encoding='windows-1250'?><a>\x81</a>", &err, windows1250());
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("opening charset \"windows-1250\""), std::string::npos) << err.Message();
  tokens("<?xml version='1.0' encoding='ISO-8859-2'?><a/>", &err, windows1250());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "opening charset \"ISO-8859-2\": not this one");
  tokens("\xEF\xBB\xBF<?xml version='1.0' encoding='windows-1250'?><a/>", &err, windows1250());
  EXPECT_TRUE(err);
  // UTF-8 in any case never reaches the hook.
  EXPECT_EQ(tokens("<?xml version='1.0' encoding='utf-8'?><a>é</a>", nullptr, windows1250()).size(), 4u);
}

}  // namespace
}  // namespace korvel::protocol::xml
