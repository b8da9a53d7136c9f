#include "protocol/xml/reader.h"

#include "core/format.h"
#include "core/utf.h"

namespace korvel::protocol::xml {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool xmlChar(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

bool nameStart(char32_t r) {
  return r == ':' || r == '_' || (r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z') || (r >= 0xC0 && r <= 0xD6) ||
         (r >= 0xD8 && r <= 0xF6) || (r >= 0xF8 && r <= 0x2FF) || (r >= 0x370 && r <= 0x37D) ||
         (r >= 0x37F && r <= 0x1FFF) || (r >= 0x200C && r <= 0x200D) || (r >= 0x2070 && r <= 0x218F) ||
         (r >= 0x2C00 && r <= 0x2FEF) || (r >= 0x3001 && r <= 0xD7FF) || (r >= 0xF900 && r <= 0xFDCF) ||
         (r >= 0xFDF0 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0xEFFFF);
}

bool nameChar(char32_t r) {
  return nameStart(r) || r == '-' || r == '.' || (r >= '0' && r <= '9') || r == 0xB7 ||
         (r >= 0x300 && r <= 0x36F) || (r >= 0x203F && r <= 0x2040);
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Text with XML's line ends: CR LF and a lone CR become LF.
void appendNormalized(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') i++;
    } else {
      out += s[i];
    }
  }
}

}  // namespace

std::string_view LocalName(std::string_view name) {
  std::size_t c = name.find(':');
  return c == std::string_view::npos ? name : name.substr(c + 1);
}

Reader::Reader(std::string_view input, Charset charset, Limits limits)
    : in_(input), charset_(std::move(charset)), limits_(limits) {}

bool Reader::fail(std::size_t at, std::string_view what) {
  if (!err_) err_ = core::Errorf("XML syntax error at byte %d: %s", inputOffset(at), what);
  return false;
}

std::size_t Reader::inputOffset(std::size_t at) {
  if (!converted_ || at <= convStart_) return at;
  if (at < mapDec_) mapDec_ = mapOrig_ = convStart_;
  if (mapDec_ < convStart_) mapDec_ = mapOrig_ = convStart_;
  while (mapDec_ < at && mapDec_ < in_.size()) {
    mapDec_ += core::DecodeRune(in_.substr(mapDec_)).size;
    mapOrig_++;
  }
  return mapOrig_;
}

bool Reader::space() {
  std::size_t p = pos_;
  while (pos_ < in_.size() && isSpace(in_[pos_])) pos_++;
  return pos_ > p;
}

bool Reader::start() {
  started_ = true;
  if (in_.size() > limits_.maxBytes)
    return fail(limits_.maxBytes, core::Format("the document is larger than %d bytes", limits_.maxBytes));
  bool bom = at("\xEF\xBB\xBF");
  if (bom) pos_ = 3;
  return true;
}

// <?xml version="1.0" encoding="..." standalone="..."?> at the very start.
bool Reader::declaration(Token& t) {
  std::size_t begin = pos_;
  std::size_t end = in_.find("?>", pos_);
  if (end == std::string_view::npos) return fail(begin, "unterminated XML declaration");
  pos_ += 5;
  std::string version, encoding, standalone;
  int seen = 0;  // 1 version, 2 encoding, 3 standalone: in this order only
  for (;;) {
    bool sp = space();
    if (pos_ >= end) break;
    if (!sp) return fail(pos_, "white space is missing in the XML declaration");
    std::string key;
    if (!name(key)) return false;
    space();
    if (pos_ >= end || in_[pos_] != '=') return fail(pos_, "the XML declaration lacks \"=\"");
    pos_++;
    space();
    if (pos_ >= end || (in_[pos_] != '"' && in_[pos_] != '\''))
      return fail(pos_, "a value of the XML declaration is not quoted");
    char q = in_[pos_++];
    std::size_t close = in_.find(q, pos_);
    if (close == std::string_view::npos || close > end) return fail(pos_, "unterminated value in the XML declaration");
    std::string value(in_.substr(pos_, close - pos_));
    pos_ = close + 1;
    int order = key == "version" ? 1 : key == "encoding" ? 2 : key == "standalone" ? 3 : 0;
    if (order == 0 || order <= seen) return fail(begin, core::Format("the XML declaration cannot hold %q here", key));
    seen = order;
    if (order == 1) version = value;
    if (order == 2) encoding = value;
    if (order == 3) standalone = value;
  }
  pos_ = end + 2;
  if (version.empty()) return fail(begin, "the XML declaration has no version");
  if (version != "1.0") return fail(begin, core::Format("unsupported XML version %q", version));
  if (!standalone.empty() && standalone != "yes" && standalone != "no")
    return fail(begin, core::Format("standalone is \"yes\" or \"no\", not %q", standalone));
  if (seen >= 2) {
    bool ok = !encoding.empty() && ((encoding[0] >= 'A' && encoding[0] <= 'Z') || (encoding[0] >= 'a' && encoding[0] <= 'z'));
    for (char c : encoding)
      ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-');
    if (!ok) return fail(begin, core::Format("not an encoding name: %q", encoding));
  }
  t.kind = Kind::ProcInst;
  t.name = "xml";
  t.text = std::string(in_.substr(begin + 5, end - begin - 5));
  std::size_t lead = t.text.find_first_not_of(" \t\r\n");
  t.text = lead == std::string::npos ? "" : t.text.substr(lead);
  t.offset = begin;
  t.depth = 0;
  if (!encoding.empty() && !equalFold(encoding, "utf-8") && limits_.applyDeclaredEncoding) {
    if (begin > 0) return fail(begin, core::Format("a UTF-8 byte order mark before the encoding %q", encoding));
    if (!charset_) return fail(begin, core::Format("the encoding %q is declared but not read here", encoding));
    std::string out;
    if (core::Error e = charset_(encoding, in_.substr(pos_), out)) {
      err_ = core::Errorf("opening charset %q: %w", encoding, e);
      return false;
    }
    if (core::RuneCount(out) != in_.size() - pos_) {
      err_ = core::Errorf("opening charset %q: the charset is not one byte per character", encoding);
      return false;
    }
    decoded_.reserve(pos_ + out.size());
    decoded_.assign(in_.substr(0, pos_));
    decoded_ += out;
    convStart_ = pos_;
    in_ = decoded_;
    converted_ = true;
  }
  return true;
}

bool Reader::name(std::string& out) {
  std::size_t begin = pos_;
  bool first = true;
  while (pos_ < in_.size()) {
    core::Rune r = core::DecodeRune(in_.substr(pos_));
    if (!(first ? nameStart(r.value) : nameChar(r.value))) break;
    first = false;
    pos_ += r.size;
    if (pos_ - begin > limits_.maxName) return fail(begin, core::Format("a name longer than %d bytes", limits_.maxName));
  }
  if (pos_ == begin) return fail(begin, "a name is expected");
  out.assign(in_.substr(begin, pos_ - begin));
  return true;
}

// One reference after "&": a predefined entity or a character reference.
bool Reader::reference(std::string& out) {
  std::size_t begin = pos_;
  std::size_t semi = in_.find(';', pos_);
  if (semi == std::string_view::npos || semi - pos_ > 12) return fail(begin, "\"&\" does not start a reference");
  std::string_view ref = in_.substr(pos_ + 1, semi - pos_ - 1);
  pos_ = semi + 1;
  if (ref == "lt") out += '<';
  else if (ref == "gt") out += '>';
  else if (ref == "amp") out += '&';
  else if (ref == "apos") out += '\'';
  else if (ref == "quot") out += '"';
  else if (ref.size() >= 2 && ref[0] == '#') {
    bool hex = ref[1] == 'x';
    std::string_view digits = ref.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return fail(begin, core::Format("not a character reference: &%s;", ref));
    std::uint32_t v = 0;
    for (char c : digits) {
      int d = (c >= '0' && c <= '9') ? c - '0'
              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
      if (d < 0) return fail(begin, core::Format("not a character reference: &%s;", ref));
      v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    if (!xmlChar(v)) return fail(begin, core::Format("the reference &%s; is not a character XML allows", ref));
    core::AppendRune(out, v);
  } else {
    return fail(begin, core::Format("unknown entity &%s;", ref));
  }
  return true;
}

bool Reader::text(Token& t) {
  std::size_t begin = pos_;
  t.kind = Kind::CharData;
  t.offset = inputOffset(begin);
  t.depth = Depth();
  std::string out;
  bool blank = true;
  while (pos_ < in_.size() && in_[pos_] != '<') {
    std::size_t next = in_.find_first_of("<&]", pos_);
    if (next == std::string_view::npos) next = in_.size();
    std::string_view run = in_.substr(pos_, next - pos_);
    for (char c : run) blank = blank && isSpace(c);
    appendNormalized(out, run);
    pos_ = next;
    if (pos_ >= in_.size() || in_[pos_] == '<') break;
    if (in_[pos_] == ']') {
      if (at("]]>")) return fail(pos_, "\"]]>\" in text");
      out += ']';
      blank = false;
      pos_++;
      continue;
    }
    blank = false;
    if (!reference(out)) return false;
  }
  if (stack_.empty() && !blank) return fail(begin, "text outside the root element");
  t.text = std::move(out);
  return true;
}

bool Reader::attrValue(std::string& out) {
  if (pos_ >= in_.size() || (in_[pos_] != '"' && in_[pos_] != '\'')) return fail(pos_, "an attribute value is not quoted");
  char q = in_[pos_++];
  for (;;) {
    if (pos_ >= in_.size()) return fail(pos_, "unterminated attribute value");
    char c = in_[pos_];
    if (c == q) {
      pos_++;
      return true;
    }
    if (c == '<') return fail(pos_, "\"<\" in an attribute value");
    if (c == '&') {
      if (!reference(out)) return false;
      continue;
    }
    if (c == '\r') {
      out += ' ';
      pos_++;
      if (pos_ < in_.size() && in_[pos_] == '\n') pos_++;
      continue;
    }
    out += (c == '\t' || c == '\n') ? ' ' : c;
    pos_++;
  }
}

bool Reader::startTag(Token& t) {
  std::size_t begin = pos_;
  pos_++;
  t.kind = Kind::StartElement;
  t.offset = inputOffset(begin);
  if (!name(t.name)) return false;
  for (;;) {
    bool sp = space();
    if (pos_ >= in_.size()) return fail(begin, core::Format("unterminated start tag <%s>", t.name));
    if (in_[pos_] == '>') {
      pos_++;
      break;
    }
    if (at("/>")) {
      pos_ += 2;
      pendingEnd_ = true;
      pendingOffset_ = t.offset;
      break;
    }
    if (!sp) return fail(pos_, core::Format("white space is missing in <%s>", t.name));
    Attr a;
    if (!name(a.name)) return false;
    for (const Attr& o : t.attrs)
      if (o.name == a.name) return fail(pos_, core::Format("the attribute %s stands twice in <%s>", a.name, t.name));
    if (t.attrs.size() >= limits_.maxAttrs)
      return fail(pos_, core::Format("<%s> has more than %d attributes", t.name, limits_.maxAttrs));
    space();
    if (pos_ >= in_.size() || in_[pos_] != '=') return fail(pos_, core::Format("the attribute %s has no value", a.name));
    pos_++;
    space();
    if (!attrValue(a.value)) return false;
    t.attrs.push_back(std::move(a));
  }
  if (static_cast<int>(stack_.size()) >= limits_.maxDepth)
    return fail(begin, core::Format("elements nested deeper than %d", limits_.maxDepth));
  stack_.push_back(t.name);
  t.depth = Depth();
  return true;
}

bool Reader::endTag(Token& t) {
  std::size_t begin = pos_;
  pos_ += 2;
  t.kind = Kind::EndElement;
  t.offset = inputOffset(begin);
  if (!name(t.name)) return false;
  space();
  if (pos_ >= in_.size() || in_[pos_] != '>') return fail(pos_, core::Format("unterminated end tag </%s>", t.name));
  pos_++;
  if (stack_.empty()) return fail(begin, core::Format("</%s> closes no element", t.name));
  if (stack_.back() != t.name) return fail(begin, core::Format("<%s> is closed by </%s>", stack_.back(), t.name));
  t.depth = Depth();
  stack_.pop_back();
  return true;
}

bool Reader::procInst(Token& t) {
  std::size_t begin = pos_;
  pos_ += 2;
  t.kind = Kind::ProcInst;
  t.offset = inputOffset(begin);
  t.depth = Depth();
  if (!name(t.name)) return false;
  if (equalFold(t.name, "xml")) return fail(begin, "the XML declaration stands only at the very start");
  std::size_t end = in_.find("?>", pos_);
  if (end == std::string_view::npos) return fail(begin, "unterminated processing instruction");
  if (end > pos_ && !space()) return fail(pos_, "white space is missing after the processing instruction's target");
  t.text = std::string(in_.substr(pos_, end - pos_));
  pos_ = end + 2;
  return true;
}

bool Reader::comment(Token& t) {
  std::size_t begin = pos_;
  pos_ += 4;
  t.kind = Kind::Comment;
  t.offset = inputOffset(begin);
  t.depth = Depth();
  std::size_t dd = in_.find("--", pos_);
  if (dd == std::string_view::npos) return fail(begin, "unterminated comment");
  if (dd + 2 >= in_.size() || in_[dd + 2] != '>') return fail(dd, "\"--\" inside a comment");
  t.text = std::string(in_.substr(pos_, dd - pos_));
  pos_ = dd + 3;
  return true;
}

bool Reader::cdata(Token& t) {
  std::size_t begin = pos_;
  if (stack_.empty()) return fail(begin, "CDATA outside the root element");
  pos_ += 9;
  std::size_t end = in_.find("]]>", pos_);
  if (end == std::string_view::npos) return fail(begin, "unterminated CDATA section");
  t.kind = Kind::CharData;
  t.cdata = true;
  t.offset = inputOffset(begin);
  t.depth = Depth();
  appendNormalized(t.text, in_.substr(pos_, end - pos_));
  pos_ = end + 3;
  return true;
}

// <!NAME ...> with quoted texts, an internal subset in brackets and comments
// inside it: reported as written, nothing in it is declared or expanded.
bool Reader::directive(Token& t) {
  std::size_t begin = pos_;
  if (!stack_.empty()) return fail(begin, "a markup declaration inside an element");
  pos_ += 2;
  t.kind = Kind::Directive;
  t.offset = inputOffset(begin);
  t.depth = 0;
  std::string word;
  if (!name(word)) return false;
  int brackets = 0;
  while (pos_ < in_.size()) {
    char c = in_[pos_];
    if (c == '"' || c == '\'') {
      std::size_t close = in_.find(c, pos_ + 1);
      if (close == std::string_view::npos) break;
      pos_ = close + 1;
    } else if (at("<!--")) {
      std::size_t close = in_.find("-->", pos_ + 4);
      if (close == std::string_view::npos) break;
      pos_ = close + 3;
    } else if (c == '[') {
      brackets++;
      pos_++;
    } else if (c == ']') {
      if (--brackets < 0) return fail(pos_, "\"]\" without \"[\" in a markup declaration");
      pos_++;
    } else if (c == '>' && brackets == 0) {
      t.text = std::string(in_.substr(begin + 2, pos_ - begin - 2));
      pos_++;
      return true;
    } else {
      pos_++;
    }
  }
  return fail(begin, "unterminated markup declaration");
}

// Every character from the reading position on must be one XML allows.
bool Reader::checkChars() {
  for (std::size_t p = pos_; p < in_.size();) {
    core::Rune r = core::DecodeRune(in_.substr(p));
    if (r.value == core::kReplacementChar && r.size == 1) return fail(p, "invalid UTF-8");
    if (!xmlChar(r.value))
      return fail(p, core::Format("the character U+%04X is not allowed in XML", static_cast<std::uint32_t>(r.value)));
    p += r.size;
  }
  return true;
}

bool Reader::Next(Token& t) {
  if (err_) return false;
  t = Token{};
  if (!started_) {
    if (!start()) return false;
    if (at("<?xml") && pos_ + 5 < in_.size() && (isSpace(in_[pos_ + 5]) || in_[pos_ + 5] == '?')) {
      if (!declaration(t)) return false;
      return checkChars();
    }
    if (!checkChars()) return false;
  }
  if (pendingEnd_) {
    pendingEnd_ = false;
    t.kind = Kind::EndElement;
    t.name = stack_.back();
    t.offset = pendingOffset_;
    t.depth = Depth();
    stack_.pop_back();
    return true;
  }
  if (pos_ >= in_.size()) {
    if (!stack_.empty()) return fail(pos_, core::Format("the input ends inside <%s>", stack_.back()));
    return false;
  }
  if (in_[pos_] != '<') return text(t);
  if (at("</")) return endTag(t);
  if (at("<?")) return procInst(t);
  if (at("<!--")) return comment(t);
  if (at("<![CDATA[")) return cdata(t);
  if (at("<!")) return directive(t);
  return startTag(t);
}

}  // namespace korvel::protocol::xml
