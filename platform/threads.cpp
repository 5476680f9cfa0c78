/*
 * Gives each thread a message queue and the waiting primitives around it. An Event mirrors its
 * signalled flag in a non-blocking eventfd, so a set of events and queues can be waited on
 * together with poll through WaitForAnyOf. Queues are registered by numeric id as weak references,
 * so PostThreadMessage reaches a queue only while it still exists. A TThread creates its queue up
 * front, installs it as the running thread's queue, and applies a priority requested before start
 * once the thread's id is known.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/Threads.h"

namespace tunewell {

namespace {

// errno is read here, so this must be called straight after the failing call.
[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

using Clock = std::chrono::steady_clock;

}  // namespace

Event::Event(bool signalled) : signalled_(signalled) {
  // The starting count mirrors the flag, so the descriptor is readable exactly when the event is
  // signalled.
  fd_ = eventfd(signalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ < 0) ThrowErrno("eventfd");
}

Event::~Event() {
  close(fd_);
}

// The counter is never read down by waiters, so the descriptor stays readable until Reset.
// Only these two change it, so the flag knows its state and a signal or reset that changes
// nothing costs no system call (a decode step tests and resets events at every frame).
bool Event::Signal() {
  std::lock_guard lock(mutex_);
  if (signalled_) return true;
  const uint64_t one = 1;
  // The flag is set only if the write went through; on failure the event stays unsignalled and
  // false is returned.
  signalled_ = write(fd_, &one, sizeof one) == sizeof one;
  return signalled_;
}

bool Event::Reset() {
  std::lock_guard lock(mutex_);
  if (!signalled_) return true;
  uint64_t value = 0;
  // EAGAIN means the counter was already zero, which is still a completed reset.
  const bool done = read(fd_, &value, sizeof value) == sizeof value || errno == EAGAIN;
  if (done) signalled_ = false;
  return done;
}

bool Event::IsSignalled() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

uint32_t Event::Wait(int32_t milliseconds) const {
  // The flag is checked first, and a zero timeout then returns without polling. Acquire runs only
  // when the poll, not the flag check, found the event.
  if (IsSignalled()) return WAIT_OBJECT_0;
  if (milliseconds == 0) return WAIT_TIMEOUT;
  const uint32_t result = WaitForAnyFd({fd_}, milliseconds);
  if (result == WAIT_OBJECT_0) Acquire();
  return result;
}

namespace {

// The descriptors' poll set lives on the stack for the few descriptors a wait has: waits happen
// for every decoded frame and every buffer, and must not allocate.
constexpr size_t kInlineFds = 8;

// Returns the index of the first ready descriptor, in the given order. A negative timeout waits
// without limit.
uint32_t WaitForAnyOf(const int* fds, size_t count, int32_t milliseconds) {
  std::array<pollfd, kInlineFds> inlineSet{};
  std::vector<pollfd> largeSet;
  pollfd* set = inlineSet.data();
  if (count > kInlineFds) {
    largeSet.resize(count);
    set = largeSet.data();
  }
  for (size_t i = 0; i < count; ++i) set[i] = {fds[i], POLLIN, 0};
  // The deadline is fixed once, so a wait interrupted by EINTR resumes with only the time that is
  // left. A 100 ms wait interrupted after 30 ms polls again for about 70.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
  for (;;) {
    int timeout = -1;
    if (milliseconds >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = static_cast<int>(std::max<int64_t>(left, 0));
    }
    const int n = poll(set, count, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("poll");
    }
    for (size_t i = 0; i < count; ++i) {
      // Error and hang-up count as ready, so a failed or closed descriptor ends the wait and its
      // owner sees it.
      if (set[i].revents & (POLLIN | POLLERR | POLLHUP)) return static_cast<uint32_t>(i);
    }
    if (n == 0 && timeout >= 0) return WAIT_TIMEOUT;
  }
}

}  // namespace

uint32_t WaitForAnyFd(std::initializer_list<int> fds, int32_t milliseconds) {
  return WaitForAnyOf(std::data(fds), fds.size(), milliseconds);
}

uint32_t WaitForAnyFd(const std::vector<int>& fds, int32_t milliseconds) {
  return WaitForAnyOf(fds.data(), fds.size(), milliseconds);
}

// An event already signalled wins without a system call, and the lowest index wins among several.
uint32_t WaitForAny(std::initializer_list<const Event*> events, int32_t milliseconds) {
  for (size_t i = 0; i < events.size(); ++i) {
    if (std::data(events)[i]->IsSignalled()) return static_cast<uint32_t>(i);
  }
  std::array<int, kInlineFds> inlineFds{};
  std::vector<int> largeFds;
  int* fds = inlineFds.data();
  if (events.size() > kInlineFds) {
    largeFds.resize(events.size());
    fds = largeFds.data();
  }
  size_t count = 0;
  for (const Event* e : events) fds[count++] = e->Fd();
  const uint32_t result = WaitForAnyOf(fds, count, milliseconds);
  // Only the event whose descriptor woke the wait gets Acquire.
  if (result < count) std::data(events)[result]->Acquire();
  return result;
}

// Queues by id. Posters hold only a weak reference, so a queue that goes away turns later
// posts into failures instead of dangling writes.
namespace {

struct QueueRegistry {
  std::mutex mutex;
  // Ids start at 1 and each Create takes the next one, so 0 is never an id.
  uint32_t nextId = 1;
  std::unordered_map<uint32_t, std::weak_ptr<MessageQueue>> queues;
};

QueueRegistry& Registry() {
  static QueueRegistry* registry = new QueueRegistry;  // outlives every thread's queue
  return *registry;
}

}  // namespace

MessageQueue::MessageQueue() = default;

std::shared_ptr<MessageQueue> MessageQueue::Create() {
  std::shared_ptr<MessageQueue> queue(new MessageQueue);
  QueueRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  queue->id_ = registry.nextId++;
  // Stored as a weak reference, so the registry does not keep the queue alive.
  registry.queues.emplace(queue->id_, queue);
  return queue;
}

// A poster that already locked the weak reference keeps the queue alive until its Post returns.
MessageQueue::~MessageQueue() {
  QueueRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  registry.queues.erase(id_);
}

// Called under mutex_: ready_ stays signalled while messages are queued, and otherwise only after
// a Wake.
void MessageQueue::UpdateReady() {
  if (messages_.empty()) {
    ready_.Reset();
  } else {
    ready_.Signal();
  }
}

void MessageQueue::Post(const Message& message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(message);
  UpdateReady();
}

// Only the message number is compared, not the parameters.
bool MessageQueue::PostOnce(const Message& message) {
  std::lock_guard lock(mutex_);
  for (const Message& m : messages_) {
    if (m.message == message.message) return false;
  }
  messages_.push_back(message);
  UpdateReady();
  return true;
}

// Takes the oldest message whose number lies in [low, high]; Contains passes low equal to high.
bool MessageQueue::Peek(Message& out, bool remove, uint32_t low, uint32_t high) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(messages_.begin(), messages_.end(), [&](const Message& m) {
    return m.message >= low && m.message <= high;
  });
  if (it == messages_.end()) {
    if (remove) UpdateReady();  // clears a Wake
    return false;
  }
  out = *it;
  if (remove) {
    messages_.erase(it);
    UpdateReady();
  }
  return true;
}

bool MessageQueue::Contains(uint32_t message) {
  Message unused;
  return Peek(unused, false, message, message);
}

size_t MessageQueue::RemovePending(uint32_t low, uint32_t high) {
  std::lock_guard lock(mutex_);
  const size_t before = messages_.size();
  std::erase_if(messages_, [&](const Message& m) { return m.message >= low && m.message <= high; });
  UpdateReady();
  // Returns how many messages were removed.
  return before - messages_.size();
}

// Signals without queuing anything; the next UpdateReady on an empty queue, such as a removing
// Peek that finds nothing, clears it again.
void MessageQueue::Wake() {
  std::lock_guard lock(mutex_);
  ready_.Signal();
}

bool MessageQueue::Empty() {
  std::lock_guard lock(mutex_);
  return messages_.empty();
}

uint32_t MessageQueue::WaitEventOrMessage(const Event& event, int32_t milliseconds) const {
  // The event comes first in the poll set, so it wins when both are ready.
  if (event.IsSignalled()) return WAIT_OBJECT_0;
  const uint32_t result = WaitForAnyFd({event.Fd(), ready_.Fd()}, milliseconds);
  if (result == WAIT_OBJECT_0) event.Acquire();
  return result;
}

bool PostThreadMessage(uint32_t threadId, const Message& message) {
  std::shared_ptr<MessageQueue> queue;
  {
    QueueRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.queues.find(threadId);
    // The queue is looked up under the registry lock but posted to outside it.
    if (it != registry.queues.end()) queue = it->second.lock();
  }
  if (!queue) return false;
  queue->Post(message);
  return true;
}

namespace {

thread_local std::shared_ptr<MessageQueue> threadQueue;

}  // namespace

MessageQueue& CurrentThreadQueue() {
  // Created on first use on a thread that has no queue yet.
  if (!threadQueue) threadQueue = MessageQueue::Create();
  return *threadQueue;
}

uint32_t CurrentThreadId() {
  return CurrentThreadQueue().Id();
}

TThread::TThread(std::function<void()> body)
    : body_(std::move(body)), queue_(MessageQueue::Create()) {}

TThread::~TThread() {
  Join();
}

void TThread::Start() {
  thread_ = std::thread([this] {
    // Inside the body, CurrentThreadQueue and CurrentThreadId answer with queue_. Its id exists
    // from construction, so messages posted before Start wait in it.
    threadQueue = queue_;
    int priority = 0;
    bool applyPriority = false;
    {
      // tid_ is published together with reading any pending priority, so a concurrent SetPriority
      // either leaves a pending value that is read here or applies it directly through tid_.
      std::lock_guard lock(startMutex_);
      tid_ = gettid();
      applyPriority = priorityPending_;
      priority = pendingPriority_;
    }
    // Applied outside the lock, because SetPriority takes that lock itself.
    if (applyPriority) SetPriority(priority);
    body_();
    threadQueue.reset();
    // Signalled only after the body returns and the thread's own queue reference is released.
    ended_.Signal();
  });
}

namespace {

// Higher priority is a lower nice value.
int NiceFor(int priority) {
  if (priority <= -15) return 19;
  if (priority >= 15) return -20;
  // Priority 2 gives nice -10 and -1 gives 5; 4 gives -20, clamped to -19, so nice -20 is reached
  // only from 15 upwards.
  return std::clamp(-5 * priority, -19, 18);
}

}  // namespace

void TThread::SetPriority(int priority) {
  std::lock_guard lock(startMutex_);
  // A tid_ of 0 means the thread has not reached its body yet; the priority is kept for Start to
  // apply.
  if (tid_ == 0) {
    pendingPriority_ = priority;
    priorityPending_ = true;
    return;
  }
  priorityPending_ = false;
  // The thread id is passed to setpriority, so only that thread is affected on Linux; the result
  // is not checked.
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), NiceFor(priority));  // refusals are fine
}

void TThread::Join() {
  // Does nothing if the thread never started or was already joined; the destructor calls it, so
  // destroying a TThread waits for its body.
  if (thread_.joinable()) thread_.join();
}

}  // namespace tunewell
