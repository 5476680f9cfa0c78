// TSoundOut: the ring of four device buffers, the output thread's messages, the WAV file mode.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "player/MPSoundOut.h"
#include "stream/MPAssert.h"

namespace tunewell {

namespace {

constexpr size_t kWavHeaderSize = 44;
// The RIFF size field (file size - 8) must fit in 32 bits.
constexpr uint64_t kMaxWavFileSize = 0xFFFFFFFFull + 8;

// Milliseconds on a 32-bit counter that wraps, as the system's tick count does.
uint32_t TickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cast keeps only the low 32 bits, so the count wraps after about 49.7 days; PositionTick
  // compares by unsigned subtraction, which stays right across the wrap.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Stores the low `bytes` bytes of value, least significant first: 0x1234 with 2 bytes gives 0x34
// then 0x12.
void PutLE(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& name) {
  throw std::runtime_error(what + " \"" + name + "\". " + std::strerror(errno));
}

// A negative offset writes at the descriptor's current position; otherwise pwrite writes at that
// offset and leaves the position unchanged. Partial writes loop until every byte is out, EINTR
// retries, and any other failure or a zero-byte write throws with the errno text.
void WriteAll(int fd, const void* data, size_t size, off_t offset, const std::string& name) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = offset < 0 ? write(fd, bytes, size) : pwrite(fd, bytes, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ThrowFileError("Cannot write to file", name);
    bytes += n;
    size -= static_cast<size_t>(n);
    if (offset >= 0) offset += n;
  }
}

// A device's volume word as the louder channel's percentage.
int32_t VolumePercent(DWORD volume) {
  // The louder channel, rounded to the nearest percent: 0xFFFF gives 100, 0x8000 gives 50.
  const uint32_t loudest = std::max(volume & 0xFFFF, volume >> 16);
  return static_cast<int32_t>((loudest * 100 + 32767) / 65535);
}

}  // namespace

// Each buffer holds a quarter of two seconds of PCM, rounded up to a multiple of four bytes:
// stereo 16-bit at 44100 Hz is 352800 bytes for two seconds, so 88200 per buffer.
int32_t SoundBufferSize(int32_t channels, int32_t bitsPerSample, int32_t sampleRate) {
  const int64_t twoSeconds = int64_t{channels} * (bitsPerSample / 8) * sampleRate * 2000 / 1000;
  return static_cast<int32_t>((twoSeconds / 4 + 3) / 4 * 4);
}

// Turns a failing result into an exception whose message is the system's text (or a fallback)
// followed by the caller's tag in parentheses.
void CheckWaveResult(MMRESULT result, const char* where) {
  if (result == MMSYSERR_NOERROR) return;
  char text[129] = {};
  std::string message;
  if (waveOutGetErrorTextA(result, text, 129) == MMSYSERR_NOERROR) {
    message = text;
  } else {
    message = "unknown wave out API error.";
  }
  throw std::runtime_error(message + "(" + where + ")");
}

TSoundOut::TSoundOut() {
  thread_ = std::make_unique<TMPLoopThread>(this);
  // Worker exceptions go to the error handler, copied under errorMutex_ so that SetOnError can
  // replace it from another thread meanwhile.
  thread_->OnException = [this](TMPLoopThread&, const std::exception& e, bool& handled) {
    ErrorEvent handler;
    {
      std::lock_guard lock(errorMutex_);
      handler = onError_;
    }
    // Outside the lock: the handler may wait for the main thread.
    if (handler) handler(*this, e, handled);
  };
  thread_->Resume();
}

TSoundOut::~TSoundOut() {
  try {
    // Close runs while the output thread still lives, since returning buffers and writing posted
    // file buffers both happen on that thread; only afterwards is it stopped.
    Close();
  } catch (const std::exception&) {
    // A failure while closing cannot be reported from a destructor.
  }
  thread_->StopAndWait();
}

// These setters ignore values out of range and keep the previous one; Format reads them at Open,
// so a change applies to the next Open.
void TSoundOut::SetSampleRate(int32_t rate) {
  if (rate > 0) sampleRate_ = rate;
}

void TSoundOut::SetBitsPerSample(int32_t bits) {
  if (bits == 8 || bits == 16) bitsPerSample_ = bits;
}

void TSoundOut::SetChannels(int32_t channels) {
  if (channels == 1 || channels == 2) channels_ = channels;
}

int32_t TSoundOut::Volume() {
  // Probed from the device only once; SetVolume also marks it known, so a set value is never
  // overwritten by a later probe.
  if (!volumeKnown_) {
    volume_ = GetWaveVolume();
    volumeKnown_ = true;
  }
  return volume_;
}

void TSoundOut::SetVolume(int32_t volume) {
  if (volume < 0 || volume > 100) return;
  volume_ = volume;
  volumeKnown_ = true;
  if (open_ && device_ != nullptr) SetVolumeToWaveDevice();
}

void TSoundOut::SetBalance(int32_t balance) {
  if (balance < -100 || balance > 100) return;
  balance_ = balance;
  if (open_ && device_ != nullptr) SetVolumeToWaveDevice();
}

void TSoundOut::SetOutputFileName(const std::string& name) {
  if (!open_) outputFileName_ = name;
}

void TSoundOut::SetOnPosition(NotifyEvent handler) {
  std::lock_guard lock(positionMutex_);
  onPosition_ = std::move(handler);
}

void TSoundOut::SetOnError(ErrorEvent handler) {
  std::lock_guard lock(errorMutex_);
  onError_ = std::move(handler);
}

WAVEFORMATEX TSoundOut::Format() const {
  WAVEFORMATEX format;
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<uint16_t>(channels_);
  format.nSamplesPerSec = static_cast<uint32_t>(sampleRate_);
  format.nBlockAlign = static_cast<uint16_t>(channels_ * bitsPerSample_ / 8);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  format.wBitsPerSample = static_cast<uint16_t>(bitsPerSample_);
  format.cbSize = 0;
  return format;
}

int32_t TSoundOut::GetWaveVolume() {
  int32_t result = 100;
  try {
    const WAVEFORMATEX format = Format();
    HWAVEOUT probe = nullptr;
    DWORD volume = 0;
    // Opens a short-lived device with the current format just to read its volume; with no device
    // at all it reports 100, and any failure also falls back to 100.
    if (waveOutOpen(&probe, DeviceId, &format, 0, 0, CALLBACK_NULL | WAVE_ALLOWSYNC) ==
        MMSYSERR_NOERROR) {
      const MMRESULT r = waveOutGetVolume(probe, &volume);
      waveOutClose(probe);
      CheckWaveResult(r, "TSoundOut.GetWaveVolume");
    } else if (waveOutGetNumDevs() == 0) {
      return result;
    } else {
      CheckWaveResult(waveOutGetDeviceVolume(0, &volume), "TSoundOut.GetWaveVolume");
    }
    result = VolumePercent(volume);
  } catch (const std::exception&) {
    result = 100;
  }
  return result;
}

void TSoundOut::SetVolumeToWaveDevice() {
  // Percent to the device's 0 to 65535 scale, rounded: 50 gives 32768. A negative balance scales
  // the right channel down, a positive one the left: balance -50 with 32768 gives right 16384,
  // left 32768.
  const uint32_t v = static_cast<uint32_t>((volume_ * 65535 + 50) / 100);
  uint32_t left = v;
  uint32_t right = v;
  if (balance_ < 0) right = static_cast<uint32_t>(((balance_ + 100) * int64_t{v} + 50) / 100);
  if (balance_ > 0) left = static_cast<uint32_t>(((100 - balance_) * int64_t{v} + 50) / 100);
  // Left channel in the low word, right in the high word.
  const MMRESULT r = waveOutSetVolume(device_, left + right * 65536);
  // A device without volume control still plays, so NOTSUPPORTED is not an error here.
  if (r != MMSYSERR_NOTSUPPORTED) CheckWaveResult(r, "TSoundOut.SetVolumeToWaveDevice");
}

void TSoundOut::SetupBuffers() {
  bufferSize_ = SoundBufferSize(channels_, bitsPerSample_, sampleRate_);
  for (int i = 0; i < kBufferCount; ++i) {
    // Only the bytes written are ever handed on; clearing two seconds of PCM cost a short
    // file's run a tenth of its time.
    buffers_[i] = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(bufferSize_));
    headers_[i] = WAVEHDR{};
    headers_[i].lpData = buffers_[i].get();
    headers_[i].dwBufferLength = static_cast<DWORD>(bufferSize_);
  }
}

void TSoundOut::ReleaseBuffers() {
  for (auto& buffer : buffers_) buffer.reset();
}

void TSoundOut::Open() {
  if (open_) return;
  // Set before any step so that the catch's Close, which returns at once when not open, releases
  // whatever was already set up.
  open_ = true;
  {
    std::lock_guard ring(ringLock_);
    currentIndex_ = 0;
    currentFill_ = 0;
    queuedCount_ = 0;
  }
  try {
    if (outputFileName_.empty()) {
      fileMode_ = false;
      const WAVEFORMATEX format = Format();
      // The device posts its returned buffers to the output thread, where Dispatch handles them.
      CheckWaveResult(waveOutOpen(&device_, DeviceId, &format, thread_->ThreadId(), 0,
                                  CALLBACK_THREAD | WAVE_ALLOWSYNC),
                      "TSoundOut.Open:WaveOutOpen");
      if (!volumeKnown_) {
        // If reading fails the all-ones start value stands and gives 100.
        DWORD volume = 0xFFFFFFFFu;
        waveOutGetVolume(device_, &volume);
        volume_ = VolumePercent(volume);
        volumeKnown_ = true;
      }
      SetVolumeToWaveDevice();
      // Headers are prepared only after SetupBuffers has pointed them at their memory.
      SetupBuffers();
      for (WAVEHDR& header : headers_) {
        CheckWaveResult(waveOutPrepareHeader(device_, &header, sizeof header),
                        "TSoundOut.Open:WaveOutPreperHeader");
      }
    } else {
      fileMode_ = true;
      CreateWav();
      SetupBuffers();
    }
    {
      std::lock_guard ring(ringLock_);
      currentIndex_ = 0;
      currentFill_ = 0;
      queuedCount_ = 0;
    }
    lastNotification_ = TickCount();
    playedBytes_ = 0;
    writtenBytes_ = 0;
    paused_ = false;
    UpdateTicks();
    // Nothing is queued yet, so a WaitDone before the first write returns at once.
    allDoneEvent_.Signal();
  } catch (...) {
    Close();
    throw;
  }
}

// Replaces the file's contents in place: a special file such as /dev/null stays what it is.
void TSoundOut::CreateWav() {
  // No O_TRUNC here: truncation below applies only to regular files, so writing to a device or
  // FIFO does not fail.
  outputFile_ = open(outputFileName_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (outputFile_ < 0) ThrowFileError("Cannot create file", outputFileName_);
  struct stat info = {};
  if (fstat(outputFile_, &info) == 0 && S_ISREG(info.st_mode) && ftruncate(outputFile_, 0) != 0) {
    ThrowFileError("Cannot create file", outputFileName_);
  }
  const uint16_t blockAlign = static_cast<uint16_t>(channels_ * bitsPerSample_ / 8);
  // Both size fields stay zero until FinishWav patches them in.
  uint8_t header[kWavHeaderSize] = {};
  std::memcpy(header, "RIFF", 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLE(header + 16, 16, 4);
  PutLE(header + 20, 1, 2);
  PutLE(header + 22, static_cast<uint32_t>(channels_), 2);
  PutLE(header + 24, static_cast<uint32_t>(sampleRate_), 4);
  PutLE(header + 28, static_cast<uint32_t>(sampleRate_) * blockAlign, 4);
  PutLE(header + 32, blockAlign, 2);
  PutLE(header + 34, static_cast<uint32_t>(bitsPerSample_), 2);
  std::memcpy(header + 36, "data", 4);
  WriteAll(outputFile_, header, sizeof header, -1, outputFileName_);
  wavBytes_ = kWavHeaderSize;
}

void TSoundOut::FinishWav() {
  uint8_t size[4];
  // With 1000 data bytes wavBytes_ is 1044: 1036 goes to the RIFF size at offset 4, 1000 to the
  // data size at offset 40.
  PutLE(size, static_cast<uint32_t>(wavBytes_ - 8), 4);
  WriteAll(outputFile_, size, 4, 4, outputFileName_);
  PutLE(size, static_cast<uint32_t>(wavBytes_ - kWavHeaderSize), 4);
  WriteAll(outputFile_, size, 4, 40, outputFileName_);
}

void TSoundOut::Close() {
  if (!open_) return;
  {
    std::lock_guard lock(waitLock_);
    // A waiter registered by SetWaitEvent is dropped, so nothing signals its event after closing.
    waitEvent_ = nullptr;
  }
  std::exception_ptr failure;
  try {
    if (outputFile_ >= 0) {
      // Buffer writes still queued for the output thread go to the file first.
      thread_->Sync();
      FinishWav();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The file is closed even when finishing its header failed; the first failure is rethrown only
  // after everything is released and open_ is cleared.
  if (outputFile_ >= 0) {
    close(outputFile_);
    outputFile_ = -1;
  }
  if (device_ != nullptr) {
    try {
      CloseDevice();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  ReleaseBuffers();
  open_ = false;
  if (failure) std::rethrow_exception(failure);
}

void TSoundOut::CloseDevice() {
  // Stops position ticks while the device drains.
  thread_->SetTimeout(INFINITE);
  std::exception_ptr failure;
  try {
    Flush();
  } catch (...) {
    failure = std::current_exception();  // the device must still be closed
  }
  WaitDone();
  for (WAVEHDR& header : headers_) {
    // A buffer the device still holds cannot be unprepared; retried every 100 ms until it is
    // returned.
    while (waveOutUnprepareHeader(device_, &header, sizeof header) == WAVERR_STILLPLAYING) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  waveOutClose(device_);
  device_ = nullptr;
  if (failure) std::rethrow_exception(failure);
}

void TSoundOut::Pause() {
  if (!open_ || device_ == nullptr) return;
  CheckWaveResult(waveOutPause(device_), "TSoundOut.Pause");
  paused_ = true;
  UpdateTicks();
}

void TSoundOut::Unpause() {
  if (!open_ || device_ == nullptr) return;
  CheckWaveResult(waveOutRestart(device_), "TSoundOut.Unpause");
  paused_ = false;
  UpdateTicks();
}

// Position ticks while something plays: none while paused or with nothing queued, when the
// position cannot change.
void TSoundOut::UpdateTicks() {
  // Guarded because both the main thread and the output thread, through BufferDone, recompute the
  // timeout.
  std::lock_guard lock(tickMutex_);
  const bool playing = open_ && !fileMode_ && !paused_ && queuedCount_.load() > 0;
  thread_->SetTimeout(playing ? NotifyInterval() : INFINITE);
}

void TSoundOut::Reset() {
  if (!open_ || device_ == nullptr) return;
  {
    std::lock_guard ring(ringLock_);
    // The partly filled buffer is dropped; waveOutReset returns every queued buffer, and each
    // comes back as MM_WOM_DONE and frees its slot in BufferDone.
    currentFill_ = 0;
  }
  waveOutReset(device_);
}

bool TSoundOut::CanWrite() {
  std::lock_guard ring(ringLock_);
  return queuedCount_.load() < kBufferCount && currentFill_ < bufferSize_;
}

int32_t TSoundOut::Write(const void* data, int32_t length) {
  int32_t taken = 0;
  const auto* bytes = static_cast<const char*>(data);
  // Takes only what the ring can hold and returns that count, which the caller must check. With
  // 88200-byte buffers, 88000 filled and 1000 offered, 200 bytes complete the buffer, which is
  // queued, and the other 800 start the next.
  while (length > 0 && CanWrite()) {
    std::lock_guard ring(ringLock_);
    const int32_t n = std::min(bufferSize_ - currentFill_, length);
    std::memcpy(buffers_[currentIndex_].get() + currentFill_, bytes + taken,
                static_cast<size_t>(n));
    currentFill_ += n;
    if (currentFill_ >= bufferSize_) WaveWrite();
    taken += n;
    length -= n;
  }
  return taken;
}

void TSoundOut::WaveWrite() {
  std::lock_guard ring(ringLock_);
  const int index = currentIndex_;
  // The increment and the event reset happen under ringLock_, the same lock under which BufferDone
  // tests the count and signals, so a return in between cannot leave the event signalled with a
  // buffer queued.
  ++queuedCount_;
  allDoneEvent_.Reset();
  MPAssert(queuedCount_.load() <= kBufferCount);
  // The queued length is the bytes filled, so a flushed partial buffer plays or writes only its
  // real data.
  headers_[index].dwBufferLength = static_cast<DWORD>(currentFill_);
  currentFill_ = 0;
  currentIndex_ = (currentIndex_ + 1) % kBufferCount;
  writtenBytes_ += headers_[index].dwBufferLength;
  if (fileMode_) {
    thread_->Post(MPM_WRITEBUFFER, 0, index);
    return;
  }
  MPAssert(device_ != nullptr);
  // Called after the count rises, so position ticks start with the first queued buffer.
  UpdateTicks();
  const MMRESULT r = waveOutWrite(device_, &headers_[index], sizeof headers_[index]);
  if (r != MMSYSERR_NOERROR) {
    // The device never took the buffer: it will not come back, so it must not stay counted.
    writtenBytes_ -= headers_[index].dwBufferLength;
    if (--queuedCount_ <= 0) allDoneEvent_.Signal();
    CheckWaveResult(r, "TSoundOut.WaveWrite");
  }
}

int32_t TSoundOut::FreePercent() {
  if (!open_) return 0;
  std::lock_guard ring(ringLock_);
  // With four 88200-byte buffers, two queued and 44100 bytes filled, free is 132300 of 352800,
  // which gives 37.
  const int64_t free = int64_t{kBufferCount - queuedCount_.load()} * bufferSize_ - currentFill_;
  return static_cast<int32_t>(free * 100 / (int64_t{kBufferCount} * bufferSize_));
}

void TSoundOut::Flush() {
  bool pending = false;
  {
    std::lock_guard ring(ringLock_);
    pending = open_ && currentFill_ > 0;
  }
  // A partly filled buffer is queued as it is, so the tail of the audio is not lost.
  if (pending) WaveWrite();
  thread_->Sync();
}

void TSoundOut::WaitDone() {
  const Event* ended = thread_->Handle();
  if (ended == nullptr) return;
  // Also ends when the output thread is gone, since no buffer could come back then.
  WaitForAny({&allDoneEvent_.Handle(), ended}, INFINITE);
}

void TSoundOut::WaitReturns(int32_t mostQueued, int64_t playedBeyond) {
  const Event* ended = thread_->Handle();
  if (ended == nullptr) return;
  for (;;) {
    // Reset before looking: a return after the look still ends the wait.
    returnedEvent_.Reset();
    const int32_t queued = queuedCount_.load();
    // Done when nothing is queued, or when at most mostQueued remain and the played count has
    // passed playedBeyond; a wake by the thread's end also returns.
    if (queued == 0 || (queued <= mostQueued && playedBytes_.load() > playedBeyond)) return;
    if (WaitForAny({&returnedEvent_.Handle(), ended}, INFINITE) != WAIT_OBJECT_0) return;
  }
}

void TSoundOut::CheckDevice() {
  if (open_ && device_ != nullptr) CheckWaveResult(waveOutCheck(device_), "TSoundOut.WaitDone");
}

void TSoundOut::SetWaitEvent(TMPEvent* event) {
  {
    std::lock_guard lock(waitLock_);
    waitEvent_ = event;
  }
  // Signalled at once if there is already room.
  NotifyWaiter();
}

// One-shot: the event is signalled once and then forgotten, and only while a write would succeed.
void TSoundOut::NotifyWaiter() {
  if (!CanWrite()) return;
  std::lock_guard lock(waitLock_);
  if (waitEvent_ == nullptr) return;
  waitEvent_->Signal();
  waitEvent_ = nullptr;
}

void TSoundOut::Dispatch(const Message& message) {
  switch (message.message) {
    case MM_WOM_DONE:
      // lParam is the returned header; its length, set in WaveWrite to the bytes filled, counts as
      // played.
      playedBytes_ += reinterpret_cast<const WAVEHDR*>(message.lParam)->dwBufferLength;
      BufferDone(!fileMode_);
      break;
    case MPM_WRITEBUFFER:
      WriteBuffer(static_cast<int>(message.lParam));
      break;
    case MPM_TIMEOUT:
      // In file mode WriteBuffer reports the position itself.
      if (!fileMode_) PositionTick();
      break;
    default:
      break;
  }
}

void TSoundOut::WriteBuffer(int index) {
  MPAssert(outputFile_ >= 0);
  const WAVEHDR& header = headers_[static_cast<size_t>(index)];
  try {
    // Checked before writing, so the RIFF size still fits: at 4294900000 bytes a further 88200
    // would exceed 4294967303, so it throws.
    if (wavBytes_ + header.dwBufferLength > kMaxWavFileSize) {
      throw std::runtime_error("WAV file would pass 4 GiB(TSoundOut.WriteBuffer)");
    }
    WriteAll(outputFile_, header.lpData, header.dwBufferLength, -1, outputFileName_);
    wavBytes_ += header.dwBufferLength;
    // In file mode a buffer counts as played once it is on disk.
    playedBytes_ += header.dwBufferLength;
    PositionTick();
  } catch (...) {
    BufferDone(false);  // the slot is free again, or WaitDone would never return
    throw;
  }
  BufferDone(false);
}

// A returned buffer: free its slot, wake a waiting writer, and only then tell WaitDone, so
// that Close cannot go on while this still runs.
void TSoundOut::BufferDone(bool tick) {
  const int32_t left = --queuedCount_;
  // The count falls first, so UpdateTicks stops ticking when the last buffer has returned.
  UpdateTicks();
  MPAssert(left >= 0);
  NotifyWaiter();
  if (tick) PositionTick();
  std::lock_guard ring(ringLock_);
  if (queuedCount_.load() <= 0) allDoneEvent_.Signal();
  returnedEvent_.Signal();
}

void TSoundOut::PositionTick() {
  std::lock_guard lock(positionMutex_);
  const int32_t interval = NotifyInterval();
  // An interval of -1, or no handler, turns notifications off.
  if (!onPosition_ || interval == -1) return;
  const uint32_t now = TickCount();
  // Unsigned difference: with last at 0xFFFFFF00 and now at 0x100, 512 ms have passed.
  if (now - lastNotification_.load() > static_cast<uint32_t>(interval)) {
    onPosition_(*this);
    lastNotification_ = now;
  }
}

}  // namespace tunewell
