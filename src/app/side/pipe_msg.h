// The messages between the app and the worker on the assistant's desktop:
// one JSON object per message, each followed by a line feed, over a named
// pipe of the Windows user and the child session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "protocol/mrp/request.h"

namespace korvel::app {

// An XML program run on the worker.
struct sideRun {
  std::string Exe, Line, Dir;
  template <class V>
  void Fields(V& v) {
    v("Exe", Exe);
    v("Line", Line);
    v("Dir", Dir);
  }
};

// An MRP-K/S command-line run on the worker.
struct sideMRP {
  std::string Exe;
  protocol::MRPRequest Req;
  template <class V>
  void Fields(V& v) {
    v("Exe", Exe);
    v("Req", Req);
  }
};

struct sideMsg {
  bool Hello = false;
  std::string ID;
  std::uint32_t Session = 0;
  bool Quit = false;
  std::string Exe;
  core::json::Raw Call;
  bool Ask = false;
  bool Go = false;
  core::json::Raw Reply;
  std::optional<sideRun> Run;
  std::int64_t Code = 0;
  std::string Err;
  bool Late = false;
  std::optional<sideMRP> MRP;
  std::optional<protocol::MRPReply> Answer;
  template <class V>
  void Fields(V& v) {
    using core::json::kOmitEmpty;
    v("hello", Hello, kOmitEmpty);
    v("id", ID, kOmitEmpty);
    v("session", Session, kOmitEmpty);
    v("quit", Quit, kOmitEmpty);
    v("exe", Exe, kOmitEmpty);
    v("call", Call, kOmitEmpty);
    v("ask", Ask, kOmitEmpty);
    v("go", Go, kOmitEmpty);
    v("reply", Reply, kOmitEmpty);
    v("run", Run, kOmitEmpty);
    v("code", Code, kOmitEmpty);
    v("err", Err, kOmitEmpty);
    v("late", Late, kOmitEmpty);
    v("mrp", MRP, kOmitEmpty);
    v("answer", Answer, kOmitEmpty);
  }
};

// The longest message either side takes: a reply may carry screen captures
// and file contents, yet no peer can make the other hold without bound.
inline constexpr std::size_t kMaxSideMsg = 64u << 20;

// The pipe's name for the child session: the user name with every character
// outside A-Z, a-z and 0-9 as "_".
std::wstring sidePipe(std::uint32_t session);

// The text of one message with its line feed.
std::string sideLine(const sideMsg& m);

// Takes one message at a time from a byte source, 4096 bytes at a time.
class sideReader {
 public:
  using Source = std::function<core::Error(char* buf, std::size_t size, std::size_t& got)>;
  explicit sideReader(Source source, std::size_t limit = kMaxSideMsg) : source_(std::move(source)), limit_(limit) {}
  core::Error Read(sideMsg& out);

 private:
  Source source_;
  std::size_t limit_;
  std::string buffered_;
};

}  // namespace korvel::app
