// What the kernel reports for one SG_IO request, mapped onto the ASPI
// outcome: only GOOD with no host or driver error is success.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "aspi/sg/sg_result.h"

namespace aspisg {
namespace {

// One row of the mapping table: the kernel's answer (ioctl errno, SCSI status, host and driver
// codes, residual count, whether sense came), followed by the ASPI outcome expected for it.
struct Case {
  const char* name;
  // Zero means the ioctl itself succeeded; the ENODEV, ENXIO, EPERM and ENOMEM rows set it and
  // leave every header field at zero.
  int ioctlError;
  std::uint8_t status;
  std::uint16_t host;
  std::uint16_t driver;
  int resid;
  // Serves as both input and expectation: it decides whether the loop fills in sense bytes and
  // also what hasSense must read.
  bool sense;
  std::uint8_t aspiStatus;
  std::uint8_t haStat;
  std::uint8_t targStat;
  // Bytes expected as data-in; every failing row expects 0, even where its residual count would
  // leave some.
  std::uint32_t dataIn;
};

TEST(SgResultTest, KernelAnswersMapOntoTheAspiStatuses) {
  const Case cases[] = {
      {"good, all data", 0, 0x00, 0, 0, 0, false, SS_COMP, HASTAT_OK, STATUS_GOOD, 64},
      {"good, short data", 0, 0x00, 0, 0, 28, false, SS_COMP, HASTAT_OK, STATUS_GOOD, 36},
      {"good with a sense flag", 0, 0x00, 0, kDriverSense, 0, false, SS_COMP, HASTAT_OK, STATUS_GOOD, 64},
      {"check condition", 0, 0x02, 0, kDriverSense, 64, true, SS_ERR, HASTAT_OK, STATUS_CHKCOND, 0},
      {"check condition, no sense", 0, 0x02, 0, 0, 64, false, SS_ERR, HASTAT_OK, STATUS_CHKCOND, 0},
      {"busy", 0, 0x08, 0, 0, 64, false, SS_ERR, HASTAT_OK, STATUS_BUSY, 0},
      {"reservation conflict", 0, 0x18, 0, 0, 64, false, SS_ERR, HASTAT_OK, 0x18, 0},
      {"condition met is not GOOD", 0, 0x04, 0, 0, 0, false, SS_ERR, HASTAT_OK, 0x04, 0},
      {"no connect", 0, 0x00, kDidNoConnect, 0, 0, false, SS_NO_DEVICE, HASTAT_SEL_TO, 0, 0},
      {"bad target", 0, 0x00, kDidBadTarget, 0, 0, false, SS_NO_DEVICE, HASTAT_SEL_TO, 0, 0},
      {"time-out", 0, 0x00, kDidTimeOut, 0, 0, false, SS_ERR, HASTAT_TIMEOUT, 0, 0},
      {"bus busy through the time-out", 0, 0x00, kDidBusBusy, 0, 0, false, SS_ERR, HASTAT_TIMEOUT, 0, 0},
      {"aborted", 0, 0x00, kDidAbort, 0, 0, false, SS_ABORTED, HASTAT_OK, 0, 0},
      {"bus reset", 0, 0x00, kDidReset, 0, 0, false, SS_ERR, kHaStatBusReset, 0, 0},
      {"other host error", 0, 0x00, 0x07, 0, 0, false, SS_ERR, kHaStatPhaseError, 0, 0},
      {"driver time-out", 0, 0x00, 0, kDriverTimeout, 0, false, SS_ERR, HASTAT_TIMEOUT, 0, 0},
      {"driver error", 0, 0x00, 0, 0x04, 0, false, SS_ERR, kHaStatPhaseError, 0, 0},
      {"device gone", ENODEV, 0, 0, 0, 0, false, SS_NO_DEVICE, HASTAT_SEL_TO, 0, 0},
      {"no such device", ENXIO, 0, 0, 0, 0, false, SS_NO_DEVICE, HASTAT_SEL_TO, 0, 0},
      {"not permitted", EPERM, 0, 0, 0, 0, false, SS_ERR, HASTAT_OK, 0, 0},
      {"out of memory", ENOMEM, 0, 0, 0, 0, false, SS_ERR, HASTAT_OK, 0, 0},
  };
  // One 64-byte data-in request serves every row, so a row's residual count decides the delivered
  // length: 64 − 28 = 36 in "good, short data".
  aspifront::Request request;
  request.flags = SRB_DIR_IN;
  request.bufLen = 64;
  for (const Case& c : cases) {
    // Value-initialized, so every field a row does not set, sb_len_wr included, reads as zero.
    sg_io_hdr_t header{};
    header.status = c.status;
    header.host_status = c.host;
    header.driver_status = c.driver;
    header.resid = c.resid;
    SgSense sense{};
    if (c.sense) {
      // Fixed-format sense: response code 0x70, sense key in byte 2, additional length 10 in byte
      // 7, additional sense code 0x20 in byte 12.
      sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
      // The kernel's count of sense bytes written; only rows with sense set it, so "check
      // condition, no sense" is a CHECK CONDITION with nothing to copy.
      header.sb_len_wr = 18;
    }
    const aspifront::Outcome outcome = MapSgResult(c.ioctlError, header, sense, request);
    EXPECT_EQ(outcome.status, c.aspiStatus) << c.name;
    EXPECT_EQ(outcome.haStat, c.haStat) << c.name;
    EXPECT_EQ(outcome.targStat, c.targStat) << c.name;
    EXPECT_EQ(outcome.dataInLength, c.dataIn) << c.name;
    EXPECT_EQ(outcome.hasSense, c.sense) << c.name;
    if (c.sense) {
      // The key and the code must reach the outcome at the same offsets they had in the
      // fixed-format input.
      EXPECT_EQ(outcome.sense[2], 0x05) << c.name;
      EXPECT_EQ(outcome.sense[12], 0x20) << c.name;
    }
  }
}

// Only SRB_DIR_IN can yield data-in; the data-out request and the request with no direction both
// expect 0.
TEST(SgResultTest, DataOutAndNoDataReportNoDataIn) {
  aspifront::Request request;
  request.flags = SRB_DIR_OUT;
  request.bufLen = 128;
  sg_io_hdr_t header{};
  EXPECT_EQ(MapSgResult(0, header, SgSense{}, request).dataInLength, 0u);
  // Clearing the flags leaves no direction bit set, and bufLen 0 leaves nothing for a residue to
  // be subtracted from.
  request.flags = 0;
  request.bufLen = 0;
  header.resid = -5;  // nonsense from a driver: still nothing delivered
  EXPECT_EQ(MapSgResult(0, header, SgSense{}, request).dataInLength, 0u);
}

// The kernel's residual count is what did not move, whichever the direction:
// a drive may answer a data-in short, or take less of a data-out, with GOOD.
TEST(SgResultTest, TheKernelsResidualCountSaysWhatMovedInEitherDirection) {
  // Each row gives the flags, the buffer length and the kernel's residue, then the data-in and
  // data-out counts expected; the flagged direction gets length minus residue, the other gets 0.
  const struct {
    const char* name;
    std::uint8_t flags;
    std::uint32_t length;
    int resid;
    std::uint32_t dataIn;
    std::uint32_t dataOut;
  } cases[] = {
      {"data-in whole", SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, 128, 0, 128, 0},
      {"data-in short", SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, 128, 28, 100, 0},
      {"data-in nothing came", SRB_DIR_IN, 36, 36, 0, 0},
      {"data-out whole", SRB_DIR_OUT | SRB_ENABLE_RESIDUAL_COUNT, 32768, 0, 0, 32768},
      {"data-out taken short", SRB_DIR_OUT | SRB_ENABLE_RESIDUAL_COUNT, 32768, 512, 0, 32256},
      {"data-out nothing taken", SRB_DIR_OUT, 128, 128, 0, 0},
      {"a residue above the length moves nothing", SRB_DIR_OUT, 128, 4096, 0, 0},
      {"a negative residue moves nothing", SRB_DIR_OUT, 128, -1, 0, 0},
      {"no data", 0, 0, 0, 0, 0},
  };
  // In "data-out taken short", 32768 − 512 = 32256 is expected; a residue of 4096 on 128 bytes, or
  // of −1, yields 0 rather than a wrapped or enlarged count.
  for (const auto& c : cases) {
    aspifront::Request request;
    request.flags = c.flags;
    request.bufLen = c.length;
    sg_io_hdr_t header{};
    header.resid = c.resid;
    const aspifront::Outcome outcome = MapSgResult(0, header, SgSense{}, request);
    // Every row is GOOD with no host or driver code, so a short transfer by itself never turns the
    // status into an error.
    EXPECT_EQ(outcome.status, SS_COMP) << c.name;
    EXPECT_EQ(outcome.dataInLength, c.dataIn) << c.name;
    EXPECT_EQ(outcome.dataOutLength, c.dataOut) << c.name;
  }
  // A failed data-out took nothing, whatever the kernel's count.
  aspifront::Request request;
  request.flags = SRB_DIR_OUT;
  request.bufLen = 128;
  sg_io_hdr_t header{};
  // CHECK CONDITION with resid left at 0 would count all 128 bytes if the residue alone decided;
  // the expectation is 0.
  header.status = STATUS_CHKCOND;
  EXPECT_EQ(MapSgResult(0, header, SgSense{}, request).dataOutLength, 0u);
}

TEST(SgResultTest, DescriptorSenseBecomesFixedSenseWithTheSameKeyAndCodes) {
  // Descriptor format: response code 0x72, sense key 0x02 in byte 1, additional sense code 0x3A
  // and qualifier 0x00 in bytes 2 and 3.
  const std::uint8_t descriptor[] = {0x72, 0x02, 0x3A, 0x00, 0, 0, 0, 0};
  const auto fixed = FixedFormatSense(descriptor, sizeof descriptor);
  EXPECT_EQ(fixed[0], 0x70);
  EXPECT_EQ(fixed[2], 0x02);
  // The fixed form places the additional length 10 at byte 7, the key at byte 2, and the code and
  // qualifier at bytes 12 and 13.
  EXPECT_EQ(fixed[7], 10);
  EXPECT_EQ(fixed[12], 0x3A);
  EXPECT_EQ(fixed[13], 0x00);

  // Response code 0x73 is the deferred descriptor form; it must become 0x71, the deferred fixed
  // form, and not 0x70.
  const std::uint8_t deferred[] = {0x73, 0x06, 0x29, 0x01};
  EXPECT_EQ(FixedFormatSense(deferred, sizeof deferred)[0], 0x71);

  // Twenty distinct bytes starting at 0x70, so any reordering or rewriting of the first 18 shows
  // up in the comparison.
  std::uint8_t plain[20];
  for (int i = 0; i < 20; ++i) plain[i] = static_cast<std::uint8_t>(0x70 + i);
  const auto kept = FixedFormatSense(plain, sizeof plain);
  // Only the first 18 bytes are compared with the input.
  EXPECT_EQ(0, std::memcmp(kept.data(), plain, 18)) << "fixed format is taken as it is";
}

}  // namespace
}  // namespace aspisg
