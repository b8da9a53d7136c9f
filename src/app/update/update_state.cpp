/*
 * Loads and saves the state of a swap as JSON and carries out the swap itself. install::run takes
 * the start lock, has begin record the swap and move the executable away, has fill put the staged
 * file in its place, and starts it. Where a step fails, fill and undo try to bring back the
 * earlier build and clear the pending mark. The members prev and placed hold how far the swap got,
 * so a second run on the same object goes on from there.
 */
#include "app/update/update_state.h"

#include <windows.h>

#include <ctime>
#include <thread>

#include "core/ascii.h"
#include "core/format.h"
#include "core/json.h"
#include "core/utf.h"
#include "win32/base/error.h"

namespace korvel::app {

const core::Error errCopyStarting = core::Error::New("another copy of the app is starting");

namespace {

std::string readAll(const std::string& path, bool& ok) {
  ok = false;
  HANDLE f = ::CreateFileW(core::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "";
  std::string text;
  char buf[4096];
  DWORD n = 0;
  // The state is a few hundred bytes; a file beyond 1 MiB is no state.
  while (text.size() < (1u << 20) && ::ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  ::CloseHandle(f);
  // ok tells only that the file was opened; text cut short by a failed read is left to the parser.
  ok = true;
  return text;
}

std::string quoted(const std::string& s) {
  std::string out;
  core::json::AppendString(out, s);
  return out;
}

}  // namespace

bool updateState::skipped(std::int64_t build) const {
  if (!Skip) return false;
  for (std::int64_t b : *Skip)
    if (b == build) return true;
  return false;
}

updateState loadUpdateState(const std::string& path) {
  updateState s;
  bool ok = false;
  std::string text = readAll(path, ok);
  if (!ok) return s;
  core::json::Value v;
  if (core::json::Parse(text, v) || !v.is_object()) return s;
  // Field by field, so that what decodes beside a bad field stays.
  auto field = [&](const char* key, auto& dst) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!core::json::KeyMatches(it.key(), key)) continue;
      // Decodes into a copy, so that a value that does not decode leaves dst as it was.
      std::remove_reference_t<decltype(dst)> tmp = dst;
      if (!core::json::Decode(it.value(), tmp)) dst = tmp;
    }
  };
  field("From", s.From);
  field("To", s.To);
  field("Prev", s.Prev);
  field("Exe", s.Exe);
  field("Starts", s.Starts);
  field("Skip", s.Skip);
  field("LastError", s.LastError);
  return s;
}

std::string updateStateText(const updateState& s) {
  std::string skip = "null";
  if (s.Skip) {
    if (s.Skip->empty()) {
      skip = "[]";
    } else {
      skip = "[";
      for (size_t i = 0; i < s.Skip->size(); ++i) skip += (i ? ",\n    " : "\n    ") + std::to_string((*s.Skip)[i]);
      skip += "\n  ]";
    }
  }
  return core::Format(
      "{\n  \"From\": %d,\n  \"To\": %d,\n  \"Prev\": %s,\n  \"Exe\": %s,\n  \"Starts\": %d,\n  \"Skip\": %s,\n"
      "  \"LastError\": %s\n}",
      s.From, s.To, quoted(s.Prev), quoted(s.Exe), s.Starts, skip, quoted(s.LastError));
}

core::Error saveUpdateState(const updateState& s, const std::string& path) {
  std::string text = updateStateText(s);
  std::wstring tmp = core::Widen(path + ".tmp");
  HANDLE f = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return win32::LastError("CreateFileW");
  DWORD written = 0;
  BOOL ok = ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  core::Error e = ok ? core::Error{} : win32::LastError("WriteFile");
  // Flushed before the rename; otherwise a power cut could leave the final name on a file whose
  // data never reached the disk.
  if (!e && !::FlushFileBuffers(f)) e = win32::LastError("FlushFileBuffers");
  ::CloseHandle(f);
  if (e) return e;
  // A state file that another process is reading cannot be replaced that
  // instant; a lost write would count the starts of a build that works.
  return renameRetry(path + ".tmp", path, std::chrono::milliseconds(500));
}

// Begin renames the returned path and Connected deletes it, so a path from the state file has to
// pass here first. For k.exe, "K.exe.prev" and "k.exe.prev.17" pass; "k.exe.prev.",
// "k.exe.prev.1a" and "other.exe" give "".
std::string prevOf(const std::string& exe, const std::string& p) {
  if (exe.empty()) return "";
  std::string base = exe + ".prev";
  if (core::EqualFoldASCII(p, base)) return p;
  if (p.size() <= base.size() + 1 || !core::EqualFoldASCII(p.substr(0, base.size()), base) || p[base.size()] != '.')
    return "";
  for (size_t i = base.size() + 1; i < p.size(); ++i)
    if (p[i] < '0' || p[i] > '9') return "";
  return p;
}

core::Error renameRetry(const std::string& from, const std::string& to, std::chrono::milliseconds pause) {
  core::Error last;
  for (int i = 0; i < 5; ++i) {
    if (::MoveFileExW(core::Widen(from).c_str(), core::Widen(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    last = win32::LastError("MoveFileExW");
    std::this_thread::sleep_for(pause);
  }
  return last;
}

core::Error install::run(std::stop_token stop) {
  bool busy = false;
  std::function<void()> release = lock(busy);
  if (busy) return errCopyStarting;
  if (!release) return core::Error::New("cannot lock the app for the update");
  // Gives the lock back on every return from here on, also after the new copy was started.
  struct Releaser {
    std::function<void()>& r;
    ~Releaser() { r(); }
  } releaser{release};
  auto ended = [&] { return stop.stop_requested() ? core::Error::New("context canceled") : core::Error{}; };
  if (core::Error e = ended()) return e;
  // prev is set once the executable has been moved away. A later run then skips begin, which would
  // refuse because To is already recorded.
  if (prev.empty()) {
    if (core::Error e = begin()) return e;
  }
  if (!placed) {
    core::Error e = fill(file, prev);
    // placed decides here, not e: fill also returns its first error when the staged file got in on
    // a later try, and then the start still goes ahead.
    if (!placed) return e;
  }
  if (core::Error e = ended()) return e;
  core::Error started = relaunch();
  if (!started) return {};
  core::Error e = core::Errorf("the new copy does not start: %w", started);
  // The staged file goes back to its own path first, which frees exe for the earlier build; fill
  // then tries prev before the staged file.
  if (core::Error back = rename(exe, file)) return core::Errorf("%w; the build before not put back: %w", e, back);
  placed = false;
  if (core::Error fe = fill(prev, file)) return core::Errorf("%w; %w", e, fe);
  return e;
}

core::Error install::begin() {
  updateState s = loadUpdateState(state);
  if (s.To != 0) return core::Error::New("another update is not finished");
  if (::GetFileAttributesW(core::Widen(file).c_str()) == INVALID_FILE_ATTRIBUTES) return win32::LastError("GetFileAttributesW");
  std::string p = exe + ".prev";
  // A .prev that is still running cannot be deleted; the new one then gets a time suffix, as in
  // k.exe.prev.1700, a form that prevOf accepts.
  if (!::DeleteFileW(core::Widen(p).c_str())) {
    DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      p = core::Format("%s.prev.%d", exe, static_cast<std::int64_t>(std::time(nullptr)));
    }
  }
  // Recorded before the move: if the process ends in between, To is set, and Begin clears it at
  // the next start of the old build.
  updateState next{from, to, p, exe, 0, s.Skip, ""};
  if (core::Error e = saveUpdateState(next, state)) return e;
  if (core::Error e = rename(exe, p)) {
    undo(e);
    return core::Errorf("swap: %w", e);
  }
  prev = p;
  return {};
}

// Tries first, second, first, second and stops at the first rename that works, so that exe is not
// left without a file if either can be had. An empty result means that first got in at once. When
// all four fail, prev stays set and the swap stays pending.
core::Error install::fill(const std::string& first, const std::string& second) {
  core::Error firstErr;
  for (int round = 0; round < 2; ++round) {
    for (const std::string* candidate : {&first, &second}) {
      core::Error e = rename(*candidate, exe);
      if (!e) {
        placed = *candidate == file;
        bool veryFirst = round == 0 && candidate == &first;
        if (!placed) undo(firstErr);
        return veryFirst ? core::Error{} : core::Errorf("swap: %w", firstErr);
      }
      if (!firstErr) firstErr = e;
    }
  }
  return core::Errorf("swap: %w", firstErr);
}

// Clears the pending swap but keeps From, Starts and Skip. err is empty when fill puts the earlier
// build back at its first try after a failed start, hence the fixed text.
void install::undo(const core::Error& err) {
  updateState s = loadUpdateState(state);
  updateState next{s.From, 0, "", s.Exe, s.Starts, s.Skip, err ? err.Message() : "the new copy does not start"};
  saveUpdateState(next, state);
  prev.clear();
}

}  // namespace korvel::app
