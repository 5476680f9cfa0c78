// A song that follows another in the queue: the device keeps playing from the one into the next,
// opened once where their formats agree, and the events keep their order.

#include <algorithm>
#include <atomic>
#include <deque>

#include "player_test_support.h"

namespace tunewell::test {
namespace {

using Log = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// tone.mp2's frames (mono): two device buffers of half a second and a little more.
constexpr long kSongFrames = long{kMp2Frames} * kMp2PcmPerFrame / 2;

class SongHandOverTest : public PlayerHarness {
 protected:
  // The front ends' way: the next name is assigned when the song before has ended, and the
  // player is told whether yet another follows.
  void Queue(std::deque<std::string> names) {
    queued_ = std::move(names);
    player_->OnEndPlay = [this](TMP3Player&, TMP3EndPlayReason reason) {
      events_.push_back(std::string("end:") + ReasonName(reason));
      if (atEnd_) atEnd_();
      if (queued_.empty()) return;
      const std::string next = queued_.front();
      queued_.pop_front();
      player_->SetSongFollows(!queued_.empty());
      player_->SetFileName(FixturePath(next));
    };
  }

  size_t EndsOfStream() const {
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), "end:end-of-stream"));
  }

  // The PCM of a fixture played alone.
  Bytes PlayedAlone(const std::string& fixture) {
    player_->SetSongFollows(false);
    const size_t before = device_.Played().size();
    player_->SetFileName(FixturePath(fixture));
    EXPECT_TRUE(PlayToEnd());
    events_.clear();
    const Bytes played = device_.Played();
    return {played.begin() + static_cast<long>(before), played.end()};
  }

  // tone.mp2 twice on a device whose clock is held: true once the first song's end is told and
  // the second plays behind half of its tail.
  bool HandOverWithTheTailHeld(TTestWaveDevice& device) {
    SetWaveMapperDevice(device.Name());
    Queue({"tone.mp2"});
    player_->SetSongFollows(true);
    player_->SetFileName(FixturePath("tone.mp2"));
    if (!device.WaitPending(kSongFrames, 10000)) return false;
    device.Advance(kSongFrames / 2);
    return PumpUntil([this] { return EndsOfStream() == 1 && player_->Status() == mpsPlay; });
  }

  std::deque<std::string> queued_;
  std::function<void()> atEnd_;
};

// What the two sound like played one after the other is what each gives alone, and the device is
// opened again only for another format.
TEST_F(SongHandOverTest, TheSecondSongFollowsOnTheDeviceTheFirstPlayedOn) {
  struct Case {
    const char* first;
    const char* second;
    std::vector<int32_t> opens;
  };
  // tone.mp2: 48000 Hz; tone.mp3: 22050 Hz, both mono.
  const Case cases[] = {{"tone.mp2", "tone.mp2", {48000}},
                        {"tone.mp3", "tone.mp3", {22050}},
                        {"tone.mp2", "tone.mp3", {48000, 22050}},
                        {"tone.mp3", "tone.mp2", {22050, 48000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    Bytes expected = PlayedAlone(c.first);
    const Bytes second = PlayedAlone(c.second);
    expected.insert(expected.end(), second.begin(), second.end());

    const size_t opens = device_.OpenedRates().size();
    const size_t before = device_.Played().size();
    Queue({c.second});
    player_->SetSongFollows(true);
    player_->SetFileName(FixturePath(c.first));
    ASSERT_TRUE(PumpUntil([this] { return EndsOfStream() == 2; }, 4800));
    EXPECT_EQ(Events(), (Log{"status:play", "status:stop", "end:end-of-stream", "status:play",
                             "status:stop", "end:end-of-stream"}));
    const std::vector<int32_t> rates = device_.OpenedRates();
    EXPECT_EQ(std::vector<int32_t>(rates.begin() + static_cast<long>(opens), rates.end()), c.opens);
    const Bytes played = device_.Played();
    EXPECT_TRUE(Bytes(played.begin() + static_cast<long>(before), played.end()) == expected)
        << "played " << played.size() - before << " bytes of " << expected.size();
    EXPECT_TRUE(errors_.empty());
    events_.clear();
  }
}

// On a device that takes all it is given at once, with its clock held until the whole of the
// first song waits in it: when a song follows, its end is told once the first buffer has played,
// with the rest of it still in the device, and the next song's first samples join it there
// before any more has played. A last song ends once everything is played.
TEST_F(SongHandOverTest, TheNextSongIsQueuedBehindTheTailBeforeTheTailPlays) {
  for (const bool follows : {true, false}) {
    SCOPED_TRACE(follows ? "a song follows" : "the last song");
    TTestWaveDevice device(std::string("hand-over-") + (follows ? "follows" : "last"),
                           kSongFrames * 8);
    SetWaveMapperDevice(device.Name());
    long tail = -1;
    atEnd_ = [&] {
      if (tail < 0) tail = device.Pending();
    };
    Queue({"tone.mp2"});
    player_->SetSongFollows(follows);
    player_->SetFileName(FixturePath("tone.mp2"));
    ASSERT_TRUE(device.WaitPending(kSongFrames, 10000));
    device.Advance(kSongFrames / 2);
    ASSERT_TRUE(PumpUntil([&] {
      if (!follows) device.Advance(2400);
      return tail >= 0;
    }));
    if (follows) {
      EXPECT_EQ(tail, kSongFrames / 2);
      ASSERT_TRUE(device.WaitPending(tail + 4800, 10000));
      EXPECT_EQ(device.Played().size(), size_t{kSongFrames});
    } else {
      EXPECT_EQ(tail, 0);
    }
    ASSERT_TRUE(PumpUntil([&] {
      device.Advance(4800);
      return EndsOfStream() == 2;
    }));
    EXPECT_EQ(device.OpenedRates().size(), follows ? 1u : 2u);
    EXPECT_EQ(device.Played().size(), 4 * size_t{kSongFrames});
    events_.clear();
    atEnd_ = nullptr;
  }
}

// A song shorter than what the device holds at the hand-over (30 frames: a buffer and a half) is
// not told to have ended before a buffer of it has played.
TEST_F(SongHandOverTest, AShortSongIsHeardBeforeItsEndIsTold) {
  TTestWaveDevice device("hand-over-short", kSongFrames * 8);
  SetWaveMapperDevice(device.Name());
  std::vector<uint8_t> thirtyFrames = ReadFixture("tone.mp2");
  thirtyFrames.resize(30 * kMp2FrameBytes);
  const long frames = 30 * kMp2PcmPerFrame / 2;
  player_->SetSongFollows(true);
  OpenMemory(thirtyFrames);
  // All of it waits in the device, none played.
  ASSERT_TRUE(device.WaitPending(frames, 10000));
  for (int i = 0; i < 50; ++i) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Events(), (Log{"status:play"}));
  // The first buffer: half a second.
  device.Advance(24000);
  ASSERT_TRUE(PumpUntil([this] { return EndsOfStream() == 1; }));
  EXPECT_EQ(Events(), (Log{"status:play", "status:stop", "end:end-of-stream"}));
  EXPECT_EQ(device.Pending(), frames - 24000) << "told while the rest still plays";
  // No song comes after all: Close lets the rest play out before it closes the device.
  std::atomic<bool> closed{false};
  std::thread clock([&] {
    while (!closed) {
      device.Advance(480);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  player_->Close();
  closed = true;
  clock.join();
  EXPECT_EQ(device.Played().size(), size_t(frames) * 2);
  EXPECT_FALSE(device.IsOpen());
}

// tone.mp2 is all decoded while the device still holds its first samples: a pause then holds the
// hand-over, and after it both songs play whole, in order.
TEST_F(SongHandOverTest, APauseBeforeTheHandOverHoldsItUntilResume) {
  Queue({"tone.mp2"});
  player_->SetSongFollows(true);
  player_->SetFileName(FixturePath("tone.mp2"));
  Pump();
  ASSERT_TRUE(device_.WaitPending(4800, 10000));
  player_->Pause();
  for (int i = 0; i < 50; ++i) {
    Pump();
    device_.Advance(4800);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Events(), (Log{"status:play", "status:pause"}));
  EXPECT_TRUE(device_.Played().empty());
  player_->Resume();
  ASSERT_TRUE(PumpUntil([this] { return EndsOfStream() == 2; }, 4800));
  EXPECT_EQ(Events(),
            (Log{"status:play", "status:pause", "status:play", "status:stop", "end:end-of-stream",
                 "status:play", "status:stop", "end:end-of-stream"}));
  EXPECT_EQ(device_.Played().size(), 2 * size_t{kMp2Frames} * kMp2PcmPerFrame);
}

// A skip while the tail of the song before still plays stops at once, the tail with it, and
// nothing of either comes late.
TEST_F(SongHandOverTest, ASkipDuringTheTailStopsBoth) {
  TTestWaveDevice device("hand-over-skip", kSongFrames * 8);
  ASSERT_TRUE(HandOverWithTheTailHeld(device));
  player_->Stop();
  EXPECT_FALSE(device.IsOpen());
  for (int i = 0; i < 20; ++i) {
    Pump();
    device.Advance(4800);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Events(), (Log{"status:play", "status:stop", "end:end-of-stream", "status:play",
                           "status:stop", "end:stop"}));
  EXPECT_EQ(device.Played().size(), size_t{kSongFrames});
}

// Elapsed time is the song's own: 0 while the tail of the one before still plays, then what the
// device has played of it, on a device whose clock is held as above.
TEST_F(SongHandOverTest, ElapsedTimeStartsAtTheNextSongsFirstSample) {
  TTestWaveDevice device("hand-over-elapsed", kSongFrames * 8);
  ASSERT_TRUE(HandOverWithTheTailHeld(device));
  EXPECT_EQ(player_->ElapsedMilliseconds(), 0);
  // The rest of the tail, then the next song's first buffer: half a second of 48000 Hz.
  ASSERT_TRUE(device.WaitPending(kSongFrames / 2 + 24000, 10000));
  device.Advance(kSongFrames / 2 + 24000);
  ASSERT_TRUE(PumpUntil([this] { return player_->ElapsedMilliseconds() > 0; }));
  EXPECT_EQ(player_->ElapsedMilliseconds(), 500);
}

}  // namespace
}  // namespace tunewell::test
