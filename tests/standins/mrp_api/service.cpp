#include "standins/mrp_api/service.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace korvel::test {

namespace {

std::string attr(const std::string& doc, const std::string& name) {
  std::string key = " " + name + "=\"";
  std::size_t a = doc.find(key);
  if (a == std::string::npos) return "";
  a += key.size();
  std::size_t b = doc.find('"', a);
  return b == std::string::npos ? "" : doc.substr(a, b - a);
}

bool sendAll(SOCKET s, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    int n = ::send(s, data.data() + done, static_cast<int>(std::min<std::size_t>(data.size() - done, 1 << 20)), 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

}  // namespace

MRPAPIService::MRPAPIService(Bytes key) : key_(std::move(key)) {
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) || ::listen(s, 16))
    throw std::runtime_error("bind/listen");
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listener_ = s;
  accept_ = std::thread([this] { acceptLoop(); });
}

MRPAPIService::~MRPAPIService() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  accept_.join();
  ::closesocket(static_cast<SOCKET>(listener_));
  for (std::thread& t : threads_) t.join();
}

void MRPAPIService::Answer(MRPAPIAnswer a) {
  std::lock_guard lock(mu_);
  standing_ = std::move(a);
}

void MRPAPIService::Queue(std::vector<MRPAPIAnswer> a) {
  std::lock_guard lock(mu_);
  for (auto& x : a) queue_.push_back(std::move(x));
}

void MRPAPIService::ServePlain(bool on) {
  std::lock_guard lock(mu_);
  plain_ = on;
}

std::vector<MRPAPISeen> MRPAPIService::Seen() {
  std::lock_guard lock(mu_);
  return seen_;
}

void MRPAPIService::acceptLoop() {
  SOCKET l = static_cast<SOCKET>(listener_);
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(l, &set);
    timeval tv{0, 50000};
    if (::select(0, &set, nullptr, nullptr, &tv) <= 0) continue;
    SOCKET c = ::accept(l, nullptr, nullptr);
    if (c == INVALID_SOCKET) continue;
    std::lock_guard lock(mu_);
    threads_.emplace_back([this, c] { serve(c); });
  }
}

void MRPAPIService::serve(std::uintptr_t sockValue) {
  SOCKET s = static_cast<SOCKET>(sockValue);
  DWORD timeout = 30000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  std::string in;
  char buf[65536];
  std::size_t headEnd = std::string::npos, length = 0;
  for (;;) {
    if (headEnd == std::string::npos) {
      headEnd = in.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        std::string head = lower(in.substr(0, headEnd));
        std::size_t cl = head.find("content-length:");
        if (cl != std::string::npos) length = std::stoull(head.substr(cl + 15));
      }
    }
    if (headEnd != std::string::npos && in.size() >= headEnd + 4 + length) break;
    int n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) {
      ::closesocket(s);
      return;
    }
    in.append(buf, n);
  }
  MRPAPISeen seen;
  std::string head = in.substr(0, headEnd);
  std::string body = in.substr(headEnd + 4, length);
  seen.method = head.substr(0, head.find(' '));
  seen.path = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
  std::size_t ct = lower(head).find("content-type:");
  if (ct != std::string::npos) {
    std::size_t e = head.find("\r\n", ct);
    seen.contentType = head.substr(ct + 13, e == std::string::npos ? std::string::npos : e - ct - 13);
    while (!seen.contentType.empty() && seen.contentType[0] == ' ') seen.contentType.erase(0, 1);
  }
  const std::string plainHead = "<mrpEnvelope><body>";
  if (body.rfind(plainHead, 0) == 0) {
    seen.plain = body.substr(plainHead.size(), body.size() - plainHead.size() - std::string("</body></mrpEnvelope>").size());
  } else {
    seen.encrypted = true;
    if (!Open(key_, body, seen.plain, seen.why)) seen.plain.clear();
  }
  seen.command = attr(seen.plain, "command");
  seen.requestId = attr(seen.plain, "requestId");

  MRPAPIAnswer a;
  bool plainServes;
  {
    std::lock_guard lock(mu_);
    seen_.push_back(seen);
    if (!queue_.empty()) {
      a = queue_.front();
      queue_.pop_front();
    } else {
      a = standing_;
    }
    plainServes = plain_;
  }
  std::string out;
  int status = a.status;
  if (!seen.encrypted) {
    // A request without encryption: a service that requires it refuses.
    MRPAPIAnswer p = a;
    if (!plainServes) {
      p.errorCode = "E-ENC";
      p.errorClass = "security";
      p.errorMessage = "encryption is required";
      p.data = "";
    }
    MRPAPIAnswer q;
    q.data = plainServes ? a.data : "";
    q.errorCode = p.errorCode;
    q.errorClass = p.errorClass;
    q.errorMessage = p.errorMessage;
    q.mode = "unencrypted";
    out = answerFor(seen, q);
    status = 200;
  } else if (!seen.why.empty()) {
    out = "bad envelope: " + seen.why;
    status = 400;
  } else {
    out = answerFor(seen, a);
  }
  if (a.mode == "close" && seen.encrypted) {
    ::closesocket(s);
    return;
  }
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: text/xml; charset=utf-8\r\n"
                      "Connection: close\r\nContent-Length: " + std::to_string(out.size()) + "\r\n\r\n";
  bool stall = seen.encrypted && a.mode == "stall";
  bool stallBody = seen.encrypted && a.mode == "stall-body";
  if (!stall) {
    if (stallBody) sendAll(s, reply + out.substr(0, out.size() / 2));
    else sendAll(s, reply + out);
  }
  if (stall || stallBody) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return stopping_; });
  }
  ::shutdown(s, SD_SEND);
  ::closesocket(s);
}

std::string MRPAPIService::answerFor(const MRPAPISeen& seen, const MRPAPIAnswer& a) {
  if (a.mode == "raw") return a.raw;
  std::string command = a.mode == "wrong-command" ? seen.command + "X" : seen.command;
  std::string id = seen.requestId;
  if (a.mode == "wrong-id") {
    for (char& c : id)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
    if (id == seen.requestId) id += "0";
  }
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<mrpResponse><status><request command=\"" + command +
                    "\" requestId=\"" + id + "\"/>";
  if (!a.errorCode.empty() || !a.errorMessage.empty())
    doc += "<error errorCode=\"" + a.errorCode + "\" errorClass=\"" + a.errorClass + "\"><errorMessage>" +
           a.errorMessage + "</errorMessage></error>";
  doc += "</status><data>" + a.data;
  std::string tail = "</data></mrpResponse>" + a.after;
  if (a.plainSize > doc.size() + tail.size()) doc += std::string(a.plainSize - doc.size() - tail.size(), ' ');
  doc += tail;
  if (a.mode == "unencrypted") return doc;
  if (a.mode == "other-key") return Seal(RandomKey(), doc, a.seal);
  return Seal(key_, doc, a.seal);
}

}  // namespace korvel::test
