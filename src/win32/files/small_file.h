// The small files the agent keeps for itself (marks, records, the program
// choice, keys), read and written whole through an owned handle.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::win32 {

// Reads the whole file into out. A file larger than limit bytes is refused
// ("%s is larger than %d bytes") without being read. A missing file answers
// an error that core::Is(e, core::ErrNotExist) recognises.
core::Error ReadSmallFile(const std::string& path, std::size_t limit, std::string& out);

// Writes data as the whole file, in place.
core::Error WriteSmallFile(const std::string& path, std::string_view data);

// Writes data to path + suffix, flushed to the disk, then moves that file
// onto path, so that a crash leaves the old file or the new one, never half
// of one. With replace false an existing file at path is kept: the sibling
// is removed and existed is set. A failed write removes the sibling.
core::Error WriteThroughSibling(const std::string& path, std::string_view data, const std::string& suffix = ".tmp",
                                bool replace = true, bool* existed = nullptr);

}  // namespace korvel::win32
