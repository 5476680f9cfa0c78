// The wave-out layer's sink over ALSA: non-blocking interleaved writes into a buffer of a fifth of
// a second. libasound is loaded when a device is first opened or listed, so that the programs and
// paths that never play (--wav, --info) neither map it nor read ALSA's configuration.

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/WaveOut.h"

namespace tunewell {

namespace {

// What a desktop player keeps queued: a scheduling hiccup of the player (up to a busy second core
// or a page-in) passes unheard, and a volume change, applied at hand-off, is heard within it. A
// sound server's client stream of 50 ms ran dry on every hiccup, and refilled slowly after one.
constexpr unsigned kBufferMicroseconds = 200000;
// The device wakes its writer once a period has room: a quarter of the buffer keeps three
// quarters queued, and a sound server wakes its client twenty times a second instead of a
// hundred. The end of a buffer is timed from the device's delay, not from these wake-ups.
constexpr unsigned kPeriodMicroseconds = 50000;
constexpr std::chrono::seconds kNotReadyLimit{2};

// The calls this sink makes, bound from libasound at run time.
struct AlsaLibrary {
  decltype(&snd_lib_error_set_handler) lib_error_set_handler;
  decltype(&snd_strerror) strerror;
  decltype(&snd_device_name_hint) device_name_hint;
  decltype(&snd_device_name_get_hint) device_name_get_hint;
  decltype(&snd_device_name_free_hint) device_name_free_hint;
  decltype(&snd_pcm_open) pcm_open;
  decltype(&snd_pcm_close) pcm_close;
  decltype(&snd_pcm_state) pcm_state;
  decltype(&snd_pcm_avail) pcm_avail;
  decltype(&snd_pcm_avail_update) pcm_avail_update;
  decltype(&snd_pcm_delay) pcm_delay;
  decltype(&snd_pcm_writei) pcm_writei;
  decltype(&snd_pcm_recover) pcm_recover;
  decltype(&snd_pcm_start) pcm_start;
  decltype(&snd_pcm_pause) pcm_pause;
  decltype(&snd_pcm_drop) pcm_drop;
  decltype(&snd_pcm_prepare) pcm_prepare;
  decltype(&snd_pcm_poll_descriptors_count) pcm_poll_descriptors_count;
  decltype(&snd_pcm_poll_descriptors) pcm_poll_descriptors;
  decltype(&snd_pcm_hw_params_sizeof) hw_params_sizeof;
  decltype(&snd_pcm_hw_params_any) hw_params_any;
  decltype(&snd_pcm_hw_params_set_access) hw_params_set_access;
  decltype(&snd_pcm_hw_params_set_format) hw_params_set_format;
  decltype(&snd_pcm_hw_params_set_channels) hw_params_set_channels;
  decltype(&snd_pcm_hw_params_set_rate_resample) hw_params_set_rate_resample;
  decltype(&snd_pcm_hw_params_set_rate) hw_params_set_rate;
  decltype(&snd_pcm_hw_params_set_buffer_time_near) hw_params_set_buffer_time_near;
  decltype(&snd_pcm_hw_params_set_period_time_near) hw_params_set_period_time_near;
  decltype(&snd_pcm_hw_params) hw_params;
  decltype(&snd_pcm_hw_params_can_pause) hw_params_can_pause;
  decltype(&snd_pcm_hw_params_get_buffer_size) hw_params_get_buffer_size;
  decltype(&snd_pcm_hw_params_get_period_size) hw_params_get_period_size;
  decltype(&snd_pcm_sw_params_sizeof) sw_params_sizeof;
  decltype(&snd_pcm_sw_params_current) sw_params_current;
  decltype(&snd_pcm_sw_params_set_start_threshold) sw_params_set_start_threshold;
  decltype(&snd_pcm_sw_params_set_avail_min) sw_params_set_avail_min;
  decltype(&snd_pcm_sw_params) sw_params;
};

template <typename F>
bool Bind(void* library, F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}

bool BindAll(void* l, AlsaLibrary& a) {
  return Bind(l, a.lib_error_set_handler, "snd_lib_error_set_handler") &&
         Bind(l, a.strerror, "snd_strerror") &&
         Bind(l, a.device_name_hint, "snd_device_name_hint") &&
         Bind(l, a.device_name_get_hint, "snd_device_name_get_hint") &&
         Bind(l, a.device_name_free_hint, "snd_device_name_free_hint") &&
         Bind(l, a.pcm_open, "snd_pcm_open") && Bind(l, a.pcm_close, "snd_pcm_close") &&
         Bind(l, a.pcm_state, "snd_pcm_state") && Bind(l, a.pcm_avail, "snd_pcm_avail") &&
         Bind(l, a.pcm_avail_update, "snd_pcm_avail_update") &&
         Bind(l, a.pcm_delay, "snd_pcm_delay") && Bind(l, a.pcm_writei, "snd_pcm_writei") &&
         Bind(l, a.pcm_recover, "snd_pcm_recover") && Bind(l, a.pcm_start, "snd_pcm_start") &&
         Bind(l, a.pcm_pause, "snd_pcm_pause") && Bind(l, a.pcm_drop, "snd_pcm_drop") &&
         Bind(l, a.pcm_prepare, "snd_pcm_prepare") &&
         Bind(l, a.pcm_poll_descriptors_count, "snd_pcm_poll_descriptors_count") &&
         Bind(l, a.pcm_poll_descriptors, "snd_pcm_poll_descriptors") &&
         Bind(l, a.hw_params_sizeof, "snd_pcm_hw_params_sizeof") &&
         Bind(l, a.hw_params_any, "snd_pcm_hw_params_any") &&
         Bind(l, a.hw_params_set_access, "snd_pcm_hw_params_set_access") &&
         Bind(l, a.hw_params_set_format, "snd_pcm_hw_params_set_format") &&
         Bind(l, a.hw_params_set_channels, "snd_pcm_hw_params_set_channels") &&
         Bind(l, a.hw_params_set_rate_resample, "snd_pcm_hw_params_set_rate_resample") &&
         Bind(l, a.hw_params_set_rate, "snd_pcm_hw_params_set_rate") &&
         Bind(l, a.hw_params_set_buffer_time_near, "snd_pcm_hw_params_set_buffer_time_near") &&
         Bind(l, a.hw_params_set_period_time_near, "snd_pcm_hw_params_set_period_time_near") &&
         Bind(l, a.hw_params, "snd_pcm_hw_params") &&
         Bind(l, a.hw_params_can_pause, "snd_pcm_hw_params_can_pause") &&
         Bind(l, a.hw_params_get_buffer_size, "snd_pcm_hw_params_get_buffer_size") &&
         Bind(l, a.hw_params_get_period_size, "snd_pcm_hw_params_get_period_size") &&
         Bind(l, a.sw_params_sizeof, "snd_pcm_sw_params_sizeof") &&
         Bind(l, a.sw_params_current, "snd_pcm_sw_params_current") &&
         Bind(l, a.sw_params_set_start_threshold, "snd_pcm_sw_params_set_start_threshold") &&
         Bind(l, a.sw_params_set_avail_min, "snd_pcm_sw_params_set_avail_min") &&
         Bind(l, a.sw_params, "snd_pcm_sw_params");
}

// alsa-lib prints its own complaints (an unknown default device on a machine without sound, for
// one) to stderr; failures reach our callers as result codes with snd_strerror's text instead.
void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

struct LoadedAlsa {
  std::optional<AlsaLibrary> library;
  std::string error;  // why it is not there
};

// Loaded once and kept for the life of the process.
LoadedAlsa LoadAlsa() {
  LoadedAlsa loaded;
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    loaded.error = why != nullptr ? why : "libasound.so.2 cannot be loaded";
    return loaded;
  }
  AlsaLibrary bound{};
  if (!BindAll(library, bound)) {
    loaded.error = "libasound.so.2 lacks a function this program needs";
    return loaded;
  }
  bound.lib_error_set_handler(IgnoreAlsaMessage);
  loaded.library = bound;
  return loaded;
}

const LoadedAlsa& Alsa() {
  static const LoadedAlsa loaded = LoadAlsa();
  return loaded;
}

class AlsaSink : public PcmSink {
 public:
  explicit AlsaSink(std::string name)
      : name_(std::move(name)), alsa_(Alsa().library ? &*Alsa().library : nullptr) {}
  ~AlsaSink() override {
    if (pcm_ != nullptr) {
      alsa_->pcm_drop(pcm_);
      alsa_->pcm_close(pcm_);
    }
  }

  MMRESULT Open(const WAVEFORMATEX& format) override {
    if (alsa_ == nullptr) {
      openErrorText_ = Alsa().error;
      return MMSYSERR_NODRIVER;
    }
    int error = alsa_->pcm_open(&pcm_, name_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (error < 0) {
      pcm_ = nullptr;
      openErrorText_ = ErrorText(error);
      return error == -EBUSY ? MMSYSERR_ALLOCATED : MMSYSERR_BADDEVICEID;
    }
    error = Configure(format);
    if (error < 0) {
      openErrorText_ = ErrorText(error);
      alsa_->pcm_close(pcm_);
      pcm_ = nullptr;
      return WAVERR_BADFORMAT;
    }
    return MMSYSERR_NOERROR;
  }

  std::string OpenErrorText() override { return openErrorText_; }

  long Avail() override { return Transient(alsa_->pcm_avail(pcm_)); }

  long Write(const void* frames, long count) override {
    return alsa_->pcm_writei(pcm_, frames, static_cast<snd_pcm_uframes_t>(count));
  }

  // Some plugins (pulse) answer 0 until they have timing information; what still waits in
  // the buffer is played later than that in any case.
  long Delay() override {
    switch (alsa_->pcm_state(pcm_)) {
      case SND_PCM_STATE_DISCONNECTED:
        return -ENODEV;
      case SND_PCM_STATE_XRUN:
        return -EPIPE;
      default:
        break;
    }
    snd_pcm_sframes_t delay = 0;
    const int error = alsa_->pcm_delay(pcm_, &delay);
    if (error < 0) return Transient(error);
    const snd_pcm_sframes_t avail = alsa_->pcm_avail_update(pcm_);
    if (avail >= 0) delay = std::max(delay, static_cast<snd_pcm_sframes_t>(bufferSize_) - avail);
    return std::max<long>(delay, 0);
  }

  int Recover(int error) override { return alsa_->pcm_recover(pcm_, error, 1); }

  void Start() override {
    snd_pcm_sframes_t delay = 0;
    if (alsa_->pcm_state(pcm_) == SND_PCM_STATE_PREPARED && alsa_->pcm_delay(pcm_, &delay) == 0 &&
        delay > 0) {
      alsa_->pcm_start(pcm_);
    }
  }

  bool CanPause() override { return canPause_; }

  int Pause(bool on) override {
    const snd_pcm_state_t state = alsa_->pcm_state(pcm_);
    if (on && state != SND_PCM_STATE_RUNNING) return -EBADFD;  // nothing plays: drop instead
    if (!on && state != SND_PCM_STATE_PAUSED) return 0;
    return alsa_->pcm_pause(pcm_, on ? 1 : 0);
  }

  int Drop() override {
    const int error = alsa_->pcm_drop(pcm_);
    return error < 0 ? error : alsa_->pcm_prepare(pcm_);
  }

  std::vector<pollfd> PollFds() override {
    std::vector<pollfd> fds(static_cast<size_t>(alsa_->pcm_poll_descriptors_count(pcm_)));
    const int n = alsa_->pcm_poll_descriptors(pcm_, fds.data(), static_cast<unsigned>(fds.size()));
    fds.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return fds;
  }

  // Errors and hang-ups only: a device that is unplugged or fails. Asking for room here would
  // wake a paused device's writer as often as it looks.
  std::vector<pollfd> WatchFds() override {
    std::vector<pollfd> fds = PollFds();
    for (pollfd& fd : fds) fd.events = 0;
    return fds;
  }

  std::string ErrorText(int error) override { return alsa_->strerror(error); }

 private:
  // A sound server's stream answers EIO while it is not ready: after connecting, and for a
  // moment after it ran dry. Only when that lasts is the device gone.
  long Transient(long result) {
    if (result != -EIO) {
      ioErrorSince_.reset();
      return result;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!ioErrorSince_) ioErrorSince_ = now;
    return now - *ioErrorSince_ < kNotReadyLimit ? -EAGAIN : -ENODEV;
  }

  int Configure(const WAVEFORMATEX& format) {
    std::vector<unsigned char> hwSpace(alsa_->hw_params_sizeof());
    snd_pcm_hw_params_t* hw = reinterpret_cast<snd_pcm_hw_params_t*>(hwSpace.data());
    int error = alsa_->hw_params_any(pcm_, hw);
    if (error < 0) return error;
    const snd_pcm_format_t sampleFormat =
        format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    unsigned rate = format.nSamplesPerSec;
    unsigned bufferTime = kBufferMicroseconds;
    unsigned periodTime = kPeriodMicroseconds;
    if ((error = alsa_->hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (error = alsa_->hw_params_set_format(pcm_, hw, sampleFormat)) < 0 ||
        (error = alsa_->hw_params_set_channels(pcm_, hw, format.nChannels)) < 0 ||
        (error = alsa_->hw_params_set_rate_resample(pcm_, hw, 1)) < 0 ||
        (error = alsa_->hw_params_set_rate(pcm_, hw, rate, 0)) < 0 ||
        (error = alsa_->hw_params_set_buffer_time_near(pcm_, hw, &bufferTime, nullptr)) < 0 ||
        (error = alsa_->hw_params_set_period_time_near(pcm_, hw, &periodTime, nullptr)) < 0 ||
        (error = alsa_->hw_params(pcm_, hw)) < 0) {
      return error;
    }
    canPause_ = alsa_->hw_params_can_pause(hw) != 0;
    snd_pcm_uframes_t bufferSize = 0;
    snd_pcm_uframes_t periodSize = 0;
    alsa_->hw_params_get_buffer_size(hw, &bufferSize);
    bufferSize_ = bufferSize;
    alsa_->hw_params_get_period_size(hw, &periodSize, nullptr);

    std::vector<unsigned char> swSpace(alsa_->sw_params_sizeof());
    snd_pcm_sw_params_t* sw = reinterpret_cast<snd_pcm_sw_params_t*>(swSpace.data());
    if ((error = alsa_->sw_params_current(pcm_, sw)) < 0 ||
        (error = alsa_->sw_params_set_start_threshold(pcm_, sw, bufferSize - periodSize)) < 0 ||
        (error = alsa_->sw_params_set_avail_min(pcm_, sw, periodSize)) < 0 ||
        (error = alsa_->sw_params(pcm_, sw)) < 0) {
      return error;
    }
    return alsa_->pcm_prepare(pcm_);
  }

  std::string name_;
  const AlsaLibrary* alsa_;  // null when libasound could not be loaded
  snd_pcm_t* pcm_ = nullptr;
  snd_pcm_uframes_t bufferSize_ = 0;
  std::optional<std::chrono::steady_clock::time_point> ioErrorSince_;
  std::string openErrorText_;
  bool canPause_ = false;
};

}  // namespace

std::unique_ptr<PcmSink> CreateAlsaSink(const std::string& name) {
  return std::make_unique<AlsaSink>(name);
}

std::vector<std::string> AlsaPlaybackDevices() {
  std::vector<std::string> names;
  if (!Alsa().library) return names;
  const AlsaLibrary& alsa = *Alsa().library;
  void** hints = nullptr;
  if (alsa.device_name_hint(-1, "pcm", &hints) < 0) return names;
  for (void** hint = hints; *hint != nullptr; ++hint) {
    char* name = alsa.device_name_get_hint(*hint, "NAME");
    char* io = alsa.device_name_get_hint(*hint, "IOID");
    if (name != nullptr && (io == nullptr || std::string(io) == "Output")) names.push_back(name);
    free(name);
    free(io);
  }
  alsa.device_name_free_hint(hints);
  return names;
}

}  // namespace tunewell
