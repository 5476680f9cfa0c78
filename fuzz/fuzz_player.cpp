// Bytes through the playback component: the open (wrappers, tags, the first frame, the VBR
// frame, the audio extent) and the decode loop (resync, trailing tags, the end-of-stream drain)
// on a test wave device that plays as fast as it is fed. The last byte chooses a seekable or a
// non-seekable stream and the processor members; a run that never ends is reported as a hang.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "platform/NotifyWindow.h"
#include "player/MP3Plyr.h"

using namespace tunewell;

namespace {

// Generous: a loaded machine stretches the waits inside the component.
constexpr auto HangLimit = std::chrono::seconds(60);

void PlayToEnd(TMP3Player& player, TTestWaveDevice& device, const bool& ended) {
  const auto deadline = std::chrono::steady_clock::now() + HangLimit;
  while (!ended && player.Status() != mpsStop) {
    ProcessMessages();
    device.Advance(1L << 20);
    if (std::chrono::steady_clock::now() > deadline) __builtin_trap();
    std::this_thread::yield();
  }
  ProcessMessages();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t control = data[size - 1];
  TTestWaveDevice device("fuzz-player", 4608);
  SetWaveMapperDevice(device.Name());
  bool ended = false;
  TMP3Player player;
  player.SetErrorDisplay([](std::exception_ptr) {});
  player.OnEndPlay = [&ended](TMP3Player&, TMP3EndPlayReason) { ended = true; };
  player.SetUsingCpuCapabilities(TMP3CpuCapabilities::FromBits(control >> 2));
  TMemoryStream memory(std::vector<uint8_t>(data, data + size - 1));
  TNonSeekableStream pipe(memory, 700);
  try {
    if ((control & 1) != 0) {
      player.Open(memory, true);
    } else {
      player.Open(pipe, false);
    }
    player.Play();
    PlayToEnd(player, device, ended);
  } catch (const EMP3PlayerError&) {
    // A stream the component cannot play is refused with this error.
  }
  player.Close();
  ProcessMessages();
  return 0;
}
