// The texts of database values: every cell of a query's answer travels as
// text in one fixed form per kind of value, whatever the provider delivered.
// Pure functions, no COM.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::win32 {

// UTF-8 text without the Unicode white space at both ends.
std::string_view trimSpace(std::string_view s);

// A text on one line: each run of line breaks with the blanks around it
// becomes one space; white space is trimmed from both ends.
std::string textValue(std::string_view s);

// A floating-point number of the given width (32 or 64 bits), rounded to 7
// or 15 significant digits, written in plain decimal notation (never with an
// exponent) with the fewest digits that read back to the same value.
// NaN, +Inf and -Inf for the values that are no numbers.
std::string floatValue(double x, int bits);

// A currency amount: a signed count of 1/10,000 units.
std::string currencyValue(std::int64_t v);

// A 96-bit decimal: magnitude high * 2^64 + low, scale digits after the point.
std::string decimalValue(std::uint32_t high, std::uint64_t low, int scale, bool negative);

// The decimal text of digits (a magnitude, most significant digit first)
// with scale digits after the point, trailing zeros of the fraction dropped.
std::string scaledValue(std::string digits, bool negative, int scale);
std::string scaledValue(std::int64_t v, int scale);

// An OLE Automation date (days since 30 December 1899, UTC) as
// dd.mm.yyyy, with " HH:MM" when it has a time of day.
std::string dateValue(double d);

}  // namespace korvel::win32
