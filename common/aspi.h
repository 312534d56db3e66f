// The ASPI for Win32 manager interface as the program uses it: the two entry
// points, the three request blocks and the constants the program tests.
// Written here from the published field lists; the blocks are byte-packed as the
// managers expect them, with this platform's native pointer size.
#pragma once

#include <cstdint>

extern "C" {

// Request kinds (SRB_Cmd).
inline constexpr std::uint8_t SC_HA_INQUIRY = 0x00;
inline constexpr std::uint8_t SC_GET_DEV_TYPE = 0x01;
inline constexpr std::uint8_t SC_EXEC_SCSI_CMD = 0x02;
inline constexpr std::uint8_t SC_ABORT_SRB = 0x03;
inline constexpr std::uint8_t SC_RESET_DEV = 0x04;

// Request status (SRB_Status) and the status byte of GetASPI32SupportInfo.
inline constexpr std::uint8_t SS_PENDING = 0x00;
inline constexpr std::uint8_t SS_COMP = 0x01;
inline constexpr std::uint8_t SS_ABORTED = 0x02;
inline constexpr std::uint8_t SS_ABORT_FAIL = 0x03;
inline constexpr std::uint8_t SS_ERR = 0x04;
inline constexpr std::uint8_t SS_INVALID_CMD = 0x80;
inline constexpr std::uint8_t SS_INVALID_HA = 0x81;
inline constexpr std::uint8_t SS_NO_DEVICE = 0x82;
inline constexpr std::uint8_t SS_INVALID_SRB = 0xE0;
inline constexpr std::uint8_t SS_NO_ASPI = 0xE8;

// SRB_Flags.
// Asks the manager to call the routine in SRB_PostProc with the request once
// it has ended (its status final).
inline constexpr std::uint8_t SRB_POSTING = 0x01;
// Asks the manager to leave the residual byte count (the bytes the command
// did not move) in SRB_BufLen when the request completes.
inline constexpr std::uint8_t SRB_ENABLE_RESIDUAL_COUNT = 0x04;
inline constexpr std::uint8_t SRB_DIR_IN = 0x08;
inline constexpr std::uint8_t SRB_DIR_OUT = 0x10;
// Asks the manager to signal the event whose handle is in SRB_PostProc once
// the request has ended (its status final). Never together with SRB_POSTING.
inline constexpr std::uint8_t SRB_EVENT_NOTIFY = 0x40;

// Host adapter status (SRB_HaStat) and target status (SRB_TargStat).
inline constexpr std::uint8_t HASTAT_OK = 0x00;
inline constexpr std::uint8_t HASTAT_SEL_TO = 0x11;
inline constexpr std::uint8_t HASTAT_TIMEOUT = 0x09;
inline constexpr std::uint8_t HASTAT_DO_DU = 0x12;  // data overrun or underrun, wrong direction
inline constexpr std::uint8_t STATUS_GOOD = 0x00;
inline constexpr std::uint8_t STATUS_CHKCOND = 0x02;
inline constexpr std::uint8_t STATUS_BUSY = 0x08;

// Adapter inquiry, HA_Unique byte 2: bit 1 set when the manager reports the
// residual byte count to a request that asks for it (the field lists call it
// the residual byte count flag; the name of the constant is ours).
inline constexpr unsigned HA_UNIQUE_RESIDUAL_FLAGS = 2;
inline constexpr std::uint8_t HA_RESIDUAL_COUNT_SUPPORTED = 0x02;

// Peripheral device type of a CD/DVD device (SRB_DeviceType).
inline constexpr std::uint8_t DTYPE_CDROM = 0x05;

// Sense bytes a manager stores at most behind an execute request.
inline constexpr unsigned SENSE_LEN = 18;

#pragma pack(push, 1)

struct SRB_Header {
  std::uint8_t SRB_Cmd;
  std::uint8_t SRB_Status;
  std::uint8_t SRB_HaId;
  std::uint8_t SRB_Flags;
  std::uint32_t SRB_Hdr_Rsvd;
};

struct SRB_HAInquiry {
  std::uint8_t SRB_Cmd;
  std::uint8_t SRB_Status;
  std::uint8_t SRB_HaId;
  std::uint8_t SRB_Flags;
  std::uint32_t SRB_Hdr_Rsvd;
  std::uint8_t HA_Count;
  std::uint8_t HA_SCSI_ID;
  std::uint8_t HA_ManagerId[16];
  std::uint8_t HA_Identifier[16];
  // Byte 2: residual byte count flags; byte 3: maximum number of targets, 0
  // meaning 8; bytes 4..7: the largest transfer, little-endian.
  std::uint8_t HA_Unique[16];
  std::uint16_t HA_Rsvd1;
};

struct SRB_GDEVBlock {
  std::uint8_t SRB_Cmd;
  std::uint8_t SRB_Status;
  std::uint8_t SRB_HaId;
  std::uint8_t SRB_Flags;
  std::uint32_t SRB_Hdr_Rsvd;
  std::uint8_t SRB_Target;
  std::uint8_t SRB_Lun;
  std::uint8_t SRB_DeviceType;
  std::uint8_t SRB_Rsvd1;
};

struct SRB_ExecSCSICmd {
  std::uint8_t SRB_Cmd;
  std::uint8_t SRB_Status;  // written by the manager, also from another thread
  std::uint8_t SRB_HaId;
  std::uint8_t SRB_Flags;
  std::uint32_t SRB_Hdr_Rsvd;
  std::uint8_t SRB_Target;
  std::uint8_t SRB_Lun;
  std::uint16_t SRB_Rsvd1;
  std::uint32_t SRB_BufLen;
  std::uint8_t* SRB_BufPointer;
  std::uint8_t SRB_SenseLen;
  std::uint8_t SRB_CDBLen;
  std::uint8_t SRB_HaStat;
  std::uint8_t SRB_TargStat;
  void* SRB_PostProc;
  std::uint8_t SRB_Rsvd2[20];
  std::uint8_t CDBByte[16];
  std::uint8_t SenseArea[SENSE_LEN + 2];
};

struct SRB_Abort {
  std::uint8_t SRB_Cmd;
  std::uint8_t SRB_Status;
  std::uint8_t SRB_HaId;
  std::uint8_t SRB_Flags;
  std::uint32_t SRB_Hdr_Rsvd;
  void* SRB_ToAbort;
};

#pragma pack(pop)

// The posting routine of a request with SRB_POSTING, called with the request.
using SRB_PostProcFn = void (*)(void* srb);

// The two entry points, as resolved from the loaded manager by name.
using GetASPI32SupportInfoFn = std::uint32_t (*)();
using SendASPI32CommandFn = std::uint32_t (*)(void* srb);

}  // extern "C"

static_assert(sizeof(SRB_Header) == 8);
static_assert(sizeof(SRB_GDEVBlock) == 12);
static_assert(sizeof(SRB_HAInquiry) == 60);
