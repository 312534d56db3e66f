// A request that asks to be told of its end: by its posting routine
// (SRB_POSTING) or by an event (SRB_EVENT_NOTIFY), once, after its status is
// final, whether it ends within the call, on the worker, or by an abort; and
// not at all when its notification fields are unsound.
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/event_object_linux.h"
#endif

#include <atomic>
#include <cstdlib>
#include <string>

#include "common/event_object.h"
#include "sim_client.h"

namespace aspisim::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDelayed = R"({"adapters": [{"devices": [
  {"target": 0, "completion_delay_us": 200},
  {"target": 1, "faults": [{"command": "test_unit_ready", "never_completes": true}]}
]}]})";

// What the posting routine saw each time it was called.
struct Posted {
  std::atomic<int> calls{0};
  std::atomic<std::uint8_t> statusSeen{0xFF};
  std::atomic<std::uint8_t> firstByteSeen{0};
  void* srbSeen = nullptr;
  void* signal = nullptr;  // signalled after each call, so that a test can wait for one
};
Posted* posted = nullptr;

void PostRoutine(void* srb) {
  auto* request = static_cast<SRB_ExecSCSICmd*>(srb);
  posted->srbSeen = srb;
  posted->statusSeen = std::atomic_ref<std::uint8_t>(request->SRB_Status).load(std::memory_order_acquire);
  if (request->SRB_BufPointer != nullptr && request->SRB_BufLen != 0) posted->firstByteSeen = request->SRB_BufPointer[8];
  ++posted->calls;
  eventobject::SignalEvent(posted->signal);
}

// The number of signals an event holds, taken (an eventfd counts them; a
// Windows event only tells whether it was signalled, so there "once" is
// proven by the posting routine's count).
std::uint64_t TakeSignals(void* event) {
#if defined(_WIN32)
  return eventobject::WaitFor(event, std::chrono::milliseconds(0), true) == eventobject::Wait::Signalled ? 1 : 0;
#else
  std::uint64_t count = 0;
  if (::read(eventobject::DescriptorOf(event), &count, sizeof count) != sizeof count) return 0;
  return count;
#endif
}

class NotificationTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    event = eventobject::Create();
    ASSERT_NE(event, nullptr);
    routineDone = eventobject::Create();
    ASSERT_NE(routineDone, nullptr);
    record.signal = routineDone;
    posted = &record;
  }
  void TearDown() override {
    SimTest::TearDown();
    posted = nullptr;
    eventobject::Close(event);
    eventobject::Close(routineDone);
  }
  void AskForEvent(Client& client) {
    client.srb.SRB_Flags |= SRB_EVENT_NOTIFY;
    client.srb.SRB_PostProc = event;
  }
  void AskForPosting(Client& client) {
    client.srb.SRB_Flags |= SRB_POSTING;
    client.srb.SRB_PostProc = reinterpret_cast<void*>(&PostRoutine);
  }
  // Waits (bounded, never sleeping a fixed time) for the event.
  bool Signalled(void* what, std::chrono::milliseconds within = 10s) {
    return eventobject::WaitFor(what, within, false) == eventobject::Wait::Signalled;
  }

  void* event = nullptr;
  void* routineDone = nullptr;
  Posted record;
};

TEST_F(NotificationTest, AnEventIsSignalledOnceAfterTheWorkerHasMadeTheStatusFinal) {
  Use(kDelayed);
  aspisim::PauseCompletions();
  Client client;
  client.Prepare(cmd::Inquiry());
  AskForEvent(client);
  ASSERT_EQ(aspisim::SendASPI32Command(&client.srb), SS_PENDING);
  EXPECT_FALSE(Signalled(event, 0ms)) << "signalled while the request is pending";

  aspisim::ResumeCompletions();
  ASSERT_TRUE(Signalled(event));
  // Read straight after the wake: the status, data and all were there first.
  EXPECT_EQ(client.Status(), SS_COMP);
  EXPECT_EQ(client.Text(8, 3), "ZOV");
  // The worker is stopped by the reset: nothing is left to signal it again.
  aspisim::Reset();
  EXPECT_EQ(TakeSignals(event), 1u);
}

TEST_F(NotificationTest, APostingRoutineIsCalledOnceWithTheRequestAfterItsStatusIsFinal) {
  Use(kDelayed);
  aspisim::PauseCompletions();
  Client client;
  client.Prepare(cmd::Inquiry());
  AskForPosting(client);
  ASSERT_EQ(aspisim::SendASPI32Command(&client.srb), SS_PENDING);
  EXPECT_EQ(record.calls, 0);

  aspisim::ResumeCompletions();
  ASSERT_TRUE(Signalled(routineDone));
  EXPECT_EQ(record.statusSeen, SS_COMP) << "the routine ran before the status was final";
  EXPECT_EQ(record.firstByteSeen, 'Z') << "the routine ran before the data was in";
  EXPECT_EQ(record.srbSeen, &client.srb);
  aspisim::Reset();
  EXPECT_EQ(record.calls, 1);
}

// A request that ends within the call is notified too, before the call
// returns: a requester that waits only for its notification is never left
// waiting. So is one that ends at once with SS_NO_DEVICE or SS_INVALID_HA.
TEST_F(NotificationTest, ARequestThatEndsWithinTheCallIsNotifiedOnceBeforeTheCallReturns) {
  struct Row {
    const char* name;
    std::uint8_t adapter;
    std::uint8_t target;
    std::uint8_t status;
  };
  for (const Row& row : {Row{"answered", 0, 0, SS_COMP}, Row{"empty address", 0, 5, SS_NO_DEVICE},
                         Row{"no such adapter", 7, 0, SS_INVALID_HA}}) {
    for (const bool byEvent : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (byEvent ? ", event" : ", posting"));
      record.calls = 0;
      TakeSignals(event);
      Client client(row.adapter, row.target);
      client.Prepare(cmd::Inquiry());
      if (byEvent)
        AskForEvent(client);
      else
        AskForPosting(client);
      EXPECT_EQ(aspisim::SendASPI32Command(&client.srb), row.status);
      if (byEvent) {
        EXPECT_EQ(TakeSignals(event), 1u);
      } else {
        EXPECT_EQ(record.calls, 1);
        EXPECT_EQ(record.statusSeen, row.status);
      }
    }
  }
}

// Notification fields the manager cannot act on safely: the request is
// refused at once with SS_INVALID_SRB, reaches no drive, and nothing is
// called or written, not even into a file the process holds at the number
// the "handle" names.
TEST_F(NotificationTest, ARequestWhoseNotificationIsUnsoundIsRefusedAtOnceAndToldNothing) {
#if defined(_WIN32)
  char directory[MAX_PATH] = {};
  char path[MAX_PATH] = {};
  ASSERT_NE(::GetTempPathA(sizeof directory, directory), 0u);
  ASSERT_NE(::GetTempFileNameA(directory, "bkn", 0, path), 0u);
  const HANDLE file = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  void* const fileAsEvent = file;
  void* const noHandle = reinterpret_cast<void*>(std::uintptr_t{0xFFFFFFF0});
#else
  char path[] = "/tmp/burnkit-notify-XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  ::unlink(path);
  void* const fileAsEvent = eventobject::HandleOf(file);
  void* const noHandle = reinterpret_cast<void*>(~std::uintptr_t{0});
#endif
  struct Row {
    const char* name;
    std::uint8_t flags;
    void* postProc;
  };
  const Row rows[] = {
      {"both kinds at once", SRB_POSTING | SRB_EVENT_NOTIFY, event},
      {"posting without a routine", SRB_POSTING, nullptr},
      {"event without a handle", SRB_EVENT_NOTIFY, nullptr},
      {"a file for an event", SRB_EVENT_NOTIFY, fileAsEvent},
      {"a handle no object can be", SRB_EVENT_NOTIFY, noHandle},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TakeSignals(event);
    Client client;
    client.Prepare(cmd::TestUnitReady());
    client.srb.SRB_Flags |= row.flags;
    client.srb.SRB_PostProc = row.postProc;
    EXPECT_EQ(aspisim::SendASPI32Command(&client.srb), SS_INVALID_SRB);
    EXPECT_EQ(client.Status(), SS_INVALID_SRB);
    EXPECT_EQ(TakeSignals(event), 0u);
  }
#if defined(_WIN32)
  LARGE_INTEGER size{};
  ASSERT_TRUE(::GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 0) << "the manager wrote into a file it took for an event";
  ::CloseHandle(file);
#else
  struct stat status {};
  ASSERT_EQ(::fstat(file, &status), 0);
  EXPECT_EQ(status.st_size, 0) << "the manager wrote into a file it took for an event";
  ::close(file);
#endif
  EXPECT_EQ(DriveAt().TotalCalls(), 0u);
}

// Aborted while held, or parked because it never completes: the abort ends
// it with SS_ABORTED and notifies once; the worker's late answer does not.
TEST_F(NotificationTest, AnAbortedRequestIsNotifiedOnceAndTheLateAnswerNotAgain) {
  Use(kDelayed);
  for (const std::uint8_t target : {0, 1}) {
    for (const bool byEvent : {true, false}) {
      SCOPED_TRACE(std::string(target == 0 ? "held on the worker" : "never completes") +
                   (byEvent ? ", event" : ", posting"));
      record.calls = 0;
      TakeSignals(event);
      aspisim::PauseCompletions();
      Client client(0, target);
      client.Prepare(cmd::TestUnitReady());
      if (byEvent)
        AskForEvent(client);
      else
        AskForPosting(client);
      ASSERT_EQ(aspisim::SendASPI32Command(&client.srb), SS_PENDING);

      SRB_Abort abort{};
      abort.SRB_Cmd = SC_ABORT_SRB;
      abort.SRB_ToAbort = &client.srb;
      EXPECT_EQ(aspisim::SendASPI32Command(&abort), SS_COMP);
      EXPECT_EQ(client.Status(), SS_ABORTED);
      aspisim::ResumeCompletions();
      // Another request through the same worker: once it has ended, the
      // aborted one can no longer be finished late.
      Client after;
      ASSERT_EQ(after.Send(cmd::TestUnitReady()), SS_PENDING);
      after.Wait();
      if (byEvent) {
        EXPECT_EQ(TakeSignals(event), 1u);
      } else {
        EXPECT_EQ(record.calls, 1);
        EXPECT_EQ(record.statusSeen, SS_ABORTED);
      }
    }
  }
}

// A posting routine may send the next request from inside: the manager holds
// no lock of its own while it calls it, whichever thread that is.
TEST_F(NotificationTest, APostingRoutineMaySendTheNextRequest) {
  static Client* next = nullptr;
  static std::atomic<std::uint32_t> nextReturned{0xFFFF};
  static void* nextSent = nullptr;
  nextSent = routineDone;
  auto sendNext = [](void*) {
    nextReturned = next->Send(cmd::Inquiry());
    eventobject::SignalEvent(nextSent);
  };
  for (const bool delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "from the worker" : "within the call");
    if (delayed) Use(kDelayed);
    TakeSignals(routineDone);
    Client first;
    Client second;
    next = &second;
    first.Prepare(cmd::Inquiry());
    first.srb.SRB_Flags |= SRB_POSTING;
    first.srb.SRB_PostProc = reinterpret_cast<void*>(+sendNext);
    aspisim::SendASPI32Command(&first.srb);
    ASSERT_TRUE(Signalled(routineDone)) << "the request sent from the routine never returned";
    EXPECT_EQ(first.Status(), SS_COMP);
    EXPECT_EQ(second.Wait(), SS_COMP);
    EXPECT_EQ(nextReturned, delayed ? SS_PENDING : SS_COMP);
  }
  next = nullptr;
}

}  // namespace
}  // namespace aspisim::test
