#include "aspi/front/completion_worker.h"

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace aspifront {

namespace {

// On Windows a module's code may not wait for one of its threads while the
// system unloads it: the unload holds the loader's lock, and a thread cannot
// end without taking it. So a manager whose worker has started stays in
// memory until the process ends (FreeLibrary then leaves it loaded): its
// worker completes what is pending, and at the end of the process the system
// has ended every thread before the module's destructors join it.
void KeepModuleLoaded() {
#if defined(_WIN32)
  static const bool pinned = [] {
    HMODULE self = nullptr;
    return ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                reinterpret_cast<LPCSTR>(&KeepModuleLoaded), &self) != 0;
  }();
  (void)pinned;
#endif
}

std::atomic<bool> processEnding{false};

}  // namespace

void CompletionWorker::ProcessEnding() { processEnding = true; }

void CompletionWorker::Start() {
  if (thread_.joinable()) return;
  KeepModuleLoaded();
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void CompletionWorker::Stop() {
  if (thread_.joinable() && processEnding) thread_.detach();
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Nobody may be left spinning on a request that will never end.
  for (;;) {
    Item item;
    {
      std::lock_guard lock(mutex_);
      if (parkedSize_ == 0) break;
      item = parked_[--parkedSize_];
    }
    executor_.Aborted(item);
  }
}

bool CompletionWorker::Submit(const Item& item) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable() || stopping_ || queueSize_ == kCapacity) return false;
    queue_[(queueHead_ + queueSize_) % kCapacity] = item;
    ++queueSize_;
  }
  changed_.notify_all();
  return true;
}

bool CompletionWorker::Park(const Item& item) {
  std::lock_guard lock(mutex_);
  if (parkedSize_ == kCapacity) return false;
  parked_[parkedSize_++] = item;
  return true;
}

std::optional<CompletionWorker::Item> CompletionWorker::Remove(const void* srb) {
  std::lock_guard lock(mutex_);
  if (running_ != nullptr && running_ == srb) {
    // Complete keeps going, but will find that the request is no longer its own.
    running_ = nullptr;
    return runningItem_;
  }
  for (std::size_t i = 0; i < parkedSize_; ++i) {
    if (parked_[i].srb != srb) continue;
    Item item = parked_[i];
    parked_[i] = parked_[--parkedSize_];
    return item;
  }
  for (std::size_t i = 0; i < queueSize_; ++i) {
    if (queue_[(queueHead_ + i) % kCapacity].srb != srb) continue;
    Item item = queue_[(queueHead_ + i) % kCapacity];
    // Close the gap, keeping the order of the rest.
    for (std::size_t j = i; j + 1 < queueSize_; ++j)
      queue_[(queueHead_ + j) % kCapacity] = queue_[(queueHead_ + j + 1) % kCapacity];
    --queueSize_;
    return item;
  }
  return std::nullopt;
}

bool CompletionWorker::FinishRunning(const void* srb) {
  std::lock_guard lock(mutex_);
  if (running_ == nullptr || running_ != srb) return false;
  running_ = nullptr;
  return true;
}

bool CompletionWorker::IsRunning(const void* srb) {
  std::lock_guard lock(mutex_);
  return running_ != nullptr && running_ == srb;
}

void CompletionWorker::Pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void CompletionWorker::Resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  changed_.notify_all();
}

void CompletionWorker::Finish(const Item& item) {
  if (executor_.Complete(item)) return;
  if (!Park(item)) executor_.Aborted(item);
}

void CompletionWorker::FinishOldest(std::unique_lock<std::mutex>& lock) {
  const Item item = queue_[queueHead_];
  queueHead_ = (queueHead_ + 1) % kCapacity;
  --queueSize_;
  running_ = item.srb;
  runningItem_ = item;
  // Outside the lock: finishing calls back into the manager.
  lock.unlock();
  Finish(item);
  lock.lock();
  // Complete normally ends its item itself; this covers one that returned
  // without asking.
  if (running_ == item.srb) running_ = nullptr;
}

void CompletionWorker::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (paused_ || queueSize_ == 0) {
      changed_.wait(lock);
      continue;
    }
    const auto due = queue_[queueHead_].due;
    if (std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    FinishOldest(lock);
  }
  // Stopping: whatever is still queued ends now rather than never.
  while (queueSize_ != 0) FinishOldest(lock);
}

}  // namespace aspifront
