// Document files (PDF, ISDOC, XML, text, pictures, office files, mails, ZIP)
// in the user's folders: list them, compare two, read one, copy one into
// another folder. Beyond what the guard's path rules see, these accept only
// the document extensions, follow a link only to another document, cap the
// sizes, notice a document that changes while it is read or copied, and never
// overwrite a file nor leave a half-written copy under a document's name.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <tuple>

#include "core/error.h"
#include "win32/files/file_info.h"
#include "win32/files/files.h"

namespace korvel::win32 {

inline constexpr std::int64_t kCopyDocumentLimit = 64LL << 20;
inline constexpr std::int64_t kReadDocumentLimit = 20LL << 20;
inline constexpr std::size_t kFolderFilesLimit = 20000;
inline constexpr std::size_t kFolderDirsLimit = 500;

// Whether the path's extension is one of the document extensions.
bool DocumentFile(const std::string& path);

std::tuple<FileInfos, core::Error> FolderFiles(std::string folder);
std::tuple<Names, core::Error> FolderDirs(std::string folder);
std::tuple<FileInfo, core::Error> CopyDocument(std::string document, std::string folder);
std::tuple<Bytes, core::Error> ReadDocument(std::string path);
std::tuple<bool, core::Error> SameFile(std::string a, std::string b);

// The final path of an open file (links and junctions followed).
core::Error handlePath(HANDLE file, std::string& out);
// Renames without ever replacing a file of the new name.
core::Error moveNew(const std::string& from, const std::string& to);

// The access guard's test of the final path of an opened document (the same
// rules as for the path given); none set means the extension test alone.
extern std::function<core::Error(const std::string& operation, const std::string& finalPath)> DocumentFinalPathCheck;

// Called once a document's first block has been read or copied; lets tests
// change a document in the middle of the work.
extern std::function<void(const std::string& path)> documentBlockHook;

}  // namespace korvel::win32
