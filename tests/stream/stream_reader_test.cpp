/*
 * Tests TMPStreamReader, a fixed-capacity ring of bytes read from a stream. Open binds a source
 * and states whether it seeks. Fill, Ensure and ReadAhead pull data in, and Skip and Seek move
 * forward. Ensure and MakeContiguous rotate wrapped data so that Current() shows it as one run.
 * ProbeStream counts the reads and seeks made on its source and caps each read to force short
 * reads. The later tests cover aligned allocation, file streams, and how OpenNamedStream decides
 * which names seek.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "stream/MPAssert.h"
#include "stream/MPStreamReader.h"

namespace tunewell {
namespace {

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  // Pattern bytes shift by 1 every 251 bytes. Byte 256 is (1792 + 1) mod 256 = 1 rather than 0, so
  // a copy off by a multiple of 256 shows up.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

// A memory stream that counts the calls made on it and can cap each read.
class ProbeStream : public TMemoryStream {
 public:
  explicit ProbeStream(std::vector<uint8_t> bytes, int32_t maxRead = INT32_MAX)
      : TMemoryStream(std::move(bytes)), maxRead_(maxRead) {}
  int32_t Read(void* buffer, int32_t count) override {
    ++reads;
    // Returns at most maxRead_ bytes per call, whatever the caller asks for.
    return TMemoryStream::Read(buffer, std::min(count, maxRead_));
  }
  int64_t Seek(int64_t offset, int origin) override {
    ++seeks;
    return TMemoryStream::Seek(offset, origin);
  }
  int reads = 0;
  int seeks = 0;

 private:
  int32_t maxRead_;
};

void ExpectBytes(const TMPStreamReader& reader, const std::vector<uint8_t>& source, size_t from,
                 int32_t count) {
  // Checks that the bytes are contiguous at Current(), not just buffered. A failing ASSERT here
  // returns only from this helper.
  ASSERT_LE(count, reader.Contiguous());
  for (int32_t i = 0; i < count; ++i) {
    ASSERT_EQ(reader.Current()[i], source[from + static_cast<size_t>(i)]) << "byte " << i;
  }
}

TEST(StreamReader, EnsureRotatesAWrappedRingIntoOnePiece) {
  const auto source = Pattern(65544);
  ProbeStream stream(source);
  TMPStreamReader reader(65536);
  reader.Open(&stream, true);
  // Fill(65536) fills the ring. Skip(65534) leaves two bytes at its end, and Fill(10) wraps the
  // other 8, the last of the 65544 source bytes, to the front.
  ASSERT_TRUE(reader.Fill(65536));
  ASSERT_TRUE(reader.Skip(65534));
  ASSERT_TRUE(reader.Fill(10));
  ASSERT_EQ(reader.Start(), 65534);
  ASSERT_EQ(reader.Count(), 10);

  // Only two bytes are contiguous, so Ensure(4) rotates the ring and all 10 bytes end up in one
  // run from 0.
  ASSERT_TRUE(reader.Ensure(4));
  EXPECT_EQ(reader.Start(), 0);
  EXPECT_EQ(reader.Contiguous(), 10);
  ExpectBytes(reader, source, 65534, 10);
}

// Both ways of rotating: the wrapped piece moved first, or the first piece held aside.
TEST(StreamReader, MakeContiguousKeepsTheOrderWhicheverPieceIsLarger) {
  struct Case {
    int32_t skip, fill;
  };
  // Ring of 100 and reads of 10. {60,50} and {40,70} wrap 10 bytes behind 40 or 60 at the end.
  // {95,100} wraps 95 behind 5, and {5,100} wraps 5 behind 95, so both the smaller and the larger
  // piece get moved.
  for (const Case c : {Case{60, 50}, Case{40, 70}, Case{95, 100}, Case{5, 100}}) {
    const auto source = Pattern(400);
    ProbeStream stream(source, 10);
    TMPStreamReader reader(100);
    reader.Open(&stream, true);
    ASSERT_TRUE(reader.Fill(100));
    ASSERT_TRUE(reader.Skip(c.skip));
    ASSERT_TRUE(reader.Fill(c.fill));
    reader.MakeContiguous();
    EXPECT_EQ(reader.Start(), 0);
    ExpectBytes(reader, source, static_cast<size_t>(c.skip), reader.Count());
  }
}

TEST(StreamReader, FillRoundsSmallRequestsUpToOneChunk) {
  ProbeStream stream(Pattern(100000));
  TMPStreamReader reader(65536);
  reader.Open(&stream, true);
  // A zero request is met without reading.
  EXPECT_TRUE(reader.Fill(0));
  EXPECT_EQ(stream.reads, 0);
  EXPECT_TRUE(reader.Fill(100));
  // A request for 100 bytes reads a whole 16384-byte chunk in one call.
  EXPECT_EQ(reader.Count(), 16384);
  EXPECT_EQ(stream.reads, 1);

  // Seeking empties the ring; the next small Fill again brings one chunk.
  reader.Seek(500, 0);
  EXPECT_EQ(reader.Count(), 0);
  EXPECT_TRUE(reader.Fill(100));
  EXPECT_EQ(reader.Count(), 16384);
}

TEST(StreamReader, FillGathersShortReadsAndStopsAtTheEnd) {
  const auto source = Pattern(1000);
  ProbeStream stream(source, 7);
  TMPStreamReader reader(4096);
  reader.Open(&stream, true);
  // With reads capped at 7, Ensure(50) gathers several short reads into one run.
  EXPECT_TRUE(reader.Ensure(50));
  ExpectBytes(reader, source, 0, 50);
  // Only 1000 bytes exist, so Fill fails but keeps all it read, and a later Ensure past the end
  // fails without losing them.
  EXPECT_FALSE(reader.Fill(2000));
  EXPECT_EQ(reader.Count(), 1000);
  EXPECT_FALSE(reader.Ensure(1001));
  EXPECT_EQ(reader.Count(), 1000);
}

TEST(StreamReader, ViolatedPreconditionsRaiseAssertionsAndChangeNothing) {
  ProbeStream stream(Pattern(100));
  TMPStreamReader reader(64);
  // Fill before Open, a null source and a zero capacity are each rejected.
  EXPECT_THROW(reader.Fill(1), EAssertionFailed);
  EXPECT_THROW(reader.Open(nullptr, true), EAssertionFailed);
  EXPECT_THROW(TMPStreamReader(0), EAssertionFailed);

  reader.Open(&stream, true);
  ASSERT_TRUE(reader.Fill(10));
  const int32_t count = reader.Count();
  try {
    // 65 is more than the 64-byte ring holds.
    reader.Fill(65);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // rfind from 0 returns 0 only when the message starts with this prefix.
    EXPECT_EQ(std::string(e.what()).rfind("Assertion failure (mp3plyr, line ", 0), 0u) << e.what();
  }
  EXPECT_THROW(reader.Ensure(65), EAssertionFailed);
  EXPECT_THROW(reader.Fill(-1), EAssertionFailed);
  EXPECT_THROW(reader.Skip(-1), EAssertionFailed);
  // None of the rejected calls changed the buffered count or the position.
  EXPECT_EQ(reader.Count(), count);
  EXPECT_EQ(reader.Position(), 0);

  TNonSeekableStream pipe(stream);
  reader.Open(&pipe, false);
  EXPECT_THROW(reader.Seek(0, 0), EAssertionFailed);
  reader.Close();
  EXPECT_THROW(reader.Skip(1), EAssertionFailed);
  EXPECT_THROW(reader.ReadAhead(), EAssertionFailed);
}

TEST(StreamReader, SkipWithinTheRingNeverTouchesTheSource) {
  ProbeStream stream(Pattern(50000));
  TMPStreamReader reader(65536);
  reader.Open(&stream, true);
  ASSERT_TRUE(reader.Ensure(4));
  const int reads = stream.reads;
  // Ensure(4) already brought 16384 bytes. Skipping 417 and then everything left stays inside the
  // ring, with no reads or seeks, and ends at position 16384.
  EXPECT_TRUE(reader.Skip(417));
  EXPECT_TRUE(reader.Skip(reader.Count()));
  EXPECT_EQ(stream.reads, reads);
  EXPECT_EQ(stream.seeks, 0);
  EXPECT_EQ(reader.Position(), 16384);
}

TEST(StreamReader, SeekableSkipPastTheRingSeeks) {
  const auto source = Pattern(50000);
  ProbeStream stream(source);
  TMPStreamReader reader(65536);
  reader.Open(&stream, true);
  ASSERT_TRUE(reader.Ensure(4));
  ASSERT_TRUE(reader.Skip(417));
  // Only 15967 bytes remain in the ring, so the skip seeks the source to 20417 and leaves the ring
  // empty.
  ASSERT_TRUE(reader.Skip(20000));
  EXPECT_EQ(reader.Position(), 20417);
  EXPECT_EQ(reader.Count(), 0);
  ASSERT_TRUE(reader.Ensure(8));
  ExpectBytes(reader, source, 20417, 8);
}

TEST(StreamReader, SeekableSkipAtTheEnd) {
  struct Case {
    int32_t skip;
    bool result;
  };
  for (const Case c : {Case{20, false}, Case{10, true}}) {
    ProbeStream stream(Pattern(1000), 5);
    TMPStreamReader reader(65536);
    reader.Open(&stream, true);
    // Seek to 990, then Fill(5) stops at 5 bytes because each read is capped at 5. Only 995..999
    // remain beyond the ring.
    reader.Seek(990, 0);
    ASSERT_TRUE(reader.Fill(5));
    ASSERT_EQ(reader.Count(), 5);
    // Skipping 20 runs 10 past the end and fails, while 10 lands exactly on it. Either way
    // position, ring and source all stop at 1000.
    EXPECT_EQ(reader.Skip(c.skip), c.result) << c.skip;
    EXPECT_EQ(reader.Position(), 1000);
    EXPECT_EQ(reader.Count(), 0);
    EXPECT_EQ(stream.Seek(0, 1), 1000);
  }
}

TEST(StreamReader, NonSeekableSkipDiscardsWholeRings) {
  const auto source = Pattern(300000);
  TMemoryStream memory(source);
  TNonSeekableStream pipe(memory);
  TMPStreamReader reader(65536);
  reader.Open(&pipe, false);
  ASSERT_TRUE(reader.Ensure(4));
  // A source that cannot seek is read and discarded ring by ring until position 140000.
  ASSERT_TRUE(reader.Skip(140000));
  EXPECT_EQ(reader.Position(), 140000);
  ASSERT_TRUE(reader.Ensure(16));
  ExpectBytes(reader, source, 140000, 16);

  // Only 160000 bytes remain, so the skip fails with the ring emptied, and nothing is left to
  // fill.
  EXPECT_FALSE(reader.Skip(200000));
  EXPECT_EQ(reader.Count(), 0);
  EXPECT_FALSE(reader.Fill(1));
}

TEST(StreamReader, ReadAheadReadsOneChunkUntilTheRingIsFull) {
  ProbeStream stream(Pattern(200000));
  TMPStreamReader reader(40000);
  reader.Open(&stream, true);
  // Each ReadAhead reads one chunk, giving 16384 and then 32768. The third tops the ring up to
  // 40000 with the 7232 free bytes. A full ring returns false without reading.
  EXPECT_TRUE(reader.ReadAhead());
  EXPECT_EQ(reader.Count(), 16384);
  EXPECT_TRUE(reader.ReadAhead());
  EXPECT_TRUE(reader.ReadAhead());
  EXPECT_EQ(reader.Count(), 40000);
  const int reads = stream.reads;
  EXPECT_FALSE(reader.ReadAhead());
  EXPECT_EQ(stream.reads, reads);
}

TEST(StreamReader, ReopenStartsAtPositionZeroAndCloseReleases) {
  const auto first = Pattern(100);
  TMemoryStream a(first), b(Pattern(30));
  TMPStreamReader reader(64);
  reader.Open(&a, true);
  EXPECT_EQ(reader.Size(), 100);
  ASSERT_TRUE(reader.Skip(20));
  reader.Open(&b, true);
  // Reopening drops the old ring and position, and Size reports the new source.
  EXPECT_EQ(reader.Position(), 0);
  EXPECT_EQ(reader.Count(), 0);
  EXPECT_EQ(reader.Size(), 30);
  reader.Close();
  EXPECT_FALSE(reader.Opened());
  EXPECT_EQ(reader.Stream(), nullptr);
  EXPECT_EQ(reader.Size(), 0);
  // A second Close on a closed reader is allowed.
  reader.Close();
}

TEST(AlignedBlocks, AreAlignedWritableAndFreed) {
  // Power-of-two alignments from 1 to 4096 and sizes including 0; the fill checks that each block
  // is writable.
  for (size_t alignment : {1u, 2u, 4u, 8u, 16u, 64u, 4096u}) {
    for (size_t size : {0u, 1u, 13u, 65536u}) {
      auto* block = static_cast<uint8_t*>(AllocAligned(size, alignment));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
      std::fill(block, block + size, uint8_t{0xAB});
      FreeAligned(block);
    }
  }
  // FreeAligned accepts null.
  FreeAligned(nullptr);
}

TEST(FileStream, ReadsSeeksAndReportsMissingFiles) {
  // The process id in the directory name keeps concurrent test runs apart.
  const auto dir =
      std::filesystem::temp_directory_path() / ("tw_stream_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "data.bin";
  const auto bytes = Pattern(3000);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));

  TFileStream file(path.string());
  EXPECT_EQ(file.Size(), 3000);
  TMPStreamReader reader(1024);
  reader.Open(&file, true);
  // With a 1024-byte ring, the skip of 2000 goes beyond the ring on a seekable file before 1000
  // bytes are ensured.
  ASSERT_TRUE(reader.Skip(2000));
  ASSERT_TRUE(reader.Ensure(1000));
  ExpectBytes(reader, bytes, 2000, 1000);

  // Both a missing path and a directory raise std::system_error.
  EXPECT_THROW(TFileStream((dir / "missing.mp3").string()), std::system_error);
  EXPECT_THROW(TFileStream(dir.string()), std::system_error);
  std::filesystem::remove_all(dir);
}

// A regular file seeks; a FIFO and a character device read forwards only, and "-" is standard
// input, never a file of that name.
TEST(NamedStream, OnlyRegularFilesSeek) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tw_named_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "data.bin";
  const auto bytes = Pattern(100);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // A real file named "-" sits in the working directory set below, so opening "-" as a path would
  // find it.
  std::ofstream(dir / "-") << "not standard input";
  const auto fifo = dir / "fifo";
  // Creates a FIFO readable and writable by the owner only.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  EXPECT_TRUE(OpenNamedStream(path.string()).Seekable);
  EXPECT_FALSE(OpenNamedStream("/dev/zero").Seekable);
  // Opening a FIFO waits for a writer: one that holds it open, writes and closes.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary).write("fifo", 4); });
  TNamedStream named = OpenNamedStream(fifo.string());
  EXPECT_FALSE(named.Seekable);
  TMPStreamReader reader(1024);
  reader.Open(named.Stream.get(), named.Seekable);
  EXPECT_TRUE(reader.Ensure(4));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.Current()), 4), "fifo");
  // The writer sent four bytes and closed, so a fifth cannot arrive.
  EXPECT_FALSE(reader.Ensure(5));
  writer.join();

  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const TNamedStream input = OpenNamedStream("-");
  // Restores the working directory straight after the open, before any check can fail.
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(input.Seekable);
  // Standard input is given as some stream other than TFileStream, and it does not seek.
  EXPECT_EQ(dynamic_cast<TFileStream*>(input.Stream.get()), nullptr);
  EXPECT_THROW(OpenNamedStream((dir / "missing").string()), std::system_error);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tunewell
