#include <algorithm>
#include <string>
#include <vector>

#include "info/MP3Info.h"
#include "info/byte_fields.h"

namespace tunewell {

using namespace info_detail;

namespace {

constexpr int32_t HeaderSize = 10;
constexpr int32_t FooterSize = 10;
constexpr uint8_t Unsynchronisation = 0x80;
constexpr uint8_t ExtendedHeader = 0x40;
constexpr uint8_t Version22Compression = 0x40;
constexpr uint8_t Footer = 0x10;
constexpr uint8_t Utf16Encoding = 1;

// Frame format flags of version 2.4 (second flags byte).
constexpr uint8_t GroupingIdentity = 0x40;
constexpr uint8_t Compression = 0x08;
constexpr uint8_t Encryption = 0x04;
constexpr uint8_t FrameUnsynchronisation = 0x02;
constexpr uint8_t DataLengthIndicator = 0x01;

// An unsynchronised tag is read whole into memory; one larger than this is only skipped.
constexpr int32_t LargestResynchronisedTag = 16 << 20;

// Stored files rely on the size bytes being taken whole, bit 7 included. At most about
// 5.4e8, so the size always fits.
int32_t TagSize(const uint8_t* header) {
  return header[6] << 21 | header[7] << 14 | header[8] << 7 | header[9];
}

int32_t SyncSafe32(const uint8_t* p) {
  return (p[0] & 0x7F) << 21 | (p[1] & 0x7F) << 14 | (p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

// Some writers put plain 32-bit sizes into version 2.4 frames; a byte with bit 7 set cannot be
// a syncsafe one.
int32_t Version24FrameSize(const uint8_t* p) {
  const bool syncSafe = ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0;
  return syncSafe ? SyncSafe32(p) : BigEndian32(p);
}

// Undoes unsynchronisation: every 0xFF 0x00 loses its zero.
std::vector<uint8_t> Resynchronised(const uint8_t* bytes, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == 0xFF && i + 1 < n && bytes[i + 1] == 0) ++i;
  }
  return out;
}

struct TFrameHeader {
  std::string id;
  int32_t size = 0;
  uint8_t formatFlags = 0;
};

int32_t FrameHeaderSize(uint8_t version) {
  return version == 2 ? 6 : 10;
}

TFrameHeader ParseFrameHeader(uint8_t version, const uint8_t* p) {
  if (version == 2) return {FixedFieldText(p, 3), p[3] << 16 | p[4] << 8 | p[5], 0};
  if (version == 4) return {FixedFieldText(p, 4), Version24FrameSize(p + 4), p[9]};
  return {FixedFieldText(p, 4), BigEndian32(p + 4), 0};
}

struct TFrameBody {
  const uint8_t* bytes = nullptr;
  int32_t size = 0;
};

// The frame's content after the bytes version 2.4 may put before it (group, data length); none
// when the frame is compressed or encrypted, or holds nothing else.
TFrameBody Version24Body(const uint8_t* body, int32_t size, uint8_t flags) {
  if ((flags & (Compression | Encryption)) != 0) return {};
  int32_t skip = 0;
  if ((flags & GroupingIdentity) != 0) ++skip;
  if ((flags & DataLengthIndicator) != 0) skip += 4;
  if (skip >= size) return {};
  return {body + skip, size - skip};
}

}  // namespace

// One tag at the reader's position. Versions 2.2, 2.3 and 2.4 are read; others are skipped
// whole.
bool TMP3Info::ReadID3v2() {
  TMPStreamReader& reader = Reader();
  const int64_t p0 = reader.Position();
  if (!EnsureBytes(reader, HeaderSize) || !BytesAre(reader.Current(), "ID3")) return false;
  const uint8_t* header = reader.Current();
  const int32_t size = TagSize(header);
  if (size <= 0) return false;
  const uint8_t version = header[3];
  const uint8_t flags = header[5];
  id3v2Version_ = version;

  const bool readable =
      version >= 2 && version <= 4 && !(version == 2 && (flags & Version22Compression) != 0);
  if (!readable ||
      (version != 4 && (flags & Unsynchronisation) != 0 && size > LargestResynchronisedTag)) {
    if (!SkipBytes(reader, int64_t{size} + HeaderSize)) return false;
    ShrinkRangeByTag(int64_t{size} + HeaderSize);
    return true;
  }
  if (version != 4 && (flags & Unsynchronisation) != 0) return ReadResynchronisedID3v2(size, flags);

  const int64_t end = p0 + HeaderSize + size;
  if (!SkipBytes(reader, HeaderSize)) return false;
  if (!SkipID3v2ExtendedHeader(reader, size, flags)) return false;
  if (!ReadID3v2Frames(reader, end, (flags & Unsynchronisation) != 0)) return false;
  int64_t tagBytes = int64_t{size} + HeaderSize;
  if (version == 4 && (flags & Footer) != 0) {
    if (!SkipBytes(reader, FooterSize)) return false;
    tagBytes += FooterSize;
  }
  ShrinkRangeByTag(tagBytes);
  return true;
}

// Versions 2.2 and 2.3 unsynchronise the whole tag after its header, frame headers included:
// the tag is read, resynchronised and walked in memory.
bool TMP3Info::ReadResynchronisedID3v2(int32_t size, uint8_t flags) {
  TMPStreamReader& reader = Reader();
  if (!SkipBytes(reader, HeaderSize)) return false;
  std::string stored;
  if (!ReadBlock(size, stored)) return false;
  TMemoryStream tag(Resynchronised(reinterpret_cast<const uint8_t*>(stored.data()), stored.size()));
  TMPStreamReader tagReader(reader.Capacity());
  tagReader.Open(&tag, true);
  const bool read = SkipID3v2ExtendedHeader(tagReader, tagReader.Size(), flags) &&
                    ReadID3v2Frames(tagReader, tagReader.Size(), false);
  tagReader.Close();
  if (!read) return false;
  ShrinkRangeByTag(int64_t{size} + HeaderSize);
  return true;
}

bool TMP3Info::SkipID3v2ExtendedHeader(TMPStreamReader& reader, int32_t size, uint8_t flags) {
  if ((flags & ExtendedHeader) == 0 || id3v2Version_ == 2) return true;
  if (!EnsureBytes(reader, 4)) return false;
  // Version 2.3 counts the bytes after the size field, version 2.4 the whole header.
  const int64_t length = id3v2Version_ == 4 ? int64_t{SyncSafe32(reader.Current())}
                                            : 4 + int64_t{BigEndian32(reader.Current())};
  if (length < 4 || length > size) return false;
  return SkipBytes(reader, length);
}

// Walks the frames up to the tag's end. Padding (a frame size of zero or less) runs to the
// end; anything that leaves fewer bytes than a frame header before it fails the tag.
bool TMP3Info::ReadID3v2Frames(TMPStreamReader& reader, int64_t end, bool unsynchronisedFrames) {
  const int32_t frameHeaderSize = FrameHeaderSize(id3v2Version_);
  while (end >= int64_t{reader.Position()} + frameHeaderSize) {
    if (!EnsureBytes(reader, frameHeaderSize)) return false;
    const TFrameHeader frame = ParseFrameHeader(id3v2Version_, reader.Current());
    const bool padding = frame.size <= 0 || (id3v2Version_ != 3 && reader.Current()[0] == 0);
    if (padding) {
      if (!SkipBytes(reader, end - reader.Position())) return false;
      break;
    }
    const int64_t frameBytes = int64_t{frame.size} + frameHeaderSize;
    // Frames larger than the buffer, typically pictures, are passed over unread.
    if (frameBytes <= reader.Capacity()) {
      if (!EnsureBytes(reader, frameBytes)) return false;
      const uint8_t* body = reader.Current() + frameHeaderSize;
      if (id3v2Version_ != 4) {
        AddID3v2Frame(frame.id, body, frame.size);
      } else if (TFrameBody text = Version24Body(body, frame.size, frame.formatFlags); text.bytes) {
        if (unsynchronisedFrames || (frame.formatFlags & FrameUnsynchronisation) != 0) {
          const std::vector<uint8_t> plain =
              Resynchronised(text.bytes, static_cast<size_t>(text.size));
          AddID3v2Frame(frame.id, plain.data(), static_cast<int32_t>(plain.size()));
        } else {
          AddID3v2Frame(frame.id, text.bytes, text.size);
        }
      }
    }
    if (end < int64_t{reader.Position()} + frameBytes) return false;
    if (!SkipBytes(reader, frameBytes)) return false;
  }
  return reader.Position() == end;
}

// Version 2.3 keeps its converted UTF-16 text whole, mark and zeros included; stored files and
// the longest-value rule rely on it. The other versions keep the first value as shown.
void TMP3Info::AddID3v2Frame(std::string_view id, const uint8_t* body, int32_t size) {
  if (size <= 0) {
    id3v2Entries_.Add(id, {});
    return;
  }
  const uint8_t encoding = body[0];
  const uint8_t* text = body + 1;
  const int32_t textBytes = size - 1;
  const bool textFrame = !id.empty() && id[0] == 'T';
  std::string value;
  if (id == "COMM" || id == "COM") {
    value = EncodedTailText(encoding, text, textBytes);
  } else if (id == "WXXX" || id == "WXX") {
    value = TailFieldText(text, textBytes);
  } else if (textFrame && id3v2Version_ == 3 && encoding == Utf16Encoding) {
    value = Utf16ToUtf8(text, textBytes / 2);
  } else if (textFrame && id3v2Version_ != 3) {
    value = EncodedText(encoding, text, textBytes);
  } else {
    value = FixedFieldText(text, textBytes);
  }
  id3v2Entries_.Add(id, value);
}

// The audio starts after the tag; a stated length loses the tag's bytes.
void TMP3Info::ShrinkRangeByTag(int64_t tagBytes) {
  dataStart_ = Reader().Position();
  if (dataLength_ != NoDataEnd) {
    dataLength_ = static_cast<int32_t>(std::max<int64_t>(dataLength_ - tagBytes, 0));
  }
}

}  // namespace tunewell
