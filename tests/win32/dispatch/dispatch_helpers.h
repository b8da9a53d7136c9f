// Small helpers of the dispatcher's tests: replies as the service reads them,
// and arguments written as a JSON list.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "win32/dispatch/call_reply.h"

namespace korvel::test {

inline std::string ReplyJSON(const win32::Reply& r) { return core::json::Marshal(r); }

// The members of a JSON list, one argument each.
inline std::vector<core::json::Value> ParseArgs(std::string_view text) {
  core::json::Value v;
  EXPECT_FALSE(core::json::Parse(text, v)) << text;
  return std::vector<core::json::Value>(v.begin(), v.end());
}

}  // namespace korvel::test
