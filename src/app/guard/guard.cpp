#include "app/guard/guard.h"

#include <windows.h>

#include "app/guard/paths.h"
#include "protocol/product.h"
#include "win32/base/environment.h"
#include "core/utf.h"

namespace korvel::app {

const core::Error errNoProgram = core::Error::New("no program is chosen in the app");

namespace {

constexpr std::size_t kCacheLimit = 1000;
constexpr auto kCompaniesFresh = std::chrono::seconds(10);
constexpr auto kFreshPDF = std::chrono::seconds(120);

}  // namespace

Guard::Guard(std::string writable)
    : write_(cleanPath(writable)), now_([] { return std::chrono::system_clock::now(); }), jetRows_(&jetRows) {}

void Guard::SetClock(std::function<std::chrono::system_clock::time_point()> now) {
  std::lock_guard lock(mu_);
  now_ = std::move(now);
}

void Guard::SetJetRows(JetRowsFn rows) {
  std::lock_guard lock(mu_);
  jetRows_ = std::move(rows);
}

std::vector<std::int64_t> Guard::Approve(const std::string& exe) {
  std::lock_guard lock(mu_);
  std::vector<std::int64_t> old;
  for (const auto& [h, jet] : dbs_) old.push_back(h);
  dbs_.clear();
  real_.clear();
  companies_.clear();
  companiesAt_ = {};
  pidOK_.clear();
  live_.clear();
  keysDown_.clear();
  if (protocol::Product(exe) == "flexi") {
    exes_ = {exe};
    product_ = "flexi";
    read_ = {write_};
    return old;
  }
  std::string clean = cleanPath(exe);
  exes_ = {clean};
  product_ = protocol::Product(clean);
  std::string folder = folderOf(clean);
  read_ = {folder, write_};
  if (stormware()) {
    std::string ini = joinPath(folder, "PhDir.ini");
    for (const char* key : {"Data", "All"}) {
      std::string v = iniValue(ini, key);
      if (v.empty()) continue;
      if (!isAbs(v)) v = joinPath(folder, v);
      read_.push_back(cleanPath(v));
    }
    if (std::string pd = win32::Getenv("ProgramData"); !pd.empty()) read_.push_back(joinPath(pd, "STORMWARE"));
  }
  return old;
}

void Guard::ForgetModifiers() {
  std::lock_guard lock(mu_);
  keysDown_.clear();
}

void Guard::Opened(std::int64_t handle, bool jet) {
  std::lock_guard lock(mu_);
  dbs_[handle] = jet;
}

std::string Guard::Program() const {
  std::lock_guard lock(mu_);
  return exes_.empty() ? "" : exes_[0];
}

std::pair<std::string, std::string> Guard::Target() const {
  std::lock_guard lock(mu_);
  return {exes_.empty() ? "" : exes_[0], product_};
}

core::Error Guard::Check(const std::string& name, const win32::Action& row, const win32::Args& args) {
  // What the arguments name is asked before the lock: a server the service
  // names can keep a lookup waiting for as long as the network does, and
  // program changes and logins must not wait for it. The answers depend on
  // the file system alone, not on the guard's state, and the check under the
  // lock uses them as they are.
  Lookups lookups;
  lookUpArguments(name, args);
  std::lock_guard lock(mu_);
  return checkLocked(name, row, args);
}

bool Guard::writableAt(const std::string& path) {
  std::string fp;
  if (!finalToBe(path, fp)) return false;
  if (under(fp, {write_}) || under(localForm(fp), {write_})) return true;
  std::string wf = rootFinal(write_);
  return !wf.empty() && under(fp, {wf});
}

std::string Guard::rootFinal(const std::string& root) {
  if (auto it = real_.find(root); it != real_.end()) return it->second;
  std::string fp;
  if (finalPath(root, fp) || fp.empty()) return "";
  if (real_.size() > kCacheLimit) real_.clear();
  real_[root] = fp;
  return fp;
}

bool Guard::realUnder(const std::string& path, const std::vector<std::string>& roots) {
  std::string fp;
  if (finalPath(path, fp)) return true;  // not there yet, or no right to open: the lexical test decided
  for (const std::string& root : roots) {
    if (under(fp, {root})) return true;
    std::string rf = rootFinal(root);
    if (!rf.empty() && under(fp, {rf})) return true;
  }
  return false;
}

bool Guard::readable(const std::string& path) {
  if (under(path, read_)) return realUnder(path, read_);
  if (product_ != "omega" || exes_.empty()) return false;
  auto now = now_();
  if (companiesAt_ == std::chrono::system_clock::time_point{} || now - companiesAt_ > kCompaniesFresh) {
    companies_ = omegaFolders(exes_[0]);
    companiesAt_ = now;
  }
  if (under(path, companies_)) return realUnder(path, companies_);
  return false;
}

std::vector<std::string> Guard::privateFolders() const {
  std::vector<std::string> out{folderOf(write_)};
  if (std::string s = win32::Getenv("SystemRoot"); !s.empty()) out.push_back(cleanPath(s));
  if (std::string a = win32::Getenv("APPDATA"); !a.empty())
    for (const char* sub : {"Microsoft", "Mozilla", "Opera Software"}) out.push_back(joinPath(a, sub));
  if (std::string l = win32::Getenv("LOCALAPPDATA"); !l.empty())
    for (const char* sub : {"Microsoft\\Credentials", "Microsoft\\Edge", "Google", "BraveSoftware", "Mozilla"})
      out.push_back(joinPath(l, sub));
  return out;
}

namespace {

// A path and the forms of it that name the same place: its final path and,
// for both, the local drive that a share or device form names.
std::vector<std::string> forms(const std::string& path, bool withFinal) {
  std::vector<std::string> out{path, localForm(path)};
  std::string fp;
  if (withFinal && !finalPath(path, fp)) {
    out.push_back(fp);
    out.push_back(localForm(fp));
  }
  return out;
}

bool anyUnder(const std::vector<std::string>& candidates, const std::vector<std::string>& roots) {
  for (const std::string& c : candidates)
    if (under(c, roots)) return true;
  return false;
}

}  // namespace

bool Guard::privateDoc(const std::string& path) {
  std::vector<std::string> work = forms(write_, true);
  std::vector<std::string> priv;
  for (const std::string& f : privateFolders())
    for (std::string& g : forms(f, true)) priv.push_back(std::move(g));
  for (const std::string& c : forms(path, true)) {
    // Where a share of this computer that cannot be resolved leads is not
    // known: it may be any of them.
    if (unresolvedShare(c)) return true;
    if (under(c, priv) && !under(c, work)) return true;
  }
  return false;
}

bool Guard::freshPDF(const std::string& path) {
  std::string profile = win32::Getenv("USERPROFILE");
  if (profile.empty() || !pathEqual(extensionOf(path), ".pdf")) return false;
  std::vector<std::string> roots;
  for (const char* sub : {"Desktop", "Documents", "OneDrive"}) roots.push_back(joinPath(profile, sub));
  if (!under(folderOf(path), roots)) return false;
  // The final path must lie there too, or a link on the Desktop would make
  // every fresh PDF on the disk readable.
  std::string fp;
  if (finalPath(path, fp)) return false;
  if (!anyUnder({fp, localForm(fp)}, roots)) {
    bool viaRoot = false;
    for (const std::string& r : roots) {
      std::string rf = rootFinal(r);
      if (!rf.empty() && under(fp, {rf})) viaRoot = true;
    }
    if (!viaRoot) return false;
  }
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!::GetFileAttributesExW(core::Widen(path).c_str(), GetFileExInfoStandard, &a)) return false;
  if (a.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return false;
  std::uint64_t ticks = (static_cast<std::uint64_t>(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
  // 100 ns ticks since 1601 to the system clock's epoch (1970).
  std::int64_t unix100 = static_cast<std::int64_t>(ticks) - 116444736000000000LL;
  auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(unix100 * 100)));
  return now_() - modified < kFreshPDF;
}

}  // namespace korvel::app
