// A stand-in for the Korvel service: a WebSocket server on 127.0.0.1 with an
// ephemeral port, written for the tests. It does the server side of the
// WebSocket upgrade and framing itself (Winsock), checks the agent's "hello",
// sends the "challenge", verifies the proof's signature with the hello's key,
// and then lets a test send calls and other messages, read what the agent
// says, and close, abort or stall the connection. It records what happened.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/msg.h"
#include "support/loopback.h"

namespace korvel::test {

using namespace std::chrono_literals;

// How the service answers a "hello".
enum class Handshake {
  Prove,       // a challenge with a nonce; the proof is verified
  WrongType,   // a message of another type instead of the challenge
  EmptyNonce,  // a challenge without a nonce
  Stall,       // nothing at all
  BadJSON,     // a text that is not JSON
};

// What the service does with a hello that offers TPM attestation.
enum class Credentials {
  Genuine,  // a credential for the hello's attestation key; the proof must open it
  Wrong,    // a credential made for another key, which the TPM must refuse
  None,     // no credential in the challenge
};

// One connection of the agent.
class ServiceConn {
 public:
  ServiceConn(SOCKET s, int number, std::function<void(const std::string&)> log);
  ~ServiceConn();

  int number() const { return number_; }
  // What the upgrade request carried.
  std::string userAgent, path;
  // The "hello" as text and as a record; "" when it was well-formed, else
  // what was wrong with it.
  std::string helloText;
  protocol::Msg hello;
  std::string helloProblem;
  // The challenge's nonce, and whether the proof's signature was good.
  std::vector<std::uint8_t> nonce;
  bool proofVerified = false;
  std::string proofProblem;
  // With a hello that offers attestation: what is wrong with it ("" when it
  // holds together), whether the challenge carried a credential, the proof's
  // secret and whether it is the credential's.
  Credentials credentials = Credentials::Genuine;
  bool attested = false;
  std::string attestationProblem;
  bool credentialSent = false;
  std::vector<std::uint8_t> proofSecret;
  bool secretMatched = false;

  // Sends one text message (false when the connection is gone).
  bool SendText(const std::string& text);
  bool Send(const protocol::Msg& msg);
  // Sends a "call" message with seq, the call's JSON and free.
  bool SendCall(std::int64_t seq, const std::string& call, bool free = false);
  // Sends a text message of exactly size bytes (a JSON record padded out).
  bool SendOversized(std::size_t size);
  // Stops or resumes reading the agent's messages (its writes then back up).
  void PauseReading(bool paused);
  // Closes with a closing handshake, or drops the TCP connection at once.
  void Close(std::uint16_t code = 1000);
  void Abort();

  // The agent's next message after the handshake; false when none came in
  // time or the connection ended.
  bool Next(protocol::Msg& out, std::chrono::milliseconds timeout = 20s);
  // The next message that want accepts, the others passed over; false when
  // none came within timeout of the one before.
  bool NextWhere(const std::function<bool(const protocol::Msg&)>& want, protocol::Msg& out,
                 std::chrono::milliseconds timeout = 20s);
  // The next "login" message of product.
  bool NextLogin(const std::string& product, protocol::Msg& out, std::chrono::milliseconds timeout = 20s);
  // Waits for the reply to seq (other messages are kept for Next); the
  // reply's JSON text into out.
  bool WaitReply(std::int64_t seq, std::string& out, std::chrono::milliseconds timeout = 20s);
  // Waits until the agent ended the connection (or it was aborted).
  bool WaitEnded(std::chrono::milliseconds timeout = 20s);
  bool ended();
  // Every message of the agent after the proof, in order, as texts.
  std::vector<std::string> received();

  // Run by the service's thread for this connection.
  void serve(Handshake mode);
  // Set once the handshake part of serve is over (either way).
  bool WaitHandshake(std::chrono::milliseconds timeout = 20s);

 private:
  bool readFrame(int& opcode, bool& fin, std::string& payload);
  bool readMessage(std::string& text);
  bool sendFrame(int opcode, const std::string& payload);
  bool recvAll(char* buf, std::size_t n);
  bool upgrade();
  void check(const std::string& what);

  SOCKET s_;
  int number_;
  std::function<void(const std::string&)> log_;
  std::mutex sendMu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> inbox_;
  std::vector<std::string> all_;
  bool ended_ = false;
  bool handshakeOver_ = false;
  bool paused_ = false;
  std::atomic<bool> aborted_{false};
};

class KorvelService {
 public:
  explicit KorvelService(Handshake mode = Handshake::Prove, std::uint16_t port = 0);
  ~KorvelService();
  KorvelService(const KorvelService&) = delete;
  KorvelService& operator=(const KorvelService&) = delete;

  std::uint16_t Port() const { return listen_.Port(); }
  std::string URL() const;
  void SetHandshake(Handshake mode) { mode_ = mode; }
  void SetCredentials(Credentials c) { credentials_ = c; }
  // What happened, line by line, as it happens (none by default).
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // The next connection, once its handshake part is over; nullptr when none
  // came in time.
  std::shared_ptr<ServiceConn> WaitConnection(std::chrono::milliseconds timeout = 20s);
  int Connections();

 private:
  void acceptLoop();
  void say(const std::string& line);

  LoopbackSocket listen_;
  std::atomic<Handshake> mode_;
  std::atomic<Credentials> credentials_{Credentials::Genuine};
  std::function<void(const std::string&)> log_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<ServiceConn>> ready_;
  std::vector<std::shared_ptr<ServiceConn>> conns_;
  std::vector<std::thread> threads_;
  int count_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_;
};

// The checks of the service, usable by tests of their own.
// SHA-256 over the proof's domain text, a zero byte and the nonce.
std::vector<std::uint8_t> ServiceProofDigest(const std::vector<std::uint8_t>& nonce);
// Verifies a DER ECDSA signature over digest with a P-256 SubjectPublicKeyInfo.
bool VerifyDeviceSignature(const std::vector<std::uint8_t>& spki, const std::vector<std::uint8_t>& digest,
                           const std::vector<std::uint8_t>& sig, std::string& problem);
// "" when the hello text is well-formed, else what is wrong with it.
std::string CheckHello(const std::string& helloText);

}  // namespace korvel::test
