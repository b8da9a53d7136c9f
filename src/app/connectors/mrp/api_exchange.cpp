/*
 * Runs one API request from permission check to cleaned reply, and holds the steps it is built
 * from. A request is first checked against the connection's settings and the known refusals, so a
 * forbidden one ends before any exchange. Request bodies are written as UTF-8 XML with an
 * identifier, and an answer is accepted only when it repeats that command and identifier. Before a
 * reply or an error text goes back to the caller, it is searched for the password and the key.
 * Replies are emptied whenever the run ends in an error.
 */
#include "app/connectors/mrp/api_exchange.h"

#include "core/base64.h"
#include "core/fold.h"
#include "core/format.h"
#include "core/log.h"
#include "protocol/mrp/files.h"
#include "protocol/mrp/import.h"
#include "protocol/xml/reader.h"
#include "app/connectors/mrp/api_envelope.h"
#include "win32/base/random.h"

namespace korvel::app {

namespace {

namespace xml = protocol::xml;

// Starts the text of an error after which a change may or may not have been made. mrpAPIErrClean
// looks for the same word at the start of a message.
constexpr std::string_view kOutcomeUnknown = "outcome_unknown: ";

// Folds only a, and only ASCII letters, so b must be given in lower case: "UTF-8" matches "utf-8".
bool lowerEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// The XML declaration at the start: its end offset, 0 when there is none.
std::size_t declarationEnd(std::string_view doc, std::string_view& decl) {
  std::size_t i = 0;
  while (i < doc.size() && (doc[i] == ' ' || doc[i] == '\t' || doc[i] == '\r' || doc[i] == '\n' || doc[i] == '\f' ||
                            doc[i] == '\v'))
    ++i;
  if (doc.substr(i, 5) != "<?xml") return 0;
  std::size_t gt = doc.find('>', i + 5);
  // The closing mark must be "?>" and must not overlap the opening: "<?xml?>" has its '>' at
  // offset 6 and returns 7, while "<?xml>" has it at 5 and returns 0.
  if (gt == std::string_view::npos || gt < i + 6 || doc[gt - 1] != '?') return 0;
  decl = doc.substr(i, gt + 1 - i);
  return gt + 1;
}

// The value of the first encoding="..." (or '...') inside the declaration.
bool declaredEncoding(std::string_view decl, std::string& out) {
  constexpr std::string_view kKey = "encoding=";
  for (std::size_t at = decl.find(kKey); at != std::string_view::npos; at = decl.find(kKey, at + 1)) {
    std::size_t q = at + kKey.size();
    // A match without a quote straight after it is passed over and the search goes on behind it;
    // so is one with an empty or unclosed value below.
    if (q >= decl.size() || (decl[q] != '"' && decl[q] != '\'')) continue;
    std::size_t end = q + 1;
    while (end < decl.size() && decl[end] != '"' && decl[end] != '\'') ++end;
    if (end >= decl.size() || end == q + 1) continue;
    out = std::string(decl.substr(q + 1, end - q - 1));
    return true;
  }
  return false;
}

// Two lower-case digits a byte, high half first: 0xAF gives "af". textLeaks relies on the lower
// case.
std::string keyHex(const std::vector<std::uint8_t>& key) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t c : key) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool textLeaks(std::string_view text, std::string_view password, const std::vector<std::uint8_t>& key) {
  if (protocol::mrpLeaks(text, password)) return true;
  // Needed before the searches below: an empty key has an empty base64 text, which is found in any
  // text, so each reply would count as a leak.
  if (key.empty()) return false;
  std::string b64 = core::Base64Encode(key);
  // A 32-byte key has 44 base64 characters, the last one '='. The form without padding is searched
  // too, so that a copy with the '=' cut off is still found.
  std::string bare = b64;
  while (!bare.empty() && bare.back() == '=') bare.pop_back();
  if (text.find(b64) != std::string_view::npos || text.find(bare) != std::string_view::npos) return true;
  // The text is lowered to match keyHex, so the key is found in hex digits of either case.
  return lower(text).find(keyHex(key)) != std::string::npos;
}

}  // namespace

const core::Error& errAPINotRunning() {
  static const core::Error e = core::Error::New(
      "MRP-K/S's API does not run on this computer now (no answer on its port): the user's administrator starts it "
      "(mrpks.exe -A)");
  return e;
}

// Judges a request by its arguments alone and sends nothing. An empty error means it may go out.
core::Error mrpAPIAllowed(const protocol::MRPConn& conn, const std::vector<std::uint8_t>& key,
                          const protocol::MRPRequest& req, const std::vector<std::string>& denied) {
  if (!req.API) return core::Error::New("not an API request");
  if (conn.API.empty() || key.size() != 32)
    return core::Error::New("no MRP-K/S API is set in the Korvel app's window: nothing was sent");
  // Commands in the import table pass here; any other command needs the administrator's approval
  // stored in conn.
  bool import = protocol::mrpAPIImports().count(req.Command) > 0;
  if (!import && !conn.APIRead(req.Command))
    return core::Errorf(
        "%s is not among the API's reads the administrator approved in the Korvel app's window: nothing was sent",
        req.Command);
  // Twins are the command-line names for the same data. A right refused there is kept in denied
  // and must hold here too, or the API would become a way round it.
  std::vector<std::string> twins;
  auto row = protocol::mrpAPIExports().find(req.Command);
  if (row != protocol::mrpAPIExports().end() && !row->second.Agenda.empty()) {
    twins.push_back(row->second.Agenda);
    // This command has a second twin besides the Agenda of its table row; a refusal of either one
    // blocks it.
    if (req.Command == "EXPFVPDF") twins.push_back("EXPFAKVYPDF");
  }
  for (const std::string& twin : twins) {
    // A refusal is recognised in two forms, the key made for this connection and the bare name.
    std::string entry = protocol::MRPDeniedKey(conn, twin);
    for (const std::string& d : denied)
      if (d == entry || d == twin)
        return core::Errorf(
            "the MRP user lacks the right to read %s (the command line's result 3): Korvel does not read it through "
            "the API instead; nothing was sent",
            twin);
  }
  return {};
}

// Gives the document in UTF-8, trimmed and without its XML declaration, so it can be put inside
// another document or read without a second conversion.
core::Error mrpUTF8(std::string_view document, std::string& out) {
  std::string_view decl;
  std::size_t end = declarationEnd(document, decl);
  std::string_view rest = document.substr(end);
  std::string encoding;
  // Without a declaration, or without an encoding in it, the bytes are taken as UTF-8 and not
  // converted. For encoding="windows-1250" the part after the declaration goes through MRPCharset
  // instead.
  if (end == 0 || !declaredEncoding(decl, encoding) || lowerEqual(encoding, "utf-8")) {
    out = std::string(core::TrimSpace(rest));
    return {};
  }
  std::string converted;
  if (core::Error e = protocol::MRPCharset(encoding, rest, converted)) return e;
  out = std::string(core::TrimSpace(converted));
  return {};
}

core::Error mrpAPIBody(const protocol::MRPRequest& req, const std::string& id, std::string& out) {
  using protocol::mrpEscape;
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<mrpRequest><request command=\"" +
                    mrpEscape(req.Command) + "\" requestId=\"" + mrpEscape(id) + "\"/><data>";
  // Rows count from 1, so a From of 0 means no paging, and To is then not used.
  if (req.From > 0)
    doc += core::Format("<paging><RowFrom>%d</RowFrom><RowTo>%d</RowTo></paging>", req.From, req.To);
  if (!req.Filter.empty()) {
    doc += "<filter>";
    // std::map orders its names by bytes.
    for (const auto& [name, value] : req.Filter)
      doc += "<fltvalue name=\"" + mrpEscape(name) + "\">" + mrpEscape(value) + "</fltvalue>";
    doc += "</filter>";
  }
  if (!req.Data.empty()) {
    std::string data;
    if (core::Error e = mrpUTF8(std::string_view(reinterpret_cast<const char*>(req.Data.data()), req.Data.size()), data))
      return e;
    // The caller's data is XML already and goes in unescaped, unlike names and values. mrpUTF8 has
    // removed its declaration, which XML allows only at the very start of a document.
    doc += data;
  }
  doc += "</data></mrpRequest>\r\n";
  out = std::move(doc);
  return {};
}

// Reads an answer already decrypted and fills reply only after all checks have passed. An error
// reported by the API is not a failure here: it goes into reply.Error, and the function returns an
// empty error.
core::Error mrpAPIAnswer(std::string_view plain, const std::string& command, const std::string& id,
                         protocol::MRPReply& reply) {
  reply = {};
  std::string doc;
  if (mrpUTF8(plain, doc)) return core::Error::New("the API's answer has a charset MRP-K/S does not write");
  const core::Error notResponse = core::Error::New("the API's answer is not an mrpResponse");
  // A markup declaration anywhere refuses the answer, as the directive test
  // does; what follows the root is judged below.
  // The converted document is UTF-8 without its declaration.
  xml::Limits limits;
  limits.applyDeclaredEncoding = false;
  xml::Reader r(doc, {}, limits);
  xml::Token t;
  std::vector<std::string> path;
  bool seenRoot = false, rootDone = false, hasError = false;
  std::string gotCommand, gotID, code, cls, message, data;
  std::size_t dataStart = std::string::npos;
  bool inMessage = false, hasData = false;
  while (r.Next(t)) {
    if (t.kind == xml::Kind::Directive) return notResponse;
    // After the root only comments and plain white space may follow. A CDATA section is refused
    // even when it holds nothing but spaces.
    if (rootDone) {
      if (t.kind == xml::Kind::Comment) continue;
      if (t.kind == xml::Kind::CharData && !t.cdata && core::TrimSpace(t.text).empty()) continue;
      return core::Error::New("the API's answer is not one mrpResponse");
    }
    switch (t.kind) {
      case xml::Kind::StartElement:
        path.push_back(t.name);
        if (path.size() == 1) {
          seenRoot = true;
          if (t.name != "mrpResponse") return notResponse;
        } else if (path.size() == 2 && t.name == "data" && dataStart == std::string::npos && !hasData) {
          // Remembers where the inner markup begins, just behind the start tag. The data is cut
          // out of the document as written, not rebuilt from tokens, and only the first data
          // element below the root counts.
          dataStart = r.Pos();
        } else if (path.size() == 3 && path[1] == "status" && t.name == "request") {
          // Cleared first, so a repeated request element cannot leave half of an earlier identity
          // behind.
          gotCommand.clear();
          gotID.clear();
          for (const xml::Attr& a : t.attrs) {
            if (a.name == "command") gotCommand = a.value;
            if (a.name == "requestId") gotID = a.value;
          }
        } else if (path.size() == 3 && path[1] == "status" && t.name == "error") {
          hasError = true;
          code.clear();
          cls.clear();
          message.clear();
          for (const xml::Attr& a : t.attrs) {
            if (a.name == "errorCode") code = a.value;
            if (a.name == "errorClass") cls = a.value;
          }
        } else if (path.size() == 4 && path[1] == "status" && path[2] == "error" && t.name == "errorMessage") {
          message.clear();
          inMessage = true;
        }
        break;
      case xml::Kind::EndElement:
        if (path.size() == 2 && path[1] == "data" && dataStart != std::string::npos && !hasData) {
          // A self-closing element ends where it starts: no inner markup.
          if (t.offset > dataStart) data = std::string(r.Text().substr(dataStart, t.offset - dataStart));
          hasData = true;
        }
        // Ends the message with its own end tag at depth 4; an element nested in it closes at
        // depth 5 and does not stop the collecting.
        if (path.size() == 4) inMessage = false;
        path.pop_back();
        if (path.empty()) rootDone = true;
        break;
      case xml::Kind::CharData:
        if (inMessage && path.size() == 4) message += t.text;
        break;
      default:
        break;
    }
  }
  // An error behind a finished root means extra content, and one before it means a broken
  // response; hence the two texts.
  if (r.Err()) return rootDone ? core::Error::New("the API's answer is not one mrpResponse") : notResponse;
  if (!seenRoot || !rootDone) return notResponse;
  // The answer must repeat both the command and the identifier of this request, so a reply to
  // another request is never taken for this one. A missing status leaves both empty and fails here
  // as well.
  if (gotCommand != command || gotID != id)
    return core::Errorf("the API's answer is not the answer to this request (%s %q)", gotCommand, gotID);
  std::string_view trimmed = core::TrimSpace(data);
  reply.Data.assign(trimmed.begin(), trimmed.end());
  if (hasError) reply.Error = protocol::MRPAPIError{code, cls, std::string(core::TrimSpace(message))};
  return {};
}

std::string mrpAPIID() {
  std::uint8_t b[8] = {};
  (void)win32::RandomBytes(b, sizeof b);
  static const char d[] = "0123456789ABCDEF";
  // "KVR" and 8 random bytes in upper-case hex make 19 characters, for example KVR00FF and 12 more
  // digits.
  std::string id = "KVR";
  for (std::uint8_t c : b) {
    id += d[c >> 4];
    id += d[c & 15];
  }
  return id;
}

// Searches the data, the log and the three error texts together, since a secret could be repeated
// in any of them.
bool mrpAPILeaks(const protocol::MRPReply& reply, std::string_view password, const std::vector<std::uint8_t>& key) {
  std::string text(reply.Data.begin(), reply.Data.end());
  text += reply.Log;
  if (reply.Error) text += reply.Error->Code + " " + reply.Error->Class + " " + reply.Error->Message;
  return textLeaks(text, password, key);
}

core::Error mrpAPIErrClean(const core::Error& err, std::string_view password, const std::vector<std::uint8_t>& key) {
  if (!err) return err;
  protocol::MRPReply r;
  // The message is put into an otherwise empty reply, so errors go through the same search as
  // replies.
  r.Log = err.Message();
  if (!mrpAPILeaks(r, password, key)) return err;
  constexpr std::string_view kHidden = "the API's error holds the MRP password or the API's key and is not shown";
  // The replacement text keeps the prefix. Without it the caller would take a change that may have
  // been made for one that plainly failed.
  if (err.Message().rfind("outcome_unknown", 0) == 0) return core::Error::New(std::string(kOutcomeUnknown) + std::string(kHidden));
  return core::Error::New(std::string(kHidden));
}

core::Error mrpAPIRun(const protocol::MRPConn& conn, const std::string& password, const std::vector<std::uint8_t>& key,
                      const std::vector<std::string>& denied, const protocol::MRPRequest& req,
                      protocol::MRPReply& reply) {
  reply = {};
  // Must stay before the exchange: the refusals promise that nothing was sent.
  if (core::Error e = mrpAPIAllowed(conn, key, req, denied)) return e;
  MRPDeadline ctx = MRPDeadline::In(std::chrono::seconds(130));
  core::Error err = mrpAPIDo(ctx, conn.API, key, req, reply, password);
  // The error is cleaned first, because the reply is searched only when there is no error and a
  // failing run would otherwise return its text unsearched.
  err = mrpAPIErrClean(err, password, key);
  if (!err && mrpAPILeaks(reply, password, key)) {
    reply = {};
    std::string text = "the API's answer holds the MRP password or the API's key: it is not passed on";
    // For a request that changes data the answer has come, so the change may have been made; the
    // prefix says so although the reply is withheld.
    if (protocol::MRPChange(req)) text = std::string(kOutcomeUnknown) + text;
    return core::Error::New(text);
  }
  // A failed exchange may have filled part of the reply; the caller gets either an error or a
  // reply, not both.
  if (err) reply = {};
  return err;
}

}  // namespace korvel::app
