/*
 * Writes and reads TPM byte forms field by field. Writer calls chain and append in call order;
 * Reader calls must follow the same order, each moving the position only on success.
 */
#include "protocol/tpm/marshal.h"

namespace korvel::protocol::tpm {

Writer& Writer::u8(std::uint8_t v) {
  out_.push_back(v);
  return *this;
}

// The casts keep the low eight bits, so 0x1234 is written as 12 34.
Writer& Writer::u16(std::uint16_t v) {
  out_.push_back(static_cast<std::uint8_t>(v >> 8));
  out_.push_back(static_cast<std::uint8_t>(v));
  return *this;
}

Writer& Writer::u32(std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
  return *this;
}

Writer& Writer::raw(const Bytes& b) {
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}

// b may hold at most 65535 bytes, the most its length field can state.
Writer& Writer::b2(const Bytes& b) {
  u16(static_cast<std::uint16_t>(b.size()));
  return raw(b);
}

bool Reader::u8(std::uint8_t& v) {
  if (left_ < 1) return false;
  v = p_[0];
  ++p_;
  --left_;
  return true;
}

bool Reader::u16(std::uint16_t& v) {
  if (left_ < 2) return false;
  v = static_cast<std::uint16_t>(p_[0] << 8 | p_[1]);
  p_ += 2;
  left_ -= 2;
  return true;
}

bool Reader::u32(std::uint32_t& v) {
  if (left_ < 4) return false;
  // Widened before shifting, as a top byte of 0x80 or more would not fit a signed int.
  v = static_cast<std::uint32_t>(p_[0]) << 24 | static_cast<std::uint32_t>(p_[1]) << 16 |
      static_cast<std::uint32_t>(p_[2]) << 8 | p_[3];
  p_ += 4;
  left_ -= 4;
  return true;
}

bool Reader::raw(std::size_t n, Bytes& out) {
  if (left_ < n) return false;
  out.assign(p_, p_ + n);
  p_ += n;
  left_ -= n;
  return true;
}

bool Reader::skip(std::size_t n) {
  if (left_ < n) return false;
  p_ += n;
  left_ -= n;
  return true;
}

// If the bytes are missing, the length has still been consumed.
bool Reader::b2(Bytes& out) {
  std::uint16_t n = 0;
  return u16(n) && raw(n, out);
}

}  // namespace korvel::protocol::tpm
