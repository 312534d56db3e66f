// No heap allocation per command: the simulator answers a whole download,
// traced or not, delayed or not, without a single call of operator new.
#include <atomic>
#include <cstdlib>
#include <new>

#include "sim_client.h"

namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace aspisim::test {
namespace {

// The commands of one family D update after the first contact: 28 chunks,
// the programming, the return and the new INQUIRY.
std::size_t AllocationsDuringAnUpdate(Client& client) {
  const std::size_t before = allocations.load();
  EXPECT_EQ(client.Run(cmd::PreventMediumRemoval()), SS_COMP);
  client.Run(cmd::StartStopUnit());
  for (std::uint32_t at = 0; at < 901166; at += 32768) {
    const std::uint32_t n = std::min<std::uint32_t>(32768, 901166 - at);
    EXPECT_EQ(client.Run(cmd::WriteMemory(at, n)), SS_COMP);
  }
  EXPECT_EQ(client.Run(cmd::ProgramFlash(0, 901165, 0)), SS_COMP);
  while (client.Run(cmd::TestUnitReady()) != SS_COMP && client.srb.SenseArea[2] == 6) {
  }
  EXPECT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
  return allocations.load() - before;
}

using AllocationTest = SimTest;

TEST_F(AllocationTest, NoneWhileTracing) {
  Client client;
  EXPECT_EQ(AllocationsDuringAnUpdate(client), 0u);
  EXPECT_GT(aspisim::Trace().size(), 30u);
}

TEST_F(AllocationTest, NoneWithTracingOff) {
  aspisim::SetTraceEnabled(false);
  Client client;
  EXPECT_EQ(AllocationsDuringAnUpdate(client), 0u);
  aspisim::SetTraceEnabled(true);
}

TEST_F(AllocationTest, NoneForDelayedCompletions) {
  Use(R"({"adapters": [{"devices": [{"target": 0, "completion_delay_us": 20}]}]})");
  Client client;
  EXPECT_EQ(AllocationsDuringAnUpdate(client), 0u);
}

TEST_F(AllocationTest, TheCounterCounts) {
  const std::size_t before = allocations.load();
  EXPECT_FALSE(aspisim::Configure("{").empty());
  EXPECT_GT(allocations.load(), before);
}

}  // namespace
}  // namespace aspisim::test
