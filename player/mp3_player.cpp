// TMP3Player: creation and destruction, the published properties, open, play, stop, close and
// the status machine.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "player/MP3Plyr.h"
#include "player/player_shared.h"
#include "stream/MPAssert.h"

namespace tunewell {

namespace {

// Offsets in the file are 32-bit: a larger file is refused instead of wrapping them.
constexpr int64_t kLargestFile = INT32_MAX;
// Longer than a frame with the two headers after it, and than the free-format search's window.
constexpr int32_t kFrameSearchOverlap = 16384;

// Windows of destroyed components whose handler was still running: freed once no handler is.
thread_local std::vector<std::unique_ptr<TNotifyWindow>> retiredWindows;
thread_local int handlerDepth = 0;

void FreeRetiredWindows() {
  if (handlerDepth == 0) retiredWindows.clear();
}

int PriorityValue(TThreadPriority priority) {
  static constexpr int values[] = {-15, -2, -1, 0, 1, 2, 15};
  return values[priority];
}

[[noreturn]] void RaiseUnknownFormat() {
  throw EMP3PlayerError(UnknownFormatMessage);
}

int32_t PaddingSlot(const TMPEGHeader& header) {
  return header.PaddingBit * (header.LayerCode == 3 ? 4 : 1);
}

// The main thread waits for a worker while one of these lives.
class TBusyGuard {
 public:
  explicit TBusyGuard(TMPSimpleEvent& busy, int& depth) : busy_(busy), depth_(depth) {
    if (depth_++ == 0) busy_.Signal();
  }
  ~TBusyGuard() {
    if (--depth_ == 0) busy_.Reset();
  }
  TBusyGuard(const TBusyGuard&) = delete;
  TBusyGuard& operator=(const TBusyGuard&) = delete;

 private:
  TMPSimpleEvent& busy_;
  int& depth_;
};

}  // namespace

TMP3Player::TMP3Player() : shared_(std::make_shared<TShared>()) {
  FreeRetiredWindows();
  window_ = std::make_unique<TNotifyWindow>([shared = shared_, this](const Message& message) {
    if (!shared->Alive) return;
    FreeRetiredWindows();
    ++handlerDepth;
    WindowProc(message);
    --handlerDepth;
  });
  soundOut_ = std::make_unique<TSoundOut>();
  soundOut_->SetNotifyInterval(changePosStep_);
  soundOut_->SetOnError([this](TSoundOut&, const std::exception&, bool& handled) {
    ForwardThreadException(true, handled);
  });
  decodeThread_ = std::make_unique<TMPLoopThread>(static_cast<TMPMessageOwner*>(this));
  decodeThread_->OnException = [this](TMPLoopThread&, const std::exception&, bool& handled) {
    ForwardThreadException(false, handled);
  };
  decodeThread_->Resume();
}

TMP3Player::~TMP3Player() {
  destroying_ = true;
  // Workers never wait for this thread again.
  ++shared_->BusyDepth;
  shared_->MainBusy.Signal();
  try {
    Stop();
    Close();
  } catch (const std::exception&) {
    // Closing fails only in the sound output, which is going anyway.
  }
  decodeThread_->StopAndWait();
  soundOut_.reset();
  decodeThread_.reset();
  {
    std::lock_guard lock(shared_->Mutex);
    for (auto& error : shared_->Errors) error->Answered.Signal();
    shared_->Errors.clear();
  }
  shared_->Alive = false;
  if (handlerDepth > 0) {
    retiredWindows.push_back(std::move(window_));
  } else {
    window_.reset();
    FreeRetiredWindows();
  }
}

void TMP3Player::BeginLoading() {
  loading_ = true;
}

void TMP3Player::Loaded() {
  loading_ = false;
  if (equalizerMode_ == memFreq) SetEqualizerFrequencyRange(60, 16000);
  if (autoOpen_ && !fileName_.empty()) OpenFile();
}

// Properties.

void TMP3Player::SetAutoOpen(bool value) {
  autoOpen_ = value;
  if (value && !Loading()) OpenFile();
}

void TMP3Player::SetAutoPlay(bool value) {
  autoPlay_ = value;
  if (IsOpen() && status_ == mpsStop) Play();
}

void TMP3Player::SetChangePosStep(int32_t milliseconds) {
  if (milliseconds < 100) return;
  changePosStep_ = milliseconds;
  std::lock_guard out(outputLock_);
  soundOut_->SetNotifyInterval(milliseconds);
}

void TMP3Player::SetDecodePriority(TThreadPriority priority) {
  if (priority > tpTimeCritical) return;
  decodePriority_ = priority;
  decodeThread_->SetPriority(PriorityValue(priority));
}

void TMP3Player::SetFileName(const std::string& name) {
  fileName_ = name;
  if (autoOpen_ && !Loading()) OpenFile();
}

bool TMP3Player::InvertPolarity() {
  std::lock_guard lock(decoderLock_);
  return DecoderGetInvertPolarity() != 0;
}

void TMP3Player::SetInvertPolarity(bool value) {
  std::lock_guard lock(decoderLock_);
  DecoderSetInvertPolarity(value);
}

void TMP3Player::SetUsingCpuCapabilities(TMP3CpuCapabilities capabilities) {
  usingCpuCapabilities_ = capabilities * DetectCpuCapabilities();
}

void TMP3Player::SetVolBalance(int32_t balance) {
  if (balance < -100 || balance > 100) return;
  volBalance_ = balance;
  std::lock_guard out(outputLock_);
  soundOut_->SetBalance(balance);
}

void TMP3Player::SetVolume(int32_t volume) {
  if (volume < 0 || volume > 100) return;
  if (volume == 0 && Loading()) {
    // A stored 0 keeps the volume the device had.
    volume_ = soundOut_->Volume();
    return;
  }
  volume_ = volume;
  std::lock_guard out(outputLock_);
  soundOut_->SetVolume(volume);
}

void TMP3Player::SetErrorDisplay(TErrorDisplay display) {
  errorDisplay_ = std::move(display);
}

void TMP3Player::SetProcessMessages(std::function<void()> process) {
  processMessages_ = std::move(process);
}

// Opening.

void TMP3Player::OpenFile() {
  if (fileName_.empty()) {
    Close();
    return;
  }
  const std::string name = fileName_;
  TNamedStream file = OpenNamedStream(name);
  const bool autoPlay = autoPlay_;
  autoPlay_ = false;
  try {
    Open(std::move(file.Stream), file.Seekable);
  } catch (...) {
    autoPlay_ = autoPlay;
    throw;
  }
  autoPlay_ = autoPlay;
  // Open's Close cleared it; restored before playing so that a failing Play leaves the name.
  fileName_ = name;
  if (autoPlay_) Play();
}

// The device of a song that ended may still play its tail: the next Play goes on after it.
void TMP3Player::Open(std::unique_ptr<TByteStream> stream, bool seekable) {
  CloseStream();
  owned_ = std::move(stream);
  OpenStream(owned_.get(), seekable);
}

void TMP3Player::Open(TByteStream& stream, bool seekable) {
  CloseStream();
  OpenStream(&stream, seekable);
}

void TMP3Player::OpenStream(TByteStream* stream, bool seekable) {
  stream_ = stream;
  seekable_ = seekable;
  if (stream_ == nullptr) {
    if (autoPlay_) Play();
    return;
  }
  try {
    OpenSteps();
  } catch (...) {
    CloseStream();
    throw;
  }
  PostOnce(MPM_EQUALIZER);
  SetStatus(mpsStop);
  if (autoPlay_) Play();
}

void TMP3Player::OpenSteps() {
  if (seekable_ && stream_->Size() > kLargestFile) RaiseUnknownFormat();
  reader_.Open(stream_, seekable_);
  pcmBuffer_.reset(static_cast<uint8_t*>(AllocAligned(kPcmBufferSize, 8)));
  info_.SetReader(&reader_);
  if (seekable_) {
    info_.ReadLeadingInfo();
    info_.ReadTrailingInfo();
    reader_.Seek(info_.DataStart(), 0);
  } else {
    info_.ReadLeadingInfo();
  }
  audioStart_ = info_.DataStart();
  audioSize_ = info_.DataLength();
  pcmPending_ = 0;

  TMPEGHeader found{};
  const int32_t firstLength = SeekFirstFrame(found, bitrate_);
  if (firstLength <= 0) RaiseUnknownFormat();
  // Free-format headers carry no length: every frame has the first one's.
  freeFormatLength_ = found.BitrateIndex == 0 ? firstLength : 0;
  reader_.Ensure(1441);
  if (reader_.Contiguous() < 4) RaiseUnknownFormat();
  firstHeader_ = LittleEndianWord(reader_.Current());
  pendingFrameLength_ = ParseFrameHeader(reader_.Current(), header_);
  if (pendingFrameLength_ <= 0 || header_.LayerCode < 1 || header_.LayerCode > 3) {
    RaiseUnknownFormat();
  }
  if (!NamesAVersion(header_)) RaiseUnknownFormat();
  if (!reader_.Ensure(pendingFrameLength_)) RaiseUnknownFormat();
  if (OpenDecoder(header_, pendingFrameLength_) <= 0) RaiseUnknownFormat();
  pendingHeader_ = header_;

  DecoderGetOutputFormat(outputFormat_);
  SetOutputFormat();
  sampleRate_ = outputFormat_.SampleRate;
  bytesPerFrame_ = outputFormat_.SamplesPerFrame * outputFormat_.BitsPerSample / 8;
  MPAssert(bytesPerFrame_ > 0 && bytesPerFrame_ <= kPcmBufferSize);

  if (!ReadVbrHeader(reader_, header_, pendingFrameLength_, audioStart_, audioSize_, &vbr_)) {
    RaiseUnknownFormat();
  }
  vbrHeader_ = pendingFrameLength_ == 0;
  firstAudioBitrate_ = bitrate_;
  // The frame after a header frame, with the two headers that confirm it where the data has them.
  if (vbrHeader_ && freeFormatLength_ == 0) {
    if (!reader_.Ensure(8192)) reader_.Ensure(reader_.Count());
    uint32_t at = 0;
    int32_t bitrate = 0;
    TMPEGHeader next{};
    if (DecoderFindFirstFrame(reader_.Current(), static_cast<uint32_t>(reader_.Contiguous()), next,
                              bitrate, at) <= 0 ||
        at != 0) {
      bitrate = 0;
    }
    firstAudioBitrate_ = bitrate;
  }
  opened_ = {header_, firstHeader_, freeFormatLength_, outputFormat_};
  SetGaplessRange();
}

// Only Layer III has the LAME tag, and only there is the decoder's delay the 529 samples of
// its filterbanks.
void TMP3Player::SetGaplessRange() {
  constexpr int64_t kDecoderDelay = 529;
  samplesPerFrame_ = outputFormat_.SamplesPerFrame / std::max(outputFormat_.Channels, 1);
  sampleBytes_ = outputFormat_.Channels * outputFormat_.BitsPerSample / 8;
  gaplessStart_ = 0;
  gaplessEnd_ = INT64_MAX;
  if (header_.LayerCode == 1 && vbr_.EncoderDelay >= 0) {
    gaplessStart_ = vbr_.EncoderDelay + kDecoderDelay;
    if (vbr_.Frames > 0) {
      gaplessEnd_ = int64_t{vbr_.Frames} * samplesPerFrame_ - vbr_.EncoderPadding + kDecoderDelay;
    }
  }
  keepFrom_ = gaplessStart_;
  decodedSamples_ = 0;
}

// Moves the reader to the first confirmed frame of the audio range, however far into the range
// it lies, and takes the bytes before it off the range. Its length as DecoderFindFirstFrame
// gives it; 0 when the range holds none.
int32_t TMP3Player::SeekFirstFrame(TMPEGHeader& header, int32_t& bitrate) {
  const int32_t window = reader_.Capacity();
  int64_t passed = 0;
  int32_t length = 0;
  for (;;) {
    const int64_t left =
        audioSize_ == UnboundedAudioSize ? int64_t{window} : int64_t{audioSize_} - passed;
    const auto want = static_cast<int32_t>(std::min<int64_t>(left, window));
    if (want < 4) return 0;
    const bool full = reader_.Ensure(want);
    if (!full) reader_.MakeContiguous();
    const int32_t have = std::min(reader_.Count(), want);
    // The search takes the buffer's end for the data's: only a window that reaches the end of
    // the range or of the file may settle a frame that is not at its start.
    const bool toTheEnd = !full || (audioSize_ != UnboundedAudioSize && left <= window);
    uint32_t offset = 0;
    length = DecoderFindFirstFrame(reader_.Current(), static_cast<uint32_t>(have), header, bitrate,
                                   offset);
    int32_t step = 0;
    if (length > 0) {
      step = static_cast<int32_t>(offset);
    } else if (!toTheEnd) {
      // A frame near the window's end is looked at again from the next window.
      step = have - kFrameSearchOverlap;
    } else {
      return 0;
    }
    if (step > 0 && !reader_.Skip(step)) return 0;
    passed += step;
    if (length > 0 && (step == 0 || toTheEnd)) break;
  }
  audioStart_ += static_cast<int32_t>(passed);
  if (audioSize_ != UnboundedAudioSize) audioSize_ -= static_cast<int32_t>(passed);
  return length;
}

int32_t TMP3Player::ParseFrameHeader(const uint8_t* bytes, TMPEGHeader& header) const {
  DecoderParseHeader(bytes, 0, header);
  return DecoderFollowingFrameLength(bytes, firstHeader_, freeFormatLength_);
}

int32_t TMP3Player::OpenDecoder(const TMPEGHeader& header, int32_t length) {
  const int32_t result = DecoderOpenStream(header, length - PaddingSlot(header), 0, 0, 0, 24000);
  if (result > 0) {
    needDecoderOpen_ = false;
    resyncCount_ = 0;
  }
  return result;
}

// Playing.

TMP3PlayerCapabilities TMP3Player::Capabilities() const {
  TMP3PlayerCapabilities result{mpcOpen};
  if (!IsOpen()) return result;
  result.Include(mpcClose);
  const bool toDevice = outputFileName_.empty();
  if (status_ == mpsStop) {
    result.Include(mpcPlay);
    result.Include(mpcStopped);
  } else {
    result.Include(mpcStop);
    if (seekable_ && toDevice) result.Include(mpcSeek);
  }
  if (status_ == mpsPlay && toDevice) result.Include(mpcPause);
  if (status_ == mpsPause && toDevice) result.Include(mpcResume);
  return result;
}

void TMP3Player::Play() {
  if (!Capabilities().Contains(mpcPlay)) return;
  bool continued = false;
  try {
    DecoderSelectRoutines(SelectedCpuFlags(usingCpuCapabilities_));
    {
      std::lock_guard out(outputLock_);
      soundOut_->SetOnPosition([this](TSoundOut&) { Post(MPM_CHANGEPOSITION); });
      writingFile_ = !outputFileName_.empty();
      outputPlayback_ = playback_.load() + 1;
      try {
        continued = ContinueCarriedOutput();
        if (!continued) {
          soundOut_->SetOutputFileName(outputFileName_);
          soundOut_->DeviceId = deviceId_;
          SetOutputFormat();
          soundOut_->Open();
        }
      } catch (const EMP3PlayerError&) {
        throw;
      } catch (const std::exception& e) {
        throw ESoundOutError(e.what());
      }
    }
    ++playback_;
    positionBase_ = 0;
    // Time counts from this song's first sample, after the tail it follows.
    playedBase_ = continued ? carriedMs_ : 0;
    songStartBytes_ = continued ? soundOut_->WrittenBytes() : 0;
    decodeThread_->WakeEvent.Signal();
  } catch (...) {
    {
      std::lock_guard out(outputLock_);
      soundOut_->SetOnPosition(nullptr);
    }
    Stop();
    throw;
  }
  SetStatus(mpsPlay);
  endReason_ = mepStop;
  PostOnce(MPM_CHANGEPOSITION);
}

void TMP3Player::Pause() {
  if (!Capabilities().Contains(mpcPause)) return;
  {
    std::lock_guard out(outputLock_);
    soundOut_->Pause();
    outputPaused_ = true;
  }
  SetStatus(mpsPause);
}

void TMP3Player::Resume() {
  if (!Capabilities().Contains(mpcResume)) return;
  {
    std::lock_guard out(outputLock_);
    soundOut_->Unpause();
    outputPaused_ = false;
  }
  SetStatus(mpsPlay);
}

void TMP3Player::Stop() {
  if (!IsOpen() || status_ == mpsStop) return;
  outputFileName_.clear();
  const bool carry = std::exchange(keepOutput_, false);
  std::exception_ptr failure;
  {
    TBusyGuard busy(shared_->MainBusy, shared_->BusyDepth);
    std::lock_guard decoder(decoderLock_);
    std::lock_guard out(outputLock_);
    soundOut_->SetOnPosition(nullptr);
    if (!carry) {
      try {
        soundOut_->Reset();
        soundOut_->Close();
      } catch (const std::exception& e) {
        // The playback still ends; the failure is reported once it has.
        failure = std::make_exception_ptr(ESoundOutError(e.what()));
      }
    }
    decodeThread_->WakeEvent.Reset();
    ++playback_;
    // A stream joined in another format played last; the next Play starts with the first.
    header_ = opened_.Header;
    firstHeader_ = opened_.FirstWord;
    freeFormatLength_ = opened_.FreeFormatLength;
    outputFormat_ = opened_.Output;
    sampleRate_ = outputFormat_.SampleRate;
    bytesPerFrame_ = outputFormat_.SamplesPerFrame * outputFormat_.BitsPerSample / 8;
    SetOutputFormat();
    playedBeforeReopen_ = 0;
    outputPaused_ = false;
    carried_ = carry;
    if (carry) carriedMs_ = OutputMilliseconds(soundOut_->WrittenBytes());
  }
  if (seekable_) reader_.Seek(audioStart_, 0);
  ResetDecodeState();
  needDecoderOpen_ = true;
  decodedSamples_ = 0;
  keepFrom_ = gaplessStart_;
  SetStatus(mpsStop);
  PostOnce(MPM_CHANGEPOSITION);
  if (!seekable_) CloseStream();
  if (failure) std::rethrow_exception(failure);
}

// Nothing follows that could go on after a tail the device still plays: it plays out first.
void TMP3Player::Close() {
  CloseStream();
  FinishCarriedOutput();
}

void TMP3Player::CloseStream() {
  if (!IsOpen()) return;
  TBusyGuard busy(shared_->MainBusy, shared_->BusyDepth);
  std::exception_ptr failure;
  if (status_ != mpsStop) {
    try {
      Stop();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!IsOpen()) {
      if (failure) std::rethrow_exception(failure);
      return;
    }
  }
  reader_.Close();
  pcmBuffer_.reset();
  fileName_.clear();
  stream_ = nullptr;
  owned_.reset();
  info_.Clear();
  header_ = {};
  pendingHeader_ = {};
  firstHeader_ = 0;
  sampleRate_ = 0;
  bytesPerFrame_ = 0;
  outputFormat_ = {};
  vbrHeader_ = false;
  vbr_ = {};
  firstAudioBitrate_ = 0;
  frameOffsets_.clear();
  indexed_ = false;
  gaplessStart_ = 0;
  gaplessEnd_ = INT64_MAX;
  keepFrom_ = 0;
  decodedSamples_ = 0;
  opened_ = {};
  bitrate_ = 0;
  freeFormatLength_ = 0;
  audioStart_ = 0;
  audioSize_ = UnboundedAudioSize;
  SetStatus(mpsStop);
  if (failure) std::rethrow_exception(failure);
}

// The format the next Open of the sound output takes; an open device keeps the one it has.
void TMP3Player::SetOutputFormat() {
  if (soundOut_->IsOpen()) return;
  soundOut_->SetSampleRate(outputFormat_.SampleRate);
  soundOut_->SetBitsPerSample(outputFormat_.BitsPerSample);
  soundOut_->SetChannels(outputFormat_.Channels);
}

// Under OutputLock, at Play: true when the sound output still plays the tail of the song
// before and this one goes on after it. In another format the decode thread lets the tail play
// out and reopens the device before the first frame; to a file or another device, the tail
// plays out here.
bool TMP3Player::ContinueCarriedOutput() {
  if (!std::exchange(carried_, false)) return false;
  if (!outputFileName_.empty() || soundOut_->DeviceId != deviceId_) {
    soundOut_->Close();
    return false;
  }
  outputChangePending_ = soundOut_->SampleRate() != outputFormat_.SampleRate ||
                         soundOut_->Channels() != outputFormat_.Channels ||
                         soundOut_->BitsPerSample() != outputFormat_.BitsPerSample;
  return true;
}

void TMP3Player::FinishCarriedOutput() {
  TBusyGuard busy(shared_->MainBusy, shared_->BusyDepth);
  std::lock_guard out(outputLock_);
  if (!std::exchange(carried_, false)) return;
  try {
    soundOut_->Close();
  } catch (const std::exception& e) {
    throw ESoundOutError(e.what());
  }
  SetOutputFormat();
}

void TMP3Player::SetStatus(TMP3PlayerStatus status) {
  const bool ending = IsOpen() && status_ != mpsStop && status == mpsStop;
  status_ = status;
  PostOnce(MPM_CHANGESTATUS);
  if (ending) PostOnce(MPM_ENDPLAY);
}

void TMP3Player::ResetDecodeState() {
  pcmPending_ = 0;
  pendingFrameLength_ = 0;
  outputChangePending_ = false;
}

int64_t TMP3Player::ElapsedMilliseconds() {
  std::lock_guard out(outputLock_);
  if (status_ == mpsStop) return 0;
  // 0 while the tail of the song before still plays.
  return std::max<int64_t>(positionBase_ + ElapsedWhileOpen() - playedBase_, 0);
}

// Under OutputLock: what the device played since Play, across reopens for another format.
int64_t TMP3Player::ElapsedWhileOpen() const {
  return playedBeforeReopen_ + OutputMilliseconds(soundOut_->PlayedBytes());
}

// Under OutputLock: milliseconds of that many bytes in the open output's format.
int64_t TMP3Player::OutputMilliseconds(int64_t bytes) const {
  const int64_t bytesPerSecond =
      int64_t{soundOut_->SampleRate()} * soundOut_->Channels() * (soundOut_->BitsPerSample() / 8);
  return bytesPerSecond > 0 ? bytes * 1000 / bytesPerSecond : 0;
}

// The decode thread changes the format when a stream of another rate follows mid-file.
int64_t TMP3Player::LengthMilliseconds() const {
  std::lock_guard decoder(decoderLock_);
  if (!IsOpen() || sampleRate_ <= 0) return -1;
  int64_t frames = indexed_ ? static_cast<int64_t>(frameOffsets_.size()) : vbr_.Frames;
  if (frames <= 0) {
    if (!seekable_ || firstAudioBitrate_ <= 0) return -1;
    const int64_t bytes =
        audioSize_ != UnboundedAudioSize ? audioSize_ : int64_t{reader_.Size()} - audioStart_;
    return std::max<int64_t>(bytes, 0) * 8000 / firstAudioBitrate_;
  }
  const int64_t samples = std::min(frames * samplesPerFrame_, gaplessEnd_) - gaplessStart_;
  return std::max<int64_t>(samples, 0) * 1000 / sampleRate_;
}

// Seeking.

bool TMP3Player::Seek(int64_t milliseconds) {
  if (!CanSeek()) return false;
  {
    TBusyGuard busy(shared_->MainBusy, shared_->BusyDepth);
    std::lock_guard decoder(decoderLock_);
    BuildFrameIndex();
    const int64_t frames = static_cast<int64_t>(frameOffsets_.size());
    const int64_t end = std::min(frames * samplesPerFrame_, gaplessEnd_);
    const int64_t target =
        std::clamp(std::max<int64_t>(milliseconds, 0) * sampleRate_ / 1000 + gaplessStart_,
                   gaplessStart_, std::max(end, gaplessStart_));
    const auto frame =
        static_cast<size_t>(std::min(target / std::max(samplesPerFrame_, 1), frames));
    const size_t from = PrerollFrame(frame);

    std::lock_guard out(outputLock_);
    // Whatever the decode thread waits for (the device, the end-of-stream drain) is no longer
    // this playback's.
    ++playback_;
    try {
      soundOut_->Reset();
      soundOut_->WaitDone();
    } catch (const std::exception& e) {
      throw ESoundOutError(e.what());
    }
    playedBase_ = ElapsedWhileOpen();
    songStartBytes_ = soundOut_->PlayedBytes();
    positionBase_ = sampleRate_ > 0 ? (target - gaplessStart_) * 1000 / sampleRate_ : 0;
    reader_.Seek(from < frameOffsets_.size() ? frameOffsets_[from] : indexEnd_, 0);
    ResetDecodeState();
    needDecoderOpen_ = true;
    decodedSamples_ = static_cast<int64_t>(from) * samplesPerFrame_;
    keepFrom_ = target;
    decodeThread_->WakeEvent.Signal();
  }
  PostOnce(MPM_CHANGEPOSITION);
  return true;
}

// Reads every frame header of the audio once, with the decode loop's rules for what is a frame,
// so that frame n here is frame n there.
void TMP3Player::BuildFrameIndex() {
  if (indexed_) return;
  constexpr int32_t kResyncLimit = 4096;
  frameOffsets_.clear();
  reader_.Seek(audioStart_, 0);
  int32_t skipped = 0;
  TMPEGHeader header{};
  while (int64_t{reader_.Position()} - audioStart_ < audioSize_ && reader_.Ensure(4)) {
    const int32_t length = ParseFrameHeader(reader_.Current(), header);
    if (length <= 0 || (skipped > 0 && !ConfirmedAfterResync(length))) {
      if (skipped++ >= kResyncLimit) break;
      reader_.Skip(1);
      continue;
    }
    // A last frame cut short is not played.
    if (!reader_.Ensure(length)) break;
    frameOffsets_.push_back(reader_.Position());
    skipped = 0;
    reader_.Skip(length);
  }
  indexEnd_ = reader_.Position();
  indexed_ = true;
}

// The frame to start decoding at so that `frame` comes out as it does in a decode from the
// start: Layer III needs the bit reservoir its main data reach back into (511 bytes at most)
// and two frames before for the filterbanks' memory; Layers I and II only the synthesis'.
size_t TMP3Player::PrerollFrame(size_t frame) const {
  constexpr int64_t kReservoir = 511;
  constexpr int64_t kFrameOverhead = 40;  // header, CRC and side information at most
  if (frame <= 2) return 0;
  size_t from = frame - 2;
  if (header_.LayerCode != 1) return from;
  int64_t held = 0;
  while (from > 0 && held < kReservoir) {
    --from;
    held += frameOffsets_[from + 1] - frameOffsets_[from] - kFrameOverhead;
  }
  return from;
}

// Tags.

std::string TMP3Player::Title() const {
  std::string title = info_.GetTitle();
  if (title.empty() && !fileName_.empty()) {
    const size_t slash = fileName_.find_last_of('/');
    title = slash == std::string::npos ? fileName_ : fileName_.substr(slash + 1);
  }
  return title;
}

std::string TMP3Player::Artist() const {
  return info_.GetArtist();
}
std::string TMP3Player::Album() const {
  return info_.GetAlbum();
}
std::string TMP3Player::Year() const {
  return info_.GetYear();
}
std::string TMP3Player::Comment() const {
  return info_.GetComment();
}
std::string TMP3Player::Genre() const {
  return info_.GetGenre();
}

}  // namespace tunewell
