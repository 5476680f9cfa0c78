// Damaged and hostile size fields: each ends its step with a False result and never reads
// outside the file, throws, or runs away.
#include <gtest/gtest.h>

#include <stdexcept>

#include "info/MP3Info.h"
#include "tests/info/fixtures.h"

namespace tunewell::test {
namespace {

// The 30-byte comment field used by every ID3v1 block below.
const Bytes Comment = Field("Comment", 30);

// Works on a copy and overwrites from `at` on. The replacement must end within the bytes.
Bytes WithBytes(Bytes bytes, size_t at, const Bytes& replacement) {
  std::copy(replacement.begin(), replacement.end(), bytes.begin() + static_cast<long>(at));
  return bytes;
}

TEST(BadInput, ID3v2Sizes) {
  Bytes frames =
      Cat({ID3v2Frame("TIT2", Latin1Body("Title")), ID3v2Frame("TPE1", Latin1Body("A"))});
  Bytes tag = ID3v2Tag(frames);
  // Skips the 10-byte tag header, the 16 bytes of the first frame and the second frame's 4-byte
  // ID.
  const size_t secondSize = 10 + 16 + 4;  // the TPE1 frame's size field
  const auto whole = static_cast<int32_t>(tag.size());
  // A damaged tag whose stated size fits the file is still skipped: the audio starts after it.
  struct Case {
    const char* what;
    Bytes file;
    bool found;
    int32_t start;  // where the audio starts
  } cases[] = {
      {"all size bits set", WithBytes(tag, 6, Bytes{0xFF, 0xFF, 0xFF, 0xFF}), false, 0},
      {"zero size", WithBytes(tag, 6, Bytes{0, 0, 0, 0}), false, 10},
      {"frame past the tag", WithBytes(tag, secondSize, BigEndian(30)), false, whole},
      {"huge frame", WithBytes(tag, secondSize, BigEndian(INT32_MAX)), false, whole},
      {"frame size + 10 past 32 bits", WithBytes(tag, secondSize, BigEndian(INT32_MAX - 9)), false,
       whole},
      {"negative frame size is padding", WithBytes(tag, secondSize, BigEndian(-5)), true, whole},
      {"extended header larger than the tag",
       Cat({B("ID3"), Bytes{3, 0, 0x40}, SyncSafe(20), BigEndian(21), Filled(16, 0)}), false, 30},
      {"negative extended header",
       Cat({B("ID3"), Bytes{3, 0, 0x40}, SyncSafe(20), BigEndian(-1), Filled(16, 0)}), false, 30},
      {"truncated header", B("ID3\x03\x00"), false, 0},
      {"skipped version past the end", Cat({B("ID3"), Bytes{4, 0, 0, 0, 0, 1, 0}, Filled(10, 0)}),
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool seekable : {true, false}) {
      // Appends 50 bytes of audio after each damaged tag.
      Bytes file = Cat({c.file, Audio(50)});
      TInfoRun run(file, seekable);
      EXPECT_EQ(run.info.FoundInfo().Contains(mitID3V2), c.found);
      EXPECT_EQ(run.info.DataStart(), c.start);
      // Only a seekable stream knows its length. There, the data runs from the start to the end of
      // the file.
      if (seekable) {
        EXPECT_EQ(run.info.DataLength(), static_cast<int32_t>(file.size()) - c.start);
      }
    }
  }
}

// Leading tags of the newer kinds: a damaged one is not read, and is skipped by its stated size
// where that fits the file.
TEST(BadInput, ID3v24And22AndUnsynchronisedSizes) {
  const Bytes title = Cat({Bytes{0}, B("Title")});
  const Bytes v24Frames = Cat({ID3v24Frame("TIT2", title), ID3v24Frame("TPE1", title)});
  const Bytes v24 = ID3v2Tag(v24Frames, 10, 4);
  const size_t v24Second = 10 + 16 + 4;
  const Bytes v22 = ID3v2Tag(Cat({ID3v22Frame("TT2", title), ID3v22Frame("TP1", title)}), 6, 2);
  // Version 2.2 frames have a 6-byte header with a 3-byte ID. The first frame takes 12 bytes, then
  // the second frame's ID takes 3.
  const size_t v22Second = 10 + 12 + 3;
  // The 0xFF bytes make unsynchronisation insert bytes, so the stored tag is longer than the
  // frames it holds.
  const Bytes body = Cat({ID3v2Frame("TIT2", Cat({Bytes{0}, B("\xFF\xFF")})), Filled(10, 0)});
  const Bytes unsync = Unsynchronised(body);
  const Bytes shortV22 = ID3v2Tag(ID3v22Frame("TT2", title), 3, 2);
  // Sets the frame's size field, just after its 4-byte ID, to 30, which runs past the 23 bytes of
  // body.
  const Bytes overrun = Unsynchronised(WithBytes(body, 4, BigEndian(30)));
  // Flag 0x80 marks the tag as unsynchronised.
  const Bytes overrunTag = Cat({B("ID3"), Bytes{3, 0, 0x80}, SyncSafe(overrun.size()), overrun});
  auto size = [](const Bytes& bytes) { return static_cast<int32_t>(bytes.size()); };
  struct Case {
    const char* what;
    Bytes file;
    bool found;
    int32_t start;  // where the audio starts
  } cases[] = {
      {"2.4 frame past the tag", WithBytes(v24, v24Second, SyncSafe(40)), false, size(v24)},
      {"2.4 plain frame size past 32 bits", WithBytes(v24, v24Second, BigEndian(INT32_MAX - 9)),
       false, size(v24)},
      {"2.4 frame holding only its data length",
       ID3v2Tag(ID3v24Frame("TIT2", Bytes{0, 0}, 1), 10, 4), true, 10 + 12 + 10},
      {"2.4 extended header larger than the tag",
       Cat({B("ID3"), Bytes{4, 0, 0x40}, SyncSafe(20), SyncSafe(21), Filled(16, 0)}), false, 30},
      {"2.4 extended header shorter than its size field",
       Cat({B("ID3"), Bytes{4, 0, 0x40}, SyncSafe(20), SyncSafe(3), Filled(16, 0)}), false, 30},
      {"2.2 frame past the tag", WithBytes(v22, v22Second, Bytes{0xFF, 0xFF, 0xFF}), false,
       size(v22)},
      {"2.2 stray bytes before the end", shortV22, false, size(shortV22)},
      {"unsynchronised tag past the file",
       Cat({B("ID3"), Bytes{3, 0, 0x80}, SyncSafe(5000), unsync}), false, 0},
      {"unsynchronised tag too large to read",
       Cat({B("ID3"), Bytes{3, 0, 0x80}, Bytes{0x7F, 0x7F, 0x7F, 0x7F}, unsync}), false, 0},
      {"frame past the resynchronised tag", overrunTag, false, size(overrunTag)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool seekable : {true, false}) {
      Bytes file = Cat({c.file, Audio(50)});
      TInfoRun run(file, seekable, 512);
      EXPECT_EQ(run.info.FoundInfo().Contains(mitID3V2), c.found);
      // A pipe cannot tell that a stated size runs past the end.
      if (seekable || c.start != 0) {
        EXPECT_EQ(run.info.DataStart(), c.start);
      }
      if (seekable) {
        EXPECT_EQ(run.info.DataLength(), size(file) - c.start);
      }
    }
  }
}

TEST(BadInput, ID3v24FooterMissingAtTheEndOfTheFile) {
  // Flag 0x10 announces a footer, but the 20 stated bytes end the file with no room for one. The
  // tag is not read, and the whole file is data.
  Bytes file = Cat({B("ID3"), Bytes{4, 0, 0x10}, SyncSafe(20), Filled(20, 0)});
  TInfoRun run(file);
  EXPECT_FALSE(run.info.FoundInfo().Contains(mitID3V2));
  EXPECT_EQ(run.info.DataStart(), 0);
  EXPECT_EQ(run.info.DataLength(), static_cast<int32_t>(file.size()));
}

TEST(BadInput, APESizes) {
  const Bytes items = Cat({APEItem("Title", "T"), APEItem("Artist", "A")});
  const Bytes tag = APETag(items, 2);
  const Bytes audio = Audio(100);
  // The APE footer is the tag's last 32 bytes. Its version is at +8, its tag size at +12 and its
  // item count at +16.
  const size_t footer = 100 + tag.size() - 32;
  // The first item begins just after the tag's 32-byte header, with its value size.
  const size_t firstItem = 100 + 32;
  struct Case {
    const char* what;
    Bytes file;
    bool found;
  } cases[] = {
      {"size beyond the file", WithBytes(Cat({audio, tag}), footer + 12, LittleEndian(100000)),
       false},
      {"size smaller than the footer", WithBytes(Cat({audio, tag}), footer + 12, LittleEndian(31)),
       false},
      {"negative size", WithBytes(Cat({audio, tag}), footer + 12, LittleEndian(-40)), false},
      {"more items than it holds", WithBytes(Cat({audio, tag}), footer + 16, LittleEndian(3)),
       false},
      {"negative item count", WithBytes(Cat({audio, tag}), footer + 16, LittleEndian(-1)), false},
      {"unknown version", WithBytes(Cat({audio, tag}), footer + 8, LittleEndian(3000)), false},
      {"value past the footer", WithBytes(Cat({audio, tag}), firstItem, LittleEndian(40)), false},
      {"negative value size", WithBytes(Cat({audio, tag}), firstItem, LittleEndian(-2)), false},
      {"value size past 32 bits", WithBytes(Cat({audio, tag}), firstItem, LittleEndian(INT32_MAX)),
       false},
      {"key without its zero",
       Cat({audio, APETag(Cat({LittleEndian(0), LittleEndian(0), B("Key")}), 1)}), false},
      {"header before the file",
       WithBytes(APETag(items, 2, 2000, false), items.size() + 20, LittleEndian(INT32_MIN)), false},
      {"the whole file", APETag(items, 2, 2000, false), true},
      {"no items", Cat({audio, APETag({}, 0)}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs with two capacity values, 512 and 65536.
    for (int32_t capacity : {512, 65536}) {
      TInfoRun run(c.file, true, capacity);
      EXPECT_EQ(run.info.FoundInfo().Contains(mitAPE), c.found);
      // Added in 64 bits, so a large start plus length cannot overflow.
      const int64_t end = int64_t{run.info.DataStart()} + run.info.DataLength();
      EXPECT_GE(run.info.DataLength(), 0);
      EXPECT_LE(end, static_cast<int64_t>(c.file.size()));
      if (!c.found) {
        // A refused tag leaves the whole file as data.
        EXPECT_EQ(run.info.DataLength(), static_cast<int32_t>(c.file.size()));
      }
    }
  }
}

TEST(BadInput, RiffSizes) {
  struct Case {
    const char* what;
    Bytes chunks;
    bool found;
    int32_t length;
  } cases[] = {
      {"negative chunk before data",
       Cat({B("fmt "), LittleEndian(-8), RiffChunk("data", Audio(100))}), false, 0},
      {"huge chunk before data",
       Cat({B("fmt "), LittleEndian(INT32_MAX), RiffChunk("data", Audio(100))}), false, 0},
      {"negative data", Cat({B("data"), LittleEndian(-100), Audio(100)}), false, 0},
      {"data longer than the file", Cat({B("data"), LittleEndian(INT32_MAX - 1), Audio(100)}), true,
       INT32_MAX - 1},
      {"data longer, then a ring's worth", Cat({B("data"), LittleEndian(70000), Audio(100)}), true,
       70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool seekable : {true, false}) {
      // An ID3v1 block follows each damaged RIFF file.
      TInfoRun run(Cat({RiffFile(c.chunks), ID3v1Block("T", Comment, 2)}), seekable);
      EXPECT_EQ(run.info.FoundInfo().Contains(mitRiff), c.found);
      // A data chunk longer than the file keeps its stated length.
      if (c.found) {
        EXPECT_EQ(run.info.DataLength(), c.length);
      }
      // The ID3v1 block is still read at the end of the file.
      EXPECT_EQ(run.info.FoundInfo().Contains(mitID3V1), seekable);
    }
  }
}

TEST(BadInput, RiffInfoListSizes) {
  Bytes data = RiffChunk("data", Audio(100));
  struct Case {
    const char* what;
    Bytes list;
    std::vector<std::string> entries;
  } cases[] = {
      {"negative list size",
       Cat({B("LIST"), LittleEndian(-1), B("INFO"), RiffChunk("INAM", B("T"))}),
       {}},
      {"huge list size",
       Cat({B("LIST"), LittleEndian(INT32_MAX), B("INFO"), RiffChunk("INAM", B("T"))}),
       {"INAM=T"}},
      {"negative sub-chunk",
       Cat({B("LIST"), LittleEndian(30), B("INFO"), RiffChunk("INAM", B("T")), B("IART"),
            LittleEndian(-2), B("Artist")}),
       {"INAM=T"}},
      {"sub-chunk past the file",
       Cat({B("LIST"), LittleEndian(30), B("INFO"), RiffChunk("INAM", B("T")), B("IART"),
            LittleEndian(5000)}),
       {"INAM=T"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TInfoRun run(RiffFile(Cat({data, c.list})));
    // A bad list size drops every entry. A bad sub-chunk stops the list after the entries read
    // before it. In each case run.trailing stays true.
    EXPECT_EQ(run.info.RiffEntries().Lines(), c.entries);
    EXPECT_TRUE(run.trailing);
  }
}

TEST(BadInput, RiffDataEndingPastTheFileSkipsTheInfoStep) {
  // The list would start beyond the end of the file (and beyond 2 GiB when added up).
  Bytes chunks = Cat({B("data"), LittleEndian(INT32_MAX), Audio(10)});
  TInfoRun run(RiffFile(chunks));
  EXPECT_TRUE(run.info.FoundInfo().Contains(mitRiff));
  EXPECT_EQ(run.info.RiffEntries().Count(), 0u);
  EXPECT_TRUE(run.trailing);
}

TEST(BadInput, MacBinaryForkLongerThanTheFile) {
  Bytes data = Cat({Audio(300), ID3v1Block("T", Comment, 1)});
  for (int32_t forkLength : {100000, INT32_MAX - 1}) {
    SCOPED_TRACE(forkLength);
    // A MacBinary header takes the first 128 bytes, so the data starts there.
    Bytes file = Cat({MacBinaryHeader(5, forkLength), data});
    TInfoRun run(file);
    EXPECT_TRUE(run.info.FoundInfo().Contains(mitMacBin));
    EXPECT_EQ(run.info.DataStart(), 128);
    // The stated length is taken as given; the range just ends at the end of the data.
    EXPECT_EQ(run.info.DataLength(), forkLength);
    // For the fork length of INT32_MAX - 1, 128 plus the length would pass INT32_MAX, and the end
    // is held at INT32_MAX.
    EXPECT_EQ(run.info.MacDataEnd(), forkLength > 100000 ? INT32_MAX : 128 + forkLength);
    // The fork's end lies beyond the file: no ID3v1 block or Lyrics3 tag is looked for there.
    EXPECT_FALSE(run.info.FoundInfo().Contains(mitID3V1));
    EXPECT_FALSE(run.info.FoundInfo().Contains(mitLyrics));
  }
}

TEST(BadInput, ID3v2LongerThanAMacBinaryForkLeavesAnEmptyRange) {
  Bytes tag = ID3v2Tag(ID3v2Frame("TIT2", Latin1Body("Title")));
  // The fork is 10 bytes long, shorter than the ID3v2 tag inside it.
  Bytes file = Cat({MacBinaryHeader(5, 10), tag, Audio(100)});
  TInfoRun run(file);
  EXPECT_TRUE(run.info.FoundInfo().Contains(mitID3V2));
  EXPECT_EQ(run.info.DataStart(), 128 + static_cast<int32_t>(tag.size()));
  // The range is empty rather than negative when the tag ends past the fork.
  EXPECT_EQ(run.info.DataLength(), 0);
}

TEST(BadInput, Lyrics3MarksNearTheStartOfTheFile) {
  // "LYRICS200" with fewer than six bytes before it: there are no size digits to read.
  for (size_t before : {0, 3, 5}) {
    SCOPED_TRACE(before);
    TInfoRun run(Cat({Filled(before, '1'), B("LYRICS200")}));
    EXPECT_FALSE(run.info.FoundInfo().Contains(mitLyrics));
    EXPECT_TRUE(run.trailing);
  }
  // An end marker with nothing before it, and one missing its first letter, are not read as
  // Lyrics3 either.
  EXPECT_FALSE(TInfoRun(B("LYRICSEND")).info.FoundInfo().Contains(mitLyrics));
  EXPECT_FALSE(TInfoRun(B("YRICSEND")).info.FoundInfo().Contains(mitLyrics));
}

TEST(BadInput, EmptyAndTinyStreams) {
  // The sizes sit on both sides of 10 bytes and 128 bytes.
  for (size_t size : {0, 1, 9, 10, 127, 128}) {
    SCOPED_TRACE(size);
    for (bool seekable : {true, false}) {
      TInfoRun run(Filled(size, 0), seekable);
      // run.leading is true for any stream with at least one byte.
      EXPECT_EQ(run.leading, size > 0);
      EXPECT_EQ(run.info.DataStart(), 0);
      // A pipe reports NoDataEnd because its length is unknown.
      EXPECT_EQ(run.info.DataLength(), seekable ? static_cast<int32_t>(size) : NoDataEnd);
    }
  }
}

// A file whose seeks to one offset fail, as a failing disk would.
class TFailingSeekStream : public TMemoryStream {
 public:
  TFailingSeekStream(Bytes bytes, int64_t failAt)
      : TMemoryStream(std::move(bytes)), failAt_(failAt) {}
  int64_t Seek(int64_t offset, int origin) override {
    // Fails only absolute seeks (origin 0) to exactly failAt_. Seeks from other origins, or to
    // other offsets, go through.
    if (origin == 0 && offset == failAt_) throw std::runtime_error("seek failed");
    return TMemoryStream::Seek(offset, origin);
  }

 private:
  int64_t failAt_;
};

TEST(BadInput, ReadErrorsPropagateExceptInTheRiffInfoStep) {
  Bytes riff = RiffFile(Cat({RiffChunk("data", Audio(100)), InfoList(RiffChunk("INAM", B("T")))}));
  Bytes file = Cat({riff, ID3v1Block("Title", Comment, 1)});
  auto run = [&](int64_t failAt) {
    TFailingSeekStream stream(file, failAt);
    TMPStreamReader reader(65536);
    // The reader is opened on the stream and handed to the info object before either read step
    // runs. The leading step runs before the trailing one.
    reader.Open(&stream, true);
    TMP3Info info;
    info.SetReader(&reader);
    info.ReadLeadingInfo();
    info.ReadTrailingInfo();
    return info.GetTitle();
  };
  // No seek fails at -1, so the title comes from the ID3v1 block.
  EXPECT_EQ(run(-1), "Title");
  // The RIFF header's 12 bytes, the data chunk's 8-byte header and 100 audio bytes put the INFO
  // list at 120.
  EXPECT_EQ(run(12 + 8 + 100), "Title");  // the seek to the INFO list fails quietly
  // The ID3v1 block starts right after the RIFF file. A failed seek there is not caught and
  // reaches the caller.
  EXPECT_THROW(run(static_cast<int64_t>(riff.size())), std::runtime_error);  // the ID3v1 seek
}

}  // namespace
}  // namespace tunewell::test
