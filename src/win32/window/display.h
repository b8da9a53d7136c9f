// Display and regional settings the service needs to place clicks and read
// numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "win32/dispatch/call_reply.h"

namespace korvel::win32 {

struct Locale {
  std::uint32_t ACP = 0;                          // the system's ANSI code page
  std::optional<std::vector<std::string>> OCR;    // OCR languages; absent when OCR cannot start
  template <class V>
  void Fields(V& v) {
    v("ACP", ACP);
    v("OCR", OCR);
  }
};

// The OCR languages of this Windows ("sk", "cs", "en-US" that can be made, in
// this order), absent when OCR cannot start. Filled in by the OCR area; while
// it is empty no OCR language is reported.
extern std::function<std::optional<std::vector<std::string>>()> LocaleOCRLanguages;

int SystemMetric(int index);
int ScreenDPI();
int MonitorDPI(Handle h);
std::int32_t DecimalMark();
Locale SystemLocale();

// Empties the SystemLocale cache, so that the next call reads anew (tests).
void forgetLocale();

// The decimal mark from GetLocaleInfoW's answer: n the returned count.
std::int32_t decimalMarkOf(const wchar_t* text, int n);

// Declares the process DPI-aware, once, before any operation runs.
void declareDPIAware();

}  // namespace korvel::win32
