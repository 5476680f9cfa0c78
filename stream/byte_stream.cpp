/*
 * Provides the byte sources the reader pulls from: a read-only file, an in-memory copy, and a
 * forward-only wrapper over another stream or a caller's descriptor. Descriptor reads all pass
 * through one helper that retries interrupted calls and turns any other error into 0, the
 * end-of-data result the TByteStream contract allows. OpenNamedStream uses standard input for "-"
 * and otherwise opens the file, marking it seekable only when it is a regular file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "stream/MPStreamReader.h"

namespace tunewell {

namespace {

int32_t ReadDescriptor(int fd, void* buffer, int32_t count) {
  // A count of zero or less returns 0 without calling read; a short read is returned as is, so
  // callers loop for more.
  if (count <= 0) return 0;
  for (;;) {
    ssize_t got = ::read(fd, buffer, static_cast<size_t>(count));
    if (got >= 0) return static_cast<int32_t>(got);
    if (errno != EINTR) return 0;
  }
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName) {
  fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), fileName);
  struct stat info {};
  // Opening a directory read-only succeeds, so it is rejected here with EISDIR; the descriptor is
  // closed first because the destructor does not run when the constructor throws.
  if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd_);
    throw std::system_error(EISDIR, std::generic_category(), fileName);
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  return ReadDescriptor(fd_, buffer, count);
}

int64_t TFileStream::Seek(int64_t offset, int origin) {
  static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // Checked before whence is indexed.
  if (origin < 0 || origin > 2) throw std::invalid_argument("TFileStream::Seek: bad origin");
  off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence[origin]);
  if (at < 0) throw std::system_error(errno, std::generic_category(), "seek");
  return at;
}

int64_t TFileStream::Size() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw std::system_error(errno, std::generic_category(), "stat");
  return info.st_size;
}

bool TFileStream::IsRegular() const {
  struct stat info {};
  return ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
}

TNamedStream OpenNamedStream(const std::string& name) {
  if (name == "-") return {std::make_unique<TNonSeekableStream>(STDIN_FILENO), false};
  auto file = std::make_unique<TFileStream>(name);
  const bool seekable = file->IsRegular();
  return {std::move(file), seekable};
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || position_ >= bytes_.size()) return 0;
  size_t n = std::min(static_cast<size_t>(count), bytes_.size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return static_cast<int32_t>(n);
}

int64_t TMemoryStream::Seek(int64_t offset, int origin) {
  int64_t base = origin == 0   ? 0
                 : origin == 1 ? static_cast<int64_t>(position_)
                               : static_cast<int64_t>(bytes_.size());
  int64_t at = base + offset;
  // A target past the end is allowed and Read then returns 0; a negative target or bad origin
  // throws and leaves the position unchanged.
  if (origin < 0 || origin > 2 || at < 0) throw std::invalid_argument("TMemoryStream::Seek");
  position_ = static_cast<size_t>(at);
  return at;
}

int32_t TNonSeekableStream::Read(void* buffer, int32_t count) {
  if (inner_ == nullptr) return ReadDescriptor(fd_, buffer, count);
  return inner_->Read(buffer, std::min(count, maxRead_));
}

int64_t TNonSeekableStream::Seek(int64_t, int) {
  throw std::logic_error("stream cannot seek");
}

int64_t TNonSeekableStream::Size() {
  throw std::logic_error("stream has no size");
}

}  // namespace tunewell
