// ID3v2.4, ID3v2.2, unsynchronised ID3v2.3 and APE tags as today's taggers write them, built by
// hand; genre references and encoded comments.
#include <gtest/gtest.h>

#include "info/MP3Info.h"
#include "tests/info/fixtures.h"

namespace tunewell::test {
namespace {

// 夜明けの歌 in UTF-8.
const std::string Yoake = "\xE5\xA4\x9C\xE6\x98\x8E\xE3\x81\x91\xE3\x81\xAE\xE6\xAD\x8C";
// The same five characters as UTF-16 code units, for frames whose decoded text must equal Yoake.
const std::u16string YoakeUnits = u"夜明けの歌";
// 東京 in Shift-JIS and in UTF-8.
const std::string TokyoShiftJis = "\x93\x8C\x8B\x9E";
const std::string TokyoUtf8 = "\xE6\x9D\xB1\xE4\xBA\xAC";

// Text and its terminating zero.
Bytes Z(std::string_view text) {
  // Used for comment descriptions in the single-byte and UTF-8 cases, where one zero ends the
  // description.
  return Cat({B(text), Bytes{0}});
}

// A text frame body: the encoding byte (0 single-byte, 1 UTF-16 with a mark, 2 UTF-16BE, 3 UTF-8
// in these tests), then the raw text.
Bytes Text(uint8_t encoding, const Bytes& text) {
  return Cat({Bytes{encoding}, text});
}

// Encoding byte, language "jpn", then the description and the text exactly as given. The caller
// includes any description terminator.
Bytes Comment(uint8_t encoding, const Bytes& description, const Bytes& text) {
  return Cat({Bytes{encoding}, B("jpn"), description, text});
}

TEST(ID3v24, TextInEveryEncoding) {
  // TIT2 holds two zero-separated values and only the first is returned. TPE1's trailing space is
  // trimmed. In version 4 the UTF-16 text comes back without a mark or zero. TCON "17" resolves to
  // Rock, and the second value "Pop" is ignored.
  Bytes frames = Cat({
      ID3v24Frame("TIT2", Text(3, Cat({B(Yoake), Bytes{0}, B("second value")}))),
      ID3v24Frame("TPE1", Text(1, Cat({Utf16LE(u"歌手 "), Bytes{0, 0}}))),
      ID3v24Frame("TALB", Text(2, Utf16BE(u"アルバム"))),
      ID3v24Frame("TDRC", Text(3, B("2004-05-06"))),
      ID3v24Frame("COMM", Comment(3, Z("desc"), B("とても良い"))),
      ID3v24Frame("TCON", Text(0, Cat({B("17"), Bytes{0}, B("Pop")}))),
      ID3v24Frame("TXXX", Text(0, B(TokyoShiftJis))),
  });
  Bytes tag = ID3v2Tag(frames, 100, 4);
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "seekable" : "pipe");
    TInfoRun run(Cat({tag, Audio(300)}), seekable);
    const TMP3Info& info = run.info;
    EXPECT_TRUE(info.FoundInfo().Contains(mitID3V2));
    EXPECT_EQ(info.ID3v2Version(), 4);
    EXPECT_EQ(info.DataStart(), static_cast<int32_t>(tag.size()));
    EXPECT_EQ(info.GetTitle(), Yoake);
    EXPECT_EQ(info.GetArtist(), "歌手");
    EXPECT_EQ(info.GetAlbum(), "アルバム");
    EXPECT_EQ(info.GetYear(), "2004-05-06");
    EXPECT_EQ(info.GetComment(), "とても良い");
    EXPECT_EQ(info.GetGenre(), "Rock");
    // Single-byte text stays bytes, so Shift-JIS still shows as Japanese.
    EXPECT_EQ(DisplayText(info.ID3v2Entries().Value("TXXX")), TokyoUtf8);
    EXPECT_EQ(info.FoundInfoNames(), "ID3v2.4");
  }
}

TEST(ID3v24, FrameFlagsFooterAndExtendedHeader) {
  // The 0xFF 0xE0 pair makes an unsynchronised copy differ from the plain one.
  const Bytes title = Text(0, B("\xFF\xE0 Title"));
  struct Case {
    const char* what;
    Bytes frame;
    std::string title;  // empty: the frame gives no title
  } cases[] = {
      {"plain", ID3v24Frame("TIT2", title), "\xFF\xE0 Title"},
      {"data length indicator", ID3v24Frame("TIT2", Cat({SyncSafe(title.size()), title}), 0x01),
       "\xFF\xE0 Title"},
      {"unsynchronised with its data length",
       ID3v24Frame("TIT2", Cat({SyncSafe(title.size()), Unsynchronised(title)}), 0x03),
       "\xFF\xE0 Title"},
      {"grouping identity", ID3v24Frame("TIT2", Cat({Bytes{7}, title}), 0x40), "\xFF\xE0 Title"},
      {"compressed", ID3v24Frame("TIT2", Cat({SyncSafe(title.size()), title}), 0x09), ""},
      {"encrypted", ID3v24Frame("TIT2", Cat({Bytes{1}, title}), 0x04), ""},
      {"only the added bytes", ID3v24Frame("TIT2", SyncSafe(9), 0x01), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TInfoRun run(Cat({ID3v2Tag(c.frame, 20, 4), Audio(10)}));
    EXPECT_TRUE(run.info.FoundInfo().Contains(mitID3V2));
    EXPECT_EQ(run.info.GetTitle(), c.title);
  }

  // The tag-wide flag marks every frame unsynchronised.
  Bytes unsync = ID3v2Tag(ID3v24Frame("TIT2", Unsynchronised(title)), 20, 4, 0x80);
  EXPECT_EQ(TInfoRun(Cat({unsync, Audio(10)})).info.GetTitle(), "\xFF\xE0 Title");

  // A footer follows the stated size; an extended header counts its own size field.
  Bytes body = Cat({SyncSafe(6), Bytes{1, 0}, ID3v24Frame("TIT2", Text(0, B("X"))), Filled(10, 0)});
  Bytes footed = Cat({B("ID3"), Bytes{4, 0, 0x50}, SyncSafe(body.size()), body, B("3DI"),
                      Bytes{4, 0, 0x50}, SyncSafe(body.size())});
  TInfoRun run(Cat({footed, Audio(50)}));
  EXPECT_EQ(run.info.GetTitle(), "X");
  EXPECT_EQ(run.info.DataStart(), static_cast<int32_t>(footed.size()));
  EXPECT_EQ(run.info.DataLength(), 50);
}

TEST(ID3v24, PlainFrameSizesOfSomeWritersAreRead) {
  // A 200-byte frame stored with a plain size: its byte 0xC8 cannot be syncsafe.
  const std::string title(199, 't');
  Bytes frame = Cat({B("TIT2"), BigEndian(200), Bytes{0, 0}, Text(0, B(title))});
  // The tag size covers the 210-byte frame and 10 bytes of padding.
  Bytes tag = Cat({B("ID3"), Bytes{4, 0, 0}, SyncSafe(frame.size() + 10), frame, Filled(10, 0)});
  TInfoRun run(Cat({tag, Audio(10)}));
  EXPECT_TRUE(run.info.FoundInfo().Contains(mitID3V2));
  EXPECT_EQ(run.info.GetTitle(), title);
}

TEST(ID3v22, ThreeLetterFrames) {
  // The UTF-16 title with its mark and terminator comes back as Yoake. TAL keeps its Shift-JIS
  // bytes, and the "iTunes" description is dropped from the comment.
  Bytes frames = Cat({
      ID3v22Frame("TT2", Text(1, Cat({Utf16LE(YoakeUnits), Bytes{0, 0}}))),
      ID3v22Frame("TP1", Text(0, B("Artist"))),
      ID3v22Frame("TAL", Text(0, B(TokyoShiftJis))),
      ID3v22Frame("TYE", Text(0, B("1998"))),
      ID3v22Frame("COM", Comment(0, Z("iTunes"), B("Nice"))),
      ID3v22Frame("TCO", Text(0, B("(17)Rock"))),
      ID3v22Frame("PIC", Filled(300, 0x89)),
  });
  // Six bytes of padding, the length of a 2.2 frame header, is accepted here.
  Bytes tag = ID3v2Tag(frames, 6, 2);
  TInfoRun run(Cat({tag, Audio(100)}));
  const TMP3Info& info = run.info;
  EXPECT_TRUE(info.FoundInfo().Contains(mitID3V2));
  EXPECT_EQ(info.DataStart(), static_cast<int32_t>(tag.size()));
  EXPECT_EQ(info.GetTitle(), Yoake);
  EXPECT_EQ(info.GetArtist(), "Artist");
  EXPECT_EQ(DisplayText(info.GetAlbum()), TokyoUtf8);
  EXPECT_EQ(info.GetYear(), "1998");
  EXPECT_EQ(info.GetComment(), "Nice");
  EXPECT_EQ(info.GetGenre(), "Rock");
  EXPECT_EQ(info.FoundInfoNames(), "ID3v2.2");
}

TEST(ID3v2, UnsynchronisedTagsOfVersions22And23) {
  // Frame headers are unsynchronised too: a size byte of 0xFF gains a zero.
  const std::string title = "\xFF\xFB title " + std::string(250, 'x');
  // Flags 0xC0 mark the version 3 tag as unsynchronised and as having an extended header; version
  // 2 uses 0x80 alone. The title's 0xFF byte is stored with an added zero.
  Bytes v23 = Cat({BigEndian(6), Filled(6, 0), ID3v2Frame("TIT2", Text(0, B(title))),
                   ID3v2Frame("TPE1", Text(1, Utf16LE(u"\xFFFF\x00FF"))), Filled(10, 0)});
  Bytes v22 = Cat({ID3v22Frame("TT2", Text(0, B(title))), Filled(6, 0)});
  struct Case {
    const char* what;
    uint8_t version;
    uint8_t flags;
    Bytes body;
  } cases[] = {{"2.3 with an extended header", 3, 0xC0, v23}, {"2.2", 2, 0x80, v22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stored = Unsynchronised(c.body);
    ASSERT_NE(stored.size(), c.body.size());
    // The stated size counts the stored bytes, zeros included, so DataStart must equal the whole
    // stored tag.
    Bytes tag = Cat({B("ID3"), Bytes{c.version, 0, c.flags}, SyncSafe(stored.size()), stored});
    for (bool seekable : {true, false}) {
      TInfoRun run(Cat({tag, Audio(40)}), seekable, 512);
      EXPECT_TRUE(run.info.FoundInfo().Contains(mitID3V2));
      EXPECT_EQ(run.info.GetTitle(), title);
      EXPECT_EQ(run.info.DataStart(), static_cast<int32_t>(tag.size()));
      if (seekable) {
        EXPECT_EQ(run.info.DataLength(), 40);
      }
    }
  }
}

TEST(Genre, ReferencesAreResolved) {
  struct Case {
    const char* tcon;
    const char* genre;
  } cases[] = {
      {"(17)", "Rock"},
      {"(17)Rock", "Rock"},
      {"(4)Eurodisco", "Eurodisco"},
      {"(51)(39)", "Techno-Industrial"},
      {"17", "Rock"},
      {"255", "Anime(J)"},
      {"(RX)", "Remix"},
      {"(CR)", "Cover"},
      {"((Parens))", "(Parens))"},
      {"Shoegaze", "Shoegaze"},
      {"(200)", "(200)"},
      {"(999)Name", "(999)Name"},
      {"1990", "1990"},
      {"(17", "(17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tcon);
    EXPECT_EQ(GenreFromReferences(c.tcon), c.genre);
    TInfoRun run(Cat({ID3v2Tag(ID3v2Frame("TCON", Text(0, B(c.tcon)))), Audio(10)}));
    EXPECT_EQ(run.info.GetGenre(), c.genre);
  }
}

TEST(Genre, TheGenreFrameWinsOverTheContentGroup) {
  auto genreOf = [](const Bytes& frames) {
    return TInfoRun(Cat({ID3v2Tag(frames), Audio(10)})).info.GetGenre();
  };
  const Bytes group = ID3v2Frame("TIT1", Text(0, B("Content group")));
  EXPECT_EQ(genreOf(Cat({group, ID3v2Frame("TCON", Text(0, B("(8)")))})), "Jazz");
  // Without TCON the content group TIT1 is used as the genre.
  EXPECT_EQ(genreOf(group), "Content group");
  // UTF-16 in version 2.3 keeps its mark and zero in the entry; the reference still resolves.
  EXPECT_EQ(genreOf(ID3v2Frame("TCON", Text(1, Cat({Utf16LE(u"(13)"), Bytes{0, 0}})))), "Pop");
  // Longest across kinds by the resolved name: "Jazz" from "(8)" beats ID3v1's "Pop".
  Bytes file = Cat({ID3v2Tag(ID3v2Frame("TCON", Text(0, B("(8)")))), Audio(10),
                    ID3v1Block("T", Field("", 30), 13)});
  EXPECT_EQ(TInfoRun(file).info.GetGenre(), "Jazz");
}

TEST(Comment, DecodedByItsEncodingByte) {
  struct Case {
    const char* what;
    Bytes body;
    std::string comment;
  } cases[] = {
      {"single-byte", Comment(0, Bytes{0}, B("Nice")), "Nice"},
      {"single-byte Shift-JIS", Comment(0, Bytes{0}, B(TokyoShiftJis)), TokyoShiftJis},
      {"UTF-16 with marks", Comment(1, Cat({Utf16LE(u""), Bytes{0, 0}}), Utf16LE(u"コメント")),
       "コメント"},
      {"UTF-16 with a description",
       Comment(1, Cat({Utf16LE(u"説明"), Bytes{0, 0}}), Cat({Utf16LE(u"本文 "), Bytes{0, 0}})),
       "本文"},
      {"UTF-16 big-endian by its mark",
       Comment(1, Bytes{0xFE, 0xFF, 0, 0}, Cat({Bytes{0xFE, 0xFF}, Utf16BE(u"コメント")})),
       "コメント"},
      {"UTF-16BE", Comment(2, Bytes{0, 0}, Utf16BE(u"コメント")), "コメント"},
      {"UTF-8", Comment(3, Bytes{0}, B("コメント")), "コメント"},
      {"UTF-16 without a description end", Comment(1, Utf16LE(u"abc"), {}), ""},
      {"UTF-16 cut short", Comment(1, {}, {}), ""},
      {"odd byte", Comment(1, Bytes{0, 0}, Cat({Utf16LE(u"ab"), Bytes{'c'}})), "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TInfoRun run(Cat({ID3v2Tag(ID3v2Frame("COMM", c.body)), Audio(10)}));
    EXPECT_EQ(run.info.GetComment(), c.comment);
    TInfoRun v24(Cat({ID3v2Tag(ID3v24Frame("COMM", c.body), 10, 4), Audio(10)}));
    EXPECT_EQ(v24.info.GetComment(), c.comment);
  }
}

Bytes Items() {
  // Item keys come in mixed case and the accessors find them all. The second ARTIST value after
  // the zero is ignored. The item with flags 2 is left out of the entries, so seven items count as
  // 6.
  return Cat({APEItem("Title", Yoake), APEItem("ARTIST", std::string_view("Artist\0Second", 13)),
              APEItem("Cover Art (Front)", "binary", 2), APEItem("Album", "Album"),
              APEItem("Year", "2007"), APEItem("Comment", "Nice"), APEItem("Genre", "Jazz")});
}

TEST(APE, AloneWithID3v1AndWithoutHeader) {
  // The ID3v1 title "Short" is 5 bytes, shorter than Yoake. Artist, album and year are empty, and
  // genre 17 gives Rock.
  const Bytes v1 = ID3v1Block("Short", Field("", 30), 17, "", "", "");
  struct Case {
    const char* what;
    Bytes tag;
    bool withID3v1;
    const char* names;
  } cases[] = {
      {"APEv2 alone", APETag(Items(), 7), false, "APEv2"},
      {"APEv2 before ID3v1", APETag(Items(), 7), true, "ID3v1 APEv2"},
      {"APEv2 without a header", APETag(Items(), 7, 2000, false), false, "APEv2"},
      {"APEv1", APETag(Items(), 7, 1000, false), true, "ID3v1 APEv1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // DataLength stays 500 in every case, so the APE tag and any ID3v1 block after it are cut from
    // the audio range.
    Bytes file = Cat({Audio(500), c.tag, c.withID3v1 ? v1 : Bytes{}});
    TInfoRun run(file, true, 512);
    const TMP3Info& info = run.info;
    EXPECT_TRUE(info.FoundInfo().Contains(mitAPE));
    EXPECT_EQ(info.FoundInfoNames(), c.names);
    EXPECT_EQ(info.DataStart(), 0);
    EXPECT_EQ(info.DataLength(), 500);
    EXPECT_EQ(info.GetTitle(), Yoake);
    EXPECT_EQ(info.GetArtist(), "Artist");
    EXPECT_EQ(info.GetAlbum(), "Album");
    EXPECT_EQ(info.GetYear(), "2007");
    EXPECT_EQ(info.GetComment(), "Nice");
    // ID3v1's "Rock" is as long as "Jazz" and wins the tie.
    EXPECT_EQ(info.GetGenre(), c.withID3v1 ? "Rock" : "Jazz");
    EXPECT_EQ(info.APEEntries().Value("Cover Art (Front)"), "");
    EXPECT_EQ(info.APEEntries().Count(), 6u);
  }
}

TEST(APE, TakesPartInTheLongestValueRule) {
  // Title: "Five!" (5) beats "Four" and "Tie!" (4). Artist: ID3v1's "Abc" (3) beats APE's "Ab"
  // (2).
  Bytes file = Cat({ID3v2Tag(ID3v2Frame("TIT2", Text(0, B("Four")))), Audio(100),
                    APETag(Cat({APEItem("Title", "Five!"), APEItem("Artist", "Ab")}), 2),
                    ID3v1Block("Tie!", Field("", 30), 0, "Abc")});
  TInfoRun run(file);
  EXPECT_EQ(run.info.GetTitle(), "Five!");
  EXPECT_EQ(run.info.GetArtist(), "Abc");
  EXPECT_EQ(run.info.FoundInfoNames(), "ID3v1 ID3v2.3 APEv2");
  TMP3Info& info = run.info;
  // Without APE, ID3v1 wins the tie with ID3v2.
  info.SetNeedInfoType({mitID3V1, mitID3V2, mitRiff});
  EXPECT_EQ(info.GetTitle(), "Tie!");
}

TEST(APE, InsideRiffAndMacBinary) {
  const Bytes ape = APETag(APEItem("Title", "Ape"), 1);
  // After a RIFF data chunk the tag already lies outside the range.
  Bytes riff = Cat({RiffFile(RiffChunk("data", Audio(100))), ape});
  TInfoRun riffRun(riff);
  EXPECT_EQ(riffRun.info.GetTitle(), "Ape");
  // The range is just the 100-byte data chunk.
  EXPECT_EQ(riffRun.info.DataLength(), 100);
  // At the end of a MacBinary data fork it is cut from the fork.
  TInfoRun mac(MacBinaryFile(Cat({Audio(100), ape})));
  EXPECT_TRUE(mac.info.FoundInfo().Contains(mitAPE));
  // The 128-byte MacBinary header comes before the audio, and the 100 bytes are the fork without
  // the APE tag.
  EXPECT_EQ(mac.info.DataStart(), 128);
  EXPECT_EQ(mac.info.DataLength(), 100);
}

}  // namespace
}  // namespace tunewell::test
