#pragma once
// The playback component TMP3Player: opens an MPEG audio file, plays it on its decode thread
// through TSoundOut, and reports status, position and the end of playback as events on the
// thread that created it.

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "decoder/MP3decdr.h"
#include "info/MP3Info.h"
#include "platform/NotifyWindow.h"
#include "player/MP3Trds.h"
#include "player/MPLoopThread.h"
#include "player/MPSoundOut.h"
#include "stream/MPStreamReader.h"

namespace tunewell {

// No end of the audio was given.
constexpr int32_t UnboundedAudioSize = INT32_MAX;

// "Info" is the Xing header of a constant-bit-rate file.
enum class TVbrHeaderKind { None, Xing, Vbri, Info };
// Which variable-bit-rate header a first frame carries; `inView` bytes of the frame are readable.
TVbrHeaderKind FindVbrHeader(const uint8_t* frame, int32_t inView, const TMPEGHeader& first);

// What a header frame says of the stream after it.
struct TVbrHeader {
  TVbrHeaderKind Kind = TVbrHeaderKind::None;
  // Audio frames after the header frame; 0 when not given.
  int32_t Frames = 0;
  // Samples per channel the encoder added before and after the source (the LAME tag); -1 when
  // the frame carries no tag, or one whose CRC fails or whose figures cannot be.
  int32_t EncoderDelay = -1;
  int32_t EncoderPadding = -1;
  // The Xing table of contents: byte position (of 256) at each percent of the duration.
  bool HasToc = false;
  std::array<uint8_t, 100> Toc{};
};

// Reads a Xing, "Info" or VBRI header and its LAME tag from a whole first frame of
// `frameLength` bytes.
TVbrHeader ParseVbrHeader(const uint8_t* frame, int32_t frameLength, const TMPEGHeader& first);

// Looks for a Xing, "Info" or VBRI header in the first frame, which stands whole at the reader's
// Current. When one is there, the frame is skipped and taken off the audio range, and a byte
// count it carries replaces audioSize. False when the header frame cannot be skipped.
bool ReadVbrHeader(TMPStreamReader& reader, const TMPEGHeader& first, int32_t& pendingFrameLength,
                   int32_t& audioStart, int32_t& audioSize, TVbrHeader* found = nullptr);

// The component's notifications, posted to its window and handled on the main thread.
constexpr uint32_t MPM_CHANGEPOSITION = 0x40A;
constexpr uint32_t MPM_THREADERROR = 0x40B;
constexpr uint32_t MPM_ENDOFSTREAM = 0x40C;
constexpr uint32_t MPM_CHANGESTATUS = 0x40E;
constexpr uint32_t MPM_ENDPLAY = 0x40F;
constexpr uint32_t MPM_EQUALIZER = 0x410;

inline constexpr const char* UnknownFormatMessage = "unknown MPEG Audio format.";

// The general exception of the component: a file it cannot play.
class EMP3PlayerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The sound device (or the WAV file standing in for it) failed. A play queue stops on these
// instead of failing every song.
class ESoundOutError : public EMP3PlayerError {
 public:
  using EMP3PlayerError::EMP3PlayerError;
};

// A list index out of range ("SListIndexError").
class EListError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// A small set of enumeration members, bit n for the member of value n.
template <typename E>
class TEnumSet {
 public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> members) {
    for (E member : members) Include(member);
  }
  static constexpr TEnumSet FromBits(uint32_t bits) {
    TEnumSet set;
    set.bits_ = bits;
    return set;
  }

  constexpr bool Contains(E member) const { return (bits_ & Bit(member)) != 0; }
  constexpr void Include(E member) { bits_ |= Bit(member); }
  constexpr void Exclude(E member) { bits_ &= ~Bit(member); }
  constexpr uint32_t Bits() const { return bits_; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TEnumSet operator*(TEnumSet other) const { return FromBits(bits_ & other.bits_); }
  constexpr TEnumSet operator+(TEnumSet other) const { return FromBits(bits_ | other.bits_); }
  constexpr bool operator==(const TEnumSet&) const = default;

 private:
  static constexpr uint32_t Bit(E member) { return 1u << static_cast<uint32_t>(member); }
  uint32_t bits_ = 0;
};

enum TMP3PlayerStatus : uint8_t { mpsStop, mpsPlay, mpsPause };
enum TMP3EndPlayReason : uint8_t { mepEndOfStream, mepStop, mepError };

enum TMP3PlayerCapability : uint8_t {
  mpcOpen,
  mpcClose,
  mpcPlay,
  mpcStop,
  mpcPause,
  mpcResume,
  mpcSeek,
  mpcStopped
};
using TMP3PlayerCapabilities = TEnumSet<TMP3PlayerCapability>;

enum TMP3CpuCapability : uint8_t { mccMMX, mcc3DNow, mccKNI, mccE3DNow, mccCMOV, mccEMMX };
using TMP3CpuCapabilities = TEnumSet<TMP3CpuCapability>;
inline constexpr TMP3CpuCapabilities AllCpuCapabilities{mccMMX,    mcc3DNow, mccKNI,
                                                        mccE3DNow, mccCMOV,  mccEMMX};

enum TMP3EqualizerMode : uint8_t { memSubBand, memFreq };

enum TThreadPriority : uint8_t {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};

// What the processor offers, as the component's capability set.
TMP3CpuCapabilities DetectCpuCapabilities();
// The DecoderCpuFlags word for routine selection: the detected word with its capability bits
// replaced by those of `allowed` the processor has.
uint32_t SelectedCpuFlags(TMP3CpuCapabilities allowed);

// Centre frequency (Hz, rounded half to even) of a polyphase subband (0 … 31) and of a Layer III
// frequency line (0 … 575) at the given output rate.
int32_t SubbandCentreFrequency(int32_t sampleRate, int32_t subband);
int32_t LineCentreFrequency(int32_t sampleRate, int32_t line);

class TMP3Player : private TMPMessageOwner {
 public:
  using TNotifyEvent = std::function<void(TMP3Player& sender)>;
  using TMP3EndPlayEvent = std::function<void(TMP3Player& sender, TMP3EndPlayReason reason)>;
  // Shows an exception to the user (the application's default error display).
  using TErrorDisplay = std::function<void(std::exception_ptr error)>;

  // Bits of the flags Open takes.
  static constexpr uint8_t StreamSeekable = 1;
  static constexpr uint8_t StreamOwned = 2;

  TMP3Player();
  virtual ~TMP3Player();
  TMP3Player(const TMP3Player&) = delete;
  TMP3Player& operator=(const TMP3Player&) = delete;

  // Stored settings are applied between BeginLoading and Loaded, as a form being read does.
  void BeginLoading();
  virtual void Loaded();

  // Published properties.
  bool AutoOpen() const { return autoOpen_; }
  void SetAutoOpen(bool value);
  bool AutoPlay() const { return autoPlay_; }
  void SetAutoPlay(bool value);
  int32_t ChangePosStep() const { return changePosStep_; }
  void SetChangePosStep(int32_t milliseconds);
  TThreadPriority DecodePriority() const { return decodePriority_; }
  void SetDecodePriority(TThreadPriority priority);
  bool EqualizerEnabled() const { return equalizerEnabled_; }
  void SetEqualizerEnabled(bool value);
  int32_t EqualizerCount() const { return equalizerCount_; }
  void SetEqualizerCount(int32_t count);
  TMP3EqualizerMode EqualizerMode() const { return equalizerMode_; }
  void SetEqualizerMode(TMP3EqualizerMode mode);
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& name);
  TMP3InfoType NeedInfoType() const { return info_.NeedInfoType(); }
  void SetNeedInfoType(TMP3InfoType kinds) { info_.SetNeedInfoType(kinds); }
  bool NoisySeek() const { return noisySeek_; }
  void SetNoisySeek(bool value) { noisySeek_ = value; }
  bool InvertPolarity();
  void SetInvertPolarity(bool value);
  TMP3CpuCapabilities UsingCpuCapabilities() const { return usingCpuCapabilities_; }
  void SetUsingCpuCapabilities(TMP3CpuCapabilities capabilities);
  int32_t VolBalance() const { return volBalance_; }
  void SetVolBalance(int32_t balance);
  int32_t Volume() const { return volume_; }
  void SetVolume(int32_t volume);

  // Events, always called on the thread that created the component, after the operation that
  // caused them has returned.
  TNotifyEvent OnChangePosition;
  TNotifyEvent OnChangeStatus;
  TMP3EndPlayEvent OnEndPlay;

  // When not empty at Play, the audio goes to this WAV file instead of the device; Stop clears
  // it.
  const std::string& OutputFileName() const { return outputFileName_; }
  void SetOutputFileName(const std::string& name) { outputFileName_ = name; }
  // The wave-out device Play opens; WAVE_MAPPER is the system's default.
  UINT DeviceId() const { return deviceId_; }
  void SetDeviceId(UINT id) { deviceId_ = id; }
  // The front end's queue holds a song after this one. The end of stream is then told while the
  // device still plays the last second or so, and the next Play goes on on that device after
  // it (reopened once it has played out only when the format differs): songs made gapless play
  // gapless. Close plays out and closes a device no Play took over.
  bool SongFollows() const { return songFollows_.load(); }
  void SetSongFollows(bool value) { songFollows_ = value; }

  // Operations.
  void OpenFile();
  // Opens a stream the component owns and frees on Close, or one the caller keeps alive until
  // Close.
  void Open(std::unique_ptr<TByteStream> stream, bool seekable);
  void Open(TByteStream& stream, bool seekable);
  void Close();
  void Play();
  void Pause();
  void Resume();
  void Stop();
  // Moves playback to `milliseconds` into the audio (past the end ends it), dropping what the
  // device still holds; a paused player stays paused. False when the stream cannot seek now.
  bool Seek(int64_t milliseconds);
  // A seek would be taken now: a seekable stream playing or paused on the device.
  bool CanSeek() const { return Capabilities().Contains(mpcSeek); }
  bool IsOpen() const { return stream_ != nullptr; }
  TMP3PlayerStatus Status() const { return status_; }
  TMP3PlayerCapabilities Capabilities() const;

  // Tag values; Title falls back to the file's name.
  std::string Title() const;
  std::string Artist() const;
  std::string Album() const;
  std::string Year() const;
  std::string Comment() const;
  std::string Genre() const;

  // Equalizer settings.
  void SetEqualizerValue(int32_t index, int32_t value);
  int32_t EqualizerValue(int32_t index) const;
  void SetEqualizerFrequencyRange(int32_t low, int32_t high);
  int32_t EqualizerFrequency(int32_t index) const;
  void ApplyEqualizer();

  // What is known of the open file.
  int32_t AudioStart() const { return audioStart_; }
  int32_t AudioSize() const { return audioSize_; }
  TMP3InfoType FoundInfo() const { return info_.FoundInfo(); }
  const TMP3Info& Info() const { return info_; }
  const TMPEGHeader& FirstHeader() const { return header_; }
  uint32_t FirstHeaderWord() const { return firstHeader_; }
  bool HasVbrHeader() const { return vbrHeader_; }
  // The header frame that was skipped, with its frame count and LAME tag.
  const TVbrHeader& VbrHeader() const { return vbr_; }
  // Bit rate in bit/s of the first audio frame (after a header frame).
  int32_t FirstAudioBitrate() const { return firstAudioBitrate_; }
  // The first frame's bit rate in bit/s; for free format, the one its length gives.
  int32_t Bitrate() const { return bitrate_; }
  // The frame length of a free-format stream without padding; 0 for a stream with bit rates.
  int32_t FreeFormatLength() const { return freeFormatLength_; }
  int32_t SampleRate() const { return sampleRate_; }
  const TDecoderOutputFormat& OutputFormat() const { return outputFormat_; }
  // Position of what the device plays now, in milliseconds of the audio (as heard, not as
  // decoded).
  int64_t ElapsedMilliseconds();
  // Milliseconds of audio in the stream (encoder delay and padding taken off); an estimate from
  // the bit rate where no header frame counts the frames and no seek has scanned them; -1 when
  // unknown (a stream that cannot seek).
  int64_t LengthMilliseconds() const;

  // The host's loop: the plain TMessageLoop of platform/ pumps the component by itself; another
  // loop watches NotifyFd (readable while notifications wait) and calls ProcessNotifications.
  int NotifyFd() const;
  void ProcessNotifications();
  // What "process pending messages" means to the host, run before a position notification is
  // handled; the default pumps the plain loop's windows.
  void SetProcessMessages(std::function<void()> process);
  // The application's default error display, used for exceptions of the worker threads; the
  // default writes to standard error.
  void SetErrorDisplay(TErrorDisplay display);

 protected:
  virtual void DoChangeStatus();
  virtual void DoChangePosition();
  virtual void DoEndPlay();

 private:
  struct TShared;
  struct TThreadError;

  void Dispatch(const Message& message) override;
  void WindowProc(const Message& message);
  void Post(uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0);
  void PostOnce(uint32_t message);
  void RemovePending(uint32_t low, uint32_t high);

  void OpenStream(TByteStream* stream, bool seekable);
  void CloseStream();
  void SetOutputFormat();
  bool ContinueCarriedOutput();
  void FinishCarriedOutput();
  void OpenSteps();
  int32_t SeekFirstFrame(TMPEGHeader& header, int32_t& bitrate);
  int32_t ParseFrameHeader(const uint8_t* bytes, TMPEGHeader& header) const;
  bool ConfirmedAfterResync(int32_t length);
  bool FormatChangesHere();
  bool TakeOutputFormat();
  void ReopenOutput(uint64_t playback);
  int64_t ElapsedWhileOpen() const;
  int64_t OutputMilliseconds(int64_t bytes) const;
  int32_t OpenDecoder(const TMPEGHeader& header, int32_t length);
  void SetStatus(TMP3PlayerStatus status);
  void ResetDecodeState();
  void StopPlayback();
  void SetGaplessRange();
  bool TrimDecodedFrame();
  void BuildFrameIndex();
  size_t PrerollFrame(size_t frame) const;

  void MPMWatchEvent();
  bool NextFrame();
  int32_t Feed();
  void Drain(uint64_t playback);
  void Resync();
  void EndAudioHere();
  void ReadAhead(uint64_t playback, int32_t free);
  void ForwardThreadException(bool fromSound, bool& handled);

  void ShowError(std::exception_ptr error);
  static void ShowError(std::exception_ptr error, const TErrorDisplay& display);
  void HandleThreadError(const Message& message);
  void HandleEndOfStream(const Message& message);
  void HandleChangePosition();
  bool Loading() const { return loading_; }

  std::shared_ptr<TShared> shared_;

  bool autoOpen_ = true;
  bool autoPlay_ = true;
  int32_t changePosStep_ = 400;
  TThreadPriority decodePriority_ = tpNormal;
  bool equalizerEnabled_ = false;
  int32_t equalizerCount_ = 6;
  TMP3EqualizerMode equalizerMode_ = memSubBand;
  std::string fileName_;
  bool noisySeek_ = true;
  TMP3CpuCapabilities usingCpuCapabilities_ = AllCpuCapabilities;
  int32_t volBalance_ = 0;
  int32_t volume_ = 100;
  std::array<int32_t, 32> equalizerValues_{};
  std::array<int32_t, 32> equalizerFrequencies_{};

  bool loading_ = false;
  bool destroying_ = false;
  std::string outputFileName_;
  UINT deviceId_ = WAVE_MAPPER;
  TErrorDisplay errorDisplay_;
  std::function<void()> processMessages_;

  // The open stream; owned_ holds it when the component frees it.
  TByteStream* stream_ = nullptr;
  std::unique_ptr<TByteStream> owned_;
  bool seekable_ = false;
  TMP3Info info_;
  TMPStreamReader reader_{65536};
  TMPEGHeader header_{};
  uint32_t firstHeader_ = 0;
  bool vbrHeader_ = false;
  TVbrHeader vbr_;
  int32_t firstAudioBitrate_ = 0;
  int32_t bitrate_ = 0;
  int32_t freeFormatLength_ = 0;
  // The stream as opened. A stream of another format joined to it replaces the first header,
  // the free-format length and the output format while it plays; Stop restores them.
  struct TStreamFormat {
    TMPEGHeader Header{};
    uint32_t FirstWord = 0;
    int32_t FreeFormatLength = 0;
    TDecoderOutputFormat Output{};
  };
  TStreamFormat opened_;
  TDecoderOutputFormat outputFormat_{};
  int32_t audioStart_ = 0;
  int32_t audioSize_ = UnboundedAudioSize;
  int32_t sampleRate_ = 0;
  int32_t bytesPerFrame_ = 0;
  TMP3PlayerStatus status_ = mpsStop;
  TMP3EndPlayReason endReason_ = mepStop;

  // Decode state: the decode thread's under decoderLock_.
  struct TAlignedFree {
    void operator()(uint8_t* block) const { FreeAligned(block); }
  };
  std::unique_ptr<uint8_t, TAlignedFree> pcmBuffer_;
  int32_t pcmPending_ = 0;
  int32_t pendingFrameLength_ = 0;
  TMPEGHeader pendingHeader_{};
  int32_t resyncCount_ = 0;
  bool needDecoderOpen_ = false;
  // Sample positions count per channel from the first sample of the first audio frame, as
  // decoded. Output keeps [keepFrom_, gaplessEnd_): the encoder's delay and the decoder's own
  // are dropped at the start (and, after a seek, everything before its target), the encoder's
  // padding at the end.
  int32_t samplesPerFrame_ = 0;
  int32_t sampleBytes_ = 0;
  int64_t gaplessStart_ = 0;
  int64_t gaplessEnd_ = INT64_MAX;
  int64_t keepFrom_ = 0;
  int64_t decodedSamples_ = 0;
  // Offsets of every audio frame, scanned at the first seek.
  std::vector<int32_t> frameOffsets_;
  int32_t indexEnd_ = 0;
  bool indexed_ = false;
  // The position a seek moved to, and what the device had played by then (milliseconds).
  int64_t positionBase_ = 0;
  int64_t playedBase_ = 0;
  // The decoder's output format changed: the device plays out and reopens before the next frame.
  bool outputChangePending_ = false;
  // Set by Play under OutputLock: the sound output writes a WAV file, which holds one format.
  bool writingFile_ = false;
  // Milliseconds the device played before it was reopened for another format (OutputLock).
  int64_t playedBeforeReopen_ = 0;
  // Pause and Resume set it under OutputLock: a device reopened meanwhile starts paused.
  bool outputPaused_ = false;
  // Read by the decode thread at the end of the audio.
  std::atomic<bool> songFollows_{false};
  // Set for the Stop that ends a song whose tail the device still plays: the device stays open.
  bool keepOutput_ = false;
  // The sound output plays the tail of a song that has ended, for the next Play to go on after
  // it (OutputLock); carriedMs_ is where that tail ends on the output's clock.
  bool carried_ = false;
  int64_t carriedMs_ = 0;
  // Where the song's audio starts on the output's count of played bytes (OutputLock).
  int64_t songStartBytes_ = 0;
  // Counts playbacks: what a worker posts names the playback it belongs to.
  std::atomic<uint64_t> playback_{0};
  // The playback each worker works for: its errors are that playback's, even once it has ended.
  std::atomic<uint64_t> decodePlayback_{0};
  std::atomic<uint64_t> outputPlayback_{0};
  // The playback whose worker error was shown last (main thread).
  uint64_t lastErrorPlayback_ = UINT64_MAX;

  // Mutable: const readers of the decode state take it too.
  mutable TMPSimpleMutex decoderLock_;
  TMPSimpleMutex outputLock_;
  std::unique_ptr<TNotifyWindow> window_;
  std::unique_ptr<TSoundOut> soundOut_;
  std::unique_ptr<TMPLoopThread> decodeThread_;
};

}  // namespace tunewell
