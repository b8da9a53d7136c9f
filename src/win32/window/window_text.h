// Texts of other programs' controls, read with window messages under strict
// limits: a time-out per message, 100000 units a text, 400 units and 200
// items for list boxes. Password fields are never read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "win32/dispatch/call_reply.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

inline constexpr std::int64_t kMaxTextUnits = 100000;
inline constexpr std::uint64_t kMaxListItemUnits = 400;
inline constexpr int kMaxListItems = 200;

struct ScrollInfo {
  int Pos = 0, Min = 0, Max = 0, Page = 0, Track = 0;
  bool OK = false;
  template <class V>
  void Fields(V& v) {
    v("Pos", Pos);
    v("Min", Min);
    v("Max", Max);
    v("Page", Page);
    v("Track", Track);
    v("OK", OK);
  }
};

struct QuickText {
  std::string text;
  bool textOK = false;
  bool answered = false;
};

// An edit with ES_PASSWORD: its text is never asked for.
bool passwordField(Handle h);
// The text of a control with 100 ms a message; textOK says it was read
// whole, answered that the window answered at all.
QuickText quickText(Handle h);
// The operation "ControlText": the whole text, or a thrown Failure.
std::string controlText(Handle h);
// One record per handle with quick texts; after the first window that does
// not answer the others are not asked.
std::vector<WinInfo> infos(const std::vector<Handle>& list);
// Little-endian UTF-16 bytes up to the first unit 0 (an odd last byte is
// ignored); unpaired surrogates become U+FFFD.
std::string utf16z(std::string_view bytes);

// Only the list boxes of Windows' own classes, named exactly.
bool listBoxClass(std::string_view cls);
std::tuple<std::string, bool> ListBoxText(Handle h, int i);
// Absent when not even the first item can be read.
std::optional<std::vector<std::string>> ListBoxTexts(Handle h, int first, int count);
ScrollInfo Scroll(Handle h, int bar);

}  // namespace korvel::win32
