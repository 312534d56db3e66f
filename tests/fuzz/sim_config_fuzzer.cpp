// Fuzzes the simulator's JSON configuration, the file a person writes by hand:
// any text must either configure the simulator or be refused with a message
// that names what is wrong, never crash it. A configuration that is taken is
// then looked at as the program's discovery and start-up look at it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <string>
#include <string_view>

#include "aspi/sim/simulator.h"
#include "common/aspi.h"

namespace {

[[noreturn]] void Finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "finding: %s: %s\n", what, detail.c_str());
  std::abort();
}

// A JSON text at `at` (what the person wrote, quoted by the parser); the
// position behind it, or npos when there is none.
std::size_t SkipQuoted(const std::string& text, std::size_t at) {
  if (at >= text.size() || text[at] != '"') return std::string::npos;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string::npos;
}

bool IsNameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The length of a place in the format's own words at the start of the text
// ("configuration", "adapters[0].devices[1].vendor"), or 0 when it starts
// with anything else: the person's words, or a library's.
std::size_t PlaceLength(const std::string& text) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t name = at;
    while (at < text.size() && IsNameCharacter(text[at])) ++at;
    if (at == name) return 0;
    while (at < text.size() && text[at] == '[') {
      const std::size_t digits = ++at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      if (at == digits || at >= text.size() || text[at] != ']') return 0;
      ++at;
    }
    if (at >= text.size() || text[at] != '.') return at;
    ++at;
  }
}

// Every refusal says where and why in the parser's own words: "<place>: <what
// is wrong>", "invalid JSON: <the JSON library's reason>", or a key given
// twice, quoted. What the person wrote appears only quoted, behind the place,
// so that a key reading "unexpected value: ..." cannot pass for the parser's
// catch-all, nor the catch-all for a refusal. The catch-all itself (a library
// error that the parser's own checks let through, "unexpected value: ...")
// names no place: every such refusal is a gap.
void CheckRefusal(const std::string& error) {
  if (error.rfind("invalid JSON: ", 0) == 0) return;
  if (error.rfind("key ", 0) == 0) {
    const std::size_t end = SkipQuoted(error, 4);
    if (end == std::string::npos || error.compare(end, std::string::npos, " appears twice in one object") != 0)
      Finding("a duplicate key not quoted as written", error);
    return;
  }
  if (error.rfind("unexpected value: ", 0) == 0) Finding("the parser's catch-all: no place, no clear reason", error);
  const std::size_t place = PlaceLength(error);
  if (place == 0 || error.compare(place, 2, ": ") != 0 || error.size() == place + 2)
    Finding("a refusal that does not start with a place of the configuration and a reason", error);
}

// One request and one buffer for every command, as the program has them: a
// request that never completes is aborted before the next is sent.
SRB_ExecSCSICmd request;
std::uint8_t buffer[65536];

struct Command {
  std::uint8_t cdb[12];
  std::uint8_t flags;
  std::uint32_t length;
};

// What the start-up asks of a drive, with the sizes the program gives: the
// records the simulator builds from the configured values.
constexpr Command kStartupCommands[] = {
    {{0x12, 0, 0, 0, 36}, SRB_DIR_IN, 36},                             // INQUIRY
    {{0x00}, 0, 0},                                                    // TEST UNIT READY
    {{0xF3, 0x0E, 0x10}, SRB_DIR_IN, 4},                               // flash size
    {{0xF3, 0x0E, 0x02}, SRB_DIR_IN, 84},                              // identification
    {{0xF3, 0x0F, 0x00, 0, 0, 0, 0, 0, 0x32}, SRB_DIR_IN, 50},         // drive information
    {{0xF3, 0x0F, 0x02, 0, 0, 0, 7, 0, 128}, SRB_DIR_IN, 128},         // settings page 7
    {{0xF3, 0x0F, 0x81, 0, 0, 0, 0, 0, 6}, SRB_DIR_IN, 6},             // memory at 0
    {{0xF3, 0x0F, 0x81, 0, 0x1F, 0xFF, 0xFA, 0, 6}, SRB_DIR_IN, 6},    // memory at the end
};

void Send(std::uint8_t ha, std::uint8_t target, std::uint8_t lun, const Command& command) {
  std::memset(&request, 0, sizeof request);
  request.SRB_Cmd = SC_EXEC_SCSI_CMD;
  request.SRB_HaId = ha;
  request.SRB_Target = target;
  request.SRB_Lun = lun;
  request.SRB_Flags = command.flags;
  request.SRB_BufLen = command.length;
  request.SRB_BufPointer = buffer;
  request.SRB_SenseLen = SENSE_LEN;
  request.SRB_CDBLen = 12;
  std::memcpy(request.CDBByte, command.cdb, sizeof command.cdb);
  if (aspisim::SendASPI32Command(&request) != SS_PENDING) return;
  // Delayed or never completing: taken back at once, so that no input costs
  // the configured delay (completions are held, so none has come first).
  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_HaId = ha;
  abort.SRB_ToAbort = &request;
  aspisim::SendASPI32Command(&abort);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::atomic_ref<std::uint8_t>(request.SRB_Status).load(std::memory_order_acquire) == SS_PENDING) {
    if (std::chrono::steady_clock::now() > deadline) Finding("a request neither completed nor aborted", "");
    std::this_thread::yield();
  }
}

// What discovery and the start-up ask of a configured manager: the adapter
// count, each adapter, the type of each target and, of each device, its
// records.
void LookAtTheConfiguration() {
  const std::uint32_t support = aspisim::GetASPI32SupportInfo();
  const unsigned adapters = support & 0xFF;
  for (unsigned ha = 0; ha < adapters; ++ha) {
    SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = SC_HA_INQUIRY;
    inquiry.SRB_HaId = static_cast<std::uint8_t>(ha);
    aspisim::SendASPI32Command(&inquiry);
    const unsigned targets = inquiry.HA_Unique[3] == 0 ? 8 : inquiry.HA_Unique[3];
    for (unsigned target = 0; target < targets; ++target) {
      SRB_GDEVBlock device{};
      device.SRB_Cmd = SC_GET_DEV_TYPE;
      device.SRB_HaId = static_cast<std::uint8_t>(ha);
      device.SRB_Target = static_cast<std::uint8_t>(target);
      if (aspisim::SendASPI32Command(&device) != SS_COMP) continue;
      for (const Command& command : kStartupCommands) Send(device.SRB_HaId, device.SRB_Target, 0, command);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Delayed requests wait until they are taken back, every time: whether the
  // worker would have completed one first is the scheduler's choice, and an
  // input must run the same way on every run.
  aspisim::PauseCompletions();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string error = aspisim::Configure(text);
  if (!error.empty()) {
    CheckRefusal(error);
    if ((aspisim::GetASPI32SupportInfo() & 0xFF) != 0) Finding("a refused configuration offers adapters", error);
    return 0;
  }
  LookAtTheConfiguration();
  return 0;
}
