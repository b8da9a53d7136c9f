#include "protocol/mrp/files.h"

#include <vector>

#include "core/fold.h"
#include "core/format.h"
#include "core/utf.h"
#include "protocol/codepage.h"
#include "protocol/mrp/import.h"
#include "protocol/mrp/outcome.h"
#include "protocol/mrp/request.h"
#include "protocol/xml/reader.h"

namespace korvel::protocol {

namespace {

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

bool xmlChar(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

void element(std::string& out, std::string_view name, std::string_view value) {
  out += '<';
  out += name;
  out += '>';
  out += mrpEscape(value);
  out += "</";
  out += name;
  out += '>';
}

// A decimal number as Go's Atoi reads it (sign allowed, no overflow).
bool atoi(std::string_view s, long long& v) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 18) return false;
  long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  v = neg ? -n : n;
  return true;
}

}  // namespace

std::string mrpEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    core::Rune r = core::DecodeRune(s);
    bool bad = r.value == core::kReplacementChar && r.size == 1;
    switch (r.value) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default:
        if (bad || !xmlChar(r.value)) core::AppendRune(out, core::kReplacementChar);
        else out.append(s.substr(0, r.size));
    }
    s.remove_prefix(r.size);
  }
  return out;
}

std::string mrpCommandFile(const MRPConn& conn, std::string_view password, std::string_view command,
                           std::string_view path, std::string_view results,
                           const std::map<std::string, std::string>& filter) {
  std::string out(kDecl);
  out += "<MRPKSCmdLineData><ConnectionInfo>";
  element(out, "ServerIPAddress", conn.Server);
  element(out, "DatabasePath", conn.Database);
  element(out, "UserName", conn.User);
  element(out, "UserPwd", password);
  element(out, "FirNumber", std::to_string(conn.Firm));
  element(out, "ResultsFileName", results);
  out += "</ConnectionInfo><CommandList><Command>";
  element(out, "CommandCode", command);
  std::string profile = conn.Profile(command);
  if (!profile.empty()) element(out, "ProfCode", profile);
  element(out, "Path", path);
  if (!filter.empty()) {
    out += "<Filter>";
    for (const auto& [name, value] : filter) element(out, name, value);  // std::map: byte order of the names
    out += "</Filter>";
  }
  out += "</Command></CommandList></MRPKSCmdLineData>\r\n";
  return out;
}

core::Error ParseMRPResult(std::string_view data, std::string_view command, MRPResult& out) {
  static const core::Error kUnreadable = core::Error::New("the result file is not readable");
  out = {};
  xml::Reader r(data, &MRPCharset);
  xml::Token t;
  // The first element, whatever comes before it.
  bool found = false;
  while (r.Next(t))
    if (t.kind == xml::Kind::StartElement) {
      found = true;
      break;
    }
  if (!found) return core::Error::New("the result file is not readable");
  std::string root(xml::LocalName(t.name));
  // Names from the root down; texts of the elements the record takes.
  std::vector<std::string> path = {"MRPKSCmdLineData"};
  int commands = 0;
  std::string code, result, message, detail, count, dataText;
  std::string* text = nullptr;  // the direct text being gathered
  std::size_t dataStart = 0;
  for (;;) {
    std::size_t before = r.Pos();
    if (!r.Next(t)) return core::Error::New("the result file is not readable");
    if (t.kind == xml::Kind::StartElement) {
      path.push_back(std::string(xml::LocalName(t.name)));
      text = nullptr;
      std::size_t d = path.size();
      if (d == 3 && path[1] == "CommandList" && path[2] == "Command") {
        commands++;
      } else if (d == 4 && path[1] == "CommandList" && path[2] == "Command" && path[3] == "CommandCode") {
        code.clear();
        text = &code;
      } else if (d == 5 && path[1] == "CommandList" && path[2] == "Command" && path[3] == "Results") {
        std::string* f = path[4] == "Result"          ? &result
                         : path[4] == "Message"       ? &message
                         : path[4] == "MessageDetail" ? &detail
                         : path[4] == "Count"         ? &count
                                                      : nullptr;
        if (f) {
          f->clear();
          text = f;
        }
        if (path[4] == "Data") dataStart = r.Pos();
      }
    } else if (t.kind == xml::Kind::EndElement) {
      std::size_t d = path.size();
      if (d == 5 && path[1] == "CommandList" && path[2] == "Command" && path[3] == "Results" && path[4] == "Data")
        dataText = std::string(r.Text().substr(dataStart, before - dataStart));
      path.pop_back();
      text = nullptr;
      if (path.empty()) break;
    } else if (t.kind == xml::Kind::CharData && text) {
      *text += t.text;
    }
  }
  // Nothing but comments and white space may follow.
  while (r.Next(t)) {
    if (t.kind == xml::Kind::Comment) continue;
    if (t.kind == xml::Kind::CharData && core::TrimSpace(t.text).empty()) continue;
    return core::Error::New("the result file is not one document");
  }
  if (r.Err()) return kUnreadable;
  if (root != "MRPKSCmdLineData") return core::Error::New("the result file's root is not MRPKSCmdLineData");
  if (commands != 1) return core::Error::New("the result file does not hold the one command");
  std::string_view found_code = core::TrimSpace(code);
  if (found_code != command) return core::Errorf("the result file is of another command (%q, not %s)", found_code, command);
  long long n = 0;
  if (!atoi(core::TrimSpace(result), n) || !mrpResults().count(static_cast<int>(n)) || n < 0 || n > 1000)
    return core::Error::New("the result file has no result MRP documents");
  out.Result = static_cast<int>(n);
  out.Message = std::string(core::TrimSpace(message));
  out.Detail = std::string(core::TrimSpace(detail));
  long long c = 0;
  out.Count = atoi(core::TrimSpace(count), c) ? c : 0;
  out.Data = std::string(core::TrimSpace(dataText));
  return {};
}

std::string mrpResultDocument(std::string_view command, const MRPResult& r) {
  std::string out(kDecl);
  out += "<MRPKSCmdLineData><CommandList><Command><CommandCode>";
  out += mrpEscape(command);
  out += "</CommandCode><Results><Result>";
  out += std::to_string(r.Result);
  out += "</Result><Message>";
  out += mrpEscape(r.Message);
  out += "</Message><MessageDetail>";
  out += mrpEscape(r.Detail);
  out += "</MessageDetail><Count>";
  out += std::to_string(r.Count);
  out += "</Count>";
  if (!r.Data.empty()) {
    out += "<Data>";
    out += r.Data;
    out += "</Data>";
  }
  out += "</Results></Command></CommandList></MRPKSCmdLineData>\r\n";
  return out;
}

core::Error mrpCleanResult(std::string_view data, std::string_view password, std::string_view command,
                           std::string& clean, MRPResult& out) {
  clean.clear();
  if (core::Error e = ParseMRPResult(data, command, out)) return e;
  std::string doc = mrpResultDocument(command, out);
  if (mrpLeaks(doc, password)) return errPasswordInAnswer();
  MRPResult again;
  if (core::Error e = ParseMRPResult(doc, command, again)) return e;
  clean = std::move(doc);
  return {};
}

bool mrpLeaks(std::string_view data, std::string_view password) {
  if (password.empty()) return false;
  std::string entity;
  for (char c : password) {
    switch (c) {
      case '&': entity += "&amp;"; break;
      case '<': entity += "&lt;"; break;
      case '>': entity += "&gt;"; break;
      case '"': entity += "&quot;"; break;
      case '\'': entity += "&apos;"; break;
      default: entity += c;
    }
  }
  std::string cp1250;
  bool hasCp = !EncodeWindows1250(password, cp1250);
  for (const std::string& form : {std::string(password), entity, mrpEscape(password)})
    if (data.find(form) != std::string_view::npos) return true;
  if (hasCp && !cp1250.empty() && data.find(cp1250) != std::string_view::npos) return true;
  xml::Reader r(data, &MRPCharset);
  xml::Token t;
  while (r.Next(t)) {
    if (t.kind == xml::Kind::CharData && t.text.find(password) != std::string::npos) return true;
    if (t.kind == xml::Kind::StartElement)
      for (const xml::Attr& a : t.attrs)
        if (a.value.find(password) != std::string::npos) return true;
  }
  return false;
}

}  // namespace korvel::protocol
