// The byte forms of TPM 2.0 commands and responses: big-endian integers and
// sized buffers (a 16-bit length, then the bytes). The reader never reads past
// its end: every read says whether the bytes were there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::protocol::tpm {

using Bytes = std::vector<std::uint8_t>;

class Writer {
 public:
  Writer& u8(std::uint8_t v);
  Writer& u16(std::uint16_t v);
  Writer& u32(std::uint32_t v);
  Writer& raw(const Bytes& b);
  // A sized buffer (TPM2B): the length as 16 bits, then the bytes.
  Writer& b2(const Bytes& b);
  const Bytes& bytes() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
  explicit Reader(const Bytes& b) : Reader(b.data(), b.size()) {}
  bool u8(std::uint8_t& v);
  bool u16(std::uint16_t& v);
  bool u32(std::uint32_t& v);
  bool raw(std::size_t n, Bytes& out);
  bool skip(std::size_t n);
  // A sized buffer; false when its length promises more than is left.
  bool b2(Bytes& out);
  std::size_t left() const { return left_; }
  const std::uint8_t* here() const { return p_; }

 private:
  const std::uint8_t* p_;
  std::size_t left_;
};

}  // namespace korvel::protocol::tpm
