#include "core/error.h"

namespace korvel::core {

struct Error::Data {
  std::string message;
  std::vector<Error> causes;
  std::vector<Error> kinds;
  std::int64_t code = 0;
};

Error Error::New(std::string message) {
  auto d = std::make_shared<Data>();
  d->message = std::move(message);
  return Error(std::move(d));
}

Error Error::Wrap(std::string message, std::vector<Error> causes) {
  auto d = std::make_shared<Data>();
  d->message = std::move(message);
  for (auto& c : causes)
    if (c) d->causes.push_back(std::move(c));
  return Error(std::move(d));
}

const std::string& Error::Message() const {
  static const std::string empty;
  return data_ ? data_->message : empty;
}

const std::vector<Error>& Error::Causes() const {
  static const std::vector<Error> none;
  return data_ ? data_->causes : none;
}

std::int64_t Error::Code() const { return data_ ? data_->code : 0; }

Error Error::As(std::vector<Error> kinds, std::int64_t code) const {
  auto d = std::make_shared<Data>(data_ ? *data_ : Data{});
  for (auto& k : kinds)
    if (k) d->kinds.push_back(std::move(k));
  if (code != 0) d->code = code;
  return Error(std::move(d));
}

bool Is(const Error& err, const Error& target) {
  if (!err || !target) return !err && !target;
  // An explicit stack: chains come from outside input only indirectly, but a
  // deep one must not cost stack.
  std::vector<const Error*> todo{&err};
  while (!todo.empty()) {
    const Error* e = todo.back();
    todo.pop_back();
    if (e->data_ == target.data_) return true;
    for (const auto& k : e->data_->kinds)
      if (k.data_ == target.data_) return true;
    for (const auto& c : e->data_->causes) todo.push_back(&c);
  }
  return false;
}

const Error ErrNotExist = Error::New("file does not exist");

}  // namespace korvel::core
