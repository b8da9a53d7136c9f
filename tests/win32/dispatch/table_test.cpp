#include "win32/dispatch.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "win32/action_table.h"

using namespace korvel;
using namespace korvel::win32;
using core::json::Value;

namespace {
std::string replyJSON(const Reply& r) { return core::json::Marshal(r); }

std::tuple<std::vector<std::uint8_t>, core::Error> readLike(std::string path) {
  if (path == "missing") return {std::vector<std::uint8_t>{}, NotExistError("open missing: not found")};
  return {std::vector<std::uint8_t>{1, 2, 3}, core::Error()};
}
std::tuple<std::int32_t, std::optional<std::vector<std::string>>> pair(Handle h, bool b) {
  return {static_cast<std::int32_t>(h), b ? std::optional<std::vector<std::string>>({"x"}) : std::nullopt};
}
void nothing(std::string) {}
int boom(int) { core::Blocked("busy %d%%", 50); }
}  // namespace

TEST(Dispatch, TableHoldsEveryOperationOnce) {
  EXPECT_EQ(ActionTable().size(), kActionCount);
  EXPECT_EQ(FindAction("Batch"), nullptr);
  EXPECT_EQ(FindAction("controlText"), nullptr);
  ASSERT_NE(FindAction("ControlText"), nullptr);
  EXPECT_EQ(FindAction("SendKeysTo")->Win, std::vector<int>{1});
  EXPECT_EQ(FindAction("ClickAtIf")->Win, std::vector<int>{4});
  int chains = 0, texts = 0, windows = 0, errors = 0;
  for (const auto& [name, a] : ActionTable()) {
    chains += a.Chain;
    texts += a.Text;
    windows += !a.Win.empty();
    errors += a.Fn.lastIsError;
  }
  EXPECT_EQ(chains, 2);
  EXPECT_EQ(texts, 1);
  EXPECT_EQ(windows, 27);
  EXPECT_EQ(errors, 21);
  EXPECT_EQ(TableMismatches(), std::vector<std::string>{});
}

TEST(Dispatch, AnswersOfTheDispatcher) {
  struct Case {
    std::string name;
    std::vector<Value> args;
    std::string want;
  };
  Case cases[] = {
      {"info", {}, R"({"s":"error","m":"unknown action \"info\""})"},
      {"Info", {}, R"({"s":"error","m":"Info takes 1 arguments, got 0"})"},
      {"Caps", {},
       R"({"r":[["batch","chain","calm","pin","exportview","lbtexts","sessionprograms","onixapi","documents","krosaccount","raise","monitordpi","programwords","readdocument","folderdirs","ownstart","loginconn","foregroundprogram"]]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(replyJSON(Dispatch(c.name, c.args, nullptr)), c.want) << c.name;
}

TEST(Dispatch, AdapterDecodesCallsAndEncodes) {
  Signature s = Bind(&readLike);
  ASSERT_EQ(s.params.size(), 1u);
  ASSERT_EQ(s.results.size(), 2u);
  EXPECT_TRUE(s.lastIsError);
  Args a(1);
  ASSERT_FALSE(s.params[0](Value("missing"), a[0]));
  Args r = s.call(a);
  core::json::Raw data, err;
  ASSERT_FALSE(s.results[0](r[0], data));
  ASSERT_FALSE(s.results[1](r[1], err));
  EXPECT_EQ(data.text, R"("")");
  EXPECT_EQ(err.text, R"("\u0000not exist\u0000open missing: not found")");
  EXPECT_TRUE(s.params[0](Value(5), a[0]));

  Signature p = Bind(&pair);
  EXPECT_FALSE(p.lastIsError);
  Args z = p.zeros();
  core::json::Raw zero;
  ASSERT_FALSE(p.results[1](z[1], zero));
  EXPECT_EQ(zero.text, "null");

  Signature n = Bind(&nothing);
  EXPECT_TRUE(n.results.empty());
  Signature b = Bind(&boom);
  Args one(1);
  ASSERT_FALSE(b.params[0](Value(1), one[0]));
  try {
    b.call(one);
    FAIL();
  } catch (const core::Failure& f) {
    EXPECT_EQ(f.Status, "blocked");
    EXPECT_EQ(f.Msg, "busy 50%");
  }
}

TEST(Dispatch, ErrorArgumentsReadTheMarkBack) {
  core::Error e;
  ASSERT_FALSE(DecodeErrorArgument(Value(std::string(kNotExistMark)), e));
  EXPECT_TRUE(core::Is(e, core::ErrNotExist));
  EXPECT_EQ(e.Message(), "");
  ASSERT_FALSE(DecodeErrorArgument(Value(std::string(kNotExistMark.substr(0, 10))), e));
  EXPECT_FALSE(core::Is(e, core::ErrNotExist));
  ASSERT_FALSE(DecodeErrorArgument(Value(""), e));
  EXPECT_FALSE(e);
}
