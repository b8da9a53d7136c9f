// The path tests on which the guard's rules rest. Texts are UTF-8; paths are
// compared the way the file system compares names (ordinal, upper-casing one
// UTF-16 unit at a time), not by Unicode lower-casing, which would let a
// look-alike such as the Kelvin sign pass for a "k" the file system keeps apart.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvel::app {

// Lexical cleaning: "/" becomes "\", runs of separators collapse, "." goes,
// ".." removes the element before it, no trailing separator but at a root;
// "" becomes ".". A UNC prefix (\\server\share) stays whole.
std::string cleanPath(std::string_view path);
// A drive letter, a colon and a separator, or \\server\share.
bool isAbs(std::string_view path);
std::string folderOf(std::string_view path);     // cleaned, without the last element
std::string fileNameOf(std::string_view path);   // the last element
std::string extensionOf(std::string_view path);  // from the last "." of the file name; "" when none
std::string joinPath(std::string_view a, std::string_view b);

// Equal as the file system compares names.
bool pathEqual(std::string_view a, std::string_view b);
// The text upper-cased as the file system does it, in UTF-16.
std::wstring fsUpper(std::string_view s);

// Whether a path lies in or is one of the roots; false for an empty path or
// one holding ".." anywhere.
bool under(std::string_view path, const std::vector<std::string>& roots);
// The path the file system resolves a path to (links and junctions followed).
core::Error finalPath(const std::string& path, std::string& out);
// Absolute and already clean.
bool cleanAbs(std::string_view path);
// The path a local path's network or device form names: a share of this
// computer, reached by any of its names or addresses, becomes the folder it
// holds (\\PC\Users\x becomes C:\Users\x; a drive's administrative share
// \\localhost\C$\x becomes C:\x when Windows says no more), and \\?\C:\x,
// \\?\UNC\localhost\c$\x become C:\x; with the
// trailing dots and blanks that Windows drops from each element dropped and
// a stream name cut from the element it belongs to;
// any other path cleaned.
std::string localForm(std::string_view path);
// Whether an element of the path is a DOS device name (CON, NUL, COM1 ...,
// with or without an extension), which no file path may name.
bool namesDevice(std::string_view path);

// Whether the path is on a share of this computer (by any of its names or
// addresses) whose folder cannot be had: such a path cannot be judged.
bool unresolvedShare(std::string_view path);
// The final path that a path has or, once created, will have: the final
// path of its deepest existing ancestor joined with the elements below it.
// False when an entry on the way exists but cannot be resolved (a link
// whose target is missing, one that cannot be opened).
bool finalToBe(const std::string& path, std::string& out);
// Whether a folder lists an entry of this name (a link counts, whether or
// not its target exists).
bool entryExists(const std::string& path);

// The answers of the file system and of name resolution within one check:
// while a Lookups lives, finalPath, entryExists and the share and server
// tests behind localForm answer each question on the current thread once,
// so that a check can ask about its arguments before it takes the guard's
// lock (the network may keep it waiting) and find the answers under it.
class Lookups {
 public:
  Lookups();
  ~Lookups();
  Lookups(const Lookups&) = delete;
  Lookups& operator=(const Lookups&) = delete;

  struct Memo {
    std::map<std::string, std::pair<core::Error, std::string>> finals;
    std::map<std::string, bool> entries;
    std::map<std::string, bool> servers;
    std::map<std::string, std::pair<core::Error, std::string>> shares;
  };

 private:
  Memo memo_;
  Memo* prev_;
};

// Non-empty values of SystemRoot, windir, ProgramFiles, ProgramFiles(x86), ProgramW6432.
std::vector<std::string> systemFolders();

}  // namespace korvel::app
