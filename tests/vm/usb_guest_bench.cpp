// Runs inside the virtual machine of the USB drive test, as the ordinary
// user, beside the SG manager in ./wnaspi32.dll: what the manager costs. The
// same commands go to the same simulated USB drive twice, by a plain SG_IO
// loop on its sg node and through the manager's SendASPI32Command (waiting on
// the status as the program does); one line per command kind with the median
// time of each (the machine is shared: a median keeps one slow command from
// speaking for all) and their ratio. The two take turns, a block of rounds
// each, so that a spell of load on the machine the emulator shares falls on
// both alike; the manager is loaded for each of its blocks and unloaded
// after it, as it holds the node exclusively while loaded.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/aspi.h"
#include "common/event_object_linux.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Kind {
  const char* name;
  std::uint8_t cdb[12];
  std::uint8_t flags;
  std::uint32_t length;
};

// The program's own commands, as it sends them (12-byte blocks).
const Kind kKinds[] = {
    {"inquiry", {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0}, SRB_DIR_IN, 36},
    {"test_unit_ready", {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"read_settings_page", {0xF3, 0x0F, 0x02, 0, 0, 0, 7, 0, 128, 0, 0, 0}, SRB_DIR_IN, 128},
    {"read_memory", {0xF3, 0x0F, 0x81, 0, 0, 0, 0, 0, 0x80, 0, 0, 0}, SRB_DIR_IN, 32768},
    {"write_memory", {0xF3, 0x0F, 0x82, 0, 0, 0, 0, 0, 0x80, 0, 0, 0}, SRB_DIR_OUT, 32768},
};
constexpr int kBlocks = 4;
constexpr int kRounds = 10;  // per block

std::uint8_t buffer[65536];

std::string CdDriveNode() {
  DIR* directory = ::opendir("/sys/class/scsi_generic");
  if (directory == nullptr) return {};
  std::string found;
  while (dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream type(std::string("/sys/class/scsi_generic/") + entry->d_name + "/device/type");
    int value = -1;
    if (type >> value && value == 5) found = std::string("/dev/") + entry->d_name;
  }
  ::closedir(directory);
  return found;
}

double Microseconds(Clock::duration elapsed) { return std::chrono::duration<double, std::micro>(elapsed).count(); }

double Median(std::vector<double> times) {
  if (times.empty()) return -1;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The plain loop's time for each command, in microseconds; false when the
// node would not open or a command could not be sent.
bool PlainLoop(const std::string& node, const Kind& kind, std::vector<double>& times) {
  const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) return false;
  std::uint8_t cdb[12];
  std::memcpy(cdb, kind.cdb, sizeof cdb);
  std::uint8_t sense[32];
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    header.cmd_len = sizeof cdb;
    header.cmdp = cdb;
    header.dxfer_direction = kind.flags == SRB_DIR_IN ? SG_DXFER_FROM_DEV : kind.flags == SRB_DIR_OUT ? SG_DXFER_TO_DEV : SG_DXFER_NONE;
    header.dxfer_len = kind.length;
    header.dxferp = kind.length != 0 ? buffer : nullptr;
    header.mx_sb_len = sizeof sense;
    header.sbp = sense;
    header.timeout = 30000;
    if (::ioctl(fd, SG_IO, &header) != 0) {
      ::close(fd);
      return false;
    }
    times.push_back(Microseconds(Clock::now() - start));
  }
  ::close(fd);
  return true;
}

// The manager's time for each command, the caller asleep on its event as the
// program is: the request asks for the event to be signalled, the wait takes
// the signal and looks at the status again (a manager stores the status
// before it signals). Empty when no event could be made.
std::vector<double> ManagerLoop(std::uint32_t (*send)(void*), std::uint8_t adapter, std::uint8_t target,
                                const Kind& kind) {
  std::vector<double> times;
  const int event = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (event < 0) return times;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = adapter;
    srb.SRB_Target = target;
    srb.SRB_Flags = kind.flags | SRB_EVENT_NOTIFY;
    srb.SRB_BufLen = kind.length;
    srb.SRB_BufPointer = buffer;
    srb.SRB_SenseLen = 18;
    srb.SRB_CDBLen = 12;
    srb.SRB_PostProc = eventobject::HandleOf(event);
    std::memcpy(srb.CDBByte, kind.cdb, 12);
    send(&srb);
    while (std::atomic_ref<std::uint8_t>(srb.SRB_Status).load(std::memory_order_acquire) == SS_PENDING) {
      pollfd one{event, POLLIN, 0};
      ::poll(&one, 1, 1000);
      std::uint64_t count = 0;
      if (::read(event, &count, sizeof count) < 0) continue;
    }
    times.push_back(Microseconds(Clock::now() - start));
  }
  ::close(event);
  return times;
}

// Loads the manager, finds its CD/DVD drive and sends every kind a block of
// rounds; false (with a BENCH_FAILED line) when any of it fails.
bool ManagerBlock(std::vector<double> (&managed)[std::size(kKinds)]) {
  void* module = ::dlopen("./wnaspi32.dll", RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::printf("BENCH_FAILED %s\n", ::dlerror());
    return false;
  }
  auto support = reinterpret_cast<std::uint32_t (*)()>(::dlsym(module, "GetASPI32SupportInfo"));
  auto send = reinterpret_cast<std::uint32_t (*)(void*)>(::dlsym(module, "SendASPI32Command"));
  const std::uint32_t info = support();
  std::uint8_t adapter = 0xFF;
  std::uint8_t target = 0;
  for (std::uint8_t ha = 0; ha < (info & 0xFF) && adapter == 0xFF; ++ha) {
    for (std::uint8_t t = 0; t < 8; ++t) {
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
  bool sound = adapter != 0xFF;
  if (!sound) std::puts("BENCH_FAILED the manager finds no CD/DVD drive");
  for (std::size_t k = 0; sound && k < std::size(kKinds); ++k) {
    const std::vector<double> times = ManagerLoop(send, adapter, target, kKinds[k]);
    if (times.empty()) {
      std::puts("BENCH_FAILED no event for the manager to signal");
      sound = false;
    }
    managed[k].insert(managed[k].end(), times.begin(), times.end());
  }
  ::dlclose(module);
  return sound;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string node = CdDriveNode();
  if (node.empty()) {
    std::puts("BENCH_FAILED no CD/DVD sg node");
    return 1;
  }
  std::vector<double> plain[std::size(kKinds)];
  std::vector<double> managed[std::size(kKinds)];
  for (int block = 0; block < kBlocks; ++block) {
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
      if (!PlainLoop(node, kKinds[k], plain[k])) {
        std::printf("BENCH_FAILED plain SG_IO on %s\n", node.c_str());
        return 1;
      }
    }
    if (!ManagerBlock(managed)) return 1;
  }
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    const double plainUs = Median(plain[k]);
    const double managerUs = Median(managed[k]);
    std::printf("BENCH %s plain_us=%.0f aspi_us=%.0f ratio=%.2f\n", kKinds[k].name, plainUs, managerUs,
                managerUs / plainUs);
  }
  std::puts("BENCH_DONE");
  return 0;
}
