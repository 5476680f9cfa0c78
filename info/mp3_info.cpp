#include <algorithm>
#include <exception>

#include "info/MP3Info.h"
#include "info/byte_fields.h"
#include "stream/MPAssert.h"

namespace tunewell {

using namespace info_detail;

void TMP3Info::Clear() {
  reader_ = nullptr;
  foundInfo_ = {};
  dataStart_ = 0;
  dataLength_ = NoDataEnd;
  riffDataStart_ = 0;
  riffDataLength_ = NoDataEnd;
  id3v2Version_ = 0;
  apeVersion_ = 0;
  id3v1Entries_.Clear();
  id3v2Entries_.Clear();
  riffEntries_.Clear();
  lyricsEntries_.Clear();
  apeEntries_.Clear();
}

void TMP3Info::SetReader(TMPStreamReader* reader) {
  if (reader != nullptr) Clear();
  reader_ = reader;
}

TMPStreamReader& TMP3Info::Reader() const {
  MPAssert(reader_ != nullptr);
  return *reader_;
}

TMPStreamReader& TMP3Info::SeekableReader() const {
  MPAssert(reader_ != nullptr && reader_->Seekable());
  return *reader_;
}

bool TMP3Info::ReadLeadingInfo() {
  if (ReadMacBinaryHeader()) foundInfo_.Include(mitMacBin);
  if (ReadRiffHeader() && FindRiffChunk("data") && ReadRiffDataChunk()) foundInfo_.Include(mitRiff);
  const int64_t statedEnd = StatedID3v2End();
  if (ReadID3v2()) foundInfo_.Include(mitID3V2);
  // A damaged tag whose size is plausible still is no audio; nor is a version 4 footer.
  if (statedEnd >= Reader().Position() && statedEnd != dataStart_) SkipLeadingTag(statedEnd);
  // Taggers that add a tag in front of an old one: only the first is read.
  for (int64_t end = StatedID3v2End(); end >= 0 && SkipLeadingTag(end); end = StatedID3v2End()) {
  }
  return Reader().Ensure(1);
}

// Where an ID3v2 tag starting at the reader's position ends by its header, footer included; -1
// when there is no tag there or its size is not plausible (size bytes of 7 bits, the tag inside
// the file).
int64_t TMP3Info::StatedID3v2End() const {
  TMPStreamReader& reader = Reader();
  if (!EnsureBytes(reader, 10)) return -1;
  const uint8_t* h = reader.Current();
  if (!BytesAre(h, "ID3") || h[3] == 0xFF || h[4] == 0xFF) return -1;
  if (((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) return -1;
  const int64_t size = int64_t{h[6]} << 21 | int64_t{h[7]} << 14 | int64_t{h[8]} << 7 | h[9];
  constexpr uint8_t FooterPresent = 0x10;
  const int64_t footer = h[3] >= 4 && (h[5] & FooterPresent) != 0 ? 10 : 0;
  const int64_t end = int64_t{reader.Position()} + 10 + size + footer;
  if (reader.Seekable() && end > reader.Size()) return -1;
  return end;
}

// Moves the reader to the end of a leading tag and starts the audio there. False when the
// reader stands past that end or the data end first.
bool TMP3Info::SkipLeadingTag(int64_t end) {
  TMPStreamReader& reader = Reader();
  const int64_t at = reader.Position();
  if (end < at) return false;
  if (reader.Seekable() ? !SeekTo(reader, end) : !SkipBytes(reader, end - at)) return false;
  if (dataLength_ != NoDataEnd) {
    dataLength_ = static_cast<int32_t>(std::max<int64_t>(dataLength_ - (end - dataStart_), 0));
  }
  dataStart_ = static_cast<int32_t>(end);
  return true;
}

bool TMP3Info::ReadTrailingInfo() {
  if (!Reader().Seekable()) return false;
  if (dataLength_ == NoDataEnd) dataLength_ = reader_->Size() - dataStart_;
  if (foundInfo_.Contains(mitRiff)) ReadRiffInfo();
  if (ReadID3v1()) foundInfo_.Include(mitID3V1);
  if (ReadLyrics3()) foundInfo_.Include(mitLyrics);
  if (ReadAPE()) foundInfo_.Include(mitAPE);
  return true;
}

std::string TMP3Info::FoundInfoNames() const {
  std::string names;
  auto add = [&](TMP3InfoKind kind, const std::string& name) {
    if (!foundInfo_.Contains(kind)) return;
    if (!names.empty()) names += ' ';
    names += name;
  };
  add(mitID3V1, "ID3v1");
  add(mitID3V2, "ID3v2." + std::to_string(id3v2Version_));
  add(mitRiff, "RIFF");
  add(mitMacBin, "MacBinary");
  add(mitLyrics, "Lyrics3");
  add(mitAPE, apeVersion_ == 1000 ? "APEv1" : "APEv2");
  return names;
}

// Only one ID3v2 tag is read, so its version's ids are the only ones present.
std::string TMP3Info::ID3v2Value(std::initializer_list<const char*> ids) const {
  for (const char* id : ids) {
    std::string value = id3v2Entries_.Value(id);
    if (!value.empty()) return value;
  }
  return {};
}

std::string TMP3Info::Longest(const TAccessorKeys& keys) const {
  return Longest(keys, ID3v2Value(keys.id3v2));
}

std::string TMP3Info::Longest(const TAccessorKeys& keys, std::string_view id3v2Value) const {
  auto candidate = [&](TMP3InfoKind kind, const TInfoEntries& entries, const char* key) {
    return needInfoType_.Contains(kind) ? entries.Value(key) : std::string();
  };
  return LongestValue({candidate(mitID3V1, id3v1Entries_, keys.id3v1),
                       needInfoType_.Contains(mitID3V2) ? id3v2Value : std::string_view(),
                       candidate(mitRiff, riffEntries_, keys.riff),
                       candidate(mitAPE, apeEntries_, keys.ape)});
}

std::string TMP3Info::GetTitle() const {
  return Longest({"TITLE", {"TIT2", "TT2"}, "INAM", "Title"});
}
std::string TMP3Info::GetArtist() const {
  return Longest({"ARTIST", {"TPE1", "TP1"}, "IART", "Artist"});
}
std::string TMP3Info::GetAlbum() const {
  return Longest({"ALBUM", {"TALB", "TAL"}, "IPRD", "Album"});
}
// Version 2.4 keeps the year in its recording time.
std::string TMP3Info::GetYear() const {
  return Longest({"YEAR", {"TYER", "TDRC", "TYE"}, "ICRD", "Year"});
}
std::string TMP3Info::GetComment() const {
  return Longest({"COMMENT", {"COMM", "COM"}, "ICMT", "Comment"});
}
// The genre frame names genres or refers to ID3v1's; older files written for this player may
// carry theirs in the content group instead.
std::string TMP3Info::GetGenre() const {
  const TAccessorKeys keys{"GENRE", {"TCON", "TCO"}, "IGNR", "Genre"};
  std::string genre = ID3v2Value(keys.id3v2);
  if (genre.empty()) return Longest(keys, ID3v2Value({"TIT1", "TT1"}));
  // A version 2.3 UTF-16 value carries its mark and a zero.
  std::string_view text = std::string_view(genre).substr(0, genre.find('\0'));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::string name = GenreFromReferences(text);
  return Longest(keys, name);
}

}  // namespace tunewell
