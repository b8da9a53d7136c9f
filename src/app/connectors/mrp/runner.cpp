/*
 * Runs one MRP-K/S command as a child process and collects its answer from files. mrpRun makes a
 * fresh folder with rights for this Windows user, writes the command file there, starts the
 * program in a job, waits up to a limit, and then reads the log, the result and the exports into
 * the reply. mrpLogSizes has to be called before the start and mrpLogAdded after the end, since
 * the growth between them is where the run's log is looked for. The runs share one base folder,
 * which is cleared before and after each of them, so callers must run one command at a time.
 */
#include "app/connectors/mrp/runner.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "app/entry/data_folder.h"
#include "app/program/discovery.h"
#include "core/ascii.h"
#include "core/fold.h"
#include "core/format.h"
#include "core/log.h"
#include "core/utf.h"
#include "protocol/mrp/files.h"
#include "protocol/mrp/log.h"
#include "protocol/mrp/outcome.h"
#include "win32/base/environment.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"
#include "win32/base/random.h"
#include "win32/files/remove_tree.h"
#include "win32/process/command_line.h"

namespace korvel::app {

std::string mrpRunDir = "mrp-run";
// The message of a stopped run says "5 minutes" in words, so a change here needs one there.
std::chrono::milliseconds mrpRunLimit = std::chrono::minutes(5);

namespace {

using protocol::errNotStarted;
using win32::UniqueHandle;

// One limit for the result file and all exports together, not for each file.
constexpr std::int64_t kExportLimit = 41943040;  // 40 MiB
// The most that is read from each log file after one run, in bytes.
constexpr std::int64_t kLogLimit = 65536;

// "C:\Users" and "\\server\share" pass. "C:Users" and "\Users" fail, as they depend on the current
// folder or drive.
bool absolutePath(const std::string& p) {
  return (p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
          (p[2] == '\\' || p[2] == '/')) ||
         (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/'));
}

// Adds a backslash only where one is missing: "C:\Data" and "C:\Data\" with "x" both give
// "C:\Data\x", and an empty folder gives just "x".
std::string join(std::string dir, std::string_view name) {
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  dir += name;
  return dir;
}

core::Error userSID(std::string& out) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return win32::LastError("OpenProcessToken");
  UniqueHandle token(raw);
  // The first query passes no buffer and is expected to fail; it only fills in the size for the
  // second.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buf(size ? size : 1);
  if (!::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size))
    return win32::LastError("GetTokenInformation");
  LPWSTR text = nullptr;
  // The SID lies inside buf, so buf has to live until the text has been made.
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text))
    return win32::LastError("ConvertSidToStringSidW");
  win32::LocalMemory owner(text);
  out = core::Narrow(text);
  return {};
}

// A file that did not exist before, with the folder's rights.
core::Error writeNew(const std::string& path, std::string_view data) {
  // CREATE_NEW fails on an existing file instead of writing into it, and the share mode 0 keeps
  // others from opening it during the write.
  UniqueHandle f(::CreateFileW(core::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return win32::LastError("CreateFileW " + path);
  while (!data.empty()) {
    // At most 1 MiB a call, which also keeps the length within a DWORD. WriteFile may take less,
    // so the view moves on by what was really written.
    DWORD n = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 20));
    DWORD wrote = 0;
    if (!::WriteFile(f.get(), data.data(), n, &wrote, nullptr) || wrote == 0)
      return win32::LastError("WriteFile " + path);
    data.remove_prefix(wrote);
  }
  if (!::FlushFileBuffers(f.get())) return win32::LastError("FlushFileBuffers " + path);
  return {};
}

core::Error readWhole(const std::string& path, std::int64_t limit, std::string& out) {
  out.clear();
  // Sharing for writing lets the file be read while another handle still has it open to write. The
  // reparse flag opens a link itself and does not follow it to a file elsewhere.
  UniqueHandle f(::CreateFileW(core::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f) return win32::LastError("CreateFileW");
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(f.get(), buf, sizeof buf, &got, nullptr)) return win32::LastError("ReadFile");
    if (got == 0) return {};
    // Checked before the append, so out never exceeds the limit even if the file has grown since
    // its size was taken. A file of exactly the limit passes.
    if (static_cast<std::int64_t>(out.size() + got) > limit) return core::Error::New("the file grew past its limit");
    out.append(buf, got);
  }
}

// The wipe of a text that held the password.
void wipe(std::string& s) {
  ::SecureZeroMemory(s.data(), s.size());
  s.clear();
}

// The words for a status in logs and errors: 0 gives "<nil>", 3 gives "exit status 3".
std::string exitText(DWORD code) {
  return code == 0 ? std::string("<nil>") : core::Format("exit status %d", static_cast<std::uint64_t>(code));
}

using NtResumeProcessFn = LONG(NTAPI*)(HANDLE);

// Looked up once and then remembered; null if ntdll.dll has no such function, which mrpStart turns
// into an error.
NtResumeProcessFn ntResumeProcess() {
  static NtResumeProcessFn f = reinterpret_cast<NtResumeProcessFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtResumeProcess")));
  return f;
}

// Starts the prepared command line suspended, puts the process into a new
// job that ends everything in it when closed, and lets it run.
core::Error mrpStart(const std::wstring& exe, std::wstring cmdline, const std::wstring& dir, UniqueHandle& job,
                     UniqueHandle& process) {
  UniqueHandle j(::CreateJobObjectW(nullptr, nullptr));
  if (!j) return win32::LastError("CreateJobObjectW");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // With this flag, closing the last handle of the job ends its processes. The caller's job handle
  // therefore decides how long the program and its children may live.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(j.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return win32::LastError("SetInformationJobObject");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Started suspended, so the program cannot start a child before it is in the job. CreateProcessW
  // may write into the command line, hence the copy and data(). No handles are inherited.
  if (!::CreateProcessW(exe.c_str(), cmdline.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return win32::LastError("CreateProcessW");
  UniqueHandle proc(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  // Ends the suspended process when a later step fails. The error is built as the argument, before
  // TerminateProcess can change the thread's last error.
  auto kill = [&](core::Error e) {
    ::TerminateProcess(proc.get(), 1);
    ::WaitForSingleObject(proc.get(), INFINITE);
    return e;
  };
  // The handle CreateProcessW gave has every right; NtResumeProcess needs
  // PROCESS_SUSPEND_RESUME besides the rights of the job.
  if (!::AssignProcessToJobObject(j.get(), proc.get())) return kill(win32::LastError("AssignProcessToJobObject"));
  NtResumeProcessFn resume = ntResumeProcess();
  if (!resume) return kill(core::Error::New("resume: NtResumeProcess is missing"));
  if (LONG status = resume(proc.get()); status != 0)
    return kill(core::Errorf("resume: %v", win32::NtStatusError("NtResumeProcess", status)));
  // The handles are given out only after a successful start; on each failure above job and process
  // stay as the caller passed them.
  job = std::move(j);
  process = std::move(proc);
  return {};
}

// The two stars stand for folders whose names are not fixed, so several logs can match. An empty
// pattern means that no log is looked for.
std::string logPattern() {
  std::string local = win32::Getenv("LOCALAPPDATA");
  if (!absolutePath(local)) return "";
  return join(local, "MRP\\*\\MRPKS\\*\\CmdLineLog.txt");
}

}  // namespace

core::Error mrpBase(std::string& out) {
  std::string local = win32::Getenv("LOCALAPPDATA");
  if (!absolutePath(local)) return core::Error::New("LOCALAPPDATA is not set: no folder of this Windows user for the run");
  out = join(join(local, "Trindle"), mrpRunDir);
  return {};
}

// Looks for the run folder's path in the command line of each mrpks.exe, ignoring case, so a
// window the user opened without that path does not count. If the process list cannot be had, the
// answer is true: a folder in use must not be deleted on a guess.
bool mrpRunning(const std::string& path) {
  UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return true;
  std::string want = core::LowerText(path);
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL ok = ::Process32FirstW(snap.get(), &pe); ok; ok = ::Process32NextW(snap.get(), &pe)) {
    if (!core::EqualFoldASCII(core::Narrow(pe.szExeFile), "mrpks.exe")) continue;
    std::string line = win32::commandLine(pe.th32ProcessID);
    if (!line.empty() && core::LowerText(line).find(want) != std::string::npos) return true;
  }
  return false;
}

// A file just released can stay locked for a moment. The waits are 200, 400, 600, 800 and 1000 ms,
// 3 seconds in all, and a failure is only logged, as this runs from a destructor; the next
// mrpCleanup tries again.
void mrpRemove(const std::string& path) {
  core::Error last;
  for (int i = 1; i <= 5; i++) {
    last = win32::RemoveTree(path);
    if (!last) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200 * i));
  }
  core::Logf("mrp: the run folder could not be deleted now: %v", last);
}

// Unlike mrpRemove it tries once and reports the failure, so that no new run starts over the
// remains of an old one.
core::Error mrpCleanup(const std::string& path) {
  if (mrpRunning(path))
    return core::Error::New("an earlier run of MRP-K/S started by the Korvel app still runs: wait until it ends");
  if (core::Error e = win32::RemoveTree(path)) return core::Errorf("the files of an earlier run could not be deleted: %v", e);
  return {};
}

core::Error mrpOwnDir(const std::string& path) {
  std::string sid;
  if (core::Error e = userSID(sid)) return e;
  // A protected list (P) takes no rights from the parent folder. Its one entry gives this user
  // full access, and OICI passes that on to the files and folders made inside.
  std::wstring sddl = core::Widen("D:P(A;OICI;FA;;;" + sid + ")");
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return win32::LastError("ConvertStringSecurityDescriptorToSecurityDescriptorW");
  win32::LocalMemory owner(sd);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  std::wstring w = core::Widen(path);
  if (::CreateDirectoryW(w.c_str(), &sa)) return {};
  // Read at once, before another call can replace it.
  DWORD code = ::GetLastError();
  if (code != ERROR_ALREADY_EXISTS) return win32::WinError("CreateDirectoryW " + path, code);
  // CreateDirectoryW does not apply the descriptor to a folder that already exists, so the same
  // list is set on it here.
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // dacl points into sd, which owner frees at the end of the function.
  if (!::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return win32::LastError("GetSecurityDescriptorDacl");
  if (!present || !dacl) return win32::WinError("GetSecurityDescriptorDacl", ERROR_OBJECT_NOT_FOUND);
  DWORD rc = ::SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return win32::WinError("SetNamedSecurityInfoW " + path, rc);
  return {};
}

// The state before the run. Paths are keyed in small letters, as mrpLogAdded looks them up the
// same way; files that cannot be queried are left out and count as new later.
std::map<std::string, std::int64_t> mrpLogSizes() {
  std::map<std::string, std::int64_t> sizes;
  std::string pattern = logPattern();
  if (pattern.empty()) return sizes;
  for (const std::string& p : globFold(pattern)) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!::GetFileAttributesExW(core::Widen(p).c_str(), GetFileExInfoStandard, &d)) continue;
    sizes[core::LowerText(p)] = (static_cast<std::int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  }
  return sizes;
}

std::string mrpLogAdded(const std::map<std::string, std::int64_t>& sizes) {
  std::string pattern = logPattern();
  if (pattern.empty()) return "";
  std::vector<std::string> texts;
  for (const std::string& p : globFold(pattern)) {
    UniqueHandle f(::CreateFileW(core::Widen(p).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) continue;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(f.get(), &size)) continue;
    auto it = sizes.find(core::LowerText(p));
    // A log of 1000 bytes before and 1500 now is read from byte 1000. One that now has 300 was
    // begun anew and is read from 0, as is a log that was not there before.
    std::int64_t start = it == sizes.end() ? 0 : it->second;
    if (size.QuadPart < start) start = 0;
    LARGE_INTEGER to{};
    to.QuadPart = start;
    if (!::SetFilePointerEx(f.get(), to, nullptr, FILE_BEGIN)) continue;
    std::string bytes(static_cast<std::size_t>(kLogLimit), '\0');
    std::size_t have = 0;
    // ReadFile may return less than asked for, so it is repeated until the buffer is full or the
    // file ends. Anything beyond the first 64 KiB of new text is not read.
    while (have < bytes.size()) {
      DWORD got = 0;
      if (!::ReadFile(f.get(), bytes.data() + have, static_cast<DWORD>(bytes.size() - have), &got, nullptr) || got == 0)
        break;
      have += got;
    }
    bytes.resize(have);
    if (!bytes.empty()) texts.push_back(protocol::mrpLogText(bytes));
  }
  std::string out;
  for (std::size_t i = 0; i < texts.size(); i++) {
    if (i) out += '\n';
    out += texts[i];
  }
  return out;
}

// This mark in the run's log tells mrpRun that the program got as far as beginning the command.
bool mrpStarted(const std::string& log) { return log.find("----- BEGIN (") != std::string::npos; }

// Every failure before the process runs carries errNotStarted, so the caller can tell that nothing
// was changed in MRP-K/S. Later errors do not carry it from here. The reply may hold the log, and
// even the result, when an error is returned.
core::Error mrpRun(const std::string& exe, const protocol::MRPConn& conn, const std::string& password,
                   const protocol::MRPRequest& req, protocol::MRPReply& reply) {
  reply = {};
  // A change brings its data in import.xml; an export has its target named export.xml in the same
  // command file.
  bool import = protocol::MRPChange(req);
  std::string base;
  if (core::Error e = mrpBase(base)) return core::Errorf("%w: %v", errNotStarted(), e);
  if (core::Error e = mrpCleanup(base)) return core::Errorf("%w: %v", errNotStarted(), e);

  // The run's name, also its mark in MRP-K/S's log: a failed random source
  // would make it guessable or repeated, so nothing runs then.
  std::string runID;
  if (core::Error e = win32::RandomHex(8, runID)) return core::Errorf("%w: the run folder: %v", errNotStarted(), e);
  std::string dir = join(base, runID);

  // CreateDirectoryW makes just the last folder of a path, so the folders above come first, then
  // base, then the run's own.
  if (core::Error e = MakeFolders(DataFolderPath())) return core::Errorf("%w: the run folder: %v", errNotStarted(), e);
  for (const std::string& d : {base, dir})
    if (core::Error e = mrpOwnDir(d)) return core::Errorf("%w: the run folder: %v", errNotStarted(), e);
  // Declared before the command file's guard and the process handles, so it is destroyed after
  // them: the job is closed and command.xml gone before the whole base folder is deleted.
  struct Removal {
    std::string path;
    ~Removal() { mrpRemove(path); }
  } removal{base};

  std::string importPath = join(dir, "import.xml");
  std::string commandPath = join(dir, "command.xml");
  std::string resultPath = join(dir, "result.xml");
  if (import) {
    std::string_view data(reinterpret_cast<const char*>(req.Data.data()), req.Data.size());
    if (core::Error e = writeNew(importPath, data)) return core::Errorf("%w: %v", errNotStarted(), e);
  }
  {
    std::string command = protocol::mrpCommandFile(conn, password, req.Command,
                                                   import ? importPath : join(dir, "export.xml"), resultPath, req.Filter);
    core::Error e = writeNew(commandPath, command);
    // Wiped before the error is looked at, so the text with the password does not outlive a failed
    // write.
    wipe(command);
    if (e) return core::Errorf("%w: %v", errNotStarted(), e);
  }
  // command.xml holds the password in clear: it goes as soon as the program
  // has ended (or could not start), before anything else is read.
  struct CommandFile {
    std::string path;
    void remove() {
      if (!path.empty()) ::DeleteFileW(core::Widen(path).c_str());
      path.clear();
    }
    ~CommandFile() { remove(); }
  } commandFile{commandPath};

  // Taken just before the start, so that little besides this run is added to the logs. mrpLogFor
  // then picks by the run's name.
  std::map<std::string, std::int64_t> sizes = mrpLogSizes();
  auto deadline = std::chrono::steady_clock::now() + mrpRunLimit;
  std::wstring wexe = core::Widen(exe);
  // Both paths are quoted because they may contain spaces. There is no blank between /c and its
  // quoted path.
  std::wstring cmdline = L"\"" + wexe + L"\" /c\"" + core::Widen(commandPath) + L"\"";
  // The program's folder becomes its working folder; without a separator in the path this is empty
  // and mrpStart passes null, which means the app's own.
  std::wstring exeDir = wexe.substr(0, wexe.find_last_of(L"\\/") == std::wstring::npos ? 0 : wexe.find_last_of(L"\\/"));
  UniqueHandle job, process;
  if (core::Error e = mrpStart(wexe, cmdline, exeDir, job, process))
    return core::Errorf("%w: MRP-K/S could not be started: %v", errNotStarted(), e);

  bool timedOut = false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The time left is never negative: a negative count cast to DWORD would turn into a wait of
  // weeks.
  DWORD wait = ::WaitForSingleObject(process.get(), static_cast<DWORD>(std::max<std::int64_t>(0, left.count())));
  // A failed wait is treated like a timeout. The second wait makes sure that the process is gone
  // before its files are read or deleted.
  if (wait != WAIT_OBJECT_0) {
    timedOut = true;
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
  }
  DWORD code = 1;
  if (!::GetExitCodeProcess(process.get(), &code)) code = 1;
  // Must come before the files are read, as a child left behind could still be writing them.
  job.reset();  // ends every process still in the job
  commandFile.remove();
  core::Error status = code == 0 && !timedOut ? core::Error() : core::Error::New(timedOut ? "killed at the time limit (" + exitText(code) + ")" : exitText(code));

  std::string log = protocol::mrpLogFor(mrpLogAdded(sizes), runID, password);
  // Set before the outcome is judged, so the caller has the log in the failures below too.
  reply.Log = log;
  core::Logf("mrp: %s ended: %v", req.Command, status);

  // Without a BEGIN mark the log may give a reason, such as a refused sign-in, and that is
  // returned. An empty error means that the caller uses its own message.
  auto refusal = [&]() -> core::Error {
    if (mrpStarted(log)) return {};
    return protocol::mrpLogWhy(log);
  };
  if (timedOut) {
    if (core::Error why = refusal()) return why;
    return protocol::errUnknown(
        "MRP-K/S did not end in 5 minutes and was stopped (a print template with a dialog, or a hung run)");
  }
  WIN32_FILE_ATTRIBUTE_DATA rd;
  // Only an ordinary file with content counts as a result; a folder, a link or an empty file is
  // taken as none.
  bool haveResult = ::GetFileAttributesExW(core::Widen(resultPath).c_str(), GetFileExInfoStandard, &rd) &&
                    !(rd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                    (rd.nFileSizeLow != 0 || rd.nFileSizeHigh != 0);
  if (!haveResult) {
    if (core::Error why = refusal()) return why;
    return core::Errorf("MRP-K/S wrote no result (%v)", status);
  }

  struct Candidate {
    std::string name;
    std::int64_t size;
  };
  std::vector<Candidate> candidates;
  // Starts with the result's size, because the limit covers everything that goes into the reply.
  std::int64_t total = (static_cast<std::int64_t>(rd.nFileSizeHigh) << 32) | rd.nFileSizeLow;
  {
    WIN32_FIND_DATAW fd;
    win32::FindHandle find(::FindFirstFileW(core::Widen(join(dir, "*")).c_str(), &fd));
    if (find) {
      do {
        std::string name = core::Narrow(fd.cFileName);
        if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
          continue;
        // The run's own three files are not exports, and neither is a name that MRPFileName
        // refuses.
        if (core::EqualFoldASCII(name, "command.xml") || core::EqualFoldASCII(name, "result.xml") ||
            core::EqualFoldASCII(name, "import.xml") || !protocol::MRPFileName(name))
          continue;
        std::int64_t size = (static_cast<std::int64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
        candidates.push_back({name, size});
        total += size;
      } while (::FindNextFileW(find.get(), &fd));
    }
  }
  // The order of a folder listing depends on the file system; sorting by name gives the same reply
  // for the same files.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.name < b.name; });
  if (total > kExportLimit) return core::Error::New("the export is larger than 40 MiB: narrow the filter");

  std::string resultBytes;
  if (core::Error e = readWhole(resultPath, kExportLimit, resultBytes))
    return core::Errorf("MRP-K/S's result file is not readable: %v", e);
  std::string clean;
  protocol::MRPResult parsed;
  // The cleaned text, not the raw file, goes into the reply. The password is passed in for that
  // step.
  if (core::Error e = protocol::mrpCleanResult(resultBytes, password, req.Command, clean, parsed))
    return core::Errorf("MRP-K/S's result file is not used: %v", e);
  reply.Result.assign(clean.begin(), clean.end());
  // For a change, result 1 stands even if the program then ended badly; any other result with a
  // bad end is an error. An export goes on to its files whatever the exit code.
  if (status && import && parsed.Result != 1)
    return core::Errorf("MRP-K/S ended abnormally after its result %d (%v)", parsed.Result, status);

  // The sizes were only a listing, so the limit is applied again to the bytes really read. A
  // result of 1 MiB leaves 39 MiB; after an export of 30 MiB the next may have 9.
  std::int64_t budget = kExportLimit - static_cast<std::int64_t>(resultBytes.size());
  std::vector<protocol::MRPFile> files;
  for (const Candidate& c : candidates) {
    std::string data;
    if (core::Error e = readWhole(join(dir, c.name), std::max<std::int64_t>(budget, 0), data))
      return core::Errorf("the export %s is not readable: %v", c.name, e);
    budget -= static_cast<std::int64_t>(data.size());
    // One file with the password in it fails the whole answer. files reaches the reply only after
    // the loop, so none of the exports is passed on then.
    if (protocol::mrpLeaks(data, password)) return protocol::errPasswordInAnswer();
    files.push_back({c.name, std::vector<std::uint8_t>(data.begin(), data.end())});
  }
  reply.Files = std::move(files);
  return {};
}

}  // namespace korvel::app
