// korvel_service.exe: the stand-in Korvel service as a program. It listens on
// 127.0.0.1, checks each connection's hello and proof, sends a few calls and
// checks their replies by seq, and prints what happens as it happens.
//
//   korvel_service.exe [--port N] [--log FILE] [--page URL] [--call JSON]...
//                      [--free] [--drop-first] [--connections N] [--no-calls]
//                      [--xml FILE --db NAME] [--wrong-credential]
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
// another key instead.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/format.h"
#include "core/json.h"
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int port = 0, connections = 0;
  bool free = false, dropFirst = false, wrongCredential = false, noCalls = false;
  std::string page, xmlFile, xmlDB;
  std::vector<std::string> calls;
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
