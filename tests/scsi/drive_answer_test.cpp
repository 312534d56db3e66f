// Whether the drive answered the last command, and which sense counts: the
// one judgement the loops that wait on a drive decide on.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/aspi.h"
#include "scsi/drive_answer.h"

namespace burnkit {
namespace {

struct Case {
  const char* what;
  std::uint8_t status, haStat, targStat;
  std::uint8_t responseCode;  // sense byte 0
  bool answered;
  bool sense;
  bool away = false;
  bool cutOff = false;
};

TEST(DriveAnswerTest, OnlyAStatusOfTheDrivesOwnIsAnAnswerAndOnlyCheckConditionBringsSense) {
  const Case cases[] = {
      // The drive answered.
      {"good", SS_COMP, HASTAT_OK, STATUS_GOOD, 0x70, true, false},
      {"good with a host status (a short transfer)", SS_COMP, HASTAT_DO_DU, STATUS_GOOD, 0, true, false},
      {"check condition, fixed sense", SS_ERR, HASTAT_OK, STATUS_CHKCOND, 0x70, true, true},
      {"check condition, deferred error", SS_ERR, HASTAT_OK, STATUS_CHKCOND, 0x71, true, true},
      {"check condition, valid bit set", SS_ERR, HASTAT_OK, STATUS_CHKCOND, 0xF0, true, true},
      {"check condition without sense", SS_ERR, HASTAT_OK, STATUS_CHKCOND, 0x00, true, false},
      {"check condition, descriptor sense", SS_ERR, HASTAT_OK, STATUS_CHKCOND, 0x72, true, false},
      {"busy", SS_ERR, HASTAT_OK, STATUS_BUSY, 0x70, true, false},
      {"reservation conflict", SS_ERR, HASTAT_OK, 0x18, 0x70, true, false},
      // Nothing answered; the sense area, whatever it holds, says nothing.
      {"plain error status", SS_ERR, HASTAT_OK, STATUS_GOOD, 0x70, false, false},
      {"host adapter time-out", SS_ERR, HASTAT_TIMEOUT, STATUS_GOOD, 0x70, false, false},
      {"selection time-out", SS_ERR, HASTAT_SEL_TO, STATUS_GOOD, 0x70, false, false, false, true},
      {"time-out beside a target status", SS_ERR, HASTAT_TIMEOUT, STATUS_CHKCOND, 0x70, false, false},
      // Ended at once by the host adapter: the link broke off under the
      // command (the sg manager's host status for usb-storage's DID_ERROR when
      // a drive leaves the bus; a bus reset).
      {"transfer broken off", SS_ERR, 0x14, STATUS_GOOD, 0x70, false, false, false, true},
      {"transfer broken off beside a target status", SS_ERR, 0x14, STATUS_CHKCOND, 0x70, false, false, false, true},
      {"bus reset", SS_ERR, 0x22, STATUS_GOOD, 0x00, false, false, false, true},
      {"data overrun", SS_ERR, HASTAT_DO_DU, STATUS_GOOD, 0x00, false, false, false, true},
      {"aborted", SS_ABORTED, HASTAT_OK, STATUS_GOOD, 0x70, false, false},
      {"aborted with a target status", SS_ABORTED, HASTAT_OK, STATUS_CHKCOND, 0x70, false, false},
      {"invalid host adapter", SS_INVALID_HA, HASTAT_OK, STATUS_GOOD, 0x70, false, false},
      {"no device", SS_NO_DEVICE, HASTAT_SEL_TO, STATUS_GOOD, 0x70, false, false, true},
      {"no device, no host status", SS_NO_DEVICE, HASTAT_OK, STATUS_GOOD, 0x70, false, false, true},
      {"refused request", SS_INVALID_SRB, HASTAT_OK, STATUS_GOOD, 0x70, false, false},
      {"still pending", SS_PENDING, HASTAT_OK, STATUS_GOOD, 0x70, false, false},
  };
  for (const Case& c : cases) {
    std::uint8_t sense[18] = {};
    sense[0] = c.responseCode;
    sense[2] = 0x26;  // unit attention with the incorrect-length flag
    sense[12] = 0x29;
    sense[13] = 0x01;
    const DriveAnswer answer = JudgeDriveAnswer(c.status, c.haStat, c.targStat, sense);
    EXPECT_EQ(answer.Answered, c.answered) << c.what;
    EXPECT_EQ(answer.Away, c.away) << c.what;
    EXPECT_EQ(answer.CutOff, c.cutOff) << c.what;
    ASSERT_EQ(answer.Sense.has_value(), c.sense) << c.what;
    if (!c.sense) continue;
    EXPECT_EQ(answer.Sense->Byte2, 0x26) << c.what;
    EXPECT_EQ(answer.Sense->Key, 0x06) << c.what;
    EXPECT_EQ(answer.Sense->Code, 0x29) << c.what;
    EXPECT_EQ(answer.Sense->Qualifier, 0x01) << c.what;
  }
}

// The two reports the waiting loops decide on, read from the sense bytes of a
// CHECK CONDITION and from nothing else.
TEST(DriveAnswerTest, ARestartAndAMissingDiscAreReadOnlyFromTheirOwnSense) {
  const struct {
    const char* what;
    std::uint8_t status, targStat;
    std::uint8_t byte2, code, qualifier;
    bool restart, noMedium;
  } cases[] = {
      {"unit attention, power on", SS_ERR, STATUS_CHKCOND, 0x06, 0x29, 0x00, true, false},
      {"unit attention, any code", SS_ERR, STATUS_CHKCOND, 0x06, 0x28, 0x01, true, false},
      {"unit attention with a flag beside it", SS_ERR, STATUS_CHKCOND, 0x26, 0x29, 0x00, false, false},
      {"unit attention with the file mark", SS_ERR, STATUS_CHKCOND, 0x86, 0x29, 0x00, false, false},
      {"medium not present", SS_ERR, STATUS_CHKCOND, 0x02, 0x3A, 0x00, false, true},
      {"medium not present, flag beside the key", SS_ERR, STATUS_CHKCOND, 0x22, 0x3A, 0x00, false, true},
      {"medium not present, tray open", SS_ERR, STATUS_CHKCOND, 0x02, 0x3A, 0x02, false, false},
      {"not ready, becoming ready", SS_ERR, STATUS_CHKCOND, 0x02, 0x04, 0x01, false, false},
      {"medium code under another key", SS_ERR, STATUS_CHKCOND, 0x03, 0x3A, 0x00, false, false},
      // The same bytes without a CHECK CONDITION of this command say nothing.
      {"busy beside restart bytes", SS_ERR, STATUS_BUSY, 0x06, 0x29, 0x00, false, false},
      {"good beside no-disc bytes", SS_COMP, STATUS_GOOD, 0x02, 0x3A, 0x00, false, false},
      {"aborted beside restart bytes", SS_ABORTED, STATUS_CHKCOND, 0x06, 0x29, 0x00, false, false},
  };
  for (const auto& c : cases) {
    std::uint8_t sense[18] = {};
    sense[0] = 0x70;
    sense[2] = c.byte2;
    sense[12] = c.code;
    sense[13] = c.qualifier;
    const DriveAnswer answer = JudgeDriveAnswer(c.status, HASTAT_OK, c.targStat, sense);
    EXPECT_EQ(answer.ReportsRestart(), c.restart) << c.what;
    EXPECT_EQ(answer.ReportsNoMedium(), c.noMedium) << c.what;
  }
  EXPECT_FALSE(DriveAnswer{}.ReportsRestart());
  EXPECT_FALSE(DriveAnswer{}.ReportsNoMedium());
}

}  // namespace
}  // namespace burnkit
