// spti_bench DRIVE-PATH ITERATIONS: what the pass-through manager costs per
// command. The same commands go to the same drive twice: by a plain
// DeviceIoControl(IOCTL_SCSI_PASS_THROUGH_DIRECT) loop on the drive's path,
// and through the manager's SendASPI32Command (waiting on the event the
// manager signals, as the program does), the manager being the wnaspi32.dll beside this program,
// told to use only that path. One line per command kind with the median of
// each and their ratio, in the format of the Linux bench of the SG manager.
// The plain loop runs first: the manager keeps the drive's volume locked
// until the process ends.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aspi/front/request.h"
#include "aspi/spti/manager.h"
#include "aspi/spti/pass_through.h"
#include "common/aspi.h"
#include "tools/spti_bench/bench_options.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Kind {
  const char* name;
  std::uint8_t cdb[12];
  std::uint8_t flags;
  std::uint32_t length;
};

// The program's own commands, as it sends them (12-byte blocks); the same
// blocks as the Linux bench's.
const Kind kKinds[] = {
    {"inquiry", {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0}, SRB_DIR_IN, 36},
    {"test_unit_ready", {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"read_settings_page", {0xF3, 0x0F, 0x02, 0, 0, 0, 7, 0, 128, 0, 0, 0}, SRB_DIR_IN, 128},
    {"read_memory", {0xF3, 0x0F, 0x81, 0, 0, 0, 0, 0, 0x80, 0, 0, 0}, SRB_DIR_IN, 32768},
    {"write_memory", {0xF3, 0x0F, 0x82, 0, 0, 0, 0, 0, 0x80, 0, 0, 0}, SRB_DIR_OUT, 32768},
};

double Microseconds(Clock::duration elapsed) { return std::chrono::duration<double, std::micro>(elapsed).count(); }

// The plain loop's time for each command; false when a command could not
// be sent (the error is GetLastError's). Any SCSI status is an answer, as
// for the Linux bench: a drive without a disc answers TEST UNIT READY with
// CHECK CONDITION, and that round trip costs what a good one does.
bool PlainLoop(HANDLE drive, void* data, const Kind& kind, int rounds, std::vector<double>& times, DWORD& error) {
  aspifront::Request request;
  request.flags = kind.flags;
  request.cdbLength = 12;
  std::memcpy(request.cdb.data(), kind.cdb, 12);
  request.bufLen = kind.length;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    aspispti::PassThroughBlock block;
    aspispti::BuildPassThrough(request, data, block);
    DWORD returned = 0;
    if (!::DeviceIoControl(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block, sizeof block,
                           &returned, nullptr)) {
      error = ::GetLastError();
      return false;
    }
    times.push_back(Microseconds(Clock::now() - start));
  }
  return true;
}

using SendFn = DWORD(__cdecl*)(void*);

// The manager's time for each command, sent as the program sends it: asking
// to be told of the end by an event and sleeping on that event. False when
// the manager ends a command with no answer of the drive's (SS_ERR with a
// target status is an answer, as above).
bool ManagerLoop(SendFn send, std::uint8_t adapter, std::uint8_t target, void* data, const Kind& kind, int rounds,
                 std::vector<double>& times, HANDLE done) {
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = adapter;
    srb.SRB_Target = target;
    srb.SRB_Flags = kind.flags | SRB_EVENT_NOTIFY;
    srb.SRB_BufLen = kind.length;
    srb.SRB_BufPointer = static_cast<std::uint8_t*>(data);
    srb.SRB_PostProc = done;
    srb.SRB_SenseLen = 18;
    srb.SRB_CDBLen = 12;
    std::memcpy(srb.CDBByte, kind.cdb, 12);
    ::ResetEvent(done);
    if (send(&srb) == SS_PENDING && ::WaitForSingleObject(done, 60000) != WAIT_OBJECT_0) return false;
    const std::uint8_t status = std::atomic_ref<std::uint8_t>(srb.SRB_Status).load(std::memory_order_acquire);
    if (status != SS_COMP && !(status == SS_ERR && srb.SRB_HaStat == HASTAT_OK && srb.SRB_TargStat != 0)) return false;
    times.push_back(Microseconds(Clock::now() - start));
  }
  return true;
}

std::string ProgramDirectory() {
  char path[MAX_PATH * 4] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
  const std::string file(path, length);
  return file.substr(0, file.find_last_of("\\/"));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const auto options = sptibench::ParseBenchArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::puts("usage: spti_bench DRIVE-PATH ITERATIONS   (e.g. spti_bench \\\\.\\D: 40; 1 to 100000 iterations)");
    return 2;
  }
  void* data = ::VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  std::memset(data, 0x5A, 65536);
  const HANDLE drive = ::CreateFileA(options->path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (drive == INVALID_HANDLE_VALUE) {
    std::printf("BENCH_FAILED cannot open %s (error %lu)\n", options->path.c_str(), ::GetLastError());
    return 1;
  }
  std::vector<double> plain[std::size(kKinds)];
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    DWORD error = 0;
    if (!PlainLoop(drive, data, kKinds[k], options->iterations, plain[k], error)) {
      std::printf("BENCH_FAILED plain pass-through of %s on %s (error %lu)\n", kKinds[k].name, options->path.c_str(),
                  error);
      return 1;
    }
  }
  ::CloseHandle(drive);

  // The manager sees this drive only.
  ::SetEnvironmentVariableA(aspispti::kDevicesVariable, options->path.c_str());
  _putenv_s(aspispti::kDevicesVariable, options->path.c_str());
  const std::string manager = ProgramDirectory() + "\\wnaspi32.dll";
  const HMODULE module = ::LoadLibraryExA(manager.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    std::printf("BENCH_FAILED cannot load %s (error %lu)\n", manager.c_str(), ::GetLastError());
    return 1;
  }
  // Through a plain function pointer, which any function pointer converts to.
  const auto support = reinterpret_cast<DWORD(__cdecl*)()>(
      reinterpret_cast<void (*)()>(::GetProcAddress(module, "GetASPI32SupportInfo")));
  const auto send = reinterpret_cast<SendFn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, "SendASPI32Command")));
  if (support == nullptr || send == nullptr) {
    std::puts("BENCH_FAILED the module exports no ASPI entry points");
    return 1;
  }
  const DWORD info = support();
  std::uint8_t adapter = 0xFF;
  std::uint8_t target = 0;
  for (std::uint8_t ha = 0; ha < (info & 0xFF) && adapter == 0xFF; ++ha) {
    for (std::uint8_t t = 0; t < 16; ++t) {
      SRB_GDEVBlock device{};
      device.SRB_Cmd = SC_GET_DEV_TYPE;
      device.SRB_HaId = ha;
      device.SRB_Target = t;
      if (send(&device) == SS_COMP && device.SRB_DeviceType == DTYPE_CDROM) {
        adapter = ha;
        target = t;
        break;
      }
    }
  }
  if (adapter == 0xFF) {
    std::printf("BENCH_FAILED the manager finds no CD/DVD drive at %s (support info 0x%lx)\n", options->path.c_str(),
                info);
    return 1;
  }
  const HANDLE done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (done == nullptr) {
    std::printf("BENCH_FAILED cannot make an event (error %lu)\n", ::GetLastError());
    return 1;
  }
  std::vector<double> managed[std::size(kKinds)];
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    if (!ManagerLoop(send, adapter, target, data, kKinds[k], options->iterations, managed[k], done)) {
      std::printf("BENCH_FAILED %s through the manager\n", kKinds[k].name);
      return 1;
    }
  }
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    const double plainUs = sptibench::Median(plain[k]);
    const double managerUs = sptibench::Median(managed[k]);
    std::printf("BENCH %s plain_us=%.0f aspi_us=%.0f ratio=%.2f\n", kKinds[k].name, plainUs, managerUs,
                managerUs / plainUs);
  }
  std::puts("BENCH_DONE");
  return 0;
}
