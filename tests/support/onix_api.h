// A stand-in ONIX API server: HTTP/1.1 on 127.0.0.1 with an ephemeral port,
// one connection per request. It behaves like a company's ONIX API by
// default (agendas for "documents/types", 401 for a wrong token, 500 "does
// not exist" for a database it does not know, a small list for other reads
// and an id for writes) and answers what a test scripted instead, in order:
// any status, headers and body, the request's own token echoed plainly or
// JSON-escaped, a connection dropped once the request was read, a body cut
// short, and stalls that last until the test releases them. It records
// every request it read.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace korvel::test {

struct ONIXRequest {
  std::string method, target;                 // target as sent, e.g. /ONIX_API/api/v1/documents?x=1
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct ONIXScripted {
  enum class Echo { None, Plain, Escaped };
  enum class Act {
    Answer,        // status, headers and body
    Drop,          // closes the connection once the request was read
    StallAnswer,   // reads the request, then waits for Release before answering
    StallBody,     // sends the head and half the body, then waits for Release
    CutBody,       // announces the body's length, sends half and closes
  };
  Act act = Act::Answer;
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Echo echo = Echo::None;  // appends {"Message":"... <token> ..."} as the body
};

class ONIXServer {
 public:
  // token and database are what the stand-in's company keeps.
  ONIXServer(std::string token, std::string database);
  ~ONIXServer();
  ONIXServer(const ONIXServer&) = delete;
  ONIXServer& operator=(const ONIXServer&) = delete;

  // "http://127.0.0.1:PORT/ONIX_API" as a user would type it.
  std::string Address() const;
  // The API's base address: Address() + "/api/v1/".
  std::string Base() const { return Address() + "/api/v1/"; }
  std::uint16_t Port() const { return listen_.Port(); }

  // The next requests get these answers, in order; then the default again.
  void Script(ONIXScripted answer);
  // Lets every stalled answer go on; later stalls stall again.
  void Release();
  // Waits until n requests were read (or until a minute passed): false then.
  bool WaitRequests(std::size_t n);
  // Waits until a stalled answer is waiting: false after a minute.
  bool WaitStalled();
  std::vector<ONIXRequest> Requests();

  // The agendas the default answer of "documents/types" lists.
  static const char* const kAgendas;

 private:
  void acceptLoop();
  void serve(SOCKET s);
  ONIXScripted defaultAnswer(const ONIXRequest& r);

  std::string token_, database_;
  LoopbackSocket listen_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ONIXScripted> script_;
  std::vector<ONIXRequest> requests_;
  std::uint64_t releases_ = 0;
  int stalled_ = 0;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  std::thread accept_;
};

// A port on 127.0.0.1 that refuses every connection: bound, never
// listening, and held so that nothing else takes it while a test runs.
class RefusingPort {
 public:
  std::uint16_t Port() const { return s_.Port(); }

 private:
  LoopbackSocket s_{{.listen = false}};
};

}  // namespace korvel::test
