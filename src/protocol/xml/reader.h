// A strict XML reader for the documents the connectors exchange with the
// accounting programs. It gives one token at a time with its byte offset in
// the input, and expands nothing beyond the five predefined entities and
// character references: a DOCTYPE or other markup declaration is reported
// as a Directive (its text as written), a processing instruction as a
// ProcInst. Malformed markup, an unknown entity, a character XML does not
// allow, mismatched or unclosed elements, a duplicate attribute, text or
// CDATA outside the root element, and input past the limits are errors.
//
// A declared encoding other than UTF-8 is handed to the charset hook, which
// decodes the bytes after the declaration (a single-byte code page, so that
// offsets still count input bytes); without a hook such a document is an
// error. Several top-level elements are read one after another: whether a
// document may hold more than one is the caller's rule.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvel::protocol::xml {

enum class Kind { StartElement, EndElement, CharData, Comment, ProcInst, Directive };

struct Attr {
  std::string name;   // as written, prefix included ("xmlns:a")
  std::string value;  // references decoded, white space characters as blanks
};

struct Token {
  Kind kind = Kind::CharData;
  // Element names as written (prefix:local); the target of a ProcInst.
  std::string name;
  std::vector<Attr> attrs;  // StartElement only
  // CharData: the text with references decoded and line ends as LF; Comment,
  // ProcInst and Directive: the text between the markup as written.
  std::string text;
  bool cdata = false;      // CharData from a CDATA section
  std::size_t offset = 0;  // byte offset of the token's first byte in the input
  // StartElement and EndElement: the element's depth (root = 1); other
  // tokens: the depth of the enclosing element (0 outside the root).
  int depth = 0;
};

// The part of a name after its prefix ("a:Data" -> "Data").
std::string_view LocalName(std::string_view name);

// Decodes the input after the XML declaration from the charset `name`
// (as written in the declaration) into UTF-8; one input byte must give one
// character. Its error becomes the reader's.
using Charset = std::function<core::Error(std::string_view name, std::string_view in, std::string& out)>;

struct Limits {
  std::size_t maxBytes = 64u << 20;  // input
  int maxDepth = 256;                // element nesting
  std::size_t maxName = 1024;        // bytes of one name
  std::size_t maxAttrs = 256;        // attributes of one element
  // False when the input was converted to UTF-8 before it came here: a
  // declared encoding is then reported in the declaration's token and not
  // applied again.
  bool applyDeclaredEncoding = true;
};

class Reader {
 public:
  explicit Reader(std::string_view input, Charset charset = {}, Limits limits = {});

  // The next token: false at the end of the input or on an error (Err()).
  // A self-closing element gives a StartElement and then an EndElement.
  bool Next(Token& t);
  const core::Error& Err() const { return err_; }
  // The depth after the last token.
  int Depth() const { return static_cast<int>(stack_.size()); }
  // The text being read (the input, or its UTF-8 after a declared charset
  // was decoded) and the reading position in it: the bytes of an element's
  // inner markup are Text() between the positions after its start tag and
  // before its end tag.
  std::string_view Text() const { return in_; }
  std::size_t Pos() const { return pos_; }

 private:
  bool start();
  bool checkChars();
  bool declaration(Token& t);
  bool fail(std::size_t at, std::string_view what);
  std::size_t inputOffset(std::size_t at);
  bool name(std::string& out);
  bool reference(std::string& out);
  bool text(Token& t);
  bool startTag(Token& t);
  bool endTag(Token& t);
  bool procInst(Token& t);
  bool comment(Token& t);
  bool cdata(Token& t);
  bool directive(Token& t);
  bool attrValue(std::string& out);
  bool at(std::string_view s) const { return in_.substr(pos_, s.size()) == s; }
  bool space();

  std::string_view in_;
  std::string decoded_;
  Charset charset_;
  Limits limits_;
  std::size_t pos_ = 0;
  bool started_ = false;
  bool converted_ = false;
  std::size_t convStart_ = 0;
  std::size_t mapDec_ = 0, mapOrig_ = 0;  // offset map cursor of a converted input
  std::vector<std::string> stack_;
  bool pendingEnd_ = false;
  std::size_t pendingOffset_ = 0;
  core::Error err_;
};

}  // namespace korvel::protocol::xml
