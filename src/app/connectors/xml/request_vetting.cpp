#include "app/connectors/xml/request_vetting.h"

#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "core/ascii.h"
#include "core/format.h"
#include "protocol/codepage.h"
#include "protocol/xml/reader.h"

namespace korvel::app {

namespace {

namespace xml = protocol::xml;

// Local element names (lower case) that no request may hold.
const std::set<std::string, std::less<>> xmlRefusedElements = {
    "sendmail", "printer", "sendpeppol", "sendeet", "isdoc", "mkasarequest", "lock", "delete", "queryfilter"};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool wordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The encoding an XML declaration names: (?i)\bencoding\s*=\s*["']([^"']+)["'].
bool declaredEncoding(std::string_view decl, std::string& name) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  for (std::size_t i = 0; i + 8 <= decl.size(); ++i) {
    if (!core::EqualFoldASCII(decl.substr(i, 8), "encoding")) continue;
    if (i > 0 && wordChar(decl[i - 1])) continue;
    std::size_t j = i + 8;
    while (j < decl.size() && space(decl[j])) ++j;
    if (j >= decl.size() || decl[j] != '=') continue;
    ++j;
    while (j < decl.size() && space(decl[j])) ++j;
    if (j >= decl.size() || (decl[j] != '"' && decl[j] != '\'')) continue;
    std::size_t start = ++j;
    while (j < decl.size() && decl[j] != '"' && decl[j] != '\'') ++j;
    if (j >= decl.size() || j == start) continue;
    name = std::string(decl.substr(start, j - start));
    return true;
  }
  return false;
}

std::string trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string escapeText(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// One open element: its lower-case local name and the namespaces in scope.
struct Open {
  std::string name;
  std::map<std::string, std::string> namespaces;  // prefix ("" the default) -> URI
};

// The counts and flags of one pass over a request.
struct Pass {
  std::vector<Open> stack;
  int print = 0, printerSettings = 0, pdf = 0, fileName = 0, binaryData = 0, packItems = 0;
  bool responseXml = false, removeFile = false;
  // The fileName being read: its depth on the stack, its text, and whether
  // it has a child element.
  std::size_t fileNameDepth = 0;
  std::string fileNameText;
  bool fileNameChild = false;
  // The responseXml or removeFile inside binaryData being read.
  std::string flagName;
  std::size_t flagDepth = 0;
  std::string flagText;

  bool ancestor(std::string_view n) const {
    for (const Open& o : stack)
      if (o.name == n) return true;
    return false;
  }
};

core::Error startElement(Pass& p, const xml::Token& t) {
  std::string_view local = xml::LocalName(t.name);
  std::string n = lower(local);
  if (xmlRefusedElements.count(n)) return core::Errorf("xml: element %s is not allowed on this computer", local);
  if (p.fileNameDepth) p.fileNameChild = true;

  Open open{n, p.stack.empty() ? std::map<std::string, std::string>{} : p.stack.back().namespaces};
  for (const xml::Attr& a : t.attrs) {
    if (a.name == "xmlns") open.namespaces[""] = a.value;
    else if (a.name.rfind("xmlns:", 0) == 0) open.namespaces[a.name.substr(6)] = a.value;
  }
  std::string prefix;
  if (auto colon = t.name.find(':'); colon != std::string::npos) prefix = t.name.substr(0, colon);
  auto ns = open.namespaces.find(prefix);
  std::string space = ns == open.namespaces.end() ? "" : lower(ns->second);
  bool printSchema = space.find("print.xsd") != std::string::npos;

  if (n == "print") {
    if (!printSchema) return core::Error::New("xml: print element must use print.xsd namespace");
    ++p.print;
  } else if (n == "printersettings") {
    if (!printSchema || !p.ancestor("print"))
      return core::Error::New("xml: printerSettings must be inside print (print.xsd)");
    ++p.printerSettings;
  } else if (n == "pdf") {
    if (!p.ancestor("printersettings")) return core::Error::New("xml: pdf element is allowed only inside printerSettings");
    ++p.pdf;
  } else if (n == "filename") {
    if (p.stack.empty() || p.stack.back().name != "pdf")
      return core::Error::New("xml: fileName is allowed only directly inside pdf");
    p.fileNameDepth = p.stack.size() + 1;
    p.fileNameText.clear();
    p.fileNameChild = false;
  } else if (n == "binarydata") {
    if (!p.ancestor("pdf")) return core::Error::New("xml: binaryData is allowed only inside pdf");
    ++p.binaryData;
  } else if (n == "responsexml" || n == "removefile") {
    if (p.ancestor("binarydata")) {
      p.flagName = n;
      p.flagDepth = p.stack.size() + 1;
      p.flagText.clear();
    }
  } else if (n == "datapackitem") {
    if (p.stack.size() == 1 && p.stack[0].name == "datapack") ++p.packItems;
  }
  p.stack.push_back(std::move(open));
  return {};
}

core::Error endElement(Pass& p) {
  std::size_t depth = p.stack.size();
  if (p.flagDepth == depth) {
    if (core::EqualFoldASCII(trimmed(p.flagText), "true")) (p.flagName == "responsexml" ? p.responseXml : p.removeFile) = true;
    p.flagDepth = 0;
    p.flagName.clear();
  }
  if (p.fileNameDepth == depth) {
    if (p.fileNameChild || trimmed(p.fileNameText) != kXMLPDFPlaceholder)
      return core::Error::New("xml: fileName must contain only the safe temporary PDF target");
    ++p.fileName;
    p.fileNameDepth = 0;
  }
  p.stack.pop_back();
  return {};
}

}  // namespace

core::Error prepareXMLRequest(const std::string& request, const std::string& pdfPath, std::string& out) {
  out.clear();
  std::string text;
  if (protocol::DecodeWindows1250(request, text)) return core::Error::New("xml: cannot decode Windows-1250 request");

  xml::Limits limits;
  limits.applyDeclaredEncoding = false;  // converted above
  xml::Reader reader(text, {}, limits);
  Pass p;
  xml::Token t;
  while (reader.Next(t)) {
    switch (t.kind) {
      case xml::Kind::ProcInst: {
        if (!core::EqualFoldASCII(t.name, "xml")) return core::Error::New("xml: processing instructions are not allowed");
        std::string encoding;
        if (declaredEncoding(t.text, encoding) && !core::EqualFoldASCII(encoding, "windows-1250"))
          return core::Errorf("xml: unsupported encoding %q (only Windows-1250 is allowed)", encoding);
        break;
      }
      case xml::Kind::Directive:
        return core::Error::New("xml: DOCTYPE and directives are not allowed");
      case xml::Kind::Comment:
        break;
      case xml::Kind::CharData:
        if (p.fileNameDepth) p.fileNameText += t.text;
        if (p.flagDepth) p.flagText += t.text;
        break;
      case xml::Kind::StartElement:
        if (core::Error e = startElement(p, t)) return e;
        break;
      case xml::Kind::EndElement:
        if (core::Error e = endElement(p)) return e;
        break;
    }
  }
  if (reader.Err()) return core::Errorf("xml: malformed request: %v", reader.Err());

  std::size_t placeholders = occurrences(request, kXMLPDFPlaceholder);
  if (p.print == 0 && p.printerSettings == 0 && p.pdf == 0 && p.fileName == 0 && p.binaryData == 0) {
    if (placeholders > 0) return core::Error::New("xml: PDF placeholder is not allowed in non-print requests");
    out = request;
    return {};
  }
  if (p.print != 1 || p.printerSettings != 1 || p.pdf != 1 || p.fileName != 1 || p.binaryData != 1 ||
      p.packItems > 1 || !p.responseXml || !p.removeFile)
    return core::Error::New(
        "xml: print requests must contain a single safe PDF export with binaryData (responseXml=true, "
        "removeFile=true)");
  if (placeholders != 1) return core::Error::New("xml: PDF target placeholder must appear literally once inside fileName");
  if (pdfPath.empty()) return core::Error::New("xml: missing PDF output path");
  std::string path;
  if (protocol::EncodeWindows1250(escapeText(pdfPath), path))
    return core::Error::New("xml: the work folder path cannot be represented in Windows-1250");
  std::size_t at = request.find(kXMLPDFPlaceholder);
  out = request.substr(0, at) + path + request.substr(at + std::string_view(kXMLPDFPlaceholder).size());
  return {};
}

}  // namespace korvel::app
