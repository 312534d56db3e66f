#include "capture/read_only_manager.h"

#include <atomic>

#include "common/aspi.h"
#include "scsi/aspi_manager.h"

namespace burnkit::capture {
namespace {

constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kVendorUnique = 0xF3;

GetASPI32SupportInfoFn managerSupportInfo = nullptr;
SendASPI32CommandFn managerSend = nullptr;
CapturedInstallation* noted = nullptr;
bool lastPending = false;

std::uint32_t GuardedSupportInfo() {
  const std::uint32_t answer = managerSupportInfo();
  noted->supportInfo = answer;
  return answer;
}

// A request the guard keeps from the manager ends here, final at once, so
// that the program's wait for it ends too.
std::uint32_t Refuse(SRB_Header& header, std::uint8_t status) {
  ++noted->refusedRequests;
  std::atomic_ref<std::uint8_t>(header.SRB_Status).store(status, std::memory_order_release);
  return status;
}

std::uint32_t GuardedSend(void* srb) {
  auto& header = *static_cast<SRB_Header*>(srb);
  switch (header.SRB_Cmd) {
    case SC_HA_INQUIRY: {
      const std::uint32_t answer = managerSend(srb);
      const auto& adapter = *static_cast<SRB_HAInquiry*>(srb);
      if (noted->adapters.size() <= adapter.SRB_HaId) noted->adapters.resize(adapter.SRB_HaId + 1u);
      noted->adapters[adapter.SRB_HaId] =
          AdapterSeen{static_cast<std::uint8_t>(answer), adapter.HA_Unique[3], adapter.HA_Unique[2]};
      return answer;
    }
    case SC_GET_DEV_TYPE: {
      const std::uint32_t answer = managerSend(srb);
      const auto& device = *static_cast<SRB_GDEVBlock*>(srb);
      noted->addresses.push_back(AddressSeen{device.SRB_HaId, device.SRB_Target, static_cast<std::uint8_t>(answer),
                                             device.SRB_DeviceType});
      return answer;
    }
    case SC_EXEC_SCSI_CMD: {
      const auto& request = *static_cast<SRB_ExecSCSICmd*>(srb);
      if (!IsCaptureRead(request.CDBByte, request.SRB_Flags)) return Refuse(header, SS_INVALID_SRB);
      const std::uint32_t answer = managerSend(srb);
      lastPending = answer == SS_PENDING;
      return answer;
    }
    case SC_ABORT_SRB:
      // Ends a read the program gave up on; it changes nothing in a drive.
      return managerSend(srb);
    default:
      return Refuse(header, SS_INVALID_CMD);
  }
}

}  // namespace

bool IsCaptureRead(const std::uint8_t* cdb, std::uint8_t flags) {
  // Data may only come in; the residual count and the event that tells of the
  // request's end may be asked for, neither of which reaches the drive.
  if ((flags & ~(SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT | SRB_EVENT_NOTIFY)) != 0) return false;
  if (cdb[0] == kInquiry) return true;
  if (cdb[0] != kVendorUnique) return false;
  if (cdb[1] == 0x0E) return cdb[2] == 0x10 || cdb[2] == 0x02;  // flash size, identification
  if (cdb[1] == 0x0F) return cdb[2] == 0x00 || cdb[2] == 0x02;  // drive information, settings page read
  return false;
}

void GuardManager(CapturedInstallation& seen) {
  noted = &seen;
  lastPending = false;
  managerSupportInfo = GetASPI32SupportInfo;
  managerSend = SendASPI32Command;
  GetASPI32SupportInfo = &GuardedSupportInfo;
  SendASPI32Command = &GuardedSend;
}

void UnguardManager() {
  if (managerSend == nullptr) return;
  GetASPI32SupportInfo = managerSupportInfo;
  SendASPI32Command = managerSend;
  managerSupportInfo = nullptr;
  managerSend = nullptr;
  noted = nullptr;
}

bool LastRequestWasPending() { return lastPending; }

}  // namespace burnkit::capture
