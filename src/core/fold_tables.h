// The Unicode tables behind text folding (generated: fold_tables.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel::core::fold_tables {

struct Range {
  char32_t lo, hi;
};
struct ClassRange {
  char32_t lo, hi;
  std::uint8_t cls;
};
// A full canonical decomposition: count code points from offset in the pool.
struct Decomposition {
  char32_t cp;
  std::uint16_t offset;
  std::uint8_t count;
};
struct Composition {
  char32_t first, second, composite;
};
struct CaseMapping {
  char32_t from, to;
};

// All sorted by their first member(s).
extern const char32_t kDecompositionPool[];
extern const Decomposition kDecompositions[];
extern const std::size_t kDecompositionCount;
extern const Composition kCompositions[];
extern const std::size_t kCompositionCount;
extern const ClassRange kCombiningClasses[];
extern const std::size_t kCombiningClassCount;
extern const Range kNonspacingMarks[];
extern const std::size_t kNonspacingMarkCount;
extern const Range kLetters[];  // general categories L*
extern const std::size_t kLetterCount;
extern const Range kDigits[];  // general category Nd
extern const std::size_t kDigitCount;
extern const CaseMapping kLowerCase[];
extern const std::size_t kLowerCaseCount;
extern const CaseMapping kUpperCase[];
extern const std::size_t kUpperCaseCount;
extern const Range kWhiteSpace[];
extern const std::size_t kWhiteSpaceCount;

}  // namespace korvel::core::fold_tables
