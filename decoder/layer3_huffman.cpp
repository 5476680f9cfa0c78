// Layer III Huffman decoding. Most big-value pairs and every count1 quadruple decode with one
// lookup of the next bits, code and sign bits together; longer pairs and escapes walk the
// multi-level lookups of the generated tables.

#include <cstddef>
#include <mutex>

#include "decoder/layer3_state.h"
#include "decoder/layer3_tables.h"

namespace tunewell {

namespace {

constexpr int32_t EscapeValue = 15;

// Whole-pair lookups: an entry holds the bits a pair takes with its signs (0: not decodable from
// these bits alone) in bits 0-3 and the signed x and y in 5 bits each from bits 4 and 9.
constexpr int32_t PairLookupBits = 12;
using PairLookup = std::array<uint16_t, 1u << PairLookupBits>;

int32_t SignedField(uint32_t entry, int32_t at) {
  return static_cast<int32_t>(entry << (27 - at)) >> 27;
}

// A count1 quadruple takes at most 6 code bits and 4 sign bits.
constexpr int32_t QuadrupleLookupBits = 10;
struct QuadrupleEntry {
  std::array<int8_t, 4> Lines;
  uint8_t Length;  // code and sign bits
  uint8_t Value;   // v, w, x, y in bits 3, 2, 1, 0
};
using QuadrupleLookup = std::array<QuadrupleEntry, 1u << QuadrupleLookupBits>;

uint32_t PrefixBit(uint32_t prefix, int32_t bits, int32_t at) {
  return (prefix >> (bits - 1 - at)) & 1;
}

// Calls visit(code, length, leaf) for every code of a generated table, once each (a short code's
// leaf stands at several indexes of its level).
template <typename Visit>
void ForEachCode(const uint16_t* codes, const uint16_t* level, int32_t width, uint32_t prefix,
                 int32_t used, const Visit& visit) {
  for (uint32_t index = 0; index < (1u << width); ++index) {
    const uint32_t entry = level[index];
    if ((entry & HuffmanLinkFlag) != 0) {
      ForEachCode(codes, codes + (entry & 0x7FF), static_cast<int32_t>((entry >> 11) & 15),
                  prefix << width | index, used + width, visit);
      continue;
    }
    const int32_t length = static_cast<int32_t>((entry >> 8) & 15);
    const int32_t unused = width - length;
    if ((index & ((1u << unused) - 1)) != 0) continue;
    visit((prefix << length) | (index >> unused), used + length, entry);
  }
}

// Every code that fits the lookup with its signs, and has no escape, fills the entries its bits
// begin; the others stay 0.
void BuildPairLookup(const HuffmanTableDescriptor& table, PairLookup& lookup) {
  lookup.fill(0);
  ForEachCode(table.Codes, table.Codes, table.RootWidth, 0, 0,
              [&](uint32_t code, int32_t length, uint32_t leaf) {
                const std::array<int32_t, 2> values{static_cast<int32_t>((leaf >> 4) & 15),
                                                    static_cast<int32_t>(leaf & 15)};
                const int32_t signs = (values[0] != 0) + (values[1] != 0);
                const int32_t total = length + signs;
                for (const int32_t v : values) {
                  if (table.Kind == HuffmanKind::Escaped && v == EscapeValue) return;
                }
                if (total > PairLookupBits) return;
                for (uint32_t signBits = 0; signBits < (1u << signs); ++signBits) {
                  uint32_t entry = static_cast<uint32_t>(total);
                  int32_t next = signs - 1;  // x's sign comes first
                  for (size_t i = 0; i < 2; ++i) {
                    int32_t v = values[i];
                    if (v != 0 && ((signBits >> next--) & 1) != 0) v = -v;
                    entry |= (static_cast<uint32_t>(v) & 31) << (4 + 5 * i);
                  }
                  const uint32_t first = ((code << signs) | signBits) << (PairLookupBits - total);
                  std::fill_n(lookup.begin() + first, 1u << (PairLookupBits - total),
                              static_cast<uint16_t>(entry));
                }
              });
}

QuadrupleEntry WholeQuadruple(uint32_t prefix, bool tableB) {
  QuadrupleEntry e{};
  if (tableB) {
    e.Length = 4;
    e.Value = static_cast<uint8_t>((prefix >> (QuadrupleLookupBits - 4)) ^ 15u);
  } else {
    const Count1Entry& code = Count1TableA[prefix >> (QuadrupleLookupBits - 6)];
    e.Length = code.Length;
    e.Value = code.Value;
  }
  for (int32_t i = 0; i < 4; ++i) {
    if (((e.Value >> (3 - i)) & 1) == 0) continue;
    e.Lines[static_cast<size_t>(i)] =
        PrefixBit(prefix, QuadrupleLookupBits, e.Length++) != 0 ? -1 : 1;
  }
  return e;
}

// The escaped tables share their codes, and so share a lookup: 15 distinct code tables. Each is
// filled when a stream first uses it; the others never take memory.
constexpr size_t DistinctCodeTables = 15;

struct WholeLookups {
  std::array<PairLookup, DistinctCodeTables> Distinct;  // left to the first use
  std::array<std::once_flag, DistinctCodeTables> Filled;
  std::array<int8_t, 32> DistinctOf{};  // by table_select; -1 for the zero tables
  std::array<QuadrupleLookup, 2> Quadruples{};
  WholeLookups() {
    int8_t next = 0;
    for (size_t select = 0; select < DistinctOf.size(); ++select) {
      const HuffmanTableDescriptor& table = HuffmanTables[select];
      if (table.Kind == HuffmanKind::Zero) {
        DistinctOf[select] = -1;
      } else if (select > 0 && HuffmanTables[select - 1].Codes == table.Codes) {
        DistinctOf[select] = DistinctOf[select - 1];
      } else {
        DistinctOf[select] = next++;
      }
    }
    for (size_t t = 0; t < Quadruples.size(); ++t) {
      for (uint32_t prefix = 0; prefix < Quadruples[t].size(); ++prefix) {
        Quadruples[t][prefix] = WholeQuadruple(prefix, t == 1);
      }
    }
  }

  const PairLookup& Pairs(size_t select) {
    const auto d = static_cast<size_t>(DistinctOf[select]);
    std::call_once(Filled.at(d), [&] { BuildPairLookup(HuffmanTables[select], Distinct[d]); });
    return Distinct[d];
  }
};

WholeLookups& Lookups() {
  static WholeLookups lookups;
  return lookups;
}

int32_t WithSign(BitReader& r, int32_t value) {
  return r.Take(1) != 0 ? -value : value;
}

// Walks the lookup levels of one code; returns the leaf entry. The buffer holds the whole code.
uint32_t LookupPair(BitReader& r, const uint16_t* codes, int32_t width) {
  const uint16_t* table = codes;
  for (;;) {
    const uint32_t entry = table[r.PeekHeld(width)];
    if ((entry & HuffmanLinkFlag) == 0) {
      r.Take(static_cast<int32_t>((entry >> 8) & 15));
      return entry;
    }
    r.Take(width);
    table = codes + (entry & 0x7FF);
    width = static_cast<int32_t>((entry >> 11) & 15);
  }
}

// A pair the whole lookup cannot give: a long code or an escape.
void DecodeLongPair(BitReader& r, const HuffmanTableDescriptor& table, int32_t* p) {
  r.Refill();  // a pair with escapes and signs takes at most 47 bits
  const uint32_t entry = LookupPair(r, table.Codes, table.RootWidth);
  int32_t x = static_cast<int32_t>((entry >> 4) & 15);
  int32_t y = static_cast<int32_t>(entry & 15);
  const bool escaped = table.Kind == HuffmanKind::Escaped;
  if (escaped && x == EscapeValue) x += static_cast<int32_t>(r.Take(table.Linbits));
  if (x != 0) x = WithSign(r, x);
  if (escaped && y == EscapeValue) y += static_cast<int32_t>(r.Take(table.Linbits));
  if (y != 0) y = WithSign(r, y);
  p[0] = x;
  p[1] = y;
}

}  // namespace

// Reading past the granule's data is harmless (it reads zeros) and bounded by `lines`; the
// caller discards an overrun granule whole.
void DecodeBigValues(BitReader& r, int32_t* dest, int32_t lines, int32_t tableSelect) {
  if (lines <= 0) return;
  const size_t select = static_cast<size_t>(tableSelect & 31);
  const HuffmanTableDescriptor& table = HuffmanTables[select];
  int32_t* const end = dest + (lines & ~1);
  if (table.Kind == HuffmanKind::Zero) {
    for (int32_t* p = dest; p < end; ++p) *p = 0;
    return;
  }
  const PairLookup& whole = Lookups().Pairs(select);
  // A copy the stores to dest cannot alias, which keeps it in registers.
  BitReader local = r;
  for (int32_t* p = dest; p < end; p += 2) {
    if (local.Available < PairLookupBits) local.Refill();
    const uint32_t entry = whole[local.PeekHeld(PairLookupBits)];
    if (entry == 0) {
      DecodeLongPair(local, table, p);
      continue;
    }
    local.Take(static_cast<int32_t>(entry & 15));
    p[0] = SignedField(entry, 4);
    p[1] = SignedField(entry, 9);
  }
  r = local;
}

int32_t DecodeCount1(BitReader& r, int32_t* dest, int32_t lines, int32_t bitsLeft,
                     int32_t tableSelect) {
  const QuadrupleLookup& whole = Lookups().Quadruples[tableSelect == 0 ? 0 : 1];
  // Table B's codes are 4 bits: a quadruple that cannot fit them whole is not begun.
  const int32_t minimum = tableSelect == 0 ? 1 : 4;
  const int32_t quadruples = lines / 4;
  int32_t lastIndex = -1;
  uint32_t lastValue = 15;
  int32_t* stored = nullptr;
  BitReader local = r;  // as in DecodeBigValues
  for (int32_t q = 0; q < quadruples && bitsLeft >= minimum; ++q) {
    if (local.Available < QuadrupleLookupBits) local.Refill();
    const QuadrupleEntry& entry = whole[local.PeekHeld(QuadrupleLookupBits)];
    local.Take(entry.Length);
    bitsLeft -= entry.Length;
    if (entry.Value != 0) {
      lastIndex = q;
      lastValue = entry.Value;
    }
    int32_t* p = dest + 4 * q;
    for (size_t i = 0; i < 4; ++i) p[i] = entry.Lines[i];
    stored = p;
  }
  r = local;
  // A quadruple that runs past part2_3_length does not count.
  if (bitsLeft < 0 && stored != nullptr) stored[0] = stored[1] = stored[2] = stored[3] = 0;
  if (lastIndex < 0) return 0;
  return (lastIndex + 1) * 4 - ((lastValue & 3) == 0 ? 2 : 0);
}

}  // namespace tunewell
