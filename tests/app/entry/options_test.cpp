/*
 * Runs command lines through ParseOptions and checks the filled Options, the result and the
 * message. The rules are those of Go's flag package: one dash or two, a value after "=" or as the
 * next word, and no more options after the first plain word. The usage text is checked in parts,
 * for its wording and for the order of the options.
 */
#include "app/entry/options.h"

#include <gtest/gtest.h>

using namespace korvel::app;

namespace {
ParseResult parse(std::vector<std::string> args, Options& o, std::string& msg) {
  return ParseOptions(args, "korvel.exe", "wss://example.test/ws", o, msg);
}
}  // namespace

TEST(Options, GoFlagSemantics) {
  Options o;
  std::string msg;
  // The unsigned value takes a base prefix, so "0x10" gives 16.
  ASSERT_EQ(parse({"--exe", "C:\\P\\Pohoda.exe", "-server=ws://127.0.0.1:9/ws", "--session", "0x10"}, o, msg),
            ParseResult::Ok);
  EXPECT_EQ(o.exe, "C:\\P\\Pohoda.exe");
  EXPECT_EQ(o.server, "ws://127.0.0.1:9/ws");
  EXPECT_EQ(o.session, 16u);
  EXPECT_TRUE(o.autostart);

  // A bool takes a value only after "=": "false" is then the first plain word.
  ASSERT_EQ(parse({"--autostart", "false", "--version"}, o, msg), ParseResult::Ok);
  EXPECT_TRUE(o.autostart);
  EXPECT_FALSE(o.version);
  // "false" is not taken as the value of --autostart; it ends the options, so --version after it
  // stays an unread word.
  EXPECT_EQ(o.rest, (std::vector<std::string>{"false", "--version"}));
  ASSERT_EQ(parse({"--autostart=false", "-after-update=-42"}, o, msg), ParseResult::Ok);
  EXPECT_FALSE(o.autostart);
  EXPECT_EQ(o.afterUpdate, -42);
  EXPECT_EQ(o.server, "wss://example.test/ws");

  // A value may itself begin with a dash; "--" ends the options.
  ASSERT_EQ(parse({"-exe", "-odd", "--", "--version"}, o, msg), ParseResult::Ok);
  EXPECT_EQ(o.exe, "-odd");
  EXPECT_FALSE(o.version);
}

TEST(Options, BadOptionsAndHelp) {
  // "-1" is taken as the value of --session and then fails as a number, not as an unknown option;
  // 4294967296 is 2^32, one more than 32 bits hold.
  struct Case {
    std::vector<std::string> args;
    ParseResult want;
    std::string firstLine;
  };
  Case cases[] = {
      {{"--nope"}, ParseResult::Bad, "flag provided but not defined: -nope"},
      {{"---version"}, ParseResult::Bad, "bad flag syntax: ---version"},
      {{"-=x"}, ParseResult::Bad, "bad flag syntax: -=x"},
      {{"--exe"}, ParseResult::Bad, "flag needs an argument: -exe"},
      {{"--autostart=maybe"}, ParseResult::Bad, "invalid boolean value \"maybe\" for -autostart: parse error"},
      {{"--session", "-1"}, ParseResult::Bad, "invalid value \"-1\" for flag -session: parse error"},
      {{"--session=4294967296"}, ParseResult::Bad, "invalid value \"4294967296\" for flag -session: value out of range"},
      {{"--after-update", "x"}, ParseResult::Bad, "invalid value \"x\" for flag -after-update: parse error"},
      {{"-h"}, ParseResult::Help, "Usage of korvel.exe:"},
      {{"--help"}, ParseResult::Help, "Usage of korvel.exe:"},
  };
  for (const auto& c : cases) {
    Options o;
    std::string msg;
    EXPECT_EQ(parse(c.args, o, msg), c.want) << c.args[0];
    // Only the first line differs between the cases. The usage follows an error, and for help it
    // is itself the first line.
    EXPECT_EQ(msg.substr(0, msg.find('\n')), c.firstLine);
    EXPECT_NE(msg.find("Usage of korvel.exe:"), std::string::npos);
  }
}

TEST(Options, UsageListsOptionsByName) {
  std::string u = Usage("korvel.exe", "wss://example.test/ws");
  EXPECT_NE(u.find("  -after-update int\n    \tthe process of the copy"), std::string::npos);
  EXPECT_NE(u.find("  -autostart\n    \tstart the Korvel app"), std::string::npos);
  EXPECT_NE(u.find("(default \"wss://example.test/ws\")"), std::string::npos);
  EXPECT_NE(u.find("  -session uint\n"), std::string::npos);
  EXPECT_LT(u.find("-after-update"), u.find("-autostart"));
  // The type is part of the searched text because "-session" alone would also match
  // "-session-worker".
  EXPECT_LT(u.find("-session uint"), u.find("-session-worker"));
}
