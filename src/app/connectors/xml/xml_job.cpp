#include "app/connectors/xml/xml_job.h"

#include <chrono>

#include "app/connectors/xml/request_vetting.h"
#include "app/logins/login_store.h"
#include "app/session/client.h"
#include "core/base64.h"
#include "core/format.h"
#include "core/log.h"
#include "protocol/codepage.h"
#include "protocol/product.h"
#include "win32/base/fold_compare.h"
#include "win32/base/handle.h"
#include "win32/base/random.h"
#include "win32/files/clean_path.h"
#include "win32/files/files.h"
#include "win32/files/remove_tree.h"
#include "win32/files/small_file.h"
#include "win32/files/work_dir.h"
#include "win32/process/run_program.h"

namespace korvel::app {

namespace {

constexpr std::size_t kRequestLimit = 8u << 20;    // 8 MiB

bool nameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + "\\" + name;
}

bool absolutePath(const std::string& p) {
  if (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) return true;
  return p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
}

const char* kNoLogin =
    "no POHODA/PAMICA login for XML is kept in the Korvel app: ask the user to enter it in the app's window (the "
    "program's row, \"Enter login\")";

std::string refusedToStart(int code) {
  return core::Format(
      "the program refused to start XML (code %d): the login kept in the Korvel app is wrong, the user has no right "
      "to XML communication (the program's administrator grants it in its access rights: Prístupové práva, "
      "Přístupová práva), no licence seat is free, or the database cannot be opened. Ask the user to check the "
      "user's rights and, when the password changed, to enter the login again in the Korvel app window (the "
      "program's row, \"Change\"); never ask for the password in the chat",
      code);
}

}  // namespace

bool xmlDatabaseName(const std::string& db) {
  if (db.find("..") != std::string::npos) return false;
  std::size_t n = 0;
  while (n < db.size() && nameChar(db[n])) ++n;
  if (n < 1 || n > 100) return false;
  if (n == db.size()) return true;
  // " (" digits ")" with one to three digits.
  std::string_view rest = std::string_view(db).substr(n);
  if (rest.size() < 4 || rest.substr(0, 2) != " (" || rest.back() != ')') return false;
  std::string_view digits = rest.substr(2, rest.size() - 3);
  if (digits.empty() || digits.size() > 3) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

core::Error programCmdLine(const std::vector<std::string>& args, std::string& line) {
  line.clear();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool unsafe = a.find('"') != std::string::npos || a.find('\0') != std::string::npos ||
                  (!a.empty() && a.back() == '\\');
    if (unsafe) {
      const char* what = i == 2 ? "user name" : i == 3 ? "password" : "work folder";
      if (a.find('"') != std::string::npos || a.find('\0') != std::string::npos)
        return core::Errorf(
            "the POHODA/PAMICA login's %s has a quote mark (\"), which the program's command line cannot take: "
            "change it",
            what);
      return core::Errorf(
          "the POHODA/PAMICA login's %s ends in a backslash (\\), which the program's command line cannot take: "
          "change it",
          what);
    }
    if (i) line += ' ';
    line += '"';
    line += a;
    line += '"';
  }
  return {};
}

std::string xmlJobINI(const std::string& request, const std::string& response, const std::string& database) {
  return "[XML]\r\ninput_xml=" + request + "\r\nresponse_xml=" + response + "\r\ndatabase=" + database +
         "\r\ncheck_duplicity=1\r\nformat_output=0\r\n";
}

void Client::xml(const Conn& conn, const protocol::Msg& msg) {
  auto [response, err] = runXML(conn, msg);
  protocol::Msg answer;
  answer.Type = "xmlreply";
  answer.Seq = msg.Seq;
  if (err) answer.Err = err.Message();
  else answer.Text = core::Base64Encode(response);
  sendOn(conn, answer);
}

std::tuple<std::string, core::Error> Client::runXML(const Conn& conn, const protocol::Msg& msg) {
  using core::Error;
  if (LoginDir.empty()) return {"", Error::New("XML needs the app's login folder")};
  if (!xmlDatabaseName(msg.DB)) return {"", Error::New("not a database name")};
  std::vector<std::uint8_t> requestBytes;
  // At most 8 MiB decoded: the base64 text of that is at most 4/3 of it.
  if (msg.Text.size() > (kRequestLimit / 3 + 1) * 4 || core::Base64Decode(msg.Text, requestBytes) ||
      requestBytes.size() > kRequestLimit)
    return {"", Error::New("not a request")};
  std::string request(requestBytes.begin(), requestBytes.end());
  requestBytes.clear();

  work.Lock();
  win32::ScopeExit unlock([this] { work.Unlock(); });
  if (Error e = ended(conn)) return {"", e};
  lastCall.store(now());
  win32::ScopeExit stamp([this] { lastCall.store(now()); });

  auto [target, product] = Guard ? Guard->Target() : std::pair<std::string, std::string>{};
  if (target.empty()) return {"", errNoProgram};
  if (!msg.Exe.empty() && !win32::EqualFold(msg.Exe, target))
    return {"", Error::New("the active program changed before XML started")};
  std::string file = win32::LowerText(win32::BaseName(target));
  if (!(product.empty() || product == "pamica") || !(file == "pohoda.exe" || file == "pamica.exe" || file == "stwpam.exe") ||
      !absolutePath(target))
    return {"", Error::New("XML works only with POHODA and PAMICA")};
  std::string database = Guard->Database(msg.DB);

  protocol::Login login;
  {
    std::lock_guard lock(loginMu);
    login = LoadLogin(LoginDir, loginKey(product == "pamica" ? "pamica" : "pohoda"));
  }
  win32::ScopeExit forget([&login] {
    ::SecureZeroMemory(login.Password.data(), login.Password.size());
  });
  if (login.User.empty() && !login.None) return {"", Error::New(kNoLogin)};

  std::string id;
  if (Error e = win32::RandomHex(8, id)) return {"", e};
  std::string folder = joinPath(joinPath(win32::WorkDir(), "xml"), id);
  if (Error e = win32::MkdirAll(folder)) return {"", e};
  win32::ScopeExit removeFolder([&folder] {
    if (Error e = win32::RemoveTree(folder)) core::Logf("xml: the job folder was not removed: %v", e);
  });
  std::string requestPath = joinPath(folder, "request.xml"), responsePath = joinPath(folder, "response.xml");
  std::string iniPath = joinPath(folder, "job.ini"), pdfPath = joinPath(folder, "report.pdf");

  std::string vetted;
  if (Error e = prepareXMLRequest(request, pdfPath, vetted)) return {"", e};
  if (Error e = win32::WriteSmallFile(requestPath, vetted)) return {"", e};
  std::string ini;
  if (protocol::EncodeWindows1250(xmlJobINI(requestPath, responsePath, database), ini))
    return {"", Error::New("the work folder's path has characters the program cannot read")};
  if (Error e = win32::WriteSmallFile(iniPath, ini)) return {"", e};

  std::string xmlSwitch = product == "pamica" ? "/XMLn" : "/XML";
  std::string line;
  Error refused = programCmdLine({target, xmlSwitch, login.None ? "@" : login.User, login.Password, iniPath}, line);
  win32::ScopeExit forgetLine([&line] { ::SecureZeroMemory(line.data(), line.size()); });
  if (refused) return {"", refused};

  int code = -1;
  bool late = false;
  Error runErr;
  std::string dir = win32::DirName(target);
  if (Side && Side->Holds(target)) {
    std::tie(code, late, runErr) = Side->RunXML(target, line, dir);
    if (code < 0 && !late && runErr) return {"", runErr};
  } else {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(Timings.xmlLimit);
    std::tie(code, runErr) = win32::RunProgram(target, line, dir, deadline);
    late = std::chrono::steady_clock::now() >= deadline;
  }
  core::Logf("xml: %s %s into %s: exit %d %v", win32::BaseName(target), xmlSwitch, database, code, runErr);
  if (late) return {"", Error::New("outcome_unknown: the program did not end in 5 minutes and was stopped")};

  auto [info, statErr] = win32::Stat(responsePath);
  if (!statErr && info.Size > static_cast<std::int64_t>(Timings.xmlResponseLimit))
    return {"", core::Errorf("the XML response is too large (%d MiB): narrow the filter or export fewer records",
                             info.Size >> 20)};
  std::string response;
  if (!statErr && !win32::ReadSmallFile(responsePath, Timings.xmlResponseLimit, response) && !response.empty())
    return {response, {}};
  if (code < 551 || code > 557)
    return {"", core::Errorf("outcome_unknown: the program gave no response (exit code %d)", code)};
  return {"", Error::New(refusedToStart(code))};
}

}  // namespace korvel::app
