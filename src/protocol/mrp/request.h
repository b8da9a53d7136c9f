// The service's MRP-K/S requests and the agent's replies, the command tables
// of MRP-K/S's command line and its service API, the meanings of its result
// codes, and the checks every request passes before anything runs. The
// tables are built once, read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace korvel::protocol {

struct MRPRequest {
  std::string Conn{};
  std::string Rev{};
  std::string Command{};
  std::map<std::string, std::string> Filter{};
  std::vector<std::uint8_t> Data{};
  bool API = false;
  std::string RequestID{};
  std::int64_t From = 0;
  std::int64_t To = 0;

  template <class V>
  void Fields(V& v) {
    using core::json::kOmitEmpty;
    v("conn", Conn);
    v("rev", Rev);
    v("command", Command);
    v("filter", Filter, kOmitEmpty);
    v("data", Data, kOmitEmpty);
    v("api", API, kOmitEmpty);
    v("requestId", RequestID, kOmitEmpty);
    v("from", From, kOmitEmpty);
    v("to", To, kOmitEmpty);
  }
};

struct MRPFile {
  std::string Name;
  std::vector<std::uint8_t> Data;
  template <class V>
  void Fields(V& v) {
    v("name", Name);
    v("data", Data);
  }
};

// The error element of a service API answer.
struct MRPAPIError {
  std::string Code, Class, Message;
  template <class V>
  void Fields(V& v) {
    using core::json::kOmitEmpty;
    v("code", Code, kOmitEmpty);
    v("class", Class, kOmitEmpty);
    v("message", Message, kOmitEmpty);
  }
};

struct MRPReply {
  std::vector<std::uint8_t> Result;
  std::vector<MRPFile> Files;
  std::string Log;
  std::vector<std::uint8_t> Data;
  std::optional<MRPAPIError> Error;

  template <class V>
  void Fields(V& v) {
    using core::json::kOmitEmpty;
    v("result", Result, kOmitEmpty);
    v("files", Files, kOmitEmpty);
    v("log", Log, kOmitEmpty);
    v("data", Data, kOmitEmpty);
    v("error", Error, kOmitEmpty);
  }
};

struct MRPExport {
  std::string List;
  std::vector<std::string> Filters;
};
struct MRPImport {
  std::string List, Doc;
};
struct MRPAPIWrite {
  std::string List, Doc;
  const std::set<std::string>* Fields = nullptr;
  std::string One;
  std::size_t Max = 0;
};
struct MRPAPIExport {
  std::string Group;
  std::vector<std::string> Filters;
  bool Paging = false;
  std::string Agenda;
};

const std::map<std::string, MRPExport, std::less<>>& mrpExports();
const std::map<std::string, MRPImport, std::less<>>& mrpImports();
const std::set<std::string, std::less<>>& MRPProfileCommands();
// Result code to its English meaning.
const std::map<int, std::string>& mrpResults();
const std::map<std::string, MRPAPIWrite, std::less<>>& mrpAPIImports();
const std::map<std::string, MRPAPIExport, std::less<>>& mrpAPIExports();

// 1 to 200 characters, none of "<", ">", "&" or U+0000 to U+001F.
bool mrpFilterValueOK(std::string_view v);
// 8 to 20 ASCII letters, digits or hyphens.
bool mrpRequestIDOK(std::string_view v);

// Whether the request changes data (an import of its table).
bool MRPChange(const MRPRequest& req);
// nil when the request may run.
core::Error MRPRequestOK(const MRPRequest& req);
core::Error MRPAPIRequestOK(const MRPRequest& req);
// Whether a file of the run folder may go back to the service.
bool MRPFileName(std::string_view name);
// The API export commands of the groups, sorted.
std::vector<std::string> MRPAPIGroupOf(const std::vector<std::string>& groups);
// The refusal list after a run with the result code, for the entry key.
std::vector<std::string> MRPDenyUpdate(const std::vector<std::string>& list, const std::string& key, int result);

}  // namespace korvel::protocol
