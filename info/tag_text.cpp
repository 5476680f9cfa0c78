/*
 * Turns tag bytes into text and keeps tag entries. Single-byte fields are cut at their first zero
 * and stripped of trailing blanks and control bytes. UTF-16 fields become UTF-8, with a byte-order
 * mark choosing the endianness. Entries are stored as "key=value" lines and looked up by key
 * regardless of ASCII case, and LongestValue picks the longest of several sources' values.
 */
#include <algorithm>
#include <cstring>

#include "info/MP3Info.h"

namespace tunewell {

namespace {

// Only ASCII letters fold, so bytes of UTF-8 sequences never compare equal to letters.
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

// Every trailing byte up to 0x20 goes, so "Rock  \n" becomes "Rock".
std::string TrimmedRight(const uint8_t* bytes, size_t length) {
  while (length > 0 && bytes[length - 1] <= 0x20) --length;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Emits one to four bytes by range; for example, U+00E9 gives C3 A9 (0xC0|0xE9>>6, 0x80|0x29).
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

constexpr uint32_t ReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Index of the first zero unit, or units when there is none.
int32_t FirstZeroUnit(const uint8_t* bytes, int32_t units) {
  for (int32_t i = 0; i < units; ++i) {
    if (bytes[2 * i] == 0 && bytes[2 * i + 1] == 0) return i;
  }
  return units;
}

}  // namespace

// Never replaces: a repeated key adds a second line, and Value returns the first one added.
void TInfoEntries::Add(std::string_view key, std::string_view value) {
  std::string line;
  line.reserve(key.size() + 1 + value.size());
  line.append(key).append("=").append(value);
  lines_.push_back(std::move(line));
}

// The key ends at the first '=', so values may hold '=' but keys cannot. No match gives an empty
// string, the same as an empty value.
std::string TInfoEntries::Value(std::string_view key) const {
  for (const std::string& line : lines_) {
    size_t separator = line.find('=');
    if (separator == std::string::npos) continue;
    if (SameTextIgnoringCase(std::string_view(line).substr(0, separator), key))
      return line.substr(separator + 1);
  }
  return {};
}

// A 30-byte field holding "Song" and zeros gives "Song"; with no zero, all n bytes are kept before
// trimming.
std::string FixedFieldText(const uint8_t* bytes, int32_t n) {
  if (n <= 0) return {};
  const void* zero = std::memchr(bytes, 0, static_cast<size_t>(n));
  size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes)
                       : static_cast<size_t>(n);
  return TrimmedRight(bytes, length);
}

// Starts at n-2 so that a zero in the last byte does not leave nothing. For "eng\0Hi", the zero at
// 3 gives start 4 and "Hi".
std::string TailFieldText(const uint8_t* bytes, int32_t n) {
  if (n <= 0) return {};
  int32_t start = 0;
  for (int32_t i = n - 2; i >= 0; --i) {
    if (bytes[i] == 0) {
      start = i + 1;
      break;
    }
  }
  return FixedFieldText(bytes + start, n - start);
}

// Strictly longer wins, so on a tie the earlier candidate stays; all empty gives empty.
std::string LongestValue(std::initializer_list<std::string_view> candidates) {
  std::string_view longest;
  for (std::string_view candidate : candidates) {
    if (candidate.size() > longest.size()) longest = candidate;
  }
  return std::string(longest);
}

namespace {

// Units of UTF-16 text to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16Units(const uint8_t* bytes, int32_t units, bool bigEndian) {
  auto unitAt = [&](int32_t i) -> uint32_t {
    const uint8_t* p = bytes + 2 * static_cast<size_t>(i);
    return bigEndian ? static_cast<uint32_t>(p[0] << 8 | p[1])
                     : static_cast<uint32_t>(p[1] << 8 | p[0]);
  };
  std::string out;
  out.reserve(static_cast<size_t>(std::max(units, 0)) * 3);
  for (int32_t i = 0; i < units; ++i) {
    uint32_t unit = unitAt(i);
    if (IsHighSurrogate(unit) && i + 1 < units && IsLowSurrogate(unitAt(i + 1))) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(out, ReplacementCharacter);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

// Encoding 3 is not UTF-16, so UTF-8 takes the single-byte path, whose cut and trim leave
// multi-byte sequences intact.
enum TextEncoding : uint8_t { SingleByte = 0, Utf16WithMark = 1, Utf16BigEndian = 2, Utf8 = 3 };

bool IsUtf16(uint8_t encoding) {
  return encoding == Utf16WithMark || encoding == Utf16BigEndian;
}

// UTF-16 up to its first zero unit; a mark decides the byte order and is dropped.
std::string Utf16Value(const uint8_t* bytes, int32_t n, bool bigEndian) {
  // An odd last byte is ignored.
  int32_t units = n / 2;
  if (units > 0 && (bytes[0] == 0xFE && bytes[1] == 0xFF)) {
    bigEndian = true;
  } else if (units > 0 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    bigEndian = false;
  } else {
    return Utf16Units(bytes, FirstZeroUnit(bytes, units), bigEndian);
  }
  // The mark takes one unit, so one fewer is scanned after it.
  return Utf16Units(bytes + 2, FirstZeroUnit(bytes + 2, units - 1), bigEndian);
}

}  // namespace

// Converts all units without stopping at a zero, and the mark itself comes out as U+FEFF in UTF-8.
std::string Utf16ToUtf8(const uint8_t* bytes, int32_t units) {
  if (units <= 0) return {};
  // A tag that says big-endian is read so; read little-endian it would be garbage.
  return Utf16Units(bytes, units, bytes[0] == 0xFE && bytes[1] == 0xFF);
}

std::string EncodedText(uint8_t encoding, const uint8_t* bytes, int32_t n) {
  if (n <= 0) return {};
  if (!IsUtf16(encoding)) return FixedFieldText(bytes, n);
  // Encoding 2 reads big-endian unless a mark says otherwise; encoding 1 without a mark reads
  // little-endian.
  std::string text = Utf16Value(bytes, n, encoding == Utf16BigEndian);
  return TrimmedRight(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The single-byte path keeps the text after the last zero before the final byte.
std::string EncodedTailText(uint8_t encoding, const uint8_t* bytes, int32_t n) {
  if (!IsUtf16(encoding)) return TailFieldText(bytes, n);
  // Three language bytes, then the description up to its zero unit.
  constexpr int32_t LanguageBytes = 3;
  if (n <= LanguageBytes) return {};
  const uint8_t* description = bytes + LanguageBytes;
  const int32_t left = n - LanguageBytes;
  const int32_t units = left / 2;
  const int32_t zero = FirstZeroUnit(description, units);
  // A description with no zero unit leaves no text.
  if (zero >= units) return {};
  // Skips the description and its zero unit: "A" in UTF-16 has its zero at unit 1, so the text
  // starts at byte 4.
  const int32_t textStart = 2 * (zero + 1);
  return EncodedText(encoding, description + textStart, left - textStart);
}

}  // namespace tunewell
