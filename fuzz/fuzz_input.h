// FuzzInput: reads typed values off the fuzzer's bytes. Past the end every
// read gives zeros, so a target never runs out of input, only of variety.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tacitune::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return position_ >= size_; }
  std::size_t Remaining() const { return Empty() ? 0 : size_ - position_; }

  template <typename T>
  T Read() {
    T value{};
    const std::size_t count = Remaining() < sizeof(T) ? Remaining() : sizeof(T);
    if (count != 0) std::memcpy(&value, data_ + position_, count);
    position_ += count;
    return value;
  }

  std::uint8_t Byte() { return Read<std::uint8_t>(); }
  bool Bool() { return (Byte() & 1) != 0; }
  // A value in [0, bound); 0 for a bound of 0.
  unsigned Below(unsigned bound) { return bound == 0 ? 0 : Byte() % bound; }

  // Up to `limit` bytes, the count taken from the input first.
  std::vector<std::uint8_t> Bytes(std::size_t limit) {
    std::size_t count = Read<std::uint16_t>() % (limit + 1);
    if (count > Remaining()) count = Remaining();
    std::vector<std::uint8_t> out(data_ + position_, data_ + position_ + count);
    position_ += count;
    return out;
  }

  // Everything not read yet.
  std::vector<std::uint8_t> Rest() {
    std::vector<std::uint8_t> out(data_ + (Empty() ? size_ : position_), data_ + size_);
    position_ = size_;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace tacitune::fuzz
