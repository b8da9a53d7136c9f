// A row of the operation table and the adapter that lets the dispatcher
// count, decode, call and encode any operation function. An operation is a
// plain function: its parameters are the decoded arguments, its result is
// void (no results), one value, or a std::tuple of the results in order;
// core::Error as the last result is the operation's error result.
#pragma once

#include <any>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "win32/dispatch/call_reply.h"

namespace korvel::win32 {

// Decoded arguments (or results), in order, each of its parameter's type.
using Args = std::vector<std::any>;

struct Signature {
  // One decoder per parameter.
  std::vector<std::function<core::Error(const core::json::Value&, std::any&)>> params;
  // One encoder per result.
  std::vector<std::function<core::Error(const std::any&, core::json::Raw&)>> results;
  // Calls the operation with decoded arguments; answers its results.
  std::function<Args(Args&)> call;
  // The zero value of each result type.
  std::function<Args()> zeros;
  // The JSON of each result type's zero value, as a refused operation
  // answers them: a list, bytes or picture is absent (null), a number 0, a
  // record with its fields empty.
  std::function<core::Error(std::vector<core::json::Raw>&)> zeroResults;
  bool lastIsError = false;
};

struct Action {
  Signature Fn;
  std::vector<int> Win;  // positions of the window-handle arguments
  bool Chain = false;    // the last result is a window chain
  bool Text = false;     // with Chain: the first window also gets its text
};

// The guard callback: an error refuses the step; an empty callback allows all.
using Guard = std::function<core::Error(const std::string& name, const Action& row, const Args& args)>;

// What a guard callback returns (or wraps) when the assistant's own desktop
// changed or holds the chosen program.
extern const core::Error ErrDesktopChanged;

// Reads argument i into out: a value of type T as it is, or a JSON value
// (the argument of a parameter that takes any JSON, or one not decoded yet),
// decoded here by the dispatcher's rules. False when the argument is missing
// or cannot be read as T.
template <class T>
bool ArgAs(const Args& args, std::size_t i, T& out);

namespace detail {

template <class T>
using Plain = std::remove_cvref_t<T>;

template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};

template <class T>
auto decoder() {
  return [](const core::json::Value& v, std::any& out) -> core::Error {
    T value{};
    if (core::Error e = DecodeValue(v, value)) return e;
    out = std::move(value);
    return {};
  };
}

template <class T>
auto encoder() {
  return [](const std::any& a, core::json::Raw& out) -> core::Error {
    return EncodeValue(std::any_cast<const T&>(a), out);
  };
}

// The JSON of a type's zero value; a zero list is absent, as an unset list
// of the service's own language is.
template <class T>
core::Error zeroJSON(std::vector<core::json::Raw>& out) {
  core::json::Raw raw;
  if constexpr (core::json::detail::IsVector<T>::value) {
    raw.text = "null";
  } else {
    if (core::Error e = EncodeValue(T{}, raw)) return e;
  }
  out.push_back(std::move(raw));
  return {};
}

template <class R>
struct Results {
  static void add(Signature&) {}
  static Args zeros() { return {}; }
  static core::Error zeroResults(std::vector<core::json::Raw>&) { return {}; }
  static constexpr bool lastIsError = false;
};
template <class R>
  requires(!std::is_void_v<R> && !IsTuple<R>::value)
struct Results<R> {
  static void add(Signature& s) { s.results.push_back(encoder<R>()); }
  static Args zeros() { return {std::any(R{})}; }
  static core::Error zeroResults(std::vector<core::json::Raw>& out) { return zeroJSON<R>(out); }
  static Args wrap(R&& r) { return {std::any(std::move(r))}; }
  static constexpr bool lastIsError = std::is_same_v<R, core::Error>;
};
template <class... T>
struct Results<std::tuple<T...>> {
  static void add(Signature& s) { (s.results.push_back(encoder<T>()), ...); }
  static Args zeros() { return {std::any(T{})...}; }
  static core::Error zeroResults(std::vector<core::json::Raw>& out) {
    core::Error e;
    ((e = e ? e : zeroJSON<T>(out)), ...);
    return e;
  }
  static Args wrap(std::tuple<T...>&& r) {
    return std::apply([](auto&&... v) { return Args{std::any(std::move(v))...}; }, std::move(r));
  }
  static constexpr bool lastIsError =
      sizeof...(T) > 0 && std::is_same_v<std::tuple_element_t<sizeof...(T) - 1, std::tuple<T...>>, core::Error>;
};

template <class R, class... P, std::size_t... I>
Args callWith(R (*fn)(P...), Args& a, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    fn(std::any_cast<Plain<P>&>(a[I])...);
    return {};
  } else {
    return Results<R>::wrap(fn(std::any_cast<Plain<P>&>(a[I])...));
  }
}

}  // namespace detail

// The adapter for one operation function.
template <class R, class... P>
Signature Bind(R (*fn)(P...)) {
  Signature s;
  (s.params.push_back(detail::decoder<detail::Plain<P>>()), ...);
  detail::Results<R>::add(s);
  s.call = [fn](Args& a) { return detail::callWith(fn, a, std::index_sequence_for<P...>{}); };
  s.zeros = [] { return detail::Results<R>::zeros(); };
  s.zeroResults = [](std::vector<core::json::Raw>& out) { return detail::Results<R>::zeroResults(out); };
  s.lastIsError = detail::Results<R>::lastIsError;
  return s;
}

template <class T>
bool ArgAs(const Args& args, std::size_t i, T& out) {
  if (i >= args.size()) return false;
  const std::any& a = args[i];
  if (const T* v = std::any_cast<T>(&a)) {
    out = *v;
    return true;
  }
  if (const core::json::Value* v = std::any_cast<core::json::Value>(&a)) {
    T decoded{};
    if (DecodeValue(*v, decoded)) return false;
    out = std::move(decoded);
    return true;
  }
  return false;
}

}  // namespace korvel::win32
