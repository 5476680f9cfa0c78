// Files tagged by the taggers users have (mutagen's mid3v2 and library, lame), where installed:
// each is skipped with a message when its tool is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "info/MP3Info.h"
#include "tests/info/fixtures.h"

namespace tunewell::test {
namespace {

namespace fs = std::filesystem;

// Runs the command through the shell with all output discarded, and is true only when the exit
// status is 0; a `command -v` probe for a tool that is not on the path therefore returns false.
bool Succeeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool HaveMid3v2() {
  return Succeeds("command -v mid3v2");
}
bool HaveMutagen() {
  // Uses the same /usr/bin/python3 that Python() runs, so a test is skipped exactly when that
  // interpreter cannot import mutagen.
  return Succeeds("/usr/bin/python3 -c 'import mutagen'");
}
bool HaveLame() {
  return Succeeds("command -v lame");
}

// The temporary folder's name depends only on the process id, so every test in one run uses the
// same path; SetUp creates it and TearDown deletes it with everything inside.
class TaggerTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tw-tagger-" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload makes a failed removal silent instead of throwing out of TearDown.
    fs::remove_all(folder_, ignored);
  }

  // A file holding bytes that stand for audio, and its path.
  std::string Put(const std::string& name, const Bytes& bytes) {
    const fs::path path = folder_ / name;
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned; a file already there with that name is overwritten.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  static Bytes Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened gives an empty result.
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  // Runs a short mutagen program, with Debian's Python that python3-mutagen serves, and the file's
  // path as sys.argv[1].
  static bool Python(const std::string& program, const std::string& path) {
    // The script is written next to the audio file, so TearDown removes it with the folder.
    const std::string script = path + ".py";
    // As in Put, the temporary stream closes here, so the script is fully written before python3
    // runs it.
    std::ofstream(script) << "import sys\n" << program;
    return Succeeds("/usr/bin/python3 '" + script + "' '" + path + "'");
  }

  fs::path folder_;
};

// Non-ASCII values make each tagger store text in UTF-8 or UTF-16 rather than Latin-1, which is
// the encoding path these tests check.
const std::string Title = "夜明けの歌";
const std::string Artist = "歌手";
const std::string Album = "アルバム";
const std::string CommentText = "とても良いコメント";

TEST_F(TaggerTest, Mid3v2WritesID3v24InUtf8) {
  if (!HaveMid3v2()) GTEST_SKIP() << "mid3v2 (python3-mutagen) is not installed";
  const std::string path = Put("v24.mp3", Audio(3000));
  const std::string picture = Put("cover.png", Filled(100000, 0x89));
  // `-c ':text:jpn'` writes a comment with an empty description and language jpn, and `-g 17` is
  // expected to read back as "Rock". The 100000-byte picture makes the tag far larger than the 512
  // capacity tried below.
  ASSERT_TRUE(Succeeds("mid3v2 -t '" + Title + "' -a '" + Artist + "' -A '" + Album +
                       "' -y 2004-05-06 -c ':" + CommentText + ":jpn' -g 17 -p '" + picture +
                       ":cover:3:image/png' '" + path + "'"));
  const Bytes file = Read(path);
  // Byte 3 of an ID3v2 header is the major version, so 4 confirms that mid3v2 wrote ID3v2.4.
  ASSERT_EQ(file[3], 4);
  for (int32_t capacity : {512, 65536}) {
    SCOPED_TRACE(capacity);
    TInfoRun run(file, true, capacity);
    const TMP3Info& info = run.info;
    EXPECT_EQ(info.FoundInfoNames(), "ID3v2.4");
    EXPECT_EQ(info.DataLength(), 3000);
    // The tag comes before the audio, so the audio starts at the file size minus the 3000 audio
    // bytes.
    EXPECT_EQ(info.DataStart(), static_cast<int32_t>(file.size()) - 3000);
    EXPECT_EQ(info.GetTitle(), Title);
    EXPECT_EQ(info.GetArtist(), Artist);
    EXPECT_EQ(info.GetAlbum(), Album);
    EXPECT_EQ(info.GetYear(), "2004-05-06");
    EXPECT_EQ(info.GetComment(), CommentText);
    EXPECT_EQ(info.GetGenre(), "Rock");
  }
}

TEST_F(TaggerTest, MutagenWritesUtf16InID3v23AndID3v24) {
  if (!HaveMutagen()) GTEST_SKIP() << "python3-mutagen is not installed";
  struct Case {
    const char* what;
    int version;
    int encoding;
  } cases[] = {{"2.3 UTF-16", 3, 1}, {"2.4 UTF-16", 4, 1}, {"2.4 UTF-16BE", 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case reuses the same name, and Put overwrites the file, so each case starts from
    // untagged audio.
    const std::string path = Put("utf16.mp3", Audio(2000));
    const std::string e = std::to_string(c.encoding);
    ASSERT_TRUE(
        Python("from mutagen.id3 import ID3, TIT2, TPE1, TALB, TYER, TDRC, COMM, TCON\n"
               "t = ID3()\n"
               "t.add(TIT2(encoding=" +
                   e + ", text=['" + Title +
                   "']))\n"
                   "t.add(TPE1(encoding=" +
                   e + ", text=['" + Artist +
                   "', 'Second']))\n"
                   "t.add(TALB(encoding=" +
                   e + ", text=['" + Album +
                   "']))\n"
                   "t.add(TDRC(encoding=" +
                   e +
                   ", text=['1999']))\n"
                   "t.add(COMM(encoding=" +
                   e + ", lang='jpn', desc='説明', text=['" + CommentText +
                   "']))\n"
                   "t.add(TCON(encoding=" +
                   e +
                   ", text=['(13)']))\n"
                   "t.save(sys.argv[1], v2_version=" +
                   std::to_string(c.version) + ")\n",
               path));
    const Bytes file = Read(path);
    ASSERT_EQ(file[3], c.version);
    TInfoRun run(file);
    const TMP3Info& info = run.info;
    EXPECT_EQ(info.ID3v2Version(), c.version);
    EXPECT_EQ(info.DataLength(), 2000);
    // Version 2.3 keeps the converted mark and zeros; what is shown is the same.
    EXPECT_EQ(DisplayText(info.GetTitle()), Title);
    // Version 2.3 has no zero-separated values: mutagen joins them with "/".
    EXPECT_EQ(DisplayText(info.GetArtist()), c.version == 3 ? Artist + "/Second" : Artist);
    EXPECT_EQ(DisplayText(info.GetAlbum()), Album);
    EXPECT_EQ(DisplayText(info.GetYear()), "1999");
    EXPECT_EQ(info.GetComment(), CommentText);
    // TCON text "(13)" refers to genre number 13 of the ID3v1 list, and the reader reports it as
    // "Pop".
    EXPECT_EQ(info.GetGenre(), "Pop");
  }
}

// mutagen writes the tag at the end of the file, after any ID3v1 block; an ID3v1 block written
// later follows it.
TEST_F(TaggerTest, MutagenWritesAPEv2) {
  if (!HaveMutagen()) GTEST_SKIP() << "python3-mutagen is not installed";
  const std::string path = Put("ape.mp3", Audio(2500));
  ASSERT_TRUE(
      Python("from mutagen.apev2 import APEv2\n"
             "t = APEv2()\n"
             "t['Title'] = '" +
                 Title +
                 "'\n"
                 "t['Artist'] = ['" +
                 Artist +
                 "', 'Second']\n"
                 "t['Album'] = '" +
                 Album +
                 "'\n"
                 "t['Year'] = '2010'\n"
                 "t['Comment'] = '" +
                 CommentText +
                 "'\n"
                 "t['Genre'] = 'Pop'\n"
                 "t.save(sys.argv[1])\n",
             path));
  const Bytes alone = Read(path);
  // The ID3v1 block is appended after mutagen's APEv2 tag, with genre number 8, which the reader
  // reports as "Jazz".
  const Bytes withID3v1 = Cat({alone, ID3v1Block("Short", Field("", 30), 8, "", "", "")});
  for (const Bytes& file : {alone, withID3v1}) {
    // Only the appended ID3v1 block makes a file longer than the tagged file alone, so the size
    // comparison tells the two cases apart.
    const bool hasID3v1 = file.size() > alone.size();
    SCOPED_TRACE(hasID3v1 ? "before ID3v1" : "alone");
    TInfoRun run(file);
    const TMP3Info& info = run.info;
    EXPECT_EQ(info.FoundInfoNames(), hasID3v1 ? "ID3v1 APEv2" : "APEv2");
    // The tag leaves the range; an ID3v1 block after it with it.
    EXPECT_EQ(info.DataStart(), 0);
    EXPECT_EQ(info.DataLength(), 2500);
    EXPECT_EQ(info.GetTitle(), Title);
    EXPECT_EQ(info.GetArtist(), Artist);
    EXPECT_EQ(info.GetAlbum(), Album);
    EXPECT_EQ(info.GetYear(), "2010");
    EXPECT_EQ(info.GetComment(), CommentText);
    // ID3v1's "Jazz" is longer than "Pop".
    EXPECT_EQ(info.GetGenre(), hasID3v1 ? "Jazz" : "Pop");
  }
}

TEST_F(TaggerTest, LameWritesUtf16Comments) {
  if (!HaveLame()) GTEST_SKIP() << "lame is not installed";
  // 40000 zero bytes serve as raw 16-bit PCM, read at 44.1 kHz because of `-r -s 44.1 --bitwidth
  // 16`.
  const std::string raw = Put("silence.raw", Filled(40000, 0));
  const std::string path = (folder_ / "lame.mp3").string();
  ASSERT_TRUE(Succeeds("lame --quiet -r -s 44.1 --bitwidth 16 --tt '" + Title + "' --ta '" +
                       Artist + "' --tl '" + Album + "' --ty 2004 --tc 'コメント' --tg Rock '" +
                       raw + "' '" + path + "'"));
  TInfoRun run(Read(path));
  const TMP3Info& info = run.info;
  // lame writes both an ID3v2.3 tag and an ID3v1 block for the same fields.
  EXPECT_EQ(info.FoundInfoNames(), "ID3v1 ID3v2.3");
  EXPECT_EQ(DisplayText(info.GetTitle()), Title);
  EXPECT_EQ(DisplayText(info.GetArtist()), Artist);
  EXPECT_EQ(DisplayText(info.GetAlbum()), Album);
  EXPECT_EQ(DisplayText(info.GetYear()), "2004");
  // Unlike the fields above, the comment is compared without DisplayText: the text must come back
  // exactly, with no leftover encoding bytes.
  EXPECT_EQ(info.GetComment(), "コメント");
  EXPECT_EQ(info.GetGenre(), "Rock");
}

}  // namespace
}  // namespace tunewell::test
