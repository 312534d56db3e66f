// What a manager puts behind the shared front: its host adapters, the device
// type at an address, and the execution of one command. The front does the
// rest (request validation, the status published last, SS_PENDING and the
// abort, the completion worker, the trace), so that every manager answers the
// same way and a trace of a real drive reads like one of a simulated drive.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "aspi/front/request.h"

namespace aspifront {

struct AdapterAnswer {
  // SS_COMP when the adapter exists, otherwise the refusal (SS_INVALID_HA).
  std::uint8_t status = SS_INVALID_HA;
  // HA_Count, written whenever the manager has adapters at all.
  std::optional<std::uint8_t> count;
  std::uint8_t scsiId = 7;
  std::array<std::uint8_t, 16> identifier{};
  // HA_Unique[3]: the number of target ids to scan, 0 meaning 8.
  std::uint8_t maxTargets = 8;
  // HA_Unique[2] bit 1: the residual byte count is reported to a request that
  // asks for it. An adapter without it answers as managers that never knew
  // the count do: the bit clear, SRB_BufLen left as sent.
  bool reportsResidualCount = true;
};

struct DeviceAnswer {
  // SS_COMP, SS_NO_DEVICE or SS_INVALID_HA.
  std::uint8_t status = SS_INVALID_HA;
  std::uint8_t type = 0;
};

// Where an execute request goes before it runs.
struct Routing {
  // SS_COMP: a device is there and takes the command; otherwise the request
  // ends at once with this status and host status, never reaching a device.
  std::uint8_t status = SS_COMP;
  std::uint8_t haStat = HASTAT_OK;
  // Carried out by the completion worker once the delay has passed, while the
  // caller sees SS_PENDING; otherwise carried out within the call.
  bool onWorker = false;
  std::chrono::microseconds delay{0};
  // Whether the adapter reports the residual byte count (AdapterAnswer).
  bool reportsResidualCount = true;
};

class Backend {
 public:
  // GetASPI32SupportInfo: bits 0..7 adapter count, bits 8..15 status.
  virtual std::uint32_t Support() = 0;
  virtual AdapterAnswer HostAdapter(std::uint8_t adapter) = 0;
  virtual DeviceAnswer Device(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) = 0;
  virtual Routing Route(const Request& request) = 0;
  // Carries out one command: data-in goes into request.buffer (never more than
  // bufLen bytes), data-out is read from it. May block for as long as the
  // device takes; the front never calls it twice at the same time.
  virtual Outcome Execute(const Request& request) = 0;

 protected:
  ~Backend() = default;
};

}  // namespace aspifront
