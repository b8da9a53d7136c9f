#include "core/error.h"

#include <gtest/gtest.h>

#include "core/format.h"

using namespace korvel::core;

TEST(Error, IdentityNotText) {
  Error a = Error::New("same"), b = Error::New("same");
  EXPECT_FALSE(Is(a, b));
  EXPECT_TRUE(Is(a, a));
  EXPECT_FALSE(Error());
  EXPECT_TRUE(Is(Error(), Error()));
  EXPECT_FALSE(Is(a, Error()));
}

TEST(Error, ChainsAndKindsAreFound) {
  Error outcome = Error::New("outcome_unknown");
  Error inner = Errorf("send: %w", outcome);
  Error outer = Errorf("mrp: %w", inner);
  EXPECT_TRUE(Is(outer, outcome));
  EXPECT_TRUE(Is(outer, inner));
  EXPECT_EQ(outer.Message(), "mrp: send: outcome_unknown");

  Error missing = Error::New("open x: not found").As({ErrNotExist}, 2);
  EXPECT_TRUE(Is(Errorf("read: %w", missing), ErrNotExist));
  EXPECT_EQ(missing.Code(), 2);
  EXPECT_FALSE(Is(Error::New("x"), ErrNotExist));

  Error both = Errorf("%w and %w", outcome, missing);
  EXPECT_TRUE(Is(both, outcome));
  EXPECT_TRUE(Is(both, ErrNotExist));
}
