// Fuzzes the simulator's JSON configuration, the file a person writes by hand:
// any text must either configure the simulator or be refused with a message
// that names what is wrong, never crash it. A configuration that is taken is
// then looked at as the program's discovery looks at it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "aspi/sim/simulator.h"
#include "scsi/aspi.h"

namespace {

[[noreturn]] void Finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "finding: %s: %s\n", what, detail.c_str());
  std::abort();
}

void CheckRefusal(const std::string& error) {
  // The parser's catch-all for a library error that its own checks let
  // through: no place named, no clear reason. Every such refusal is a gap.
  if (error.rfind("unexpected value: ", 0) == 0) Finding("unclear refusal", error);
  // "<place>: <what is wrong>", "invalid JSON: ..." or the duplicate key.
  if (error.find(": ") == std::string::npos && error.rfind("key \"", 0) != 0) Finding("refusal names nothing", error);
}

// What discovery asks of a configured manager: the adapter count, each
// adapter, the type of each target.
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
      aspisim::SendASPI32Command(&device);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
