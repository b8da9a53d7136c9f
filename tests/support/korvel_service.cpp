/*
 * Plays the server end of a WebSocket conversation: it accepts TCP connections on loopback,
 * upgrades them, runs a chosen opening exchange and then queues what the peer sends. The accept
 * loop gives each connection one thread running serve, which alone reads the socket, and a second
 * that passes the connection to WaitConnection once the opening is over. Tests send from their own
 * threads, so outgoing frames are serialised by sendMu_, while the inbox and the state flags are
 * shared under mu_, with cv_ announcing changes. Reading stops at a close frame, a failed read or
 * Abort, and the service's destructor aborts and joins whatever still runs.
 */
#include "support/korvel_service.h"

#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <set>

#include "core/base64.h"
#include "core/format.h"
#include "core/json.h"
#include "korvel/build_settings.h"
#include "support/tpm_credential.h"

namespace korvel::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// One-shot digest with the named BCrypt algorithm. The output size is asked of the provider, so
// SHA-1 gives 20 bytes; a failure to open or to hash gives an empty vector.
Bytes hash(const wchar_t* alg, const Bytes& data) {
  BCRYPT_ALG_HANDLE a = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&a, alg, nullptr, 0))) return {};
  DWORD size = 0, got = 0;
  ::BCryptGetProperty(a, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&size), sizeof(size), &got, 0);
  Bytes out(size);
  BCRYPT_HASH_HANDLE h = nullptr;
  bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(a, &h, nullptr, 0, nullptr, 0, 0)) &&
            BCRYPT_SUCCESS(::BCryptHashData(h, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0)) &&
            BCRYPT_SUCCESS(::BCryptFinishHash(h, out.data(), size, 0));
  if (h) ::BCryptDestroyHash(h);
  ::BCryptCloseAlgorithmProvider(a, 0);
  return ok ? out : Bytes{};
}

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char can
// hold.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}


}  // namespace

// --- one connection ---

ServiceConn::ServiceConn(SOCKET s, int number, std::function<void(const std::string&)> log)
    : s_(s), number_(number), log_(std::move(log)) {}

// The socket belongs to this object. Abort acts once, so a connection that was already dropped is
// not closed twice.
ServiceConn::~ServiceConn() { Abort(); }

void ServiceConn::check(const std::string& what) {
  if (log_) log_(core::Format("connection %d: %s", number_, what));
}

// recv may deliver less than was asked for, so this loops until exactly n bytes are in. 0 (the
// peer closed) and an error both give false, and buf may then be partly filled.
bool ServiceConn::recvAll(char* buf, std::size_t n) {
  while (n > 0) {
    int got = ::recv(s_, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 20)), 0);
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads the HTTP request, takes path and userAgent from it and answers 101 or 400. A request that
// is not a GET gets no answer at all.
bool ServiceConn::upgrade() {
  std::string req;
  char c;
  // One byte at a time, so that nothing past the blank line is taken: what follows is already the
  // first frame and belongs to readFrame. The size limit bounds a header that never ends.
  while (req.size() < 16384 && req.find("\r\n\r\n") == std::string::npos) {
    if (::recv(s_, &c, 1, 0) != 1) return false;
    req.push_back(c);
  }
  std::string key, upgradeHeader;
  std::size_t lineEnd = req.find("\r\n");
  std::string first = req.substr(0, lineEnd);
  if (first.rfind("GET ", 0) != 0) return false;
  // "GET /ws HTTP/1.1" has its last space at index 7, so 3 characters from index 4 give "/ws".
  path = first.substr(4, first.rfind(' ') - 4);
  std::size_t pos = lineEnd + 2;
  while (pos < req.size()) {
    std::size_t e = req.find("\r\n", pos);
    if (e == std::string::npos || e == pos) break;
    std::string line = req.substr(pos, e - pos);
    pos = e + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Header names compare without regard to case. The key's value must keep its case, as it goes
    // into the digest below; only the Upgrade value is lowered, so "WebSocket" is accepted too.
    std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value[0] == ' ') value.erase(0, 1);
    if (name == "sec-websocket-key") key = value;
    if (name == "user-agent") userAgent = value;
    if (name == "upgrade") upgradeHeader = lower(value);
  }
  if (key.empty() || upgradeHeader != "websocket") {
    std::string no = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    ::send(s_, no.data(), static_cast<int>(no.size()), 0);
    return false;
  }
  // RFC 6455 fixes this GUID. The client checks that the accept header is the Base64 of SHA-1 over
  // its key followed by the GUID, so neither may change.
  std::string magic = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  Bytes digest = hash(BCRYPT_SHA1_ALGORITHM, Bytes(magic.begin(), magic.end()));
  std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: " +
                       core::Base64Encode(digest) + "\r\n\r\n";
  return ::send(s_, answer.data(), static_cast<int>(answer.size()), 0) == static_cast<int>(answer.size());
}

// Reads one frame and unmasks its payload. False means the stream can no longer be followed,
// either because it ended or because a frame broke the rules, and the caller must stop reading.
bool ServiceConn::readFrame(int& opcode, bool& fin, std::string& payload) {
  unsigned char h[2];
  if (!recvAll(reinterpret_cast<char*>(h), 2)) return false;
  fin = h[0] & 0x80;
  opcode = h[0] & 0x0f;
  bool masked = h[1] & 0x80;
  std::uint64_t n = h[1] & 0x7f;
  // Lengths up to 125 sit in the second byte itself. 126 announces two more bytes and 127 eight,
  // high byte first: 0x01 0x2C is 256 + 44 = 300.
  if (n == 126) {
    unsigned char e[2];
    if (!recvAll(reinterpret_cast<char*>(e), 2)) return false;
    n = static_cast<std::uint64_t>(e[0]) << 8 | e[1];
  } else if (n == 127) {
    unsigned char e[8];
    if (!recvAll(reinterpret_cast<char*>(e), 8)) return false;
    n = 0;
    for (unsigned char b : e) n = n << 8 | b;
  }
  if (!masked) return false;  // a client must mask every frame
  // Refused before the resize, so that a length field alone cannot demand more than 200 MiB of
  // memory.
  if (n > (200u << 20)) return false;
  unsigned char mask[4];
  if (!recvAll(reinterpret_cast<char*>(mask), 4)) return false;
  payload.resize(static_cast<std::size_t>(n));
  if (n && !recvAll(payload.data(), payload.size())) return false;
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
  return true;
}

// Joins the fragments of a message until one has fin set. Control frames may arrive between
// fragments; a ping is answered and a pong dropped without touching the text collected so far.
bool ServiceConn::readMessage(std::string& text) {
  text.clear();
  for (;;) {
    int op = 0;
    bool fin = false;
    std::string part;
    if (!readFrame(op, fin, part)) return false;
    if (op == 8) {  // close: answer it and end
      // The first two bytes of a close payload are its status code, which is echoed without the
      // reason text. An empty payload gives an empty answer.
      sendFrame(8, part.substr(0, 2));
      return false;
    }
    if (op == 9) {
      sendFrame(10, part);
      continue;
    }
    if (op == 10) continue;
    text += part;
    if (fin) return true;
  }
}

// Writes the payload as one unfragmented frame. The lock keeps a pong from the serve thread from
// landing inside a frame that a test is sending.
bool ServiceConn::sendFrame(int opcode, const std::string& payload) {
  std::lock_guard lock(sendMu_);
  // Tested under the lock because Abort closes the socket under the same one; no frame is written
  // to a handle already closed.
  if (aborted_) return false;
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));
  std::size_t n = payload.size();
  // The shortest length form that fits is used, as the protocol demands. 300 bytes go out as 126,
  // 1, 44. The mask bit stays clear because a server must not mask.
  if (n < 126) {
    frame.push_back(static_cast<char>(n));
  } else if (n < 65536) {
    frame.push_back(126);
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n));
  } else {
    frame.push_back(127);
    for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>(static_cast<std::uint64_t>(n) >> (8 * i)));
  }
  frame += payload;
  return SendAll(s_, frame.data(), frame.size());
}

bool ServiceConn::SendText(const std::string& text) { return sendFrame(1, text); }

bool ServiceConn::Send(const protocol::Msg& msg) { return SendText(core::json::Marshal(msg)); }

bool ServiceConn::SendCall(std::int64_t seq, const std::string& call, bool free) {
  protocol::Msg m;
  m.Type = "call";
  m.Seq = seq;
  m.Call.text = call;
  m.Free = free;
  check(core::Format("call %d sent: %s%s", seq, call, free ? " (free)" : ""));
  return Send(m);
}

bool ServiceConn::SendOversized(std::size_t size) {
  std::string head = R"({"type":"note","text":")";
  std::string tail = R"("})";
  // head takes 23 bytes and tail 2, so a size of 1000 gets 975 letters. size must be at least 25,
  // as the subtraction is unsigned.
  std::string text = head + std::string(size - head.size() - tail.size(), 'a') + tail;
  check(core::Format("a message of %d bytes sent", size));
  return SendText(text);
}

void ServiceConn::Close(std::uint16_t code) {
  // The status goes high byte first: 1000 is 0x03E8, sent as 3 and 232. The socket stays open
  // here, and serve reads on until the peer answers or goes away.
  std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  sendFrame(8, payload);
  check(core::Format("closed with status %d", code));
}

void ServiceConn::PauseReading(bool paused) {
  std::lock_guard lock(mu_);
  paused_ = paused;
  cv_.notify_all();
}

// The exchange lets just one caller through. The flag is set before the notify so that a paused
// serve loop wakes, sees it and goes on to a read that fails.
void ServiceConn::Abort() {
  if (aborted_.exchange(true)) return;
  {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
  std::lock_guard lock(sendMu_);
  ::shutdown(s_, SD_BOTH);
  ::closesocket(s_);
}

// Messages queued before the end are still handed out after it; ended_ matters only once the inbox
// is empty.
bool ServiceConn::Next(protocol::Msg& out, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [this] { return !inbox_.empty() || ended_; })) return false;
  if (inbox_.empty()) return false;
  std::string text = std::move(inbox_.front());
  inbox_.pop_front();
  lock.unlock();
  // Unmarshal yields an error that counts as true, hence the negation. A text that does not parse
  // gives false too, and it has already left the inbox.
  return !core::json::Unmarshal(text, out);
}

bool ServiceConn::NextWhere(const std::function<bool(const protocol::Msg&)>& want, protocol::Msg& out,
                            std::chrono::milliseconds timeout) {
  for (;;) {
    // A fresh record each round, so that fields of a message passed over do not linger in the next
    // one. Those messages are gone for Next but remain in received().
    out = protocol::Msg{};
    if (!Next(out, timeout)) return false;
    if (want(out)) return true;
  }
}

bool ServiceConn::NextLogin(const std::string& product, protocol::Msg& out, std::chrono::milliseconds timeout) {
  return NextWhere([&product](const protocol::Msg& m) { return m.Type == "login" && m.Product == product; }, out,
                   timeout);
}

bool ServiceConn::WaitReply(std::int64_t seq, std::string& out, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // One deadline covers the whole wait, so unrelated messages that wake the loop do not prolong
  // it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The scan starts anew after each wake, since serve may have pushed meanwhile and a push
    // invalidates deque iterators. It comes before the look at ended_, so a reply that arrived
    // just before the end is found.
    for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
      protocol::Msg m;
      if (core::json::Unmarshal(*it, m) || m.Type != "reply" || m.Seq != seq) continue;
      out = m.Reply.text;
      inbox_.erase(it);
      return true;
    }
    if (ended_) return false;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
  }
}

bool ServiceConn::WaitEnded(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return ended_; });
}

bool ServiceConn::ended() {
  std::lock_guard lock(mu_);
  return ended_;
}

std::vector<std::string> ServiceConn::received() {
  std::lock_guard lock(mu_);
  return all_;
}

bool ServiceConn::WaitHandshake(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return handshakeOver_; });
}

// Runs the whole life of the connection on its own thread. The public result fields (hello, nonce,
// proof and so on) are written without a lock before over(), so a test may read them only after
// WaitHandshake or WaitConnection.
void ServiceConn::serve(Handshake mode) {
  auto over = [this] {
    std::lock_guard lock(mu_);
    handshakeOver_ = true;
    cv_.notify_all();
  };
  // A failed opening must release WaitHandshake as well, so over comes first. It gives up mu_
  // before finish takes it; the mutex is not recursive.
  auto finish = [this, &over] {
    over();
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  };
  if (!upgrade()) {
    check("not a WebSocket upgrade");
    return finish();
  }
  check("upgraded, User-Agent " + core::Quote(userAgent));
  if (!readMessage(helloText)) return finish();
  helloProblem = CheckHello(helloText);
  core::json::Unmarshal(helloText, hello);
  check(helloProblem.empty() ? "hello checked" : "hello is wrong: " + helloProblem);

  // Every mode goes on to the reading loop afterwards, so what the agent does after a bad or
  // absent challenge can still be observed.
  switch (mode) {
    case Handshake::WrongType:
      SendText(R"({"type":"ui","text":"http://127.0.0.1/"})");
      check("answered the hello with a ui message");
      break;
    case Handshake::EmptyNonce:
      SendText(R"({"type":"challenge"})");
      check("sent a challenge without a nonce");
      break;
    case Handshake::Stall:
      check("stalls");
      break;
    case Handshake::BadJSON:
      SendText("{not json");
      check("answered the hello with bad JSON");
      break;
    case Handshake::Prove: {
      nonce.resize(32);
      ::BCryptGenRandom(nullptr, nonce.data(), 32, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      protocol::Msg challenge;
      challenge.Type = "challenge";
      challenge.Nonce = nonce;
      Bytes secret;
      if (hello.Device && hello.Device->AK && !hello.Device->EKPub.empty()) {
        attested = true;
        attestationProblem = CheckAttestationKey(*hello.Device->AK);
        Bytes name = KeyName(hello.Device->AK->Public);
        // A credential is bound to the key's name, so one flipped bit ties it to a key that the
        // agent does not have.
        if (credentials == Credentials::Wrong) name.back() ^= 1;
        secret.resize(32);
        ::BCryptGenRandom(nullptr, secret.data(), 32, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        protocol::Credential credential;
        std::string problem = MakeCredentialForEK(hello.Device->EKPub, name, secret, credential);
        // The first problem found is kept. A credential that cannot be made is left out, and the
        // challenge goes out all the same.
        if (!problem.empty() && attestationProblem.empty()) attestationProblem = problem;
        check(attestationProblem.empty() ? "attestation checked" : "attestation is wrong: " + attestationProblem);
        if (problem.empty() && credentials != Credentials::None) {
          challenge.Credential = credential;
          credentialSent = true;
        }
      }
      Send(challenge);
      check(credentialSent ? "challenge sent with a credential" : "challenge sent");
      std::string proofText;
      if (!readMessage(proofText)) return finish();
      protocol::Msg proof;
      // A refused proof is only recorded; the connection stays open and the test decides what
      // follows.
      if (core::json::Unmarshal(proofText, proof) || proof.Type != "proof") {
        proofProblem = "the answer is not a proof: " + proofText;
      } else if (!hello.Device) {
        proofProblem = "the hello had no device";
      } else {
        proofVerified = VerifyDeviceSignature(hello.Device->Key, ServiceProofDigest(nonce), proof.Sig, proofProblem);
        proofSecret = proof.Secret;
        // Empty secrets must not count as a match, so a credential has to have been sent first.
        secretMatched = credentialSent && !secret.empty() && proof.Secret == secret;
      }
      check(proofVerified ? "proof verified" : "proof refused: " + proofProblem);
      if (credentialSent) check(secretMatched ? "credential opened" : "credential not opened");
      break;
    }
  }
  over();
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // The gate is passed once per message: a pause set while a read is waiting takes effect
      // after that message.
      cv_.wait(lock, [this] { return !paused_ || aborted_; });
    }
    std::string text;
    if (!readMessage(text)) break;
    {
      std::lock_guard lock(mu_);
      // Tests take messages out of inbox_, while all_ keeps the full record. Texts that are not
      // JSON are stored as well.
      inbox_.push_back(text);
      all_.push_back(text);
    }
    cv_.notify_all();
    protocol::Msg m;
    if (!core::json::Unmarshal(text, m)) {
      if (m.Type == "reply") {
        check(core::Format("reply %d: %s", m.Seq, m.Reply.text));
      } else {
        check("received " + text.substr(0, 200));
      }
    }
  }
  check("ended");
  finish();
}

// --- the service ---

KorvelService::KorvelService(Handshake mode, std::uint16_t port) : listen_({.port = port}), mode_(mode) {
  accept_ = std::thread([this] { acceptLoop(); });
}

// The order matters. Closing the listener makes accept return, and joining that thread first means
// threads_ no longer grows; aborting the connections then ends their blocked reads so that the
// joins can finish.
KorvelService::~KorvelService() {
  stopping_ = true;
  listen_.Close();
  if (accept_.joinable()) accept_.join();
  {
    std::lock_guard lock(mu_);
    for (auto& c : conns_) c->Abort();
  }
  // mu_ is free again here, because the threads that hand out connections need it to finish.
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

std::string KorvelService::URL() const { return core::Format("ws://127.0.0.1:%d/ws", listen_.Port()); }

void KorvelService::say(const std::string& line) {
  if (log_) log_(line);
}

void KorvelService::acceptLoop() {
  for (;;) {
    SOCKET s = ::accept(listen_.Socket(), nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    if (stopping_) {
      ::closesocket(s);
      return;
    }
    std::lock_guard lock(mu_);
    auto conn = std::make_shared<ServiceConn>(s, ++count_, [this](const std::string& l) { say(l); });
    // conns_ holds each connection until the service goes, so a test that lets its pointer go does
    // not abort it.
    conns_.push_back(conn);
    // Mode and credentials are taken at accept; a later SetHandshake or SetCredentials affects
    // only connections accepted after it.
    Handshake mode = mode_.load();
    conn->credentials = credentials_.load();
    threads_.emplace_back([this, conn, mode] {
      conn->serve(mode);
      (void)this;
    });
    // Handed out once its handshake part is over.
    threads_.emplace_back([this, conn] {
      conn->WaitHandshake(std::chrono::hours(1));
      {
        std::lock_guard l(mu_);
        ready_.push_back(conn);
      }
      cv_.notify_all();
    });
  }
}

// Gives each connection out once. Those whose upgrade or hello failed come through here too, so a
// test should look at ended() or helloProblem.
std::shared_ptr<ServiceConn> KorvelService::WaitConnection(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [this] { return !ready_.empty(); })) return nullptr;
  auto c = ready_.front();
  ready_.pop_front();
  return c;
}

// Counts accepted TCP connections, including those that never became a WebSocket.
int KorvelService::Connections() {
  std::lock_guard lock(mu_);
  return count_;
}

}  // namespace korvel::test
