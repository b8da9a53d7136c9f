// Text formatting in the forms of the system's messages, which follow Go's
// fmt verbs: %v %s %q %d %x %X %#x %w %t %f %c %%, with width, '0', '-' and
// '#' flags and a precision. %q is Go's quoting (printable Unicode kept),
// %v of an error is its message ("<nil>" for none), of a list "[a b]",
// %#x of 0 is "0x0", durations print as "1h0m0s", "2.5s", "350ms".
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvel::core {

// A length of time in nanoseconds, printed as Go prints a duration.
struct Duration {
  std::int64_t ns = 0;
  template <class R, class P>
  Duration(std::chrono::duration<R, P> d)  // NOLINT: implicit on purpose
      : ns(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}
  explicit Duration(std::int64_t nanoseconds) : ns(nanoseconds) {}
};
std::string DurationText(Duration d);

// Go's strconv.Quote: double quotes, \" \\ \n ... escapes, \xHH for invalid
// bytes, \uHHHH and \UHHHHHHHH for unprintable code points.
std::string Quote(std::string_view s);
// Whether Go's fmt counts the code point as printable (letters, marks,
// numbers, punctuation, symbols and the ASCII space).
bool IsPrint(char32_t r);

// One argument of Format.
class FmtArg {
 public:
  enum class Kind { Str, Int, Uint, Float, Bool, Err, Dur, StrList };

  FmtArg(const char* s) : kind_(Kind::Str), str_(s ? s : "") {}
  FmtArg(std::string_view s) : kind_(Kind::Str), str_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::Str), str_(s) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  FmtArg(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Int;
      int_ = v;
    } else {
      kind_ = Kind::Uint;
      uint_ = v;
    }
  }
  FmtArg(char c) : kind_(Kind::Int), int_(static_cast<unsigned char>(c)) {}
  FmtArg(bool b) : kind_(Kind::Bool), bool_(b) {}
  FmtArg(double d) : kind_(Kind::Float), float_(d) {}
  FmtArg(const Error& e) : kind_(Kind::Err), err_(e) {}
  FmtArg(Duration d) : kind_(Kind::Dur), int_(d.ns) {}
  template <class R, class P>
  FmtArg(std::chrono::duration<R, P> d) : FmtArg(Duration(d)) {}
  FmtArg(const std::vector<std::string>& l) : kind_(Kind::StrList), list_(&l) {}

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  std::int64_t int_value() const { return int_; }
  std::uint64_t uint_value() const { return uint_; }
  double float_value() const { return float_; }
  bool bool_value() const { return bool_; }
  const Error& err() const { return err_; }
  const std::vector<std::string>& list() const { return *list_; }

 private:
  Kind kind_ = Kind::Str;
  std::string_view str_;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  double float_ = 0;
  bool bool_ = false;
  Error err_;
  const std::vector<std::string>* list_ = nullptr;
};

// Formats; wrapped (the errors consumed by %w, in order) collects causes.
std::string FormatArgs(std::string_view format, std::initializer_list<FmtArg> args,
                       std::vector<Error>* wrapped = nullptr);

template <class... A>
std::string Format(std::string_view format, const A&... args) {
  return FormatArgs(format, {FmtArg(args)...});
}

// Errorf is Go's fmt.Errorf: the text as Format gives it, wrapping the
// errors that %w consumed.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  std::vector<Error> wrapped;
  std::string msg = FormatArgs(format, {FmtArg(args)...}, &wrapped);
  return Error::Wrap(std::move(msg), std::move(wrapped));
}

}  // namespace korvel::core
