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
  if (ReadID3v2()) foundInfo_.Include(mitID3V2);
  return Reader().Ensure(1);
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
