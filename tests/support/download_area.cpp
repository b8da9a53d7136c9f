#include "support/download_area.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>

#include "core/format.h"

namespace korvel::test {

namespace {

std::string lowerText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// A fixed port is taken again while the connections of an earlier run
// still wait out their close.
DownloadArea::DownloadArea(std::uint16_t port) : listen_({.port = port, .reuseAddress = port != 0}) {
  accept_ = std::thread([this] { acceptLoop(); });
}

DownloadArea::~DownloadArea() {
  stopping_ = true;
  listen_.Close();
  {
    std::lock_guard lock(mu_);
    for (SOCKET r : relayed_) ::shutdown(r, SD_BOTH);
  }
  if (accept_.joinable()) accept_.join();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

std::string DownloadArea::Origin() const { return core::Format("http://127.0.0.1:%d", listen_.Port()); }

void DownloadArea::Set(const std::string& path, Route r) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(r);
}

void DownloadArea::Answer(const std::string& path, int status, const std::string& reason, const std::string& body) {
  Route r;
  r.status = status;
  r.reason = reason;
  r.body = body;
  Set(path, r);
}

void DownloadArea::Redirect(const std::string& path, int status, const std::string& reason,
                            const std::string& location) {
  Route r;
  r.status = status;
  r.reason = reason;
  r.location = location;
  Set(path, r);
}

void DownloadArea::Slow(const std::string& path, const std::string& body, std::size_t after,
                        std::chrono::milliseconds stall) {
  Route r;
  r.body = body;
  r.stallAfter = after;
  r.stall = stall;
  Set(path, r);
}

void DownloadArea::Remove(const std::string& path) {
  std::lock_guard lock(mu_);
  routes_.erase(path);
}

std::vector<std::string> DownloadArea::Requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

void DownloadArea::acceptLoop() {
  for (;;) {
    SOCKET s = ::accept(listen_.Socket(), nullptr, nullptr);
    if (s == INVALID_SOCKET || stopping_) {
      if (s != INVALID_SOCKET) ::closesocket(s);
      return;
    }
    std::lock_guard lock(mu_);
    threads_.emplace_back([this, s] { serve(s); });
  }
}

void DownloadArea::serve(SOCKET s) {
  std::string req;
  char c;
  while (req.size() < 16384 && req.find("\r\n\r\n") == std::string::npos) {
    if (::recv(s, &c, 1, 0) != 1) break;
    req.push_back(c);
  }
  if (lowerText(req).find("\r\nupgrade: websocket\r\n") != std::string::npos) {
    relay(s, req);
    return;
  }
  std::string first = req.substr(0, req.find("\r\n"));
  std::string path;
  if (first.rfind("GET ", 0) == 0) path = first.substr(4, first.rfind(' ') - 4);
  Route r;
  r.status = 404;
  r.reason = "Not Found";
  {
    std::lock_guard lock(mu_);
    requests_.push_back(path);
    if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
  }
  std::string head = core::Format("HTTP/1.1 %d %s\r\nContent-Length: %d\r\nConnection: close\r\n", r.status, r.reason,
                                  r.body.size());
  if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
  head += "\r\n";
  bool ok = SendAll(s, head.data(), head.size());
  std::size_t first_part = r.stall.count() > 0 ? std::min(r.stallAfter, r.body.size()) : r.body.size();
  ok = ok && SendAll(s, r.body.data(), first_part);
  if (ok && r.stall.count() > 0) {
    // Stalls, unless the server is being stopped.
    auto until = std::chrono::steady_clock::now() + r.stall;
    while (!stopping_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ok = SendAll(s, r.body.data() + first_part, r.body.size() - first_part);
  }
  ::shutdown(s, SD_SEND);
  // The client reads to the end and closes.
  while (::recv(s, &c, 1, 0) == 1) {
  }
  ::closesocket(s);
}

void DownloadArea::relay(SOCKET s, const std::string& head) {
  SOCKET t = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(forward_.load());
  if (forward_ == 0 || ::connect(t, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      !SendAll(t, head.data(), head.size())) {
    ::closesocket(t);
    ::closesocket(s);
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::closesocket(t);
      ::closesocket(s);
      return;
    }
    relayed_.push_back(s);
    relayed_.push_back(t);
  }
  auto pump = [](SOCKET from, SOCKET to) {
    char buf[16384];
    int n;
    while ((n = ::recv(from, buf, sizeof buf, 0)) > 0)
      if (!SendAll(to, buf, static_cast<std::size_t>(n))) break;
    ::shutdown(to, SD_SEND);
  };
  std::thread up([&] { pump(s, t); });
  pump(t, s);
  up.join();
  {
    std::lock_guard lock(mu_);
    std::erase(relayed_, s);
    std::erase(relayed_, t);
  }
  ::closesocket(t);
  ::closesocket(s);
}

}  // namespace korvel::test
