// korvel_service.exe: the stand-in Korvel service as a program. It listens on
// 127.0.0.1, checks each connection's hello and proof, sends a few calls and
// checks their replies by seq, and prints what happens as it happens.
//
//   korvel_service.exe [--port N] [--log FILE] [--page URL] [--call JSON]...
//                      [--free] [--drop-first] [--connections N] [--no-calls]
//                      [--xml FILE --db NAME] [--wrong-credential]
//                      [--mrp REQUEST]...
//
// --port 0 (the default) takes a free port; the first line printed is
// "listening on ws://127.0.0.1:PORT/ws". --page sends a "ui" message with
// that address after the proof. --call adds a call (default {"n":"Caps"});
// --free marks the calls free. --drop-first drops the first connection once
// its replies came, so the agent reconnects. --connections N closes the N-th
// connection once its replies came and ends the program (0: runs until
// killed). --no-calls sends no calls at all (an app that is never used
// updates itself at once). --xml sends FILE's bytes as an "xml" message for
// database NAME once the calls' replies came (on the connection that is not
// dropped) and prints its "xmlreply". A hello with TPM attestation gets a
// credential for its attestation key in the challenge ("credential opened"
// once the proof carries its secret); --wrong-credential makes it for
// another key instead. --mrp adds an MRP-K/S command, the JSON of a
// request without "conn" and "rev" ({"command":"EXPCISRAD"}): once the
// agent reports a kept MRP-K/S connection (its "login" message of product
// "mrp"), each goes as an "mrp" message with that connection's ID and Rev,
// and its "mrpreply" is printed.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/format.h"
#include "core/json.h"
#include "protocol/mrp/conn.h"
#include "protocol/mrp/request.h"
#include "support/korvel_service.h"

using namespace korvel;

namespace {

std::mutex outMu;
std::ofstream logFile;

void say(const std::string& line) {
  std::lock_guard lock(outMu);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
  if (logFile.is_open()) {
    logFile << line << "\n";
    logFile.flush();
  }
}

// What a reply's JSON says in one line.
std::string replyCheck(const std::string& reply) {
  core::json::Value v;
  if (core::json::Parse(reply, v) || !v.is_object()) return "not a Reply record";
  std::string s = v.contains("s") && v["s"].is_string() ? v["s"].get<std::string>() : "";
  return s.empty() ? "ok (results)" : "status " + core::Quote(s);
}

// Sends the file as an "xml" message and prints what its "xmlreply" says.
void sendXML(test::ServiceConn& conn, std::int64_t seq, const std::string& file, const std::string& db) {
  std::ifstream in(file, std::ios::binary);
  std::string request((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  protocol::Msg m;
  m.Type = "xml";
  m.Seq = seq;
  m.DB = db;
  m.Text = core::Base64Encode(request);
  say(core::Format("connection %d: xml %d sent: %d bytes of request for database %q", conn.number(), seq,
                   request.size(), db));
  conn.Send(m);
  protocol::Msg answer;
  while (conn.Next(answer, std::chrono::minutes(6))) {
    if (answer.Type != "xmlreply" || answer.Seq != seq) continue;
    if (!answer.Err.empty()) {
      say(core::Format("connection %d: xmlreply %d: error %q", conn.number(), seq, answer.Err));
      return;
    }
    std::vector<std::uint8_t> body;
    core::Base64Decode(answer.Text, body);
    say(core::Format("connection %d: xmlreply %d: %d bytes of response: %s", conn.number(), seq, body.size(),
                     std::string(body.begin(), body.end())));
    return;
  }
  say(core::Format("connection %d: no xmlreply to %d", conn.number(), seq));
}

// The "mrpreply" in a few lines: the error, or the result, the files and
// the run's log.
std::vector<std::string> mrpReplyLines(const protocol::Msg& m) {
  if (!m.Err.empty()) return {"error: " + m.Err};
  protocol::MRPReply reply;
  if (core::json::Unmarshal(m.Text, reply)) return {"not an MRPReply record"};
  std::vector<std::string> out;
  std::string files;
  for (const protocol::MRPFile& f : reply.Files)
    files += core::Format(" %s (%d bytes)", f.Name, static_cast<std::int64_t>(f.Data.size()));
  std::string result;
  for (std::uint8_t b : reply.Result)
    if (b != '\r' && b != '\n') result += static_cast<char>(b);
  out.push_back("result: " + result);
  out.push_back("files:" + (files.empty() ? std::string(" none") : files));
  std::string log = reply.Log;
  for (std::size_t at = 0; at <= log.size();) {
    std::size_t lf = log.find('\n', at);
    out.push_back("log: " + log.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
    if (lf == std::string::npos) break;
    at = lf + 1;
  }
  return out;
}

// Waits for the kept MRP-K/S connection, then sends each request and prints
// its answer.
void runMRP(test::ServiceConn& conn, const std::vector<std::string>& requests, std::int64_t& seq) {
  protocol::MRPConn kept;
  for (bool have = false; !have;) {
    protocol::Msg m;
    if (!conn.Next(m, std::chrono::minutes(10))) {
      say(core::Format("connection %d: no MRP-K/S connection was reported", conn.number()));
      return;
    }
    if (m.Type != "login" || m.Product != "mrp") continue;
    say(core::Format("connection %d: login mrp: %s", conn.number(), m.Text.empty() ? "(nothing kept)" : m.Text));
    have = !m.Text.empty() && !core::json::Unmarshal(m.Text, kept);
  }
  for (const std::string& r : requests) {
    core::json::Value v;
    if (core::json::Parse(r, v) || !v.is_object()) {
      say("--mrp " + r + ": not a JSON object");
      continue;
    }
    v["conn"] = kept.ID();
    v["rev"] = kept.Rev();
    protocol::Msg ask;
    ask.Type = "mrp";
    ask.Seq = ++seq;
    ask.Text = v.dump();
    say(core::Format("connection %d: mrp %d: %s", conn.number(), ask.Seq, ask.Text));
    conn.Send(ask);
    protocol::Msg m;
    bool got = false;
    while (!got && conn.Next(m = protocol::Msg{}, std::chrono::minutes(6))) got = m.Type == "mrpreply" && m.Seq == ask.Seq;
    if (!got) {
      say(core::Format("connection %d: no mrpreply to %d", conn.number(), ask.Seq));
      continue;
    }
    for (const std::string& line : mrpReplyLines(m))
      say(core::Format("connection %d: mrpreply %d %s", conn.number(), ask.Seq, line));
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int port = 0, connections = 0;
  bool free = false, dropFirst = false, wrongCredential = false, noCalls = false;
  std::string page, xmlFile, xmlDB;
  std::vector<std::string> calls, mrps;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) return "";
      std::wstring v = argv[++i];
      return std::string(v.begin(), v.end());
    };
    if (a == L"--port") port = std::atoi(next().c_str());
    else if (a == L"--log") logFile.open(next(), std::ios::app);
    else if (a == L"--page") page = next();
    else if (a == L"--call") calls.push_back(next());
    else if (a == L"--free") free = true;
    else if (a == L"--wrong-credential") wrongCredential = true;
    else if (a == L"--drop-first") dropFirst = true;
    else if (a == L"--connections") connections = std::atoi(next().c_str());
    else if (a == L"--xml") xmlFile = next();
    else if (a == L"--db") xmlDB = next();
    else if (a == L"--no-calls") noCalls = true;
    else if (a == L"--mrp") mrps.push_back(next());
    else {
      std::fprintf(stderr, "korvel_service: unknown option\n");
      return 2;
    }
  }
  if (calls.empty() && !noCalls) calls.push_back(R"({"n":"Caps"})");

  test::KorvelService service(test::Handshake::Prove, static_cast<std::uint16_t>(port));
  service.SetLog(say);
  if (wrongCredential) service.SetCredentials(test::Credentials::Wrong);
  say("listening on " + service.URL());
  std::int64_t seq = 0;
  for (int n = 1; connections == 0 || n <= connections; ++n) {
    std::shared_ptr<test::ServiceConn> conn;
    while (!(conn = service.WaitConnection(std::chrono::hours(1)))) {
    }
    if (!conn->proofVerified) {
      conn->WaitEnded(std::chrono::hours(1));
      continue;
    }
    if (!page.empty()) {
      protocol::Msg ui;
      ui.Type = "ui";
      ui.Text = page;
      conn->Send(ui);
    }
    std::vector<std::int64_t> sent;
    for (const std::string& c : calls) {
      conn->SendCall(++seq, c, free);
      sent.push_back(seq);
    }
    for (std::int64_t s : sent) {
      std::string reply;
      if (conn->WaitReply(s, reply, std::chrono::seconds(60)))
        say(core::Format("connection %d: reply %d checked: %s", conn->number(), s, replyCheck(reply)));
      else
        say(core::Format("connection %d: no reply to call %d", conn->number(), s));
    }
    if (!xmlFile.empty() && !(dropFirst && n == 1)) sendXML(*conn, ++seq, xmlFile, xmlDB);
    if (!mrps.empty() && !(dropFirst && n == 1)) runMRP(*conn, mrps, seq);
    if (dropFirst && n == 1) {
      say(core::Format("connection %d: dropped", conn->number()));
      conn->Abort();
    } else if (connections != 0 && n == connections) {
      conn->Close(1000);  // the last connection: the program ends
    }
    conn->WaitEnded(std::chrono::hours(24 * 365));
  }
  return 0;
}
