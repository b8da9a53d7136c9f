// Our own HTTP/1.1 client for ABRA Flexi servers on the user's own network.
// It exists for one reason: with TLS, the server's certificate must be
// compared with the kept pin before a single byte of the request (which
// carries the password) is written, and WinHTTP under Wine writes first.
#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/connectors/flexi/transport.h"
#include "core/ascii.h"
#include "core/format.h"
#include "core/wipe.h"
#include "win32/net/streams.h"

namespace korvel::app {

namespace {

// A header section longer than this is no answer of ABRA Flexi.
constexpr std::size_t kHeaderLimit = 1u << 20;
// Eight interim answers are read over; a ninth ends the exchange with an error.
constexpr int kMaxInterim = 8;  // 1xx answers before the real one

const char* const kPinChanged =
    "the Flexi server's certificate changed since the sign-in: sign in to ABRA Flexi again";

// Buffers the stream so that header lines and body bytes can be taken from the same data: what
// line() read past its line end stays in buf_ for the next call. at_ is the first byte not yet
// handed out and never exceeds buf_.size().
class Reader {
 public:
  explicit Reader(win32::ByteStream& s) : s_(s) {}

  // One line without its CR LF (or LF); false at the end of the stream.
  core::Error line(std::string& out, std::size_t& budget, bool& ended) {
    out.clear();
    ended = false;
    for (;;) {
      std::size_t nl = std::find(buf_.begin() + static_cast<long>(at_), buf_.end(), '\n') - buf_.begin();
      if (nl < buf_.size()) {
        // The budget counts the LF and a CR too, so "a: b" with CR LF costs 6. It is shared by the
        // caller across many lines, which bounds the whole section and not just one line.
        std::size_t n = nl - at_;
        if (n + 1 > budget) return core::Error::New("the answer's header is too long");
        budget -= n + 1;
        out.assign(buf_.data() + at_, n);
        at_ = nl + 1;
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return {};
      }
      // Without this check, a server that never sends an LF could make buf_ grow without end.
      if (buf_.size() - at_ > budget) return core::Error::New("the answer's header is too long");
      bool end = false;
      if (core::Error e = more(end)) return e;
      // Bytes of an unfinished last line are not returned: the caller sees only that the stream
      // ended.
      if (end) {
        ended = true;
        return {};
      }
    }
  }

  // Up to n bytes appended to out; 0 appended only at the end of the stream.
  core::Error some(std::string& out, std::size_t n, std::size_t& got) {
    got = 0;
    // Reads from the stream only when nothing is buffered, so it may return fewer bytes than asked
    // for; callers loop until they have enough.
    if (at_ == buf_.size()) {
      bool end = false;
      if (core::Error e = more(end)) return e;
      if (end) return {};
    }
    got = std::min(n, buf_.size() - at_);
    out.append(buf_.data() + at_, got);
    at_ += got;
    return {};
  }

 private:
  core::Error more(bool& end) {
    // Used-up data is dropped only when nothing unread is left, so a partly read line stays in
    // place.
    if (at_ > 0 && at_ == buf_.size()) {
      buf_.clear();
      at_ = 0;
    }
    char tmp[16384];
    std::size_t got = 0;
    if (core::Error e = s_.Read(tmp, sizeof tmp, got)) return e;
    end = got == 0;
    buf_.append(tmp, got);
    return {};
  }

  win32::ByteStream& s_;
  std::string buf_;
  std::size_t at_ = 0;
};

bool parseDecimal(std::string_view s, std::uint64_t& v) {
  // Eighteen digits stay below 2^63, so the sum cannot overflow.
  if (s.empty() || s.size() > 18) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

struct Head {
  int status = 0;
  std::string contentType, location;
  bool chunked = false;
  bool hasLength = false;
  std::uint64_t length = 0;
};

core::Error readHead(Reader& r, Head& h) {
  // One budget for all interim answers and the real one together.
  std::size_t budget = kHeaderLimit;
  for (int interim = 0;; ++interim) {
    // Starts afresh each round, so that no field of an interim answer is taken for the real one's.
    h = Head{};
    std::string line;
    bool ended = false;
    if (core::Error e = r.line(line, budget, ended)) return e;
    if (ended) return core::Error::New("the server closed the connection without an answer");
    // "HTTP/1.x NNN reason"
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[8] != ' ' ||
        (line.size() > 12 && line[12] != ' '))
      return core::Errorf("not an HTTP answer: %q", line.substr(0, 40));
    std::uint64_t status = 0;
    // Three digits that are below 100, such as "099", are no status.
    if (!parseDecimal(std::string_view(line).substr(9, 3), status) || status < 100)
      return core::Errorf("not an HTTP answer: %q", line.substr(0, 40));
    h.status = static_cast<int>(status);
    int fields = 0;
    bool badLength = false;
    for (;;) {
      if (core::Error e = r.line(line, budget, ended)) return e;
      if (ended) return core::Error::New("the answer's header broke off");
      if (line.empty()) break;
      if (++fields > 200) return core::Error::New("the answer has too many header fields");
      std::size_t colon = line.find(':');
      if (colon == std::string::npos || colon == 0) return core::Error::New("a header field of the answer is not valid");
      std::string name = core::LowerASCII(line.substr(0, colon));
      std::string value(core::TrimSpaceASCII(std::string_view(line).substr(colon + 1)));
      if (name == "content-type") {
        h.contentType = value;
      } else if (name == "location") {
        h.location = value;
      } else if (name == "transfer-encoding") {
        std::string v = core::LowerASCII(value);
        // Any other coding would leave the body's end unknown, or its bytes still encoded.
        if (v != "chunked") return core::Errorf("the answer's transfer encoding %q is not known", value);
        h.chunked = true;
      } else if (name == "content-length") {
        std::uint64_t n = 0;
        // Repeated lengths are accepted when they are equal: 10 and 10 pass, 10 and 12 do not.
        if (!parseDecimal(value, n) || (h.hasLength && n != h.length)) badLength = true;
        h.hasLength = true;
        h.length = n;
      }
    }
    // Judged only after the last field, because chunked framing overrides the length and may be
    // named after it.
    if (badLength && !h.chunked) return core::Error::New("the answer's Content-Length is not valid");
    // 101 is taken as final, as no further HTTP answer follows it; the other 1xx are skipped.
    if (h.status >= 200 || h.status == 101) return {};
    if (interim >= kMaxInterim) return core::Error::New("too many interim answers");
  }
}

// The body as the head frames it; stage and error on failure.
void readBody(Reader& r, const Head& h, flexiResponse& out) {
  const std::size_t limit = kFlexiAnswerLimit;
  auto brokeOff = [&](core::Error e) {
    out.stage = flexiStage::brokeOff;
    out.err = std::move(e);
  };
  auto tooLarge = [&] {
    out.stage = flexiStage::tooLarge;
    out.err = core::Error::New("the answer is larger than 16 MiB");
  };
  // These statuses have no body whatever their headers say; waiting for one could last until the
  // deadline.
  if (h.status == 204 || h.status == 304 || (h.status >= 100 && h.status < 200)) return;
  if (h.chunked) {
    // One budget covers the size lines, the line ends after chunks and the trailer of the whole
    // body.
    std::size_t budget = kHeaderLimit;
    for (;;) {
      std::string line;
      bool ended = false;
      if (core::Error e = r.line(line, budget, ended)) return brokeOff(e);
      if (ended) return brokeOff(core::Error::New("unexpected end of a chunked body"));
      // A chunk extension after ";" is ignored: "1a;x=y" gives the size 1a, which is 26 bytes.
      std::string_view size = core::TrimSpaceASCII(std::string_view(line).substr(0, line.find(';')));
      // Fifteen hex digits stay below 2^60, so neither n nor the sum with the body's size can
      // overflow.
      if (size.empty() || size.size() > 15) return brokeOff(core::Error::New("a chunk's size is not valid"));
      std::uint64_t n = 0;
      for (char c : size) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return brokeOff(core::Error::New("a chunk's size is not valid"));
        n = n * 16 + static_cast<std::uint64_t>(d);
      }
      if (n == 0) {
        // Trailer fields up to the empty line.
        for (;;) {
          if (core::Error e = r.line(line, budget, ended)) return brokeOff(e);
          if (ended) return brokeOff(core::Error::New("unexpected end of a chunked body"));
          if (line.empty()) return;
        }
      }
      // Checked from the announced size, before any byte of the chunk is read.
      if (out.body.size() + n > limit) return tooLarge();
      while (n > 0) {
        std::size_t got = 0;
        if (core::Error e = r.some(out.body, static_cast<std::size_t>(n), got)) return brokeOff(e);
        if (got == 0) return brokeOff(core::Error::New("unexpected end of a chunked body"));
        n -= got;
      }
      // The data is followed by a line end of its own. If anything else stands there, the size was
      // wrong and the next line could not be trusted as a size.
      if (core::Error e = r.line(line, budget, ended)) return brokeOff(e);
      if (ended || !line.empty()) return brokeOff(core::Error::New("a chunk does not end where its size says"));
    }
  }
  if (h.hasLength) {
    if (h.length > limit) return tooLarge();
    std::uint64_t n = h.length;
    while (n > 0) {
      std::size_t got = 0;
      if (core::Error e = r.some(out.body, static_cast<std::size_t>(n), got)) return brokeOff(e);
      if (got == 0)
        return brokeOff(core::Errorf("unexpected end of the body after %d of %d bytes", out.body.size(), h.length));
      // some() never returns more than it was asked for, so n reaches exactly 0 and cannot wrap.
      n -= got;
    }
    return;
  }
  // Ended by the connection's end.
  for (;;) {
    std::size_t got = 0;
    // Asks for one byte beyond the limit: a body of exactly the limit then ends normally, and a
    // longer one is noticed. The count is at least 1 each time, so got == 0 can only mean the end.
    if (core::Error e = r.some(out.body, limit + 1 - out.body.size(), got)) return brokeOff(e);
    if (got == 0) return;
    if (out.body.size() > limit) return tooLarge();
  }
}

std::string requestHead(const flexiRequest& req) {
  std::string hostHeader = req.host.find(':') != std::string::npos ? "[" + req.host + "]" : req.host;
  if (!req.port.empty()) hostHeader += ":" + req.port;
  std::string h = req.method + " " + req.target + " HTTP/1.1\r\n";
  h += "Host: " + hostHeader + "\r\n";
  h += "User-Agent: Korvel\r\n";
  h += "Authorization: " + req.authorization + "\r\n";
  h += "Accept: application/json, application/pdf\r\n";
  if (req.method == "PUT") h += "Content-Type: application/json\r\n";
  // A PUT states its length even when it is 0, so the server does not have to guess whether a body
  // follows.
  if (req.method == "PUT" || !req.body.empty()) h += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
  // Each exchange has its own connection, so a body without a length can end with it.
  h += "Connection: close\r\n\r\n";
  return h;
}

}  // namespace

// The SHA-256 of the DER certificate as 64 lowercase hex digits, with a byte of 0xAF giving "af".
// Kept pins are compared as text, so a change of form would make each stored one look like a
// changed certificate.
std::string flexiPin(const std::uint8_t* der, std::size_t size) {
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, der, size);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

flexiResponse flexiPinnedExchange(const flexiRequest& req) {
  flexiResponse out;
  // Returns a copy of out with what is known so far, so pinSeen survives a failure after the
  // handshake.
  auto failed = [&](flexiStage stage, const core::Error& e) {
    out.stage = stage;
    out.err = e;
    return out;
  };
  win32::NetLimits limits{req.deadline, req.stop};
  std::uint16_t port = req.scheme == "https" ? 443 : 80;
  // splitServer has let through only digits up to 65535, so neither the conversion nor the cast
  // can go wrong.
  if (!req.port.empty()) port = static_cast<std::uint16_t>(std::stoi(req.port));
  std::unique_ptr<win32::TcpStream> tcp;
  if (core::Error e = win32::TcpStream::Dial(req.host, port, limits, tcp)) return failed(flexiStage::notSent, e);
  std::unique_ptr<win32::TlsStream> tls;
  win32::ByteStream* stream = tcp.get();
  if (req.scheme == "https") {
    // The handshake takes tcp over; stream still points to the plain connection until it is
    // switched to tls below, so nothing may be written in between.
    if (core::Error e = win32::TlsStream::Handshake(std::move(tcp), req.host, tls))
      return failed(flexiStage::notSent, e);
    const std::vector<std::uint8_t>& cert = tls->PeerCertificate();
    if (cert.empty()) return failed(flexiStage::notSent, core::Error::New("no certificate"));
    // Set before the comparison, so the caller learns the new pin even when it does not match.
    // With an empty keptPin nothing is compared.
    out.pinSeen = flexiPin(cert.data(), cert.size());
    // Nothing of the request has been written yet: a changed certificate
    // never sees the password.
    if (!req.keptPin.empty() && req.keptPin != out.pinSeen)
      return failed(flexiStage::notSent, core::Error::New(kPinChanged));
    stream = tls.get();
  }
  std::string head = requestHead(req);
  // A failed write does not return at once, and from here on the stage is no longer notSent: part
  // of the request may have reached the server.
  core::Error writeErr = stream->Write(head.data(), head.size());
  // The head holds the Authorization line, so this copy is wiped as soon as it was written.
  core::Wipe(head);
  if (!writeErr && !req.body.empty()) writeErr = stream->Write(req.body.data(), req.body.size());
  Reader reader(*stream);
  Head h;
  // A server may answer (and close) before it read the whole body: its
  // answer counts then, not the failed write.
  if (core::Error e = readHead(reader, h)) return failed(flexiStage::noAnswer, writeErr ? writeErr : e);
  out.status = h.status;
  out.contentType = h.contentType;
  out.location = h.location;
  readBody(reader, h, out);
  return out;
}

}  // namespace korvel::app
