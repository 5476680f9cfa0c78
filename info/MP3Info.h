#pragma once
// The tag reader: finds the audio range past wrappers and leading tags, and reads the title,
// artist and the like from ID3v1, ID3v2.2 to 2.4, RIFF INFO, Lyrics3 and APE tags.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "stream/MPStreamReader.h"

namespace tunewell {

enum TMP3InfoKind : uint8_t { mitID3V1, mitID3V2, mitRiff, mitMacBin, mitLyrics, mitAPE };

// A set of TMP3InfoKind held in one byte, bit 0 for mitID3V1 up to bit 5 for mitAPE.
class TMP3InfoType {
 public:
  constexpr TMP3InfoType() = default;
  constexpr TMP3InfoType(std::initializer_list<TMP3InfoKind> kinds) {
    for (TMP3InfoKind kind : kinds) Include(kind);
  }

  constexpr bool Contains(TMP3InfoKind kind) const { return (bits_ & Bit(kind)) != 0; }
  constexpr void Include(TMP3InfoKind kind) { bits_ = static_cast<uint8_t>(bits_ | Bit(kind)); }
  constexpr void Exclude(TMP3InfoKind kind) { bits_ = static_cast<uint8_t>(bits_ & ~Bit(kind)); }
  constexpr uint8_t Bits() const { return bits_; }
  constexpr bool operator==(const TMP3InfoType&) const = default;

 private:
  static constexpr uint8_t Bit(TMP3InfoKind kind) { return static_cast<uint8_t>(1u << kind); }
  uint8_t bits_ = 0;
};

// Lines of the form key "=" value, in reading order. The key is everything before the first
// "="; values may hold "=", line breaks and zero characters.
class TInfoEntries {
 public:
  void Add(std::string_view key, std::string_view value);
  void Clear() { lines_.clear(); }
  // The value of the first line whose key matches without regard to letter case; empty when
  // there is none.
  std::string Value(std::string_view key) const;
  const std::vector<std::string>& Lines() const { return lines_; }
  size_t Count() const { return lines_.size(); }

 private:
  std::vector<std::string> lines_;
};

// Marks a length or range that has no stated end.
constexpr int32_t NoDataEnd = INT32_MAX;

class TMP3Info {
 public:
  TMP3Info() = default;
  ~TMP3Info() { Clear(); }
  TMP3Info(const TMP3Info&) = delete;
  TMP3Info& operator=(const TMP3Info&) = delete;

  // Forgets the reader and every result of the last stream; NeedInfoType is kept.
  void Clear();
  // A reader starts a new stream (everything is cleared); none detaches and keeps the results.
  void SetReader(TMPStreamReader* reader);

  // Reads wrappers and a leading ID3v2 tag from the reader's position. True when audio bytes
  // may follow.
  bool ReadLeadingInfo();
  // Reads the RIFF INFO list, ID3v1, Lyrics3 and an APE tag at the end; the APE tag leaves the
  // audio range. False at once on a reader that cannot seek.
  bool ReadTrailingInfo();

  std::string GetTitle() const;
  std::string GetArtist() const;
  std::string GetAlbum() const;
  std::string GetYear() const;
  std::string GetComment() const;
  std::string GetGenre() const;

  TMP3InfoType FoundInfo() const { return foundInfo_; }
  // The kinds found, by name and version ("ID3v1 ID3v2.4 APEv2"), space-separated.
  std::string FoundInfoNames() const;
  // Major version of the ID3v2 tag read (2, 3 or 4; another number for a tag only skipped).
  uint8_t ID3v2Version() const { return id3v2Version_; }
  // 1000 or 2000 while mitAPE is found.
  int32_t APEVersion() const { return apeVersion_; }
  TMP3InfoType NeedInfoType() const { return needInfoType_; }
  void SetNeedInfoType(TMP3InfoType kinds) { needInfoType_ = kinds; }

  int32_t DataStart() const { return dataStart_; }
  int32_t DataLength() const { return dataLength_; }
  int32_t MacDataStart() const { return macDataStart_; }
  int32_t MacDataLength() const { return macDataLength_; }
  int32_t MacDataEnd() const { return macDataEnd_; }
  int32_t RiffDataStart() const { return riffDataStart_; }
  int32_t RiffDataLength() const { return riffDataLength_; }
  int32_t ID3v1Position() const { return id3v1Position_; }

  const TInfoEntries& ID3v1Entries() const { return id3v1Entries_; }
  const TInfoEntries& ID3v2Entries() const { return id3v2Entries_; }
  const TInfoEntries& RiffEntries() const { return riffEntries_; }
  const TInfoEntries& LyricsEntries() const { return lyricsEntries_; }
  const TInfoEntries& APEEntries() const { return apeEntries_; }

 private:
  struct TAccessorKeys {
    const char* id3v1;
    // The ID3v2 frame ids by version: 2.3 and 2.4, then 2.2.
    std::initializer_list<const char*> id3v2;
    const char* riff;
    const char* ape;
  };
  std::string Longest(const TAccessorKeys& keys) const;
  std::string Longest(const TAccessorKeys& keys, std::string_view id3v2Value) const;
  std::string ID3v2Value(std::initializer_list<const char*> ids) const;

  TMPStreamReader& Reader() const;
  TMPStreamReader& SeekableReader() const;

  // Head stage (the reader stands where the step starts).
  bool ReadMacBinaryHeader();
  bool ReadRiffHeader();
  bool FindRiffChunk(std::string_view id, std::string_view listType = {});
  bool ReadRiffDataChunk();
  bool ReadID3v2();
  bool ReadResynchronisedID3v2(int32_t size, uint8_t flags);
  bool SkipID3v2ExtendedHeader(TMPStreamReader& reader, int32_t size, uint8_t flags);
  bool ReadID3v2Frames(TMPStreamReader& reader, int64_t end, bool unsynchronisedFrames);
  void AddID3v2Frame(std::string_view id, const uint8_t* body, int32_t size);
  void ShrinkRangeByTag(int64_t tagBytes);
  int64_t StatedID3v2End() const;
  bool SkipLeadingTag(int64_t end);

  // Tail stage.
  void ReadRiffInfo();
  bool ReadRiffInfoList();
  bool ReadID3v1();
  bool ReadLyrics3();
  bool ReadLyrics3v1(int32_t e);
  bool ReadLyrics3v2(int32_t e);
  bool ReadLyrics3Field(int32_t e);
  bool ReadBlock(int32_t n, std::string& text);
  bool ReadAPE();
  bool ReadAPEItems(int64_t itemsEnd, int32_t count);

  TMPStreamReader* reader_ = nullptr;
  TMP3InfoType foundInfo_;
  TMP3InfoType needInfoType_{mitID3V1, mitID3V2, mitRiff, mitAPE};
  int32_t dataStart_ = 0;
  int32_t dataLength_ = NoDataEnd;
  int32_t macDataStart_ = 0;
  int32_t macDataLength_ = 0;
  int32_t macDataEnd_ = 0;
  int32_t riffDataStart_ = 0;
  int32_t riffDataLength_ = NoDataEnd;
  int32_t id3v1Position_ = 0;
  uint8_t id3v2Version_ = 0;
  int32_t apeVersion_ = 0;
  TInfoEntries id3v1Entries_;
  TInfoEntries id3v2Entries_;
  TInfoEntries riffEntries_;
  TInfoEntries lyricsEntries_;
  TInfoEntries apeEntries_;
};

// ID3v1 genre names by genre byte; 148 to 247 are empty.
extern const std::array<std::string_view, 256> GenreNames;

// The text of a fixed-width field: up to the first zero byte or n bytes, trailing bytes of code
// 0x20 or less removed. No conversion.
std::string FixedFieldText(const uint8_t* bytes, int32_t n);
// The text after a zero-terminated description: from after the last zero among bytes 0 to n-2
// (or from byte 0) to the next zero, trailing bytes of code 0x20 or less removed.
std::string TailFieldText(const uint8_t* bytes, int32_t n);
// The first strictly longest of the candidates, by byte length; empty for none.
std::string LongestValue(std::initializer_list<std::string_view> candidates);
// UTF-16 code units to UTF-8, nothing trimmed: a byte-order mark and zeros are converted too.
// Little-endian unless the first unit is a big-endian byte-order mark.
std::string Utf16ToUtf8(const uint8_t* bytes, int32_t units);
// The first value of ID3v2 text by its encoding byte (0 single-byte, 1 UTF-16 with a byte-order
// mark, 2 UTF-16BE, 3 UTF-8): up to the first zero, trailing bytes of code 0x20 or less removed.
// UTF-16 becomes UTF-8 without its mark; other encodings stay bytes.
std::string EncodedText(uint8_t encoding, const uint8_t* bytes, int32_t n);
// A comment's or user link's text after its language and description, by its encoding byte.
std::string EncodedTailText(uint8_t encoding, const uint8_t* bytes, int32_t n);
// An ID3v2 genre as a name: "(17)", "(17)Rock", "17" and "(RX)" resolved by the ID3v1 genres;
// other text as it stands.
std::string GenreFromReferences(std::string_view text);

// Tag text as a person should see it: cut at the first zero, then kept when it is valid UTF-8
// (less a leading byte-order mark), otherwise decoded as Shift-JIS (CP932), with U+FFFD for bytes
// that are not.
std::string DisplayText(std::string_view tagText);
// The longest prefix of UTF-8 text that fits in maxBytes without splitting a character.
std::string_view CutAtCharBoundary(std::string_view utf8, size_t maxBytes);

}  // namespace tunewell
