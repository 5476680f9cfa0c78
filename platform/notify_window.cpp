/*
 * Keeps a per-thread list of notify windows, each owning a message queue and a handler, and a loop
 * that sleeps in poll until a window's queue, a caught signal or a quit request needs attention.
 * Pump drains one window's queue into its handler, and ProcessMessages repeats passes over every
 * live window until a pass handles nothing. Signals reach the loop through a self-pipe: the
 * handler writes the signal number as one byte, and Run reads those bytes back and hands them to
 * onSignal_. WatchSignals must run before Run for the signal pipe to be polled at all.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <vector>

#include "platform/NotifyWindow.h"

namespace tunewell {

namespace {

// The windows of this thread, in creation order.
thread_local std::vector<TNotifyWindow*> threadWindows;

// A window leaves the list in its destructor, so a window destroyed by a handler during a pass
// fails this test and is not pumped.
bool IsLive(TNotifyWindow* window) {
  return std::find(threadWindows.begin(), threadWindows.end(), window) != threadWindows.end();
}

}  // namespace

TNotifyWindow::TNotifyWindow(Handler handler)
    : queue_(MessageQueue::Create()), handler_(std::move(handler)) {
  // The list is thread-local, so only this thread's ProcessMessages and Run see this window.
  threadWindows.push_back(this);
}

TNotifyWindow::~TNotifyWindow() {
  std::erase(threadWindows, this);
}

void TNotifyWindow::Post(uint32_t message, WPARAM wParam, LPARAM lParam) {
  queue_->Post({message, wParam, lParam});
}

bool TNotifyWindow::PostOnce(uint32_t message) {
  return queue_->PostOnce({message, 0, 0});
}

size_t TNotifyWindow::RemovePending(uint32_t low, uint32_t high) {
  return queue_->RemovePending(low, high);
}

bool TNotifyWindow::IsPending(uint32_t message) {
  return queue_->Contains(message);
}

size_t TNotifyWindow::Pump() {
  size_t handled = 0;
  Message message;
  // A handler that posts to its own window has that message handled within this same Pump.
  while (queue_->Peek(message, true)) {
    handler_(message);
    ++handled;
  }
  return handled;
}

// Passes repeat until one handles nothing, so a message that a later window's handler posts to an
// earlier window is still handled before returning.
size_t ProcessMessages() {
  size_t handled = 0;
  for (;;) {
    size_t pass = 0;
    // A handler may create or destroy windows: work on a copy and skip the dead ones.
    const std::vector<TNotifyWindow*> windows = threadWindows;
    for (TNotifyWindow* window : windows) {
      if (IsLive(window)) pass += window->Pump();
    }
    if (pass == 0) return handled;
    handled += pass;
  }
}

namespace {

int signalPipe[2] = {-1, -1};
std::atomic<bool> endRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Only an atomic store and a pipe write happen here; errno is saved because write may change it.
extern "C" void WriteSignal(int signo) {
  const int saved = errno;
  if (signo == SIGINT || signo == SIGTERM || signo == SIGHUP) endRequested.store(true);
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool EndRequested() {
  return endRequested.load();
}

void WatchSignals(std::initializer_list<int> signals) {
  // The pipe is created once, and later calls only add handlers. Non-blocking ends keep the
  // handler's write and Run's drain from ever blocking.
  if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  struct sigaction action = {};
  action.sa_handler = WriteSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signo : signals) sigaction(signo, &action, nullptr);
}

int TMessageLoop::Run() {
  // A Quit made before Run starts is cleared here and does not end this run.
  quit_.Reset();
  std::vector<pollfd> set;  // kept across passes: a pass allocates nothing
  while (!quit_.IsSignalled()) {
    // The set is rebuilt each pass because handlers may create or destroy windows.
    set.assign(1, {quit_.Fd(), POLLIN, 0});
    if (signalPipe[0] >= 0) set.push_back({signalPipe[0], POLLIN, 0});
    for (TNotifyWindow* window : threadWindows) set.push_back({window->Fd(), POLLIN, 0});
    // EINTR counts as a wake-up, since a caught signal also leaves its byte in the pipe.
    if (poll(set.data(), set.size(), -1) < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    unsigned char signo = 0;
    // The read end is non-blocking, so this loop stops once the pipe is empty.
    while (signalPipe[0] >= 0 && read(signalPipe[0], &signo, 1) == 1) {
      if (onSignal_) onSignal_(signo);
    }
    ProcessMessages();
  }
  return code_.load();
}

void TMessageLoop::Quit(int code) {
  // The code is stored before the signal, so the Run it wakes returns this code.
  code_.store(code);
  quit_.Signal();
}

}  // namespace tunewell
