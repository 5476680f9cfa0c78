// A wave-out sink whose clock the test drives: written frames wait until Advance plays them.

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/Threads.h"
#include "platform/WaveOut.h"
#include "platform/wave_out_internal.h"

namespace tunewell {

// Shared by the test-side device and every sink opened on it; mutex guards all fields, and changed
// wakes both Gate's frozen wait and WaitPending.
struct TTestWaveDevice::State {
  std::string name;
  // capacity counts frames, but pending and played hold bytes.
  long capacity = 0;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Event room;
  Event changedByItself;  // played frames, or lost
  // Set from nBlockAlign by each Open. With 4, pending of 4000 bytes is 1000 frames.
  size_t blockAlign = 1;
  std::vector<int32_t> openedRates;
  std::vector<uint8_t> pending;
  std::vector<uint8_t> played;
  bool open = false;
  bool paused = false;
  bool canPause = true;
  bool underrun = false;
  bool lost = false;
  bool frozen = false;
  // Counts every call that passed Gate, the destructor included; ReopenLimit, PollFds, WatchFds
  // and ErrorText do not pass Gate and are not counted.
  long calls = 0;
  std::chrono::milliseconds reopenLimit{0};

  long PendingFrames() const { return static_cast<long>(pending.size() / blockAlign); }
};

namespace {

std::mutex registryMutex;
// Weak references: the device is found by name only while its TTestWaveDevice lives, while an open
// sink's shared reference keeps the state alive past it.
std::map<std::string, std::weak_ptr<TTestWaveDevice::State>> registry;

class TestSink : public PcmSink {
 public:
  explicit TestSink(std::shared_ptr<TTestWaveDevice::State> state) : state_(std::move(state)) {}
  // Unplayed frames are discarded here, not moved to played.
  ~TestSink() override {
    std::unique_lock lock = Gate();
    state_->open = false;
    state_->pending.clear();
    state_->changed.notify_all();
  }

  MMRESULT Open(const WAVEFORMATEX& format) override {
    std::unique_lock lock = Gate();
    // Lost is checked before open, and every successful Open records its rate.
    if (state_->lost) return MMSYSERR_NODRIVER;
    if (state_->open) return MMSYSERR_ALLOCATED;
    state_->open = true;
    state_->paused = false;
    state_->blockAlign = format.nBlockAlign;
    state_->openedRates.push_back(static_cast<int32_t>(format.nSamplesPerSec));
    return MMSYSERR_NOERROR;
  }

  long Avail() override {
    std::unique_lock lock = Gate();
    if (const long error = Error(); error < 0) return error;
    // Resetting room means PollFds reads ready again only after Advance, Underrun or Lose signals
    // it. With capacity 1000 and 600 frames pending, this returns 400.
    state_->room.Reset();
    return state_->capacity - state_->PendingFrames();
  }

  long Write(const void* frames, long count) override {
    std::unique_lock lock = Gate();
    if (const long error = Error(); error < 0) return error;
    // A write is clipped to the free room: 500 frames offered with 400 free stores 400 and returns
    // 400.
    const long n = std::min(count, state_->capacity - state_->PendingFrames());
    const auto* bytes = static_cast<const uint8_t*>(frames);
    state_->pending.insert(state_->pending.end(), bytes, bytes + n * state_->blockAlign);
    // Wakes WaitPending, which watches the pending count.
    state_->changed.notify_all();
    return n;
  }

  long Delay() override {
    std::unique_lock lock = Gate();
    // Reset before the error check, so a later Advance, Underrun or Lose raises WatchFds again.
    state_->changedByItself.Reset();
    if (const long error = Error(); error < 0) return error;
    return state_->PendingFrames();
  }

  int Recover(int /*error*/) override {
    std::unique_lock lock = Gate();
    // The error code is ignored; an underrun was already cleared by Error.
    return state_->lost ? -ENODEV : 0;
  }

  bool CanPause() override {
    std::unique_lock lock = Gate();
    return state_->canPause;
  }

  int Pause(bool on) override {
    std::unique_lock lock = Gate();
    if (state_->lost) return -ENODEV;
    // Pausing only stops Advance: writes are still accepted. The canPause flag is not checked
    // here.
    state_->paused = on;
    state_->changed.notify_all();
    return 0;
  }

  int Drop() override {
    std::unique_lock lock = Gate();
    // Pending frames are cleared even when the device is lost.
    state_->pending.clear();
    state_->paused = false;
    state_->changed.notify_all();
    return state_->lost ? -ENODEV : 0;
  }

  std::chrono::milliseconds ReopenLimit() override {
    // Takes the lock directly, so a frozen device still answers and the call is not counted.
    std::lock_guard lock(state_->mutex);
    return state_->reopenLimit;
  }

  std::vector<pollfd> PollFds() override { return {{state_->room.Fd(), POLLIN, 0}}; }
  std::vector<pollfd> WatchFds() override { return {{state_->changedByItself.Fd(), POLLIN, 0}}; }

  // Sink errors are negative errno values, hence the negation.
  std::string ErrorText(int error) override { return std::strerror(-error); }

 private:
  // The state's lock, once the device is not frozen.
  std::unique_lock<std::mutex> Gate() {
    std::unique_lock lock(state_->mutex);
    // While frozen, every gated call blocks here until Freeze(false) notifies changed, standing in
    // for a stalled device.
    state_->changed.wait(lock, [this] { return !state_->frozen; });
    ++state_->calls;
    return lock;
  }

  // Under the state's lock. An underrun plays what was written, as a real device's would.
  long Error() {
    // Lost wins over underrun. An underrun is reported once, and the flag clears with it.
    if (state_->lost) return -ENODEV;
    if (state_->underrun) {
      state_->underrun = false;
      state_->played.insert(state_->played.end(), state_->pending.begin(), state_->pending.end());
      state_->pending.clear();
      state_->changed.notify_all();
      return -EPIPE;
    }
    return 0;
  }

  std::shared_ptr<TTestWaveDevice::State> state_;
};

}  // namespace

// Returns null when no live device has this name.
std::unique_ptr<PcmSink> CreateTestSink(const std::string& name) {
  std::lock_guard lock(registryMutex);
  const auto it = registry.find(name);
  if (it == registry.end()) return nullptr;
  std::shared_ptr<TTestWaveDevice::State> state = it->second.lock();
  if (!state) return nullptr;
  return std::make_unique<TestSink>(std::move(state));
}

TTestWaveDevice::TTestWaveDevice(std::string name, long capacityFrames)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->capacity = capacityFrames;
  std::lock_guard lock(registryMutex);
  registry[state_->name] = state_;
}

TTestWaveDevice::~TTestWaveDevice() {
  std::lock_guard lock(registryMutex);
  registry.erase(state_->name);
}

const std::string& TTestWaveDevice::Name() const {
  return state_->name;
}

// Moves at most frames frames from the front of pending to played; with 300 frames pending,
// Advance(500) moves 300. Room and changedByItself are signalled even when nothing moved.
void TTestWaveDevice::Advance(long frames) {
  std::lock_guard lock(state_->mutex);
  if (state_->paused || state_->lost) return;
  const size_t bytes =
      std::min(state_->pending.size(), static_cast<size_t>(frames) * state_->blockAlign);
  state_->played.insert(state_->played.end(), state_->pending.begin(),
                        state_->pending.begin() + static_cast<std::ptrdiff_t>(bytes));
  state_->pending.erase(state_->pending.begin(),
                        state_->pending.begin() + static_cast<std::ptrdiff_t>(bytes));
  state_->room.Signal();
  state_->changedByItself.Signal();
  state_->changed.notify_all();
}

// Only a flag: the pending frames move to played on the next gated Avail, Write or Delay, which
// then returns -EPIPE.
void TTestWaveDevice::Underrun() {
  std::lock_guard lock(state_->mutex);
  state_->underrun = true;
  state_->room.Signal();
  state_->changedByItself.Signal();
}

// Pending frames stay queued; Restore clears only the flag and signals nothing.
void TTestWaveDevice::Lose() {
  std::lock_guard lock(state_->mutex);
  state_->lost = true;
  state_->room.Signal();
  state_->changedByItself.Signal();
}

void TTestWaveDevice::Restore() {
  std::lock_guard lock(state_->mutex);
  state_->lost = false;
}

void TTestWaveDevice::SetReopenLimit(std::chrono::milliseconds limit) {
  std::lock_guard lock(state_->mutex);
  state_->reopenLimit = limit;
}

void TTestWaveDevice::Freeze(bool frozen) {
  std::lock_guard lock(state_->mutex);
  state_->frozen = frozen;
  // Releases calls held in Gate when unfreezing.
  state_->changed.notify_all();
}

void TTestWaveDevice::SetCanPause(bool canPause) {
  std::lock_guard lock(state_->mutex);
  state_->canPause = canPause;
}

std::vector<uint8_t> TTestWaveDevice::Played() const {
  std::lock_guard lock(state_->mutex);
  return state_->played;
}

std::vector<int32_t> TTestWaveDevice::OpenedRates() const {
  std::lock_guard lock(state_->mutex);
  return state_->openedRates;
}

long TTestWaveDevice::Pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->PendingFrames();
}

bool TTestWaveDevice::IsOpen() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

long TTestWaveDevice::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

bool TTestWaveDevice::IsPaused() const {
  std::lock_guard lock(state_->mutex);
  return state_->paused;
}

// Returns false if pending has not reached frames within the time; Write's notify wakes it.
bool TTestWaveDevice::WaitPending(long frames, int milliseconds) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [&] { return state_->PendingFrames() >= frames; });
}

}  // namespace tunewell
