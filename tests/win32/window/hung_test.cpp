// A program that stops answering: reads give up within their time-outs and
// say so, and one hung window costs a list its texts from there on.
#include <gtest/gtest.h>

#include "core/json.h"
#include "support/window_standin.h"
#include "win32/dispatch/dispatch.h"
#include "win32/window/send_timeout.h"
#include "win32/window/window_text.h"

using namespace korvel;
using namespace korvel::win32;
using korvel::test::WindowStandin;

TEST(HungWindow, ReadsGiveUpAndSaySo) {
  WindowStandin busy({L"edits"});
  WindowStandin calm({L"edits"});
  busy.Hang();

  Reply r = Dispatch("ControlText", {core::json::Value(busy.Window("edit"))}, nullptr);
  EXPECT_EQ(r.Status, "error");
  EXPECT_EQ(r.Code, "pohoda_busy");
  EXPECT_EQ(r.Msg,
            "control text read timed out: the program does not respond now (still working?): wait idle, then read "
            "again; value is unverified");
  EXPECT_FALSE(Responsive(busy.Window("main"), 100));

  std::vector<WinInfo> list = infos({calm.Window("edit"), busy.Window("edit"), calm.Window("empty")});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Text, "Příliš žluťoučký kůň");
  EXPECT_TRUE(list[0].TextOK);
  EXPECT_EQ(list[1].Text, "");
  EXPECT_FALSE(list[1].TextOK);
  EXPECT_FALSE(list[2].TextOK) << "windows after a hung one are not asked";
  EXPECT_EQ(list[1].Class, "Edit") << "the record itself needs no answer";

  busy.Wake();
  EXPECT_TRUE(Responsive(busy.Window("main"), 1000));
  EXPECT_EQ(controlText(busy.Window("edit")), "Příliš žluťoučký kůň");
}
