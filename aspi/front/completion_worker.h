// Requests that do not end when SendASPI32Command returns: those the back end
// carries out on a thread of their own (a simulated drive with a completion
// delay, every command of a real drive), which this worker runs one at a
// time in the order sent once their delay has passed, and those that never
// complete, which wait here until they are aborted. The thread runs only while
// the manager needs it and is always joined before the manager changes or
// unloads.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

#include "aspi/front/request.h"
#include "common/aspi.h"

namespace aspifront {

class CompletionWorker {
 public:
  struct Item {
    SRB_ExecSCSICmd* srb = nullptr;
    Request request;
    std::chrono::steady_clock::time_point due{};
  };

  // What the manager does with an item. Complete returns false when the
  // request never completes; Aborted ends a request with SS_ABORTED. Both are
  // called without the worker's lock held. While Complete runs, the item is
  // the running one: Remove can still take it out, and FinishRunning tells
  // Complete whether it may still end the request.
  class Executor {
   public:
    virtual bool Complete(const Item& item) = 0;
    virtual void Aborted(const Item& item) = 0;

   protected:
    ~Executor() = default;
  };

  static constexpr std::size_t kCapacity = 16;

  explicit CompletionWorker(Executor& executor) : executor_(executor) {}
  ~CompletionWorker() { Stop(); }
  CompletionWorker(const CompletionWorker&) = delete;
  CompletionWorker& operator=(const CompletionWorker&) = delete;

  void Start();
  // Completes queued requests at once (ignoring delay and pause), aborts the
  // waiting ones and joins the thread.
  void Stop();

  // The module is being unloaded because its process ends (Windows): the
  // system has already ended every other thread, so no worker is joined (it
  // could never say that it ended). Called by the module's entry point.
  static void ProcessEnding();
  bool Running() const { return thread_.joinable(); }

  // False when the thread is not running or the queue is full.
  bool Submit(const Item& item);
  // Keeps a request that never completes; false when there is no room.
  bool Park(const Item& item);
  // Takes a request out, queued, running or waiting, before it ends.
  std::optional<Item> Remove(const void* srb);
  // Called by Complete: true when the running request still belongs to it
  // (it was not removed meanwhile); it then is no longer running.
  bool FinishRunning(const void* srb);
  // Whether the request is the one being carried out.
  bool IsRunning(const void* srb);

  // Holds completions back while paused, so that a test can see a request
  // pending for as long as it likes.
  void Pause();
  void Resume();

 private:
  void Run();
  void FinishOldest(std::unique_lock<std::mutex>& lock);
  void Finish(const Item& item);

  Executor& executor_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool paused_ = false;
  std::array<Item, kCapacity> queue_{};
  std::size_t queueHead_ = 0;
  std::size_t queueSize_ = 0;
  // The request Complete is carrying out, null when none.
  const void* running_ = nullptr;
  Item runningItem_{};
  std::array<Item, kCapacity> parked_{};
  std::size_t parkedSize_ = 0;
};

}  // namespace aspifront
