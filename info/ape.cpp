#include <algorithm>
#include <cstring>

#include "info/MP3Info.h"
#include "info/byte_fields.h"

namespace tunewell {

using namespace info_detail;

namespace {

constexpr int32_t FooterSize = 32;
constexpr int32_t ItemHeaderSize = 8;
constexpr uint32_t HasHeader = 1u << 31;
// Item flags bits 1 and 2: 0 is UTF-8 text; binary data and links are not shown.
constexpr uint32_t ItemKindMask = 0x6;

}  // namespace

// An APEv1 or APEv2 tag found by its footer, just before the ID3v1 block, or at the end of the
// data fork or the file. Its bytes, header included, leave the audio range.
bool TMP3Info::ReadAPE() {
  TMPStreamReader& reader = SeekableReader();
  const int64_t end = foundInfo_.Contains(mitID3V1)    ? id3v1Position_
                      : foundInfo_.Contains(mitMacBin) ? macDataEnd_
                                                       : reader.Size();
  const int64_t footer = end - FooterSize;
  if (footer < 0 || footer > reader.Size()) return false;
  if (!SeekTo(reader, footer) || !EnsureBytes(reader, FooterSize)) return false;
  const uint8_t* p = reader.Current();
  if (!BytesAre(p, "APETAGEX")) return false;
  const int32_t version = LittleEndian32(p + 8);
  const int32_t size = LittleEndian32(p + 12);
  const int32_t count = LittleEndian32(p + 16);
  const auto flags = static_cast<uint32_t>(LittleEndian32(p + 20));
  if ((version != 1000 && version != 2000) || size < FooterSize || count < 0) return false;
  const int64_t itemsStart = end - int64_t{size};
  const int64_t tagStart = itemsStart - (version == 2000 && (flags & HasHeader) != 0 ? 32 : 0);
  if (tagStart < 0) return false;

  apeVersion_ = version;
  if (!SeekTo(reader, itemsStart) || !ReadAPEItems(footer, count)) return false;
  // The range keeps what lies before the tag.
  const int64_t audioEnd = int64_t{dataStart_} + dataLength_;
  if (tagStart < audioEnd) {
    dataLength_ = static_cast<int32_t>(std::max<int64_t>(tagStart - dataStart_, 0));
  }
  return true;
}

// count items, each a value size, flags, a key ending in a zero and the value, all before
// itemsEnd. Items too large for the buffer are passed over unread.
bool TMP3Info::ReadAPEItems(int64_t itemsEnd, int32_t count) {
  TMPStreamReader& reader = SeekableReader();
  for (int32_t i = 0; i < count; ++i) {
    const int64_t left = itemsEnd - reader.Position();
    const int64_t window = std::min<int64_t>(left, reader.Capacity());
    if (window < ItemHeaderSize + 2 || !EnsureBytes(reader, window)) return false;
    const uint8_t* item = reader.Current();
    const int32_t valueSize = LittleEndian32(item);
    const auto flags = static_cast<uint32_t>(LittleEndian32(item + 4));
    const uint8_t* key = item + ItemHeaderSize;
    const auto* zero = static_cast<const uint8_t*>(
        std::memchr(key, 0, static_cast<size_t>(window - ItemHeaderSize)));
    if (zero == nullptr || zero == key || valueSize < 0) return false;
    const int64_t valueAt = zero + 1 - item;
    const int64_t itemBytes = valueAt + valueSize;
    if (itemBytes > left) return false;
    if (itemBytes <= window && (flags & ItemKindMask) == 0) {
      const std::string_view keyText(reinterpret_cast<const char*>(key),
                                     static_cast<size_t>(zero - key));
      apeEntries_.Add(keyText, FixedFieldText(item + valueAt, valueSize));
    }
    if (!SkipBytes(reader, itemBytes)) return false;
  }
  return true;
}

}  // namespace tunewell
