#pragma once
// What the component shares with its window's handler and its worker threads beyond its own
// lifetime: whether it still lives, and the worker exceptions waiting to be shown; and the
// helpers its two source files share.

#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include "player/MP3Plyr.h"

namespace tunewell {

// One decoded frame's PCM at most.
constexpr int32_t kPcmBufferSize = 5120;

// The four header bytes as the component keeps them.
inline uint32_t LittleEndianWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// MPEG-1, or the lower frequencies with the MPEG-2 or the MPEG-2.5 sync.
inline bool NamesAVersion(const TMPEGHeader& header) {
  return header.VersionId == 1 ||
         (header.VersionId == 0 && (header.SyncKind == 1 || header.SyncKind == 2));
}

// The reserved sampling index names no rate. Only a free-format frame gets that far (its length
// comes from the following headers, not the rate), and the device would open at a made-up rate.
inline bool NamesARate(const TMPEGHeader& header) {
  return header.SampleRateIndex != 3;
}

struct TMP3Player::TThreadError {
  std::exception_ptr Error;
  uint64_t Playback = 0;
  // Signalled once the main thread no longer needs the worker to wait.
  TMPSimpleEvent Answered;
};

struct TMP3Player::TShared {
  // Main thread only.
  bool Alive = true;
  int BusyDepth = 0;

  // Set while the main thread waits for a worker (Stop, Close, destruction): a worker waiting
  // in ForwardThreadException goes on, and its exception stays queued for the handler.
  TMPSimpleEvent MainBusy;

  std::mutex Mutex;
  std::deque<std::shared_ptr<TThreadError>> Errors;
};

}  // namespace tunewell
