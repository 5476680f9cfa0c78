// The device-independent half of the wave-out layer: the buffer queue, the device thread that
// hands buffers to a sink and returns them once played, pause, reset and close, volume at
// hand-off, error texts.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/NotifyWindow.h"
#include "platform/Threads.h"
#include "platform/WaveOut.h"
#include "platform/wave_out_internal.h"

namespace tunewell {

namespace {

// Volume words by device name: a per-device volume, as the system keeps one.
struct VolumeTable {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<DWORD>>> volumes;
};

VolumeTable& Volumes() {
  static VolumeTable* table = new VolumeTable;
  return *table;
}

std::shared_ptr<std::atomic<DWORD>> VolumeOf(const std::string& name) {
  VolumeTable& table = Volumes();
  std::lock_guard lock(table.mutex);
  auto& slot = table.volumes[name];
  if (!slot) slot = std::make_shared<std::atomic<DWORD>>(0xFFFFFFFFu);  // fresh: full volume
  return slot;
}

std::mutex mapperMutex;
std::string mapperName = "default";

// Texts of the last failures in this thread, as the sink told them, by result code.
thread_local std::map<MMRESULT, std::string> sinkTexts;

MMRESULT Fail(MMRESULT result, const std::string& text) {
  if (!text.empty()) sinkTexts[result] = text;
  return result;
}

// Resolves a device id to the name to open.
bool DeviceName(UINT deviceId, std::string& name) {
  if (deviceId == WAVE_MAPPER) {
    name = WaveMapperDevice();
    return true;
  }
  const std::vector<std::string> devices = AlsaPlaybackDevices();
  if (deviceId >= devices.size()) return false;
  name = devices[deviceId];
  return true;
}

bool IsUnderrun(long error) {
  return error == -EPIPE || error == -ESTRPIPE || error == -EINTR;
}

}  // namespace

void SetWaveMapperDevice(const std::string& name) {
  std::lock_guard lock(mapperMutex);
  mapperName = name.empty() ? "default" : name;
}

std::string WaveMapperDevice() {
  std::lock_guard lock(mapperMutex);
  return mapperName;
}

// One open device. The device thread owns the sink and is the only one to call it; it holds the
// lock for bookkeeping only, never across a sink call, so that a sound server that stops
// answering holds up no caller. The API calls hand it commands and wait for their results with a
// bound; a device whose thread does not answer in time is given up: its buffers come back, later
// calls fail, and the thread, which keeps the state alive, ends by itself once its call returns.
class DeviceCore : public std::enable_shared_from_this<DeviceCore> {
 public:
  DeviceCore(std::unique_ptr<PcmSink> sink, const std::string& name, const WAVEFORMATEX& format,
             uint32_t callbackThread, uintptr_t handle)
      : sink_(std::move(sink)),
        name_(name),
        format_(format),
        callbackThread_(callbackThread),
        handle_(handle),
        volume_(VolumeOf(name)) {}

  // Opens the sink on a thread of its own; false with the failure when it did not open in time.
  MMRESULT OpenAndStart(std::thread& thread) {
    std::unique_lock lock(mutex_);
    command_ = OpenCmd;
    thread = std::thread([self = shared_from_this()] { self->Run(); });
    return Wait(lock, kOpenLimit);
  }

  MMRESULT Write(WAVEHDR* header) {
    std::lock_guard lock(mutex_);
    if (lost_) return Fail(MMSYSERR_NODRIVER, lostText_);
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return MMSYSERR_INVALPARAM;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    const uint64_t frames = header->dwBufferLength / format_.nBlockAlign;
    const uint64_t start = queue_.empty() ? handFrame_ : queue_.back().end;
    queue_.push_back({header, start, start + frames});
    wake_.Signal();
    return MMSYSERR_NOERROR;
  }

  MMRESULT Prepare(WAVEHDR* header) {
    std::lock_guard lock(mutex_);
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }

  MMRESULT Unprepare(WAVEHDR* header) {
    std::lock_guard lock(mutex_);
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }

  MMRESULT Pause() { return Command(PauseCmd, kCommandLimit); }
  MMRESULT Restart() { return Command(RestartCmd, kCommandLimit); }
  // A reset comes before a stop or a close: a device that cannot do it promptly is given up.
  MMRESULT Reset() {
    const MMRESULT result = Command(ResetCmd, kStopLimit);
    return result == MMSYSERR_NODRIVER ? MMSYSERR_NOERROR : result;
  }
  // True when the thread ended and can be joined.
  bool Quit() { return Command(QuitCmd, kStopLimit) == MMSYSERR_NOERROR; }

  MMRESULT Check() {
    std::lock_guard lock(mutex_);
    return lost_ ? Fail(MMSYSERR_NODRIVER, lostText_) : MMSYSERR_NOERROR;
  }

  bool Busy() {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
  }

  MMRESULT SetVolume(DWORD volume) {
    std::lock_guard lock(mutex_);
    if (lost_) return Fail(MMSYSERR_NODRIVER, lostText_);
    volume_->store(volume);
    return MMSYSERR_NOERROR;
  }

  DWORD Volume() const { return volume_->load(); }

 private:
  enum CommandKind { None, OpenCmd, PauseCmd, RestartCmd, ResetCmd, QuitCmd };

  // How long a caller waits for the device thread: opening a sound server's stream, pausing,
  // and (shorter, since the device goes anyway) resetting and closing.
  static constexpr std::chrono::milliseconds kOpenLimit{3000};
  static constexpr std::chrono::milliseconds kCommandLimit{2000};
  static constexpr std::chrono::milliseconds kStopLimit{500};
  // Data handed over and not played for this long while running: the device stalls.
  static constexpr std::chrono::milliseconds kStallLimit{3000};
  static constexpr std::chrono::milliseconds kEndCheck{50};
  // Bounds of the sleep until the oldest buffer is due to have been played: the device's delay
  // is an estimate, so a buffer may be a little late.
  static constexpr int kShortestLook = 2;
  static constexpr int kLongestLook = 1000;
  // Between two attempts to open a lost device again.
  static constexpr std::chrono::milliseconds kReopenPause{200};

  struct Queued {
    WAVEHDR* header;
    uint64_t start;  // stream frame of its first frame
    uint64_t end;    // one past its last frame
  };

  using Clock = std::chrono::steady_clock;

  MMRESULT Command(CommandKind kind, std::chrono::milliseconds limit) {
    std::lock_guard call(callMutex_);
    std::unique_lock lock(mutex_);
    if (givenUp_) return Fail(MMSYSERR_NODRIVER, lostText_);
    if (stopped_) return MMSYSERR_NOERROR;  // the thread ended after a failed open
    if (lost_ && kind != ResetCmd && kind != QuitCmd) return Fail(MMSYSERR_NODRIVER, lostText_);
    command_ = kind;
    wake_.Signal();
    return Wait(lock, limit);
  }

  MMRESULT Wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    const auto answered = [this] { return command_ == None; };
    // In short steps: a program asked to end waits no longer than for a reset.
    while (!commandDone_.wait_for(lock, kEndCheck, answered)) {
      const auto waited = Clock::now() - start;
      if (waited >= limit || (EndRequested() && waited >= kStopLimit)) {
        GiveUp();
        return Fail(MMSYSERR_NODRIVER, lostText_);
      }
    }
    // The text goes to the caller's thread, where the caller asks for it.
    return commandResult_ == MMSYSERR_NOERROR ? commandResult_ : Fail(commandResult_, lostText_);
  }

  // Under the lock, in a caller's thread: the thread stays in a sink call.
  void GiveUp() {
    command_ = None;
    stopped_ = givenUp_ = true;
    if (!lost_) {
      lost_ = true;
      lostText_ = "the sound device \"" + name_ + "\" does not answer";
    }
    ReturnAll();
  }

  void Run() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
      if (command_ != None) {
        const CommandKind kind = command_;
        if (kind == QuitCmd) {
          stopped_ = true;
          lock.unlock();
          sink_.reset();  // may wait for a sound server: the caller waits for that with a bound
          lock.lock();
          if (command_ == kind) Answer(MMSYSERR_NOERROR);
          return;
        }
        lock.unlock();
        const MMRESULT result = Execute(kind);
        lock.lock();
        if (command_ == kind) Answer(result);  // not given up meanwhile
        if (stopped_) break;
      }
      lock.unlock();
      const int timeout = Service();
      // Rebuilt in place: a wake-up allocates nothing.
      pollSet_.assign(1, {wake_.Fd(), POLLIN, 0});
      if (wantRoom_) pollSet_.insert(pollSet_.end(), roomFds_.begin(), roomFds_.end());
      if (watch_) pollSet_.insert(pollSet_.end(), watchFds_.begin(), watchFds_.end());
      poll(pollSet_.data(), pollSet_.size(), timeout);
      wake_.Reset();
      lock.lock();
    }
    lock.unlock();
    sink_.reset();  // may wait for a sound server; nobody waits for this thread now
  }

  void Answer(MMRESULT result) {
    commandResult_ = result;
    command_ = None;
    commandDone_.notify_all();
  }

  // The commands; in the device thread, without the lock.
  MMRESULT Execute(CommandKind kind) {
    switch (kind) {
      case OpenCmd:
        return DoOpen();
      case PauseCmd:
        return DoPause();
      case RestartCmd:
        return DoRestart();
      case ResetCmd:
        DoReset();
        return MMSYSERR_NOERROR;
      default:
        return MMSYSERR_NOERROR;
    }
  }

  MMRESULT DoOpen() {
    const MMRESULT opened = sink_->Open(format_);
    if (opened == MMSYSERR_NOERROR) {
      TakeSinkFds();
      return opened;
    }
    std::string text = sink_->OpenErrorText();
    std::lock_guard lock(mutex_);
    lost_ = stopped_ = true;
    lostText_ = std::move(text);
    return opened;
  }

  MMRESULT DoPause() {
    std::unique_lock lock(mutex_);
    if (lost_) return MMSYSERR_NODRIVER;
    if (paused_) return MMSYSERR_NOERROR;
    paused_ = true;
    if (reopening_) return MMSYSERR_NOERROR;  // the new sink starts paused
    lock.unlock();
    if (sink_->CanPause() && sink_->Pause(true) == 0) {
      lock.lock();
      sinkPaused_ = true;
      return MMSYSERR_NOERROR;
    }
    // The device cannot hold its buffer: forget what it has not played and send that again
    // on restart.
    const long delay = sink_->Delay();
    sink_->Drop();
    lock.lock();
    if (delay >= 0) handFrame_ -= std::min<uint64_t>(static_cast<uint64_t>(delay), handFrame_);
    handFrame_ = std::max(handFrame_, playedFrame_);
    playedFrame_ = handFrame_;
    return MMSYSERR_NOERROR;
  }

  MMRESULT DoRestart() {
    std::unique_lock lock(mutex_);
    if (lost_) return MMSYSERR_NODRIVER;
    if (!paused_) return MMSYSERR_NOERROR;
    paused_ = false;
    progressAt_ = Clock::now();
    if (!sinkPaused_) return MMSYSERR_NOERROR;
    sinkPaused_ = false;
    lock.unlock();
    const int error = sink_->Pause(false);
    lock.lock();
    if (error < 0) {
      // Gone while paused: found again or lost, as while playing.
      LoseSink(error, lock);
      return lost_ ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR;
    }
    return MMSYSERR_NOERROR;
  }

  void DoReset() {
    std::unique_lock lock(mutex_);
    const bool drop = !lost_ && !reopening_;
    sinkPaused_ = false;
    ReturnAll();
    if (!drop) return;
    lock.unlock();
    sink_->Drop();
  }

  // Under the lock.
  void ReturnAll() {
    while (!queue_.empty()) Done();
    handFrame_ = playedFrame_ = 0;
  }

  void Done() {
    WAVEHDR* header = queue_.front().header;
    queue_.pop_front();
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    if (callbackThread_ != 0) {
      PostThreadMessage(callbackThread_, {MM_WOM_DONE, static_cast<WPARAM>(handle_),
                                          reinterpret_cast<LPARAM>(header)});
    }
  }

  void Lose(const std::string& text) {
    lost_ = true;
    reopening_ = false;
    lostText_ = text;
    ReturnAll();
  }

  // The sink failed for good (a sound server went away, a device was unplugged): under the
  // lock, look for the device again for a while, keeping what was not heard yet.
  void LoseSink(long error, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    const std::string text = sink_->ErrorText(static_cast<int>(error));
    const std::chrono::milliseconds limit = sink_->ReopenLimit();
    lock.lock();
    if (lost_) return;
    if (limit.count() <= 0) return Lose(text);
    reopening_ = true;
    reopenUntil_ = Clock::now() + limit;
    reopenText_ = text;
    sinkPaused_ = false;
    handFrame_ = playedFrame_;
  }

  // Under the lock; answers how long to sleep.
  int TryReopen(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::unique_ptr<PcmSink> fresh = CreateTestSink(name_);
    if (!fresh) fresh = CreateAlsaSink(name_);
    sink_.reset();  // the old stream first: a device may take one client only
    const bool opened = fresh->Open(format_) == MMSYSERR_NOERROR;
    const std::string text = opened ? std::string() : fresh->OpenErrorText();
    sink_ = std::move(fresh);
    if (opened) TakeSinkFds();
    lock.lock();
    if (lost_) return -1;
    if (opened) {
      reopening_ = false;
      progressAt_ = Clock::now();
      return 0;
    }
    if (!text.empty()) reopenText_ = text;  // the cause that remains
    if (Clock::now() >= reopenUntil_) {
      Lose(reopenText_);
      return -1;
    }
    return static_cast<int>(kReopenPause.count());
  }

  // Handles a sink error under the lock; false when the sink is gone.
  bool Recover(long error, std::unique_lock<std::mutex>& lock) {
    if (!IsUnderrun(error)) {
      LoseSink(error, lock);
      return false;
    }
    // An underrun played everything that was handed over.
    playedFrame_ = handFrame_;
    ReturnPlayed();
    lock.unlock();
    const int recovered = sink_->Recover(static_cast<int>(error));
    lock.lock();
    if (lost_) return false;
    if (recovered < 0) {
      LoseSink(error, lock);
      return false;
    }
    progressAt_ = Clock::now();
    return true;
  }

  void ReturnPlayed() {
    while (!queue_.empty() && queue_.front().end <= playedFrame_) Done();
  }

  // The descriptors of a freshly opened sink, which it keeps while open.
  void TakeSinkFds() {
    roomFds_ = sink_->PollFds();
    watchFds_ = sink_->WatchFds();
  }

  // Hands what it can to the sink and returns what has been played. Answers how long to sleep:
  // until the oldest buffer is due to have been played, or the sink has room or changes; never
  // while paused or idle, when only a command (or the device going away) changes anything.
  int Service() {
    std::unique_lock lock(mutex_);
    wantRoom_ = watch_ = false;
    if (lost_) return -1;
    if (reopening_) return TryReopen(lock);
    if (queue_.empty()) return -1;
    if (!UpdatePlayed(lock)) return reopening_ ? 0 : -1;
    // Paused, the device is still watched: a loss is told when it happens.
    watch_ = true;
    if (paused_) return -1;
    while (!queue_.empty() && handFrame_ < queue_.back().end) {
      lock.unlock();
      const long avail = sink_->Avail();
      lock.lock();
      if (lost_ || paused_) return -1;
      if (avail == -EAGAIN) return 10;  // not ready yet: look again soon
      if (avail < 0) {
        if (!Recover(avail, lock)) return reopening_ ? 0 : -1;
        continue;
      }
      if (avail == 0) {
        wantRoom_ = true;
        return UntilOldestPlayed();
      }
      const long written = HandOver(avail, lock);
      if (lost_) return -1;
      if (written == -EAGAIN) {
        wantRoom_ = true;
        return UntilOldestPlayed();
      }
      if (written < 0) {
        if (!Recover(written, lock)) return reopening_ ? 0 : -1;
        continue;
      }
      if (written == 0) break;
    }
    if (queue_.empty()) return -1;
    lock.unlock();
    sink_->Start();
    lock.lock();
    return UntilOldestPlayed();
  }

  // Under the lock, with a buffer queued: milliseconds until its last frame is due to be played.
  int UntilOldestPlayed() const {
    const uint64_t left = queue_.front().end - std::min(queue_.front().end, playedFrame_);
    const uint64_t rate = format_.nSamplesPerSec;
    const uint64_t ms = (left * 1000 + rate - 1) / rate;
    return static_cast<int>(std::clamp<uint64_t>(ms, kShortestLook, kLongestLook));
  }

  bool UpdatePlayed(std::unique_lock<std::mutex>& lock) {
    for (;;) {
      lock.unlock();
      const long delay = sink_->Delay();
      lock.lock();
      if (lost_) return false;
      if (delay == -EAGAIN) return true;  // unknown for now: nothing counts as played yet
      if (delay < 0) {
        if (!Recover(delay, lock)) return false;
        continue;
      }
      const uint64_t inDevice = std::min<uint64_t>(static_cast<uint64_t>(delay), handFrame_);
      const uint64_t played = std::max(playedFrame_, handFrame_ - inDevice);
      const auto now = Clock::now();
      if (played > playedFrame_ || inDevice == 0 || paused_) {
        progressAt_ = now;
      } else if (now - progressAt_ > kStallLimit) {
        // Nothing plays although the device has data: a sound server that stopped answering.
        LoseSink(-EIO, lock);
        if (!lost_) reopenText_ = "the sound device \"" + name_ + "\" does not answer";
        return false;
      }
      playedFrame_ = played;
      ReturnPlayed();
      return true;
    }
  }

  // Writes the next frames of the buffer at handFrame_, at the device's volume. Called and
  // returns with the lock held; the write itself is made without it.
  long HandOver(long avail, std::unique_lock<std::mutex>& lock) {
    const auto it = std::find_if(queue_.begin(), queue_.end(),
                                 [this](const Queued& q) { return q.end > handFrame_; });
    if (it == queue_.end()) return 0;
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(avail), it->end - handFrame_);
    const size_t bytes = count * format_.nBlockAlign;
    const char* from = it->header->lpData + (handFrame_ - it->start) * format_.nBlockAlign;
    scratch_.assign(from, from + bytes);
    const uint64_t at = handFrame_;
    lock.unlock();
    ApplyVolume(scratch_, volume_->load());
    const long written = sink_->Write(scratch_.data(), static_cast<long>(count));
    lock.lock();
    if (written > 0 && !lost_ && handFrame_ == at) handFrame_ += static_cast<uint64_t>(written);
    return written;
  }

  void ApplyVolume(std::vector<char>& data, DWORD volume) const {
    const int32_t left = static_cast<int32_t>(volume & 0xFFFF);
    const int32_t right = format_.nChannels == 2 ? static_cast<int32_t>(volume >> 16) : left;
    if (left == 0xFFFF && right == 0xFFFF) return;
    const size_t channels = format_.nChannels;
    if (format_.wBitsPerSample == 16) {
      const size_t samples = data.size() / 2;
      for (size_t i = 0; i < samples; ++i) {
        int16_t s;
        std::memcpy(&s, &data[i * 2], 2);
        s = static_cast<int16_t>(s * (i % channels == 0 ? left : right) / 0xFFFF);
        std::memcpy(&data[i * 2], &s, 2);
      }
    } else {
      for (size_t i = 0; i < data.size(); ++i) {
        const int32_t centred = static_cast<uint8_t>(data[i]) - 128;
        const int32_t scaled = centred * (i % channels == 0 ? left : right) / 0xFFFF;
        data[i] = static_cast<char>(static_cast<uint8_t>(scaled + 128));
      }
    }
  }

  // Device thread only.
  std::unique_ptr<PcmSink> sink_;
  std::vector<char> scratch_;
  std::vector<pollfd> roomFds_;
  std::vector<pollfd> watchFds_;
  std::vector<pollfd> pollSet_;
  bool wantRoom_ = false;  // the sink is full: wait for room
  bool watch_ = false;     // the sink holds data: watch it for changes of its own

  const std::string name_;
  const WAVEFORMATEX format_;
  const uint32_t callbackThread_;
  const uintptr_t handle_;  // MM_WOM_DONE's wParam
  std::shared_ptr<std::atomic<DWORD>> volume_;
  Event wake_;

  std::mutex callMutex_;  // one command at a time
  std::mutex mutex_;      // everything below
  std::condition_variable commandDone_;
  CommandKind command_ = None;
  MMRESULT commandResult_ = MMSYSERR_NOERROR;
  std::deque<Queued> queue_;
  uint64_t handFrame_ = 0;    // next stream frame to hand to the sink
  uint64_t playedFrame_ = 0;  // stream frames played so far
  Clock::time_point progressAt_ = Clock::now();
  bool paused_ = false;
  bool sinkPaused_ = false;
  bool reopening_ = false;
  Clock::time_point reopenUntil_;
  std::string reopenText_;
  bool lost_ = false;
  bool stopped_ = false;  // the thread ends
  bool givenUp_ = false;  // and nobody waits for it
  std::string lostText_;
};

// The handle: owns the device thread, or lets it go when it was given up.
class WaveOutDevice {
 public:
  WaveOutDevice(std::unique_ptr<PcmSink> sink, const std::string& name, const WAVEFORMATEX& format,
                uint32_t callbackThread)
      : core_(std::make_shared<DeviceCore>(std::move(sink), name, format, callbackThread,
                                           reinterpret_cast<uintptr_t>(this))) {}

  ~WaveOutDevice() {
    if (!thread_.joinable()) return;
    if (core_->Quit()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

  MMRESULT Open() { return core_->OpenAndStart(thread_); }
  DeviceCore& Core() { return *core_; }

 private:
  std::shared_ptr<DeviceCore> core_;
  std::thread thread_;
};

namespace {

bool ValidFormat(const WAVEFORMATEX* f) {
  return f != nullptr && f->wFormatTag == WAVE_FORMAT_PCM &&
         (f->nChannels == 1 || f->nChannels == 2) &&
         (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) && f->nSamplesPerSec > 0 &&
         f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8;
}

}  // namespace

MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format,
                     uintptr_t callback, uintptr_t /*instance*/, DWORD flags) {
  if (device == nullptr) return MMSYSERR_INVALPARAM;
  *device = nullptr;
  if (!ValidFormat(format)) return WAVERR_BADFORMAT;
  std::string name;
  if (!DeviceName(deviceId, name)) return MMSYSERR_BADDEVICEID;
  std::unique_ptr<PcmSink> sink = CreateTestSink(name);
  if (!sink) sink = CreateAlsaSink(name);
  const uint32_t thread = (flags & CALLBACK_THREAD) ? static_cast<uint32_t>(callback) : 0;
  auto opened = std::make_unique<WaveOutDevice>(std::move(sink), name, *format, thread);
  const MMRESULT result = opened->Open();
  if (result != MMSYSERR_NOERROR) {
    // Says which device: the caller's report names its own subject (a song) first.
    char text[MAXERRORLENGTH] = {};
    waveOutGetErrorTextA(result, text, sizeof text);
    return Fail(result, "the sound device \"" + name + "\" cannot be opened: " + text);
  }
  *device = opened.release();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT /*size*/) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  return device->Core().Prepare(header);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT /*size*/) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  return device->Core().Unprepare(header);
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT /*size*/) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  return device->Core().Write(header);
}

MMRESULT waveOutPause(HWAVEOUT device) {
  return device == nullptr ? MMSYSERR_INVALHANDLE : device->Core().Pause();
}

MMRESULT waveOutRestart(HWAVEOUT device) {
  return device == nullptr ? MMSYSERR_INVALHANDLE : device->Core().Restart();
}

MMRESULT waveOutReset(HWAVEOUT device) {
  return device == nullptr ? MMSYSERR_INVALHANDLE : device->Core().Reset();
}

MMRESULT waveOutCheck(HWAVEOUT device) {
  return device == nullptr ? MMSYSERR_INVALHANDLE : device->Core().Check();
}

MMRESULT waveOutClose(HWAVEOUT device) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (device->Core().Busy()) return WAVERR_STILLPLAYING;
  delete device;  // the handle is the device's only owner
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume) {
  return device == nullptr ? MMSYSERR_INVALHANDLE : device->Core().SetVolume(volume);
}

MMRESULT waveOutGetVolume(HWAVEOUT device, DWORD* volume) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (volume == nullptr) return MMSYSERR_INVALPARAM;
  *volume = device->Core().Volume();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetDeviceVolume(UINT deviceId, DWORD* volume) {
  if (volume == nullptr) return MMSYSERR_INVALPARAM;
  std::string name;
  if (!DeviceName(deviceId, name)) return MMSYSERR_BADDEVICEID;
  *volume = VolumeOf(name)->load();
  return MMSYSERR_NOERROR;
}

UINT waveOutGetNumDevs() {
  return static_cast<UINT>(AlsaPlaybackDevices().size());
}

MMRESULT waveOutGetErrorTextA(MMRESULT result, char* text, UINT size) {
  static const std::map<MMRESULT, const char*> generic = {
      {MMSYSERR_NOERROR, "The operation completed successfully."},
      {MMSYSERR_ERROR, "Unspecified error."},
      {MMSYSERR_BADDEVICEID, "The device id is out of range."},
      {MMSYSERR_ALLOCATED, "The device is already in use."},
      {MMSYSERR_INVALHANDLE, "The device handle is invalid."},
      {MMSYSERR_NODRIVER, "The sound device is gone."},
      {MMSYSERR_NOMEM, "Out of memory."},
      {MMSYSERR_NOTSUPPORTED, "The device does not support this operation."},
      {MMSYSERR_INVALFLAG, "An invalid flag was given."},
      {MMSYSERR_INVALPARAM, "An invalid parameter was given."},
      {WAVERR_BADFORMAT, "The device does not support this wave format."},
      {WAVERR_STILLPLAYING, "Buffers are still queued on the device."},
      {WAVERR_UNPREPARED, "The buffer was not prepared."},
  };
  if (text == nullptr || size == 0) return MMSYSERR_INVALPARAM;
  std::string message;
  if (const auto own = sinkTexts.find(result); own != sinkTexts.end()) {
    message = own->second;
  } else if (const auto known = generic.find(result); known != generic.end()) {
    message = known->second;
  } else {
    text[0] = '\0';
    return MMSYSERR_BADERRNUM;
  }
  const size_t n = std::min<size_t>(message.size(), size - 1);
  std::memcpy(text, message.data(), n);
  text[n] = '\0';
  return MMSYSERR_NOERROR;
}

}  // namespace tunewell
