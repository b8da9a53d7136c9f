/*
 * Runs one table of program paths and "flexi:" markers through the three lookups that decide
 * product key, login product and side window, so a row shows how the answers differ for the same
 * input.
 */
#include <gtest/gtest.h>

#include "protocol/product.h"

namespace korvel::protocol {
namespace {

TEST(Product, KeysByFileName) {
  struct {
    const char* exe;
    const char* product;
    // An empty login goes with ONIX and flexi, which still have a product. Pohoda.exe and unknown
    // programs are the reverse: no product, login "pohoda".
    const char* login;
    bool side;
  } cases[] = {
      {"C:\\MRP\\MRPKS.EXE", "mrp", "mrp", true},
      {"\\\\server\\share\\mrp\\mrpks.exe", "mrp", "mrp", true},
      {"D:/KROS/Omega/Omega.exe", "omega", "omega", true},
      {"C:\\KROS\\Olymp\\olymp.exe", "olymp", "olymp", true},
      {"C:\\STORMWARE\\PAMICA\\StwPam.exe", "pamica", "pamica", true},
      {"C:\\STORMWARE\\PAMICA\\Pamica.exe", "pamica", "pamica", true},
      {"C:\\ONIX\\ONIX.exe", "onix", "", true},
      {"C:\\STORMWARE\\POHODA\\Pohoda.exe", "", "pohoda", true},
      {"C:\\Tools\\notepad.exe", "", "pohoda", true},
      {"C:\\POHODA\\", "", "pohoda", true},
      {"mrpks.exe", "mrp", "mrp", true},
      {"flexi:", "flexi", "", false},
      {"flexi:https://demo.flexibee.eu/c/firma", "flexi", "", false},
      {"Flexi:https://x", "", "pohoda", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Product(c.exe), c.product) << c.exe;
    EXPECT_EQ(ProgramLoginProduct(c.exe), c.login) << c.exe;
    EXPECT_EQ(SideWindow(c.exe), c.side) << c.exe;
  }
}

}  // namespace
}  // namespace korvel::protocol
