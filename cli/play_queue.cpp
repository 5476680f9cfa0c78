/*
 * Keeps the entries a drop names and works through them with the Start callback. Drop replaces the
 * list, appends the resolved lines of each dropped .m3u after all dropped entries, marks each such
 * playlist as a placeholder, and starts the first playable entry; EndPlay pops the front and
 * starts the next. songs_ and expanded_ stay the same length, entry for entry, so a placeholder
 * leaves the front silently while other unplayable entries are reported as skipped. Playlists are
 * read through plain descriptors and split into lines; file URLs are decoded and relative lines
 * are resolved against the playlist's folder.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "cli/PlayQueue.h"

namespace tunewell {

namespace {

// Playlists are short texts; anything this large is no playlist and is not read into memory.
constexpr std::uintmax_t MaxPlaylistBytes = 16u << 20;

// The whole file, through a plain descriptor: a file stream would link the C++ runtime's locale
// machinery (half a megabyte) into the command, which links that runtime statically.
std::string ReadWholeFile(const std::string& fileName) {
  // The descriptor is closed on every way out of the function, a thrown error included.
  struct TDescriptor {
    int Fd;
    ~TDescriptor() {
      if (Fd >= 0) close(Fd);
    }
  } file{open(fileName.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.Fd < 0) throw std::runtime_error(std::strerror(errno));
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t n = read(file.Fd, block, sizeof block);
    // An interrupted read is tried again rather than counted as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("read error");
    if (n == 0) return text;
    text.append(block, static_cast<size_t>(n));
  }
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    // CR LF counts as one break and a lone CR or LF as one each: "a\r\n\r\nb" gives "a", "", "b".
    // A break at the very end adds no empty line.
    at = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "file:///music/a%20b.mp3" names "/music/a b.mp3"; a host part other than localhost is kept out.
std::optional<std::string> FileUrlPath(const std::string& line) {
  static constexpr std::string_view scheme = "file://";
  if (line.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  std::string rest = line.substr(scheme.size());
  if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    // A '%' needs two hex digits after it to be decoded; "%2" at the end or "%zz" stays as literal
    // text.
    if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 &&
        HexValue(rest[i + 2]) >= 0) {
      path += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

std::string ResolveLine(const std::string& line, const std::filesystem::path& folder) {
  // Empty lines stay empty entries; they are not playable, so the queue drops them as skipped.
  if (line.empty()) return line;
  if (auto path = FileUrlPath(line))
    return std::filesystem::path(*path).lexically_normal().string();
  const std::filesystem::path entry(line);
  return (entry.is_absolute() ? entry : folder / entry).lexically_normal().string();
}

}  // namespace

std::string QueueExtension(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  // A dot before the last slash belongs to a folder: "/a.b/c" has no extension; "/x/Song.MP3"
  // gives ".mp3".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = fileName.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return extension;
}

void TPlayQueue::AppendPlaylist(std::vector<std::string>& list, const std::string& fileName) {
  std::error_code error;
  // A failure of is_directory only clears the test; file_size below reports the error.
  if (std::filesystem::is_directory(fileName, error)) throw std::runtime_error("is a directory");
  const auto size = std::filesystem::file_size(fileName, error);
  if (error) throw std::runtime_error(error.message());
  // MaxPlaylistBytes is 16 MiB.
  if (size > MaxPlaylistBytes) throw std::runtime_error("playlist too large");
  const std::string text = ReadWholeFile(fileName);
  // No file name holds a zero byte: a line with one would open the name cut short at it.
  if (text.find('\0') != std::string::npos) {
    throw std::runtime_error("not a playlist (it holds binary data)");
  }

  const auto folder = std::filesystem::path(fileName).parent_path();
  for (const std::string& line : SplitLines(text)) list.push_back(ResolveLine(line, folder));
}

TPlayQueue::TState TPlayQueue::Drop(const std::vector<std::string>& files) {
  songs_ = files;
  expanded_.assign(files.size(), false);
  playedSinceDrop_ = false;
  failedSinceDrop_ = false;
  // Only the dropped entries are examined, so a playlist named inside a playlist stays an
  // ordinary, unplayable entry.
  const size_t dropped = songs_.size();
  for (size_t i = 0; i < dropped; ++i) {
    if (QueueExtension(songs_[i]) != ".m3u") continue;
    expanded_[i] = true;
    // The name is copied because appending to songs_ may reallocate it.
    const std::string playlist = songs_[i];  // appending may move the entries
    try {
      AppendPlaylist(songs_, playlist);
    } catch (const std::exception& e) {
      failedSinceDrop_ = true;
      if (callbacks_.OnError) callbacks_.OnError(playlist, e.what());
    }
  }
  // The appended playlist lines are not placeholders, so each unplayable one is reported when it
  // reaches the front.
  expanded_.resize(songs_.size(), false);
  return PlayFirstSong();
}

TPlayQueue::TState TPlayQueue::EndPlay() {
  // An end that arrives while Waiting or Finished changes nothing.
  if (state_ != TState::Playing) return state_;
  PopFront();
  return PlayFirstSong();
}

void TPlayQueue::PopFront() {
  songs_.erase(songs_.begin());
  expanded_.erase(expanded_.begin());
}

bool TPlayQueue::Playable(const std::string& entry) {
  // "-" is standard input, which is playable whatever it holds.
  return QueueExtension(entry) == ".mp3" || entry == "-";
}

bool TPlayQueue::HasNextSong() const {
  // Unplayable entries between do not count, because PlayFirstSong would skip them.
  return songs_.size() > 1 && std::any_of(songs_.begin() + 1, songs_.end(), Playable);
}

TPlayQueue::TState TPlayQueue::PlayFirstSong() {
  while (!songs_.empty()) {
    if (!Playable(songs_.front())) {
      if (!expanded_.front() && callbacks_.OnSkipped) callbacks_.OnSkipped(songs_.front());
      PopFront();
      continue;
    }
    const auto error = callbacks_.Start(songs_.front());
    if (!error) {
      playedSinceDrop_ = true;
      return state_ = TState::Playing;
    }
    failedSinceDrop_ = true;
    if (callbacks_.OnError) callbacks_.OnError(songs_.front(), error->Message);
    // A failing device would fail every song in turn: stop the queue instead.
    if (error->Kind == TStartError::TKind::Device) return state_ = TState::Waiting;
    PopFront();
  }
  // A drop whose every song failed leaves the program waiting for the next drop.
  return state_ = (failedSinceDrop_ && !playedSinceDrop_) ? TState::Waiting : TState::Finished;
}

std::string TPlayQueue::ListingText() const {
  std::string text;
  // CR LF whatever the platform.
  for (const std::string& entry : songs_) text += entry + "\r\n";
  return text;
}

}  // namespace tunewell
