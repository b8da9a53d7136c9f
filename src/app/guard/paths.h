// The path tests on which the guard's rules rest. Texts are UTF-8; paths are
// compared the way the file system compares names (ordinal, upper-casing one
// UTF-16 unit at a time), not by Unicode lower-casing, which would let a
// look-alike such as the Kelvin sign pass for a "k" the file system keeps apart.
#pragma once

#include <string>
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
// The path a local drive's network or device form names (\\localhost\C$\x,
// \\127.0.0.1\c$\x, \\?\C:\x, \\?\UNC\localhost\c$\x become C:\x), with the
// trailing dots and blanks that Windows drops from each element dropped and
// a stream name cut from the element it belongs to;
// any other path cleaned.
std::string localForm(std::string_view path);
// Whether an element of the path is a DOS device name (CON, NUL, COM1 ...,
// with or without an extension), which no file path may name.
bool namesDevice(std::string_view path);

// Non-empty values of SystemRoot, windir, ProgramFiles, ProgramFiles(x86), ProgramW6432.
std::vector<std::string> systemFolders();

}  // namespace korvel::app
