// The database handles a call opened, as the session registers them with
// the guard after the reply.
#include "app/guard/program_db.h"
#include "core/json.h"

namespace korvel::app {

namespace {

using core::json::Value;

// A key of a call or reply record, matched as the JSON rules match keys.
const Value* member(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const Value* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (core::json::KeyMatches(it.key(), key)) found = &it.value();
  return found;
}

// One "DBOpen" and its reply: the handle when the open succeeded.
bool openedOne(const Value& call, const Value& reply, OpenedHandle& out) {
  const Value* n = member(call, "n");
  const Value* a = member(call, "a");
  if (!n || !n->is_string() || n->get_ref<const std::string&>() != "DBOpen") return false;
  if (!a || !a->is_array() || a->empty() || !(*a)[0].is_string()) return false;
  const Value* s = member(reply, "s");
  if (s && !(s->is_null() || (s->is_string() && s->get_ref<const std::string&>().empty()))) return false;
  const Value* r = member(reply, "r");
  if (!r || !r->is_array() || r->size() < 2) return false;
  // A null handle is no open database: decoding it would read 0.
  if ((*r)[0].is_null()) return false;
  std::int64_t h = 0;
  if (core::json::Decode((*r)[0], h)) return false;
  const Value& err = (*r)[1];
  if (err.is_string() && !err.get_ref<const std::string&>().empty()) return false;
  out.handle = h;
  out.jet = jetProvider((*a)[0].get_ref<const std::string&>());
  return true;
}

}  // namespace

std::vector<OpenedHandle> openedHandles(std::string_view callJSON, std::string_view replyJSON) {
  std::vector<OpenedHandle> out;
  Value call, reply;
  if (core::json::Parse(callJSON, call)) return out;
  // Only a "DBOpen" or a batch opens anything: the reply of any other call
  // (a picture's may be megabytes) is not read.
  const Value* name = member(call, "n");
  if (!name || !name->is_string()) return out;
  const std::string& op = name->get_ref<const std::string&>();
  if (op != "DBOpen" && op != "Batch") return out;
  if (core::json::Parse(replyJSON, reply)) return out;
  OpenedHandle one;
  if (openedOne(call, reply, one)) {
    out.push_back(one);
    return out;
  }
  // A batch answers one reply per call it ran, in order, as its only result.
  const Value* n = member(call, "n");
  if (!n || !n->is_string() || n->get_ref<const std::string&>() != "Batch") return out;
  const Value* a = member(call, "a");
  const Value* s = member(reply, "s");
  const Value* r = member(reply, "r");
  if (!a || !a->is_array() || a->size() != 1 || !(*a)[0].is_array()) return out;
  if (s && !(s->is_null() || (s->is_string() && s->get_ref<const std::string&>().empty()))) return out;
  if (!r || !r->is_array() || r->size() != 1 || !(*r)[0].is_array()) return out;
  const Value& calls = (*a)[0];
  const Value& replies = (*r)[0];
  for (std::size_t i = 0; i < calls.size() && i < replies.size(); ++i)
    if (openedOne(calls[i], replies[i], one)) out.push_back(one);
  return out;
}

}  // namespace korvel::app
