#include "core/fold.h"

#include <gtest/gtest.h>

namespace korvel::core {
namespace {

struct Case {
  std::string in, want;
};

TEST(Plain, AmpersandsAndWhiteSpace) {
  const Case cases[] = {
      {"&Soubor", "Soubor"},
      {"a & b", "a & b"},
      {"end&", "end&"},
      {"&& b", "& b"},
      {"&&a", "a"},
      {"  a\t\tb\r\n c  ", "a b c"},
      {"a\xC2\xA0\xE3\x80\x80" "b", "a b"},  // no-break and ideographic spaces
      {"\t \n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Plain(c.in), c.want) << c.in;
}

TEST(Fold, DiacriticsCaseAndMarks) {
  const Case cases[] = {
      {"P\xC5\x99ihl\xC3\xA1\xC5\xA1" "en\xC3\xAD &u\xC5\xBEivatele", "prihlaseni uzivatele"},
      {"\xC3\x85NGSTR\xC3\x96M", "angstrom"},
      {"\xC4\xB0stanbul", "istanbul"},         // dotted capital I: mark dropped, then lower case
      {"\xC3\x98re", "\xC3\xB8re"},            // o with stroke has no decomposition: it stays a letter
      {"e\xCC\x81t\xC3\xA9", "ete"},           // combining acute and precomposed
      {"\xE2\x84\xAA" "elvin", "kelvin"},      // Kelvin sign decomposes to K
      {"\xE2\x84\xA6", "\xCF\x89"},            // Ohm sign becomes omega
      {"\xEF\xAC\x81", "\xEF\xAC\x81"},        // compatibility ligature untouched
      {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},  // conjoining jamo compose to a syllable
      {"\xED\x95\x9C", "\xED\x95\x9C"},        // Hangul syllable round trip
      {"\xE0\xA4\x95\xE0\xA4\xBE", "\xE0\xA4\x95\xE0\xA4\xBE"},  // spacing mark kept
      {"a\xCC\xA3\xCC\x82" "B", "ab"},         // several marks in any order
      {"\xFF" "A", "\xEF\xBF\xBD" "a"},        // a bad byte becomes U+FFFD
      {" \t\r\n ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Fold(c.in), c.want) << c.in;
}

TEST(FoldShown, RepairsWindows1250ReadAsWindows1252) {
  // Correct: "Přihlášení – Ťažká Čiara ťuk"; misread: ř as ø, Ť as U+008D,
  // Č as È, ť as U+009D.
  std::string correct = "P\xC5\x99ihl\xC3\xA1\xC5\xA1" "en\xC3\xAD \xC5\xA4" "a\xC5\xBEk\xC3\xA1 \xC4\x8Ciara \xC5\xA5uk";
  std::string misread = "P\xC3\xB8ihl\xC3\xA1\xC5\xA1" "en\xC3\xAD \xC2\x8D" "a\xC5\xBEk\xC3\xA1 \xC3\x88iara \xC2\x9Duk";
  EXPECT_EQ(FoldShown(misread), Fold(correct));
  EXPECT_EQ(Fold(correct), "prihlaseni tazka ciara tuk");
  EXPECT_NE(Fold(misread), Fold(correct));  // È folds to e, ø stays
}

TEST(StormwareLogin, SignInTitles) {
  struct {
    std::string title;
    bool want;
  } cases[] = {
      {"Prihl\xC3\xA1senie pou\xC5\xBE\xC3\xADvate\xC4\xBE" "a", true},
      {"POHODA - Prihl\xC3\xA1senie u\xC5\xBE\xC3\xADvate\xC4\xBE" "a do \xC3\xBA\xC4\x8Dtovnej jednotky", true},
      {"P\xC5\x99ihl\xC3\xA1\xC5\xA1" "en\xC3\xAD u\xC5\xBEivatele", true},
      {"P\xC3\xB8ihl\xC3\xA1\xC5\xA1" "en\xC3\xAD u\xC5\xBEivatele", true},  // read through the wrong code page
      {"P\xC5\x99ihl\xC3\xA1\xC5\xA1" "en\xC3\xAD", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(StormwareLogin(c.title), c.want) << c.title;
}

TEST(BestFit, OnlyLettersOutsideWindows1252) {
  EXPECT_EQ(BestFit("\xC4\x8D" "as \xC5\xA4" "ava \xC5\xAF\xC5\xAE \xC4\xBE\xC4\xBD \xC5\x95\xC5\x94"), "cas Tava uU lL rR");
  EXPECT_EQ(BestFit("\xC3\xA1\xC3\xA9\xC5\xA1\xC5\xBE"), "\xC3\xA1\xC3\xA9\xC5\xA1\xC5\xBE");
}

TEST(LossyWords, WordsWindows1252CannotTellApart) {
  EXPECT_EQ(LossyWords({"\xC4\x8D" "as", "cas", "dom"}), (std::vector<std::string>{"cas", "\xC4\x8D" "as"}));
  EXPECT_EQ(LossyWords({"\xC4\x8D" "as", "dom"}), (std::vector<std::string>{"\xC4\x8D" "as"}));
  EXPECT_TRUE(LossyWords({"cas", "dom", "\xC5\xA1" "ak"}).empty());
  EXPECT_TRUE(LossyWords({}).empty());
}

}  // namespace
}  // namespace korvel::core
