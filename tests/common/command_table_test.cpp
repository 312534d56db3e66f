// The one command table: every row is found again from the block it
// describes, blocks it does not describe are unknown, names lead back to
// their rows, and the kernel's time-outs are those the drives need.
#include "common/command_table.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <set>
#include <string>

namespace scsicmd {
namespace {

using namespace std::chrono_literals;

std::array<std::uint8_t, 12> BlockOf(const CommandRow& row) {
  std::array<std::uint8_t, 12> cdb{};
  cdb[0] = row.Opcode;
  if (row.Opcode == kVendorOpcode) {
    cdb[1] = row.Group;
    cdb[2] = row.Operation;
  }
  return cdb;
}

TEST(CommandTableTest, EveryRowIsFoundAgainFromItsBlockAndItsName) {
  std::set<std::string_view> names;
  for (const CommandRow& row : kCommandTable) {
    EXPECT_TRUE(names.insert(row.Name).second) << "name used twice: " << row.Name;
    EXPECT_EQ(CommandFromName(row.Name), row.Kind) << row.Name;
    if (row.Kind == Command::Unknown) continue;
    const auto cdb = BlockOf(row);
    EXPECT_EQ(ClassifyCommand(cdb.data()), row.Kind) << row.Name;
    // Bytes past the operation never change which command a block is.
    auto withArguments = cdb;
    for (std::size_t i = 3; i < withArguments.size(); ++i) withArguments[i] = 0xA5;
    if (row.Opcode != kVendorOpcode) withArguments[1] = withArguments[2] = 0x5A;
    EXPECT_EQ(ClassifyCommand(withArguments.data()), row.Kind) << row.Name;
  }
  EXPECT_EQ(CommandFromName("write memory"), std::nullopt);
  EXPECT_EQ(CommandFromName(""), std::nullopt);
}

TEST(CommandTableTest, BlocksNotInTheTableAreUnknownAndGetTheDefaultTimeout) {
  const std::array<std::uint8_t, 12> blocks[] = {
      {0x28},                    // READ(10): a standard command the program never sends
      {0xF3, 0x0E, 0x00},        // an identity operation that does not exist
      {0xF3, 0x0F, 0x84},        // one past the last download operation
      {0xF3, 0x10, 0x80},        // programming in a group that does not exist
      {0xF2, 0x0F, 0x82},        // the write-memory bytes under another operation code
  };
  for (const auto& cdb : blocks) {
    EXPECT_EQ(ClassifyCommand(cdb.data()), Command::Unknown) << int(cdb[0]) << " " << int(cdb[1]) << " " << int(cdb[2]);
    EXPECT_EQ(CommandTimeout(cdb.data()), 60s);
  }
  EXPECT_EQ(CommandName(Command::Unknown), "unknown");
}

TEST(CommandTableTest, DirectionLengthAndTimeoutOfEachCommand) {
  const struct {
    Command kind;
    std::uint8_t direction;
    std::uint32_t length;
    std::chrono::seconds timeout;
  } cases[] = {
      {Command::Inquiry, SRB_DIR_IN, 36, 30s},
      {Command::TestUnitReady, kNoData, 0, 30s},
      {Command::StartStopUnit, kNoData, 0, 120s},
      {Command::PreventAllowMediumRemoval, kNoData, 0, 30s},
      {Command::ReadFlashSize, SRB_DIR_IN, 4, 30s},
      {Command::ReadIdentification, SRB_DIR_IN, 84, 30s},
      {Command::ReadDriveInfo, SRB_DIR_IN, 50, 30s},
      {Command::ReadSettingsPage, SRB_DIR_IN, kLengthFromCaller, 30s},
      {Command::WriteSettingsPage, SRB_DIR_OUT, kLengthFromCaller, 60s},
      {Command::ProgramFlash, kNoData, 0, 600s},
      {Command::ReadMemory, SRB_DIR_IN, kLengthFromCaller, 60s},
      {Command::WriteMemory, SRB_DIR_OUT, kLengthFromCaller, 60s},
      {Command::FinishDownload, kNoData, 0, 600s},
  };
  for (const auto& c : cases) {
    const CommandRow& row = RowOf(c.kind);
    EXPECT_EQ(row.Direction, c.direction) << row.Name;
    EXPECT_EQ(row.TransferLength, c.length) << row.Name;
    EXPECT_EQ(row.Timeout, c.timeout) << row.Name;
    EXPECT_EQ(CommandTimeout(BlockOf(row).data()), c.timeout) << row.Name;
  }
}

}  // namespace
}  // namespace scsicmd
