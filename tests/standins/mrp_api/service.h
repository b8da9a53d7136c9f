// A stand-in for MRP-K/S's automatic service: HTTP on 127.0.0.1 at a port of
// its own, opening the agent's sealed requests with its key and answering
// what the test scripted, sealed with the same key (or not, or wrongly, as
// scripted). It records every request it saw.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standins/mrp_api/seal.h"

namespace korvel::test {

// One scripted answer.
struct MRPAPIAnswer {
  // data: an mrpResponse with Data; error: one with the error element too;
  // wrong-command, wrong-id: the request echoed wrongly; unencrypted: the
  // mrpResponse without envelope; other-key: sealed under another key;
  // raw: Raw as the whole body; stall: the request read, no answer until the
  // service stops; stall-body: the headers and half the body, then nothing;
  // close: the connection closed without an answer.
  std::string mode = "data";
  std::string data = "<SeriesList><Series><Code>FV</Code></Series></SeriesList>";
  std::string errorCode, errorClass, errorMessage;
  int status = 200;
  SealOptions seal;
  std::size_t plainSize = 0;  // the inner document padded to exactly this size
  std::string raw;
  std::string after;  // markup after the mrpResponse's root
};

struct MRPAPISeen {
  std::string contentType, path, method;
  bool encrypted = false;
  std::string plain;  // the opened request document
  std::string why;    // why a sealed request did not open
  std::string command, requestId;
};

class MRPAPIService {
 public:
  explicit MRPAPIService(Bytes key);
  ~MRPAPIService();
  MRPAPIService(const MRPAPIService&) = delete;
  MRPAPIService& operator=(const MRPAPIService&) = delete;

  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  const Bytes& Key() const { return key_; }
  // The answer to every request from now on.
  void Answer(MRPAPIAnswer a);
  // Answers to the next requests, in order; then the standing one.
  void Queue(std::vector<MRPAPIAnswer> a);
  // Whether a request without encryption gets the number series too.
  void ServePlain(bool on);
  std::vector<MRPAPISeen> Seen();

 private:
  void acceptLoop();
  void serve(std::uintptr_t sock);
  std::string answerFor(const MRPAPISeen& seen, const MRPAPIAnswer& a);

  Bytes key_;
  std::uintptr_t listener_ = ~std::uintptr_t{0};
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false, plain_ = false;
  MRPAPIAnswer standing_;
  std::deque<MRPAPIAnswer> queue_;
  std::vector<MRPAPISeen> seen_;
  std::vector<std::thread> threads_;
  std::thread accept_;
};

}  // namespace korvel::test
