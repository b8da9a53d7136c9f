// The texts of database values, kind by kind, and of a cell by its variant
// type.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/utf.h"
#include "win32/database/database.h"
#include "win32/database/value_text.h"

using namespace korvel;
using namespace korvel::win32;

namespace {

TEST(ValueText, Texts) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  Prvý riadok\r\n   druhý  riadok \n\n tretí\t", "Prvý riadok druhý  riadok tretí"},
      {"a \t b", "a \t b"},
      {"a\rb\nc", "a b c"},
      {"a\fb", "a\fb"},
      {"\xC2\xA0x y\xE3\x80\x80", "x y"},
      {"\r\n", ""},
      {"", ""},
      {"Žluťoučký kůň", "Žluťoučký kůň"},
  };
  for (const Case& c : cases) EXPECT_EQ(textValue(c.in), c.want) << c.in;
}

TEST(ValueText, Floats) {
  struct Case {
    double x;
    int bits;
    const char* want;
  } cases[] = {
      {static_cast<float>(0.1), 32, "0.1"},
      {0.1, 64, "0.1"},
      {1.0 / 3, 64, "0.333333333333333"},
      {static_cast<float>(1.0 / 3), 32, "0.3333333"},
      {1e21, 64, "1000000000000000000000"},
      {0.1 + 0.2, 64, "0.3"},
      {1e-7, 64, "0.0000001"},
      {123456789.0, 64, "123456789"},
      {16777217.0, 32, "16777220"},
      {-2.5, 64, "-2.5"},
      {0.0, 64, "0"},
      {-0.0, 64, "-0"},
      {FLT_MAX, 32, "340282300000000000000000000000000000000"},
      {std::nan(""), 64, "NaN"},
      {HUGE_VAL, 64, "+Inf"},
      {-HUGE_VAL, 32, "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(floatValue(c.x, c.bits), c.want) << c.x << " at " << c.bits;
  // Never an exponent, at either end of the range.
  EXPECT_EQ(floatValue(DBL_MAX, 64).find_first_of("eE"), std::string::npos);
  EXPECT_EQ(floatValue(5e-324, 64).find_first_of("eE"), std::string::npos);
}

TEST(ValueText, ScaledAmounts) {
  struct Case {
    std::int64_t v;
    const char* want;
  } currency[] = {
      {123450, "12.345"}, {10000, "1"}, {5, "0.0005"}, {-5000, "-0.5"}, {0, "0"},
      {INT64_MIN, "-922337203685477.5808"}, {INT64_MAX, "922337203685477.5807"},
  };
  for (const Case& c : currency) EXPECT_EQ(currencyValue(c.v), c.want) << c.v;
  EXPECT_EQ(scaledValue(1, 4), "0.0001");
  EXPECT_EQ(scaledValue(100, 4), "0.01");
  EXPECT_EQ(scaledValue(-1, 4), "-0.0001");
  EXPECT_EQ(scaledValue(1200, 0), "1200");
}

TEST(ValueText, Decimals) {
  struct Case {
    std::uint32_t high;
    std::uint64_t low;
    int scale;
    bool negative;
    const char* want;
  } cases[] = {
      {0, 0, 0, true, "0"},
      {0, 0, 5, true, "0"},
      {0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, 0, false, "79228162514264337593543950335"},
      {0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, 28, true, "-7.9228162514264337593543950335"},
      {0, 12345, 2, true, "-123.45"},
      {1, 0, 0, false, "18446744073709551616"},
      {0, 1000000000, 0, false, "1000000000"},
      {0, 10000000000000000000ull, 0, false, "10000000000000000000"},
      {0, 5, 30, false, "0.000000000000000000000000000005"},
      {0, 1500, 3, false, "1.5"},
      {0, 1500, 0, false, "1500"},
  };
  for (const Case& c : cases) EXPECT_EQ(decimalValue(c.high, c.low, c.scale, c.negative), c.want) << c.want;
}

TEST(ValueText, Dates) {
  struct Case {
    double d;
    const char* want;
  } cases[] = {
      {2.0, "01.01.1900"},
      {2.5, "01.01.1900 12:00"},
      {-1.25, "29.12.1899 06:00"},
      {0, "30.12.1899"},
      {45292, "01.01.2024"},
      {36585, "29.02.2000"},
      {45292 + (10 * 3600 + 30 * 60 + 59) / 86400.0, "01.01.2024 10:30"},
      {45292 + 30 / 86400.0, "01.01.2024 00:00"},
      {1.999999999, "01.01.1900 00:00"},
      {-657434, "01.01.0100"},
      {2958465.5, "31.12.9999 12:00"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(dateValue(c.d), c.want) << c.d;
}

// A VARIANT that clears itself.
struct Cell {
  VARIANT v;
  Cell() { ::VariantInit(&v); }
  ~Cell() { ::VariantClear(&v); }
};

TEST(ValueText, CellsByVariantType) {
  Cell empty, null, r4, r8, cy, date, text, yes, no, dec, bytes, i1, ui1, i2, ui4, i8, ui8, err;
  null.v.vt = VT_NULL;
  r4.v.vt = VT_R4;
  r4.v.fltVal = 0.1f;
  r8.v.vt = VT_R8;
  r8.v.dblVal = 1.0 / 3;
  cy.v.vt = VT_CY;
  cy.v.cyVal.int64 = 123450;
  date.v.vt = VT_DATE;
  date.v.date = 2.5;
  text.v.vt = VT_BSTR;
  text.v.bstrVal = ::SysAllocString(core::Widen("Příliš žluťoučký\r\n   kůň ").c_str());
  yes.v.vt = VT_BOOL;
  yes.v.boolVal = VARIANT_TRUE;
  no.v.vt = VT_BOOL;
  no.v.boolVal = VARIANT_FALSE;
  dec.v.vt = VT_DECIMAL;
  dec.v.decVal.scale = 2;
  dec.v.decVal.sign = 0x80;
  dec.v.decVal.Hi32 = 0;
  dec.v.decVal.Lo64 = 12345;
  dec.v.vt = VT_DECIMAL;  // the DECIMAL's first field lies over the type
  bytes.v.vt = VT_ARRAY | VT_UI1;
  bytes.v.parray = ::SafeArrayCreateVector(VT_UI1, 0, 12);
  i1.v.vt = VT_I1;
  i1.v.cVal = -5;
  ui1.v.vt = VT_UI1;
  ui1.v.bVal = 200;
  i2.v.vt = VT_I2;
  i2.v.iVal = -300;
  ui4.v.vt = VT_UI4;
  ui4.v.ulVal = 4000000000u;
  i8.v.vt = VT_I8;
  i8.v.llVal = INT64_MIN;
  ui8.v.vt = VT_UI8;
  ui8.v.ullVal = UINT64_MAX;
  err.v.vt = VT_ERROR;
  err.v.scode = 0x80020004;
  struct Case {
    const VARIANT& v;
    const char* want;
  } cases[] = {
      {empty.v, ""}, {null.v, ""}, {r4.v, "0.1"}, {r8.v, "0.333333333333333"}, {cy.v, "12.345"},
      {date.v, "01.01.1900 12:00"}, {text.v, "Příliš žluťoučký kůň"}, {yes.v, "True"}, {no.v, "False"},
      {dec.v, "-123.45"}, {bytes.v, "<12 bytes>"}, {i1.v, "-5"}, {ui1.v, "200"}, {i2.v, "-300"},
      {ui4.v, "4000000000"}, {i8.v, "-9223372036854775808"}, {ui8.v, "18446744073709551615"}, {err.v, "<VT 10>"},
  };
  for (const Case& c : cases) EXPECT_EQ(variantText(c.v), c.want) << "VT " << c.v.vt;
}

}  // namespace
