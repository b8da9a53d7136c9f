// Error values returned beside results. An error has a message and may wrap
// causes; Is() finds a cause by identity anywhere in the chain, so a caller
// can tell "the file does not exist" or a connector's outcome word apart from
// the text around it. A default-constructed Error is "no error".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvel::core {

class Error {
 public:
  Error() = default;

  // New makes an error distinct from every other; kept in a constant it is a
  // sentinel that Is() can find.
  static Error New(std::string message);
  // Wrap makes an error with its own full message that keeps causes for Is().
  static Error Wrap(std::string message, std::vector<Error> causes);
  static Error Wrap(std::string message, Error cause) {
    return Wrap(std::move(message), std::vector<Error>{std::move(cause)});
  }

  explicit operator bool() const { return data_ != nullptr; }
  // The message; "" for no error.
  const std::string& Message() const;
  // The wrapped causes, in order.
  const std::vector<Error>& Causes() const;
  // A system error code (a Windows error or HRESULT), 0 when none.
  std::int64_t Code() const;

  // A copy that also counts as each of `kinds` for Is(), with a code.
  Error As(std::vector<Error> kinds, std::int64_t code = 0) const;

  // Identity, not text: two errors with the same message differ.
  bool operator==(const Error& other) const { return data_ == other.data_; }

 private:
  struct Data;
  explicit Error(std::shared_ptr<const Data> d) : data_(std::move(d)) {}
  std::shared_ptr<const Data> data_;
  friend bool Is(const Error& err, const Error& target);
};

// Is reports whether target is err itself or any cause or kind below it.
bool Is(const Error& err, const Error& target);

// The does-not-exist error: file and folder operations whose target is
// missing answer errors that count as this one.
extern const Error ErrNotExist;

}  // namespace korvel::core
