// One command as one SG_IO request, and the mapping of what the kernel
// reports back (errno, host, driver and SCSI status, sense, residue) onto the
// ASPI outcome. Pure functions; docs/sg-manager.md lists the mapping.
#pragma once

#include <scsi/sg.h>

#include <array>
#include <cstdint>

#include "aspi/front/request.h"
#include "aspi/sg/fixed_sense.h"

namespace aspisg {

// Sense bytes the kernel may return; more than the 18 the program reads, so
// that descriptor-format sense can be converted whole.
inline constexpr std::size_t kSgSenseBytes = 32;
using SgSense = std::array<std::uint8_t, kSgSenseBytes>;

// Linux host status values (SCSI mid-layer's DID_*).
inline constexpr std::uint16_t kDidOk = 0x00;
inline constexpr std::uint16_t kDidNoConnect = 0x01;
inline constexpr std::uint16_t kDidBusBusy = 0x02;
inline constexpr std::uint16_t kDidTimeOut = 0x03;
inline constexpr std::uint16_t kDidBadTarget = 0x04;
inline constexpr std::uint16_t kDidAbort = 0x05;
inline constexpr std::uint16_t kDidReset = 0x08;
// Linux driver status: the low four bits, DRIVER_SENSE (0x08) only says that
// sense bytes came with the answer.
inline constexpr std::uint16_t kDriverSense = 0x08;
inline constexpr std::uint16_t kDriverTimeout = 0x06;

// ASPI host adapter statuses beyond those the program's header names.
inline constexpr std::uint8_t kHaStatPhaseError = 0x14;
inline constexpr std::uint8_t kHaStatBusReset = 0x22;

// The request as an SG_IO header; the data and sense buffers are the
// caller's. False for a request SG_IO cannot carry (both directions at once).
bool BuildSgHeader(const aspifront::Request& request, SgSense& sense, sg_io_hdr_t& header);

// ioctlError: 0 when the ioctl returned 0, otherwise its errno.
aspifront::Outcome MapSgResult(int ioctlError, const sg_io_hdr_t& header, const SgSense& sense,
                               const aspifront::Request& request);

}  // namespace aspisg
