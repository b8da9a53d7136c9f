// The texts a Windows program carries: the menus and string tables of its
// executable, read from the file mapped as data (none of its code runs), and
// the menu bar of one of its live windows. Nothing here reports a failure: a
// file or window that cannot be read gives an empty answer.
//
// Others may use the four operations and fileStrings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win32/dispatch/call_reply.h"

namespace korvel::win32 {

struct MenuItem {
  std::int32_t ID = 0;
  // The submenu texts leading to the item, then its own, as the menu holds
  // them ("&" marks, tab and accelerator text included).
  std::vector<std::string> Path;
  template <class V>
  void Fields(V& v) {
    v("ID", ID);
    v("Path", Path);
  }
};

struct ProgramTexts {
  std::optional<std::vector<std::string>> Words;  // lossy words, sorted
  std::optional<std::vector<std::string>> Texts;  // string-table texts with a lossy letter
  std::optional<std::vector<std::string>> Names;  // menu captions, cleaned
  template <class V>
  void Fields(V& v) {
    v("Words", Words);
    v("Texts", Texts);
    v("Names", Names);
  }
};

// Menus are read down to this many levels: a Path has at most six texts.
inline constexpr int kMenuDepth = 6;

// The operation "FileMenus": every command of every menu resource.
std::optional<std::vector<MenuItem>> FileMenus(std::string path);
// The operation "FileMenuCaptions": string id to the caption that follows
// "\n\n" in its text (1 to 79 bytes, without "\n" or "?").
std::map<std::int32_t, std::string> FileMenuCaptions(std::string path);
// The executables one "ProgramWords" reads at most: each is loaded and all of
// its string tables read, so a longer list is refused with a Failure.
inline constexpr std::size_t kMaxProgramWordsPaths = 1000;
// The operation "ProgramWords".
ProgramTexts ProgramWords(std::vector<std::string> paths);
// The operation "WindowMenus": the window's menu bar.
std::optional<std::vector<MenuItem>> WindowMenus(Handle h);

// The string tables of a file by string id; nothing when it cannot be loaded.
std::optional<std::map<std::int32_t, std::string>> fileStrings(const std::string& path);

// The words of a text: "&" removed, split at every character that is not a
// letter, lower-cased.
std::vector<std::string> textWords(const std::string& text);
// A menu text as a caption: up to its tab, "&" removed, trimmed, trailing
// ".", "…" and blanks removed.
std::string menuCaption(const std::string& text);

}  // namespace korvel::win32
