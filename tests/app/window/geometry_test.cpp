// Where the app window goes: docked at the right of the work area, and kept
// inside a monitor's work area after a DPI change.
#include <gtest/gtest.h>

#include "app/window/app_window.h"

using korvel::app::docked;
using korvel::app::Rect;
using korvel::app::within;

TEST(Docked, RightEdgeThirdOfWidthAtLeast420AtDpi) {
  struct Case {
    Rect work;
    int dpi;
    Rect want;
  } cases[] = {
      {{0, 0, 1920, 1040}, 96, {1280, 0, 1920, 1040}},    // a third
      {{0, 0, 1200, 800}, 96, {780, 0, 1200, 800}},       // the minimum
      {{0, 0, 1000, 700}, 96, {580, 0, 1000, 700}},       // the minimum
      {{0, 0, 1280, 720}, 144, {650, 0, 1280, 720}},      // 420 at 144 DPI is 630
      {{0, 0, 400, 300}, 96, {0, 0, 400, 300}},           // narrower: all of it
      {{100, 30, 2020, 1070}, 96, {1380, 30, 2020, 1070}},  // an offset work area
      {{-1920, 0, 0, 1080}, 96, {-640, 0, 0, 1080}},      // left of the primary
  };
  for (const auto& c : cases) {
    Rect got = docked(c.work, c.dpi);
    EXPECT_EQ(got, c.want) << "work " << c.work.L << "," << c.work.T << "," << c.work.R << ","
                           << c.work.B << " dpi " << c.dpi << ": got " << got.L << "," << got.T << ","
                           << got.R << "," << got.B;
  }
}

TEST(Within, KeepsMovesOrShrinksIntoTheArea) {
  const Rect area{0, 0, 1920, 1040};
  struct Case {
    const char* name;
    Rect r, a, want;
  } cases[] = {
      {"fits", {100, 100, 500, 600}, area, {100, 100, 500, 600}},
      {"past the right edge", {1700, 100, 2340, 900}, area, {1280, 100, 1920, 900}},
      {"past the bottom", {100, 800, 500, 1200}, area, {100, 640, 500, 1040}},
      {"left of the area", {-50, -20, 590, 1000}, area, {0, 0, 640, 1020}},
      {"larger than the area", {-100, -100, 2500, 1500}, area, {0, 0, 1920, 1040}},
      {"empty area: unchanged", {1700, 100, 2340, 900}, {0, 0, 0, 0}, {1700, 100, 2340, 900}},
      {"inverted area: unchanged", {5, 5, 50, 50}, {100, 100, 0, 0}, {5, 5, 50, 50}},
      {"offset area", {0, 0, 640, 1040}, {1920, 0, 3840, 1080}, {1920, 0, 2560, 1040}},
  };
  for (const auto& c : cases) {
    Rect got = within(c.r, c.a);
    EXPECT_EQ(got, c.want) << c.name << ": got " << got.L << "," << got.T << "," << got.R << ","
                           << got.B;
  }
}
