// The credential prompt through the stand-in credui.dll: what the agent asks
// and how it reads the answers.
#include <gtest/gtest.h>

#include "app/logins/login_prompt.h"
#include "support/credui_script.h"

using namespace korvel;

TEST(LoginPrompt, AnswersCancelsAndEmptyNames) {
  test::CredUIScript script;
  script.Add({"Ján Novák\theslo s medzerou ž", "cancel", "\tp", "u\t"});
  HWND owner = ::GetDesktopWindow();
  protocol::Login got;
  ASSERT_TRUE(app::PromptLogin(owner, "Korvel – titulok", "Správa „x“", got));
  EXPECT_EQ(got.User, "Ján Novák");
  EXPECT_EQ(got.Password, "heslo s medzerou ž");
  EXPECT_FALSE(app::PromptLogin(nullptr, "c", "m", got)) << "cancelled";
  EXPECT_EQ(got.User, "");
  EXPECT_FALSE(app::PromptLogin(nullptr, "c", "m", got)) << "an empty name";
  EXPECT_EQ(got.Password, "");
  ASSERT_TRUE(app::PromptLogin(nullptr, "c", "m", got)) << "an empty password is the user's choice";
  EXPECT_EQ(got.User, "u");
  EXPECT_EQ(got.Password, "");
  EXPECT_FALSE(app::PromptLogin(nullptr, "c", "m", got)) << "no answer left: cancelled";

  auto asked = script.Asked();
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0], "Korvel – titulok\tSpráva „x“\tparent=1\tflags=1\tpackage=0\tin=0\tanswer=pair");
  EXPECT_EQ(asked[1], "c\tm\tparent=0\tflags=1\tpackage=0\tin=0\tanswer=cancel");
  // A text holding a NUL leaves the prompt its own.
  script.Add({"cancel"});
  app::PromptLogin(nullptr, std::string("a\0b", 3), "m", got);
  ASSERT_TRUE(script.WaitAsked(6));
  EXPECT_EQ(script.Asked()[5], "\tm\tparent=0\tflags=1\tpackage=0\tin=0\tanswer=cancel");
}
