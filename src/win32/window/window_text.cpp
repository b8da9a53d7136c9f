#include "win32/window/window_text.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/failure.h"
#include "core/utf.h"
#include "win32/window/send_timeout.h"

namespace korvel::win32 {

namespace {

constexpr std::uint32_t kOwnerDrawFixed = 0x10, kOwnerDrawVariable = 0x20, kHasStrings = 0x40;

// The signed value of a message's answer.
std::int64_t answerOf(Handle r) { return static_cast<std::int64_t>(static_cast<std::intptr_t>(r)); }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string textOf(const std::vector<wchar_t>& buf, std::int64_t count) {
  return core::Narrow(std::wstring_view(buf.data(), static_cast<std::size_t>(count)));
}

}  // namespace

bool passwordField(Handle h) {
  return (Style(h) & ES_PASSWORD) != 0 && lower(ClassName(h)).find("edit") != std::string::npos;
}

QuickText quickText(Handle h) {
  if (passwordField(h)) return {"", true, true};
  auto [len, ok] = SendTimeout(h, WM_GETTEXTLENGTH, 0, 0, kQuickTextMs);
  if (!ok) return {"", false, false};
  std::int64_t n = answerOf(len);
  if (n > kMaxTextUnits || n < 0) return {"", false, true};
  if (n == 0) return {"", true, true};
  std::vector<wchar_t> buf(static_cast<std::size_t>(n) + 1);
  auto [got, ok2] =
      SendTimeout(h, WM_GETTEXT, static_cast<Handle>(n + 1), reinterpret_cast<Handle>(buf.data()), kQuickTextMs);
  if (!ok2) return {"", false, false};
  std::int64_t count = answerOf(got);
  if (count > n || count < 0) return {"", false, true};
  return {textOf(buf, count), true, true};
}

std::string controlText(Handle h) {
  if (passwordField(h)) return "";
  auto [len, ok] = SendTimeout(h, WM_GETTEXTLENGTH, 0, 0, kControlTextMs);
  if (!ok)
    core::FailCode("pohoda_busy",
                   "control text read timed out: the program does not respond now (still working?): wait idle, then "
                   "read again; value is unverified");
  std::int64_t n = answerOf(len);
  if (n > kMaxTextUnits || n < 0) core::Fail("control text is too long to read: value is unverified");
  if (n == 0) return "";
  std::vector<wchar_t> buf(static_cast<std::size_t>(n) + 1);
  auto [got, answered] =
      SendTimeout(h, WM_GETTEXT, static_cast<Handle>(buf.size()), reinterpret_cast<Handle>(buf.data()), kControlTextMs);
  std::int64_t count = answerOf(got);
  if (answered && count > n && count <= kMaxTextUnits) {
    // The text grew between the two messages: once more with room for it.
    buf.assign(static_cast<std::size_t>(count) + 1, 0);
    std::tie(got, answered) = SendTimeout(h, WM_GETTEXT, static_cast<Handle>(buf.size()),
                                          reinterpret_cast<Handle>(buf.data()), kControlTextMs);
    count = answerOf(got);
  }
  if (!answered || count < 0 || count >= static_cast<std::int64_t>(buf.size()))
    core::FailCode("pohoda_busy",
                   "control text read failed: the program does not respond now (still working?): wait idle, then "
                   "read again; value is unverified");
  return textOf(buf, count);
}

std::vector<WinInfo> infos(const std::vector<Handle>& list) {
  std::vector<WinInfo> out;
  out.reserve(list.size());
  bool answering = true;
  for (Handle h : list) {
    WinInfo w = Info(h);
    if (answering) {
      QuickText q = quickText(h);
      w.Text = std::move(q.text);
      w.TextOK = q.textOK;
      answering = q.answered;
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::string utf16z(std::string_view bytes) {
  std::wstring units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wchar_t u = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return core::Narrow(units);
}

bool listBoxClass(std::string_view cls) { return cls == "ComboLBox" || cls == "ListBox"; }

std::tuple<std::string, bool> ListBoxText(Handle h, int i) {
  if (!listBoxClass(ClassName(h))) return {"", false};
  std::uint32_t style = Style(h);
  if ((style & (kOwnerDrawFixed | kOwnerDrawVariable)) != 0 && (style & kHasStrings) == 0) return {"", false};
  auto [len, ok] = SendTimeout(h, LB_GETTEXTLEN, static_cast<Handle>(i), 0, kControlTextMs);
  // Compared unsigned, so LB_ERR fails too.
  if (!ok || static_cast<std::uint64_t>(len) > kMaxListItemUnits) return {"", false};
  std::vector<wchar_t> buf(len + 1);
  auto [got, ok2] =
      SendTimeout(h, LB_GETTEXT, static_cast<Handle>(i), reinterpret_cast<Handle>(buf.data()), kControlTextMs);
  if (!ok2 || got != len) return {"", false};
  return {core::NarrowZ(buf.data(), buf.size()), true};
}

std::optional<std::vector<std::string>> ListBoxTexts(Handle h, int first, int count) {
  count = std::min(count, kMaxListItems);
  // No index past the largest int: a first index near it ends the list there.
  if (count > 0 && first > std::numeric_limits<int>::max() - (count - 1))
    count = std::numeric_limits<int>::max() - first + 1;
  std::optional<std::vector<std::string>> out;
  for (int k = 0; k < count; ++k) {
    auto [text, ok] = ListBoxText(h, first + k);
    if (!ok) break;
    if (!out) out.emplace();
    out->push_back(std::move(text));
  }
  return out;
}

ScrollInfo Scroll(Handle h, int bar) {
  SCROLLINFO si{};
  static_assert(sizeof(SCROLLINFO) == 28);
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ScrollInfo out;
  out.OK = ::GetScrollInfo(ToHWND(h), bar, &si) != 0;
  if (!out.OK) return out;
  out.Pos = si.nPos;
  out.Min = si.nMin;
  out.Max = si.nMax;
  out.Page = static_cast<int>(si.nPage);
  out.Track = si.nTrackPos;
  return out;
}

}  // namespace korvel::win32
