#pragma once
// The bit reader of all Layer III parsing: a 64-bit buffer, most significant bit first, refilled
// eight bytes at a time. Bytes at or past `Limit` read as zero, so no read leaves its buffer.

#include <cstdint>
#include <cstring>

namespace tunewell {

struct BitReader {
  // After a refill at least this many bits are held: enough for one whole big-value pair with
  // its escapes and signs.
  static constexpr int32_t RefilledBits = 56;

  const uint8_t* Next = nullptr;
  const uint8_t* Start = nullptr;
  const uint8_t* End = nullptr;  // overrun mark
  const uint8_t* Limit = nullptr;
  // The held bits sit at the top; the bits below them are the stream's next bits or zeros.
  uint64_t Buffer = 0;
  int32_t Available = 0;

  void StartAt(const uint8_t* address, const uint8_t* limit) {
    Next = Start = address;
    Limit = limit;
    Buffer = 0;
    Available = 0;
  }

  // Tops the buffer up to at least RefilledBits. A whole word when eight bytes lie inside the
  // input: it may bring the start of a byte not yet counted, which the next refill ORs in again.
  void Refill() {
    if (Limit - Next >= 8) {
      uint64_t word;
      std::memcpy(&word, Next, sizeof word);
      word = __builtin_bswap64(word);
      Buffer |= word >> Available;
      Next += (63 - Available) >> 3;
      Available |= RefilledBits;
      return;
    }
    while (Available <= RefilledBits - 8) {
      const uint64_t byte = Next < Limit ? *Next : 0u;
      ++Next;
      Buffer |= byte << (RefilledBits - Available);
      Available += 8;
    }
  }

  // The next n bits, 0 <= n <= 32, that the buffer already holds.
  uint32_t PeekHeld(int32_t n) const { return static_cast<uint32_t>(Buffer >> (63 - n) >> 1); }

  // Takes n bits, 0 <= n <= 32, that the buffer already holds.
  uint32_t Take(int32_t n) {
    const uint32_t value = PeekHeld(n);
    Buffer <<= n;
    Available -= n;
    return value;
  }

  uint32_t Read(int32_t n) {
    if (n > Available) Refill();
    return Take(n);
  }

  int32_t BitPosition() const { return static_cast<int32_t>(Next - Start) * 8 - Available; }
  // Read past the overrun mark: what reading ahead fetches does not count, only what was taken.
  bool Overran() const { return BitPosition() > static_cast<int32_t>(End - Start) * 8; }
};

}  // namespace tunewell
