/*
 * Plays an HTTP server for tests, with a thread for each connection. acceptLoop hands an accepted
 * socket to serve, which reads one request, records it, takes the next scripted answer or else the
 * default one, and sends it with the stall, cut or drop it asks for. The mutex mu_ guards the
 * script, the recorded requests and the two counters, and cv_ wakes waiting tests as well as
 * stalled answers. A test scripts an answer before sending the request it is for, and waits for a
 * stall to begin before releasing it.
 */
#include "support/onix_api.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>

#include "core/format.h"

namespace korvel::test {

const char* const ONIXServer::kAgendas =
    R"([{"Id":1,"Name":"Faktúry vydané","Code":"FV"},{"Id":2,"Name":"Faktúry prijaté","Code":"FP"}])";

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Reads one request: false when the connection ended before its head did.
bool readRequest(SOCKET s, ONIXRequest& r) {
  std::string head;
  char c;
  // Takes one byte at a time, so nothing after the blank line leaves the socket here and the body
  // is whole for the loop below.
  while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos) {
    if (::recv(s, &c, 1, 0) != 1) return false;
    head.push_back(c);
  }
  std::size_t eol = head.find("\r\n");
  std::string first = head.substr(0, eol);
  // The target lies between the first and the last space: in "GET /x HTTP/1.1" these are at 3 and
  // 6, which leaves the 2 characters "/x".
  std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) return false;
  r.method = first.substr(0, sp1);
  r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t at = eol + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    std::string line = head.substr(at, end - at);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      // A value of nothing but spaces ends up empty, as erase then gets npos for its count.
      value.erase(0, value.find_first_not_of(' '));
      r.headers[lower(line.substr(0, colon))] = value;
    }
    at = end + 2;
  }
  std::size_t length = 0;
  if (auto it = r.headers.find("content-length"); it != r.headers.end()) length = std::stoul(it->second);
  r.body.resize(length);
  std::size_t got = 0;
  while (got < length) {
    // recv may hand over less than asked for, so got keeps the place until the announced length is
    // there.
    int n = ::recv(s, r.body.data() + got, static_cast<int>(length - got), 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::string escapedJSON(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += core::Format("\\u%04x", c);
  return out;
}

}  // namespace

ONIXServer::ONIXServer(std::string token, std::string database)
    : token_(std::move(token)), database_(std::move(database)) {
  // Started in the body, when every member the thread uses has been constructed.
  accept_ = std::thread([this] { acceptLoop(); });
}

ONIXServer::~ONIXServer() {
  {
    // Changed under mu_, so a stall between testing its condition and going to sleep cannot miss
    // the wake-up.
    std::lock_guard lock(mu_);
    stopping_ = true;
    ++releases_;
  }
  cv_.notify_all();
  listen_.Close();
  // Joined before threads_ is walked, because until it ends acceptLoop may still add to that
  // vector.
  if (accept_.joinable()) accept_.join();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

std::string ONIXServer::Address() const { return core::Format("http://127.0.0.1:%d/ONIX_API", listen_.Port()); }

void ONIXServer::Script(ONIXScripted answer) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(answer));
}

void ONIXServer::Release() {
  {
    std::lock_guard lock(mu_);
    ++releases_;
  }
  cv_.notify_all();
}

bool ONIXServer::WaitRequests(std::size_t n) {
  std::unique_lock lock(mu_);
  // n counts from the server's construction, not from the previous wait, since requests_ is never
  // emptied.
  return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return requests_.size() >= n; });
}

bool ONIXServer::WaitStalled() {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return stalled_ > 0; });
}

std::vector<ONIXRequest> ONIXServer::Requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

void ONIXServer::acceptLoop() {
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

// What the company's ONIX API answers when nothing is scripted.
ONIXScripted ONIXServer::defaultAnswer(const ONIXRequest& r) {
  // serve holds mu_ during this call, so nothing here may lock it. The token is tested before the
  // database, and it must match exactly while the database name may differ in letter case.
  ONIXScripted a;
  a.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
  auto auth = r.headers.find("authorization");
  auto db = r.headers.find("databasepath");
  std::string path = r.target.substr(0, r.target.find('?'));
  if (auth == r.headers.end() || auth->second != "Bearer " + token_) {
    a.status = 401;
    a.reason = "Unauthorized";
    a.body = R"({"Message":"Authorization has been denied for this request."})";
  } else if (db == r.headers.end() || lower(db->second) != lower(database_)) {
    a.status = 500;
    a.reason = "Internal Server Error";
    a.body = R"({"Message":"An error has occurred.","ExceptionMessage":"Database ')" +
             (db == r.headers.end() ? std::string() : db->second) + R"(' does not exist."})";
  } else if (path == "/ONIX_API/api/v1/documents/types") {
    a.body = kAgendas;
  } else if (r.method == "GET") {
    a.body = R"({"Items":[{"Id":1000016,"Number":"FV2026001"}],"TotalCount":1})";
  } else {
    a.status = r.method == "POST" ? 201 : 200;
    a.reason = r.method == "POST" ? "Created" : "OK";
    a.body = R"({"Id":1000017})";
  }
  return a;
}

void ONIXServer::serve(SOCKET s) {
  ONIXRequest r;
  if (!readRequest(s, r)) {
    ::closesocket(s);
    return;
  }
  ONIXScripted a;
  {
    std::lock_guard lock(mu_);
    // Recorded before an answer is chosen, so a request that is then dropped or stalled counts for
    // WaitRequests too.
    requests_.push_back(r);
    if (!script_.empty()) {
      a = std::move(script_.front());
      script_.pop_front();
    } else {
      a = defaultAnswer(r);
    }
  }
  cv_.notify_all();
  if (a.echo != ONIXScripted::Echo::None) {
    std::string token = r.headers["authorization"];
    // "Bearer abc" has its space at 6, which leaves "abc". Without a space, npos + 1 wraps to 0
    // and the whole value stays.
    token = token.substr(token.find(' ') + 1);
    a.body = R"({"Message":"The token )" + (a.echo == ONIXScripted::Echo::Plain ? token : escapedJSON(token)) +
             R"( has no access to this agenda."})";
  }
  auto stall = [&] {
    std::unique_lock lock(mu_);
    // Only a release after this point ends the stall; an earlier one is already counted in seen.
    // That is why a test calls WaitStalled before Release.
    std::uint64_t seen = releases_;
    ++stalled_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return releases_ != seen || stopping_; });
    --stalled_;
  };
  if (a.act == ONIXScripted::Act::Drop) {
    ::closesocket(s);
    return;
  }
  if (a.act == ONIXScripted::Act::StallAnswer) stall();
  std::string head = core::Format("HTTP/1.1 %d %s\r\nContent-Length: %d\r\nConnection: close\r\n", a.status, a.reason,
                                  a.body.size());
  for (const auto& [name, value] : a.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  bool ok = SendAll(s, head.data(), head.size());
  // Content-Length above gives the whole size even when half is sent: of 27 bytes 13 go out now,
  // and the other 14 after the stall or not at all.
  std::size_t part = a.act == ONIXScripted::Act::StallBody || a.act == ONIXScripted::Act::CutBody
                         ? a.body.size() / 2
                         : a.body.size();
  ok = ok && SendAll(s, a.body.data(), part);
  if (a.act == ONIXScripted::Act::CutBody) {
    ::closesocket(s);
    return;
  }
  if (ok && a.act == ONIXScripted::Act::StallBody) {
    stall();
    ok = SendAll(s, a.body.data() + part, a.body.size() - part);
  }
  ::shutdown(s, SD_SEND);
  // Reads until the client closes its side, because closing a socket with unread input can reset
  // the connection and cost the client the end of the answer.
  char c;
  while (ok && ::recv(s, &c, 1, 0) == 1) {
  }
  ::closesocket(s);
}

}  // namespace korvel::test
