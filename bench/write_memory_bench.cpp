// What one 32 KiB image chunk costs on its way through the shared request and
// the in-process simulated drive, next to a plain copy of the same bytes.
//
//   WriteMemory32KiB   ResetRequest, the command block, ExecuteRequest, the
//                      simulator storing the chunk in its 2 MiB memory, one
//                      pump of the (idle) window, the sense copy.
//   Memcpy32KiB        memcpy of 32 KiB.
//
// Each reports allocations_per_command: global operator new is counted in this
// binary, so a non-zero value means the path allocates per command.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "allocation_counter.h"
#include "aspi/sim/simulator.h"
#include "scsi/aspi_manager.h"
#include "scsi/drive_table.h"
#include "scsi/commands.h"
#include "scsi/request.h"
#include "vcl/application.h"
#include "vcl/headless/headless_toolkit.h"

namespace {

constexpr std::uint32_t kChunk = 32 * 1024;

void Attach() {
  aspisim::Reset();
  aspisim::SetTraceEnabled(false);  // tracing digests every chunk; it is a test aid
  burnkit::SendASPI32Command = &aspisim::SendASPI32Command;
  burnkit::DriveTable = {};
  burnkit::DriveTable.Count = 1;
  burnkit::DriveTable.Current = 0;
}

void WriteMemory32KiB(benchmark::State& state) {
  // An idle window with no timers: the pump after each command finds nothing.
  // Millions of commands at one virtual moment are this benchmark's point, not
  // a loop spinning on the pump.
  vcl::HeadlessToolkit toolkit({.timeLimitMs = 60 * 60 * 1000, .spinLimit = UINT64_MAX});
  vcl::TApplication application(toolkit);
  vcl::Application = &application;
  // The window pumps its messages once after every command, as in the program.
  burnkit::AfterCommand = [] { vcl::Application->ProcessMessages(); };
  Attach();
  for (std::uint32_t i = 0; i < kChunk; ++i) burnkit::TransferBuffer[i] = static_cast<std::uint8_t>(i * 31);
  std::uint32_t offset = 0;
  // One command outside the loop, so that anything built on first use is built.
  if (!burnkit::WriteMemory(0, kChunk)) state.SkipWithError("the simulated drive refused WriteMemory");
  const std::size_t before = burnkit::bench::AllocationCount();
  for (auto _ : state) {
    if (!burnkit::WriteMemory(offset, kChunk)) state.SkipWithError("WriteMemory failed");
    offset = (offset + kChunk) % (2u * 1024 * 1024);
  }
  const std::size_t allocations = burnkit::bench::AllocationCount() - before;
  state.counters["allocations_per_command"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk);
  burnkit::AfterCommand = nullptr;
  vcl::Application = nullptr;
}
BENCHMARK(WriteMemory32KiB);

void Memcpy32KiB(benchmark::State& state) {
  std::vector<std::uint8_t> source(kChunk, 0x5A), destination(kChunk);
  const std::size_t before = burnkit::bench::AllocationCount();
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), kChunk);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocations_per_command"] = benchmark::Counter(
      static_cast<double>(burnkit::bench::AllocationCount() - before) / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk);
}
BENCHMARK(Memcpy32KiB);

}  // namespace

BENCHMARK_MAIN();
