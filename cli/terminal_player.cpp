// The play queue in the terminal: one status line, keys for the tray menu's actions.

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/PlayQueue.h"
#include "cli/Terminal.h"
#include "info/MP3Info.h"
#include "platform/NotifyWindow.h"
#include "platform/WaveOut.h"
#include "player/MP3Plyr.h"

namespace tunewell {

namespace {

// The message that carries a typed byte from the key thread to the key window, with the byte in
// wParam.
constexpr uint32_t WM_TERMINALKEY = WM_USER + 1;
// How far a seek key moves, in milliseconds.
constexpr int64_t kSeekStep = 10000;

// The tag menu's captions, in its order.
constexpr const char* TagCaptions[] = {"タイトル", "アーティスト", "アルバム",
                                       "年",       "コメント",     "ジャンル"};

// Binds the queue, the player and the terminal: the queue's callbacks open songs through the
// player, the player's end event moves the queue on, and keys from the reader thread are posted to
// a window instead of being handled on that thread.
class TTerminalPlayer {
 public:
  explicit TTerminalPlayer(bool keys);
  ~TTerminalPlayer();

  int Run(const std::vector<std::string>& arguments);

 private:
  std::optional<TStartError> Start(const std::string& fileName);
  void Finish(TPlayQueue::TState state);
  void Quit(int status);
  void ReportSkipped(const std::string& name);
  // Runs a handler; what it throws is shown and the program goes on.
  template <typename F>
  void Guarded(F&& handler);
  void OnKey(char key);
  // Arrow keys arrive as ESC [ C and ESC [ D (ESC O C in application mode).
  bool EscapeSequence(char key);
  void SeekBy(int64_t milliseconds);
  void OnSignal(int signo);

  // The status line, drawn only where it can be redrawn in place.
  void DrawStatus();
  void ClearStatus();
  // Prints whole lines above the status line.
  void Say(std::FILE* stream, const std::string& lines);
  void ShowTags();
  void ShowQueue();

  // Whether standard output is a terminal; without one, each song prints a plain "title / artist"
  // line and no status line is drawn.
  bool statusOnTty_;
  // Lets ClearStatus erase only a line that was actually drawn.
  bool statusShown_ = false;
  // Set once by Quit; from then on keys, end events and redraws are ignored.
  bool quitting_ = false;
  // Any reported error makes the exit status 1.
  bool failed_ = false;
  // The last failed Play was a sound-output error; it decides whether Finish prints the device
  // hint.
  bool deviceFailed_ = false;
  int exitStatus_ = 0;
  bool pauseChecked_ = false;
  bool polarityChecked_ = false;
  // Escape-sequence progress: 0 none, 1 after ESC, 2 after ESC [ or ESC O.
  int escapeBytes_ = 0;
  std::string current_;
  // The command line's paths in the same normalized form the queue reports them in, so
  // ReportSkipped can match them.
  std::set<std::string> arguments_;

  TMessageLoop loop_;
  TMP3Player player_;
  TPlayQueue queue_;
  std::unique_ptr<TTerminalMode> mode_;
  std::unique_ptr<TNotifyWindow> keyWindow_;
  std::unique_ptr<TKeyReader> keyReader_;
};

TTerminalPlayer::TTerminalPlayer(bool keys)
    : statusOnTty_(isatty(STDOUT_FILENO) != 0),
      queue_({[this](const std::string& name) { return Start(name); },
              [this](const std::string& name, const std::string& message) {
                // Any entry or playlist the queue could not use marks the run as failed.
                failed_ = true;
                Say(stderr, "tunewell: " + name + ": " + message + "\n");
              },
              [this](const std::string& name) { ReportSkipped(name); }}) {
  player_.SetAutoPlay(false);
  // The end of a song moves the queue on unless the program is quitting; Guarded keeps an
  // exception from escaping into the player.
  player_.OnEndPlay = [this](TMP3Player&, TMP3EndPlayReason) {
    Guarded([this] {
      if (!quitting_) Finish(queue_.EndPlay());
    });
  };
  player_.OnChangePosition = [this](TMP3Player&) { DrawStatus(); };
  player_.OnChangeStatus = [this](TMP3Player&) { DrawStatus(); };
  // Errors during playback are reported under the name of the song last started.
  player_.SetErrorDisplay([this](std::exception_ptr error) {
    failed_ = true;
    Say(stderr, "tunewell: " + current_ + ": " + ErrorMessage(error) + "\n");
  });
  // Key mode and the key thread are set up only when standard input is a terminal.
  if (keys) {
    mode_ = std::make_unique<TTerminalMode>(STDIN_FILENO);
    mode_->Enter();
    keyWindow_ = std::make_unique<TNotifyWindow>([this](const Message& message) {
      if (message.message != WM_TERMINALKEY) return;
      Guarded([this, &message] { OnKey(static_cast<char>(message.wParam)); });
    });
    keyReader_ = std::make_unique<TKeyReader>(STDIN_FILENO, [this](char key) {
      // The byte goes through unsigned char, so values above 127 stay positive in the message
      // parameter.
      keyWindow_->Post(WM_TERMINALKEY, static_cast<unsigned char>(key));
    });
  }
}

// The key thread goes first: nothing posts to the key window once it is gone.
TTerminalPlayer::~TTerminalPlayer() {
  keyReader_.reset();
}

int TTerminalPlayer::Run(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    // "-" is standard input, not a file of that name.
    const std::string path = argument == "-"
                                 ? argument
                                 : std::filesystem::absolute(argument).lexically_normal().string();
    // The same normalized path goes both into the queue and into arguments_.
    arguments_.insert(path);
    files.push_back(path);
  }
  loop_.OnSignal([this](int signo) { OnSignal(signo); });
  WatchSignals({SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT});
  // When nothing in the drop can start, Finish calls Quit here and the loop never runs.
  Finish(queue_.Drop(files));
  if (!quitting_) loop_.Run();
  ClearStatus();
  if (mode_) mode_->Restore();
  return exitStatus_;
}

std::optional<TStartError> TTerminalPlayer::Start(const std::string& fileName) {
  current_ = fileName;
  // Set before the file is opened, so the player knows whether another song follows.
  player_.SetSongFollows(queue_.HasNextSong());
  try {
    player_.SetFileName(fileName);
  } catch (const std::exception& e) {
    return TStartError{TStartError::TKind::File, ErrorMessage(e)};
  }
  try {
    player_.Play();
  } catch (const std::exception& e) {
    // Closed so the player does not keep a file open that it could not play.
    player_.Close();
    // Only a sound-output error counts as a device failure, which stops the whole queue.
    deviceFailed_ = dynamic_cast<const ESoundOutError*>(&e) != nullptr;
    return TStartError{deviceFailed_ ? TStartError::TKind::Device : TStartError::TKind::File,
                       ErrorMessage(e)};
  }
  if (!statusOnTty_) {
    std::printf("%s / %s\n", DisplayText(player_.Title()).c_str(),
                DisplayText(player_.Artist()).c_str());
    std::fflush(stdout);
  }
  DrawStatus();
  return std::nullopt;
}

void TTerminalPlayer::Finish(TPlayQueue::TState state) {
  switch (state) {
    case TPlayQueue::TState::Playing:
      return;
    case TPlayQueue::TState::Finished:
      // The exit status is 1 when anything was reported along the way.
      return Quit(failed_ ? 1 : 0);
    case TPlayQueue::TState::Waiting:
      // Nothing of the queue could play, or the device failed: there is no drop to wait for.
      if (deviceFailed_) {
        Say(stderr,
            "tunewell: the sound device could not be opened; name another with --device "
            "(aplay -L lists them), or decode to a file with --wav OUT.wav FILE\n");
      }
      return Quit(1);
  }
}

void TTerminalPlayer::Quit(int status) {
  // Only the first call counts: its status is the one returned.
  if (quitting_) return;
  quitting_ = true;
  exitStatus_ = status;
  loop_.Quit(status);
  player_.Close();
}

// Only the command line's own arguments: a playlist's comment lines are no news.
void TTerminalPlayer::ReportSkipped(const std::string& name) {
  if (arguments_.count(name) == 0) return;
  Say(stderr, "tunewell: " + name + ": skipped, not an .mp3 file or .m3u playlist\n");
}

template <typename F>
void TTerminalPlayer::Guarded(F&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    failed_ = true;
    Say(stderr, "tunewell: " + current_ + ": " + ErrorMessage(e) + "\n");
  }
}

void TTerminalPlayer::OnKey(char key) {
  // Keys are ignored while quitting, and bytes of an escape sequence never reach the switch below.
  if (quitting_ || EscapeSequence(key)) return;
  switch (key) {
    case ' ':
      // The menu's check mark: toggled on every press, whatever the player is doing.
      pauseChecked_ = !pauseChecked_;
      if (pauseChecked_) {
        player_.Pause();
      } else {
        player_.Resume();
      }
      break;
    case 'n':
      // 'n' moves on by stopping the current song.
      player_.Stop();
      break;
    case ',':
      SeekBy(-kSeekStep);
      break;
    case '.':
      SeekBy(kSeekStep);
      break;
    case 'i':
      polarityChecked_ = !polarityChecked_;
      player_.SetInvertPolarity(polarityChecked_);
      Say(stdout, polarityChecked_ ? "polarity inverted\n" : "polarity normal\n");
      break;
    case 't':
      ShowTags();
      break;
    case 'l':
      ShowQueue();
      break;
    case 'q':
      // 'q' exits with status 1 when any error was reported.
      Quit(failed_ ? 1 : 0);
      break;
    default:
      break;
  }
}

bool TTerminalPlayer::EscapeSequence(char key) {
  if (key == '\x1b') {
    escapeBytes_ = 1;
    return true;
  }
  if (escapeBytes_ == 1 && (key == '[' || key == 'O')) {
    escapeBytes_ = 2;
    return true;
  }
  // A byte that breaks the sequence resets it and counts as a plain key: ESC followed by 'q' still
  // quits.
  if (escapeBytes_ != 2) {
    escapeBytes_ = 0;
    return false;
  }
  // Other final bytes, such as ESC [ A for the up arrow, are swallowed.
  escapeBytes_ = 0;
  if (key == 'C') SeekBy(kSeekStep);
  if (key == 'D') SeekBy(-kSeekStep);
  return true;
}

// Past the end is the next song; before the start, the start.
void TTerminalPlayer::SeekBy(int64_t milliseconds) {
  if (!player_.CanSeek()) return;
  // The target is clamped at zero: at 4 s, ',' seeks to 0 rather than to -6 s.
  player_.Seek(std::max<int64_t>(player_.ElapsedMilliseconds() + milliseconds, 0));
  DrawStatus();
}

void TTerminalPlayer::OnSignal(int signo) {
  switch (signo) {
    case SIGTSTP:
      // Stop with the terminal as the shell expects to find it.
      ClearStatus();
      if (mode_) mode_->Restore();
      // SIGSTOP cannot be caught, so the process really stops, and only after the terminal has
      // been put back.
      raise(SIGSTOP);
      break;
    case SIGCONT:
      // Enter checks again that the process owns the terminal before changing its mode.
      if (mode_) mode_->Enter();
      DrawStatus();
      break;
    default:
      // The shell convention: SIGINT (2) exits with 130.
      Guarded([this, signo] { Quit(128 + signo); });
      break;
  }
}

void TTerminalPlayer::DrawStatus() {
  if (!statusOnTty_ || quitting_ || !player_.IsOpen() || !IsForeground(STDOUT_FILENO)) return;
  // Back in the foreground without a SIGCONT (the shell's own `fg` of a running job).
  if (mode_) mode_->Enter();
  const std::string line =
      FormatStatusLine(DisplayText(player_.Title()), DisplayText(player_.Artist()),
                       player_.ElapsedMilliseconds(), player_.Status() == mpsPause,
                       TerminalColumns(STDOUT_FILENO) - 1, player_.LengthMilliseconds());
  // The carriage return goes back to column 0 and ESC [K erases whatever is left of a longer
  // previous line.
  std::printf("\r%s\x1b[K", line.c_str());
  std::fflush(stdout);
  statusShown_ = true;
}

void TTerminalPlayer::ClearStatus() {
  if (!statusShown_) return;
  std::printf("\r\x1b[K");
  std::fflush(stdout);
  statusShown_ = false;
}

void TTerminalPlayer::Say(std::FILE* stream, const std::string& lines) {
  // The status line is cleared first and redrawn after, so messages print on lines of their own
  // and never mix with it.
  ClearStatus();
  std::fputs(lines.c_str(), stream);
  std::fflush(stream);
  DrawStatus();
}

void TTerminalPlayer::ShowTags() {
  if (!player_.IsOpen()) return;
  const std::string values[] = {player_.Title(), player_.Artist(),  player_.Album(),
                                player_.Year(),  player_.Comment(), player_.Genre()};
  std::string text;
  for (size_t i = 0; i < std::size(values); ++i) {
    // The captions follow TagCaptions' order, which matches the order of values.
    text += std::string(TagCaptions[i]) + ": " + DisplayText(values[i]) + "\n";
  }
  Say(stdout, text);
}

void TTerminalPlayer::ShowQueue() {
  std::string text;
  // One entry per line ending in LF, unlike ListingText's CR LF.
  for (const std::string& entry : queue_.SongList()) text += entry + "\n";
  Say(stdout, text);
}

}  // namespace

int RunTerminal(const std::vector<std::string>& arguments, const std::string& device) {
  // The device is set before the player is constructed.
  if (!device.empty()) SetWaveMapperDevice(device);
  TTerminalPlayer player(isatty(STDIN_FILENO) != 0);
  return player.Run(arguments);
}

}  // namespace tunewell
