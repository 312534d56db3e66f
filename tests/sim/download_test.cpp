// Download and programming: chunks into the 2 MiB memory, ProgramFlash and
// FinishDownload copying it into the flash, reading memory back, and the
// requests the drive refuses.
#include <algorithm>
#include <cstring>

#include "sim_client.h"

namespace aspisim::test {
namespace {

constexpr std::array<std::uint8_t, 6> kImageTriple = {0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF};
constexpr std::uint32_t kChunk = 32768;

// Sends image[offset, offset + length) to the same drive offsets, chunk by
// chunk, the way the container sequence does (last chunk shorter).
void SendInChunks(Client& client, const std::vector<std::uint8_t>& image, std::uint32_t offset,
                  std::uint32_t length) {
  // Walks from offset to offset + length in kChunk steps and uses the same index for the image and
  // the drive offset, so image must hold at least offset + length bytes. For 901,166 bytes from 0
  // this gives 27 full chunks and one of 16,430 bytes.
  for (std::uint32_t at = offset; at < offset + length; at += kChunk) {
    // Every chunk is full except possibly the last, which takes only what is left of the range.
    const std::uint32_t n = std::min(kChunk, offset + length - at);
    std::memcpy(client.buffer.data(), image.data() + at, n);
    // The streamed offset names the failing chunk; a failed ASSERT here returns from SendInChunks
    // only, and the calling test goes on.
    ASSERT_EQ(client.Run(cmd::WriteMemory(at, n)), SS_COMP) << "chunk at " << at;
  }
}

// Compares n flash bytes at offset with bytes; the size check comes first, so memcmp is only
// reached when Bytes returned all n bytes.
bool FlashHolds(const SimulatedDrive& drive, std::uint32_t offset, const std::uint8_t* bytes, std::size_t n) {
  const std::vector<std::uint8_t> held = drive.Flash().Bytes(offset, n);
  return held.size() == n && std::memcmp(held.data(), bytes, n) == 0;
}

using DownloadTest = SimTest;

// MakeContainer(n, ...) yields n + 32 bytes here, as the 901,165-byte total shows.
TEST_F(DownloadTest, AContainerSentInChunksIsWhatProgramFlashPutsIntoTheFlash) {
  // 901,165 bytes: odd, so the sequence sends one byte more (the zero behind it).
  std::vector<std::uint8_t> container = MakeContainer(901133, kImageTriple);
  // The extra zero makes 901,166 bytes, an even length for the chunk loop, while ProgramFlash
  // below still names only 901,165.
  container.push_back(0);
  Client client;
  SendInChunks(client, container, 0, 901166);
  // Arguments are offset, length and mode, as the LastProgrammed checks below read them back.
  ASSERT_EQ(client.Run(cmd::ProgramFlash(0, 901165, 0)), SS_COMP);

  const SimulatedDrive& drive = DriveAt();
  EXPECT_TRUE(FlashHolds(drive, 0, container.data(), 901165));
  EXPECT_EQ(drive.FlashDigest(0, 901165), Fnv1a64(container.data(), 901165));
  // Programmed is the range named, not what was sent beyond it.
  EXPECT_EQ(drive.Flash()[901165], 0xFF);
  // The last byte of the 2 MiB flash is still erased, so nothing past the named range was
  // programmed.
  EXPECT_EQ(drive.Flash()[kMemorySize - 1], 0xFF);
  ASSERT_TRUE(drive.LastProgrammed().has_value());
  EXPECT_EQ(drive.LastProgrammed()->offset, 0u);
  EXPECT_EQ(drive.LastProgrammed()->length, 901165u);
  EXPECT_EQ(drive.LastProgrammed()->mode, 0);
  EXPECT_EQ(drive.ProgramCount(), 1u);
  // 28 calls: 27 chunks of 32,768 bytes plus the final 16,430-byte chunk.
  EXPECT_EQ(drive.Calls(Command::WriteMemory), 28u);
}

TEST_F(DownloadTest, ReadMemoryReadsBackWhatWasWritten) {
  const std::vector<std::uint8_t> image = MakeContainer(200000, kImageTriple, 7);
  Client client;
  // Writes 0x10000 to 0x30000 in four chunks, all inside the 200,032-byte image.
  SendInChunks(client, image, 0x10000, 0x20000);
  // 0x18000 to 0x20000 is exactly the second chunk sent above.
  ASSERT_EQ(client.Run(cmd::ReadMemory(0x18000, 0x8000)), SS_COMP);
  EXPECT_EQ(std::memcmp(client.buffer.data(), image.data() + 0x18000, 0x8000), 0);
  // Memory that was never written holds what the flash held.
  ASSERT_EQ(client.Run(cmd::ReadMemory(0, 16)), SS_COMP);
  // 0xFF is also what untouched flash reads as in the other tests here.
  EXPECT_TRUE(std::all_of(client.buffer.begin(), client.buffer.begin() + 16, [](auto b) { return b == 0xFF; }));
}

TEST_F(DownloadTest, ProgramFlashInMode2CopiesTheRangeFromZero) {
  const std::vector<std::uint8_t> raw = MakeContainer(0x1a0000 - 32, kImageTriple, 3);
  Client client;
  // 0x1a0000 bytes is 52 full chunks, since 0x1a0000 / 0x8000 = 52.
  SendInChunks(client, raw, 0, 0x1a0000);
  // Mode 2 is accepted here, while modes 1 and 3 are among the refused cases below.
  ASSERT_EQ(client.Run(cmd::ProgramFlash(0, 0x1a0000, 2)), SS_COMP);
  EXPECT_EQ(DriveAt().FlashDigest(0, 0x1a0000), Fnv1a64(raw.data(), raw.size()));
  EXPECT_EQ(DriveAt().LastProgrammed()->mode, 2);
}

TEST_F(DownloadTest, FinishDownloadProgramsWhatTheDownloadCovered) {
  const std::vector<std::uint8_t> image = MakeContainer(0x30000, kImageTriple, 5);
  Client client;
  // The download covers 0x8000 up to but not including 0x20000.
  SendInChunks(client, image, 0x8000, 0x18000);
  ASSERT_EQ(client.Run(cmd::FinishDownload()), SS_COMP);
  const SimulatedDrive& drive = DriveAt();
  EXPECT_TRUE(FlashHolds(drive, 0x8000, image.data() + 0x8000, 0x18000));
  // The bytes just below and just above the covered span stay erased, so FinishDownload programs
  // exactly what was written.
  EXPECT_EQ(drive.Flash()[0x7FFF], 0xFF);
  EXPECT_EQ(drive.Flash()[0x20000], 0xFF);
  ASSERT_TRUE(drive.LastProgrammed().has_value());
  EXPECT_EQ(drive.LastProgrammed()->offset, 0x8000u);
  EXPECT_EQ(drive.LastProgrammed()->length, 0x18000u);
  // The recorded command tells a FinishDownload programming apart from a ProgramFlash one.
  EXPECT_EQ(drive.LastProgrammed()->command, Command::FinishDownload);
}

TEST_F(DownloadTest, FinishDownloadWithNothingDownloadedIsASequenceError) {
  // With unit_attention set to 0 in the restart settings, the FinishDownload after the programming
  // is expected to report the sequence error itself.
  Use(R"({"adapters": [{"devices": [{"target": 0, "restart": {"unit_attention": 0}}]}]})");
  Client client;
  EXPECT_EQ(client.Run(cmd::FinishDownload()), SS_ERR);
  EXPECT_EQ(client.LastSense(), kSequenceError);
  // Once programmed, the download is used up.
  ASSERT_EQ(client.Run(cmd::WriteMemory(0, 64)), SS_COMP);
  ASSERT_EQ(client.Run(cmd::FinishDownload()), SS_COMP);
  EXPECT_EQ(client.Run(cmd::FinishDownload()), SS_ERR);
  EXPECT_EQ(client.LastSense(), kSequenceError);
  // Only the middle FinishDownload programmed anything.
  EXPECT_EQ(DriveAt().ProgramCount(), 1u);
}

TEST_F(DownloadTest, RangesOutsideMemoryAndUnknownModesAreRefused) {
  struct Case {
    const char* name;
    Cdb cdb;
  };
  // Edge cases: 0x1FFFFF + 2 ends one byte past memory, 0x200000 starts one byte past it, and
  // 0xFFFFFFFF + 2 wraps to 1 in 32 bits. So the wrapping cases require a refusal even though the
  // wrapped sum is small. 0x100000 + 0x100001 also ends one byte past the end.
  const Case cases[] = {
      {"read past the end", cmd::ReadMemory(0x1FFFFF, 2)},
      {"write at the end", cmd::WriteMemory(0x200000, 1)},
      {"write wrapping around", cmd::WriteMemory(0xFFFFFFFF, 2)},
      {"program past the end", cmd::ProgramFlash(0x100000, 0x100001, 0)},
      {"program wrapping around", cmd::ProgramFlash(0xFFFFFFFF, 2, 0)},
      {"program nothing", cmd::ProgramFlash(0, 0, 0)},
      {"program in mode 1", cmd::ProgramFlash(0, 0x1000, 1)},
      {"program in mode 3", cmd::ProgramFlash(0, 0x1000, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a freshly reset drive, so one case's effects cannot hide another's.
    aspisim::Reset();
    Client client;
    // The 0x11 fill makes any byte that leaked from the buffer into memory visible in the scan
    // below.
    std::fill(client.buffer.begin(), client.buffer.end(), 0x11);
    EXPECT_EQ(client.Run(c.cdb), SS_ERR);
    EXPECT_EQ(client.srb.SRB_TargStat, STATUS_CHKCOND);
    EXPECT_EQ(client.LastSense(), kInvalidField);
    EXPECT_EQ(DriveAt().ProgramCount(), 0u);
    // Neither loader state nor a changed revision appears, so a refused ProgramFlash started no
    // programming.
    EXPECT_FALSE(DriveAt().InLoaderState());
    EXPECT_EQ(DriveAt().Revision(), "DK70");
    const std::vector<std::uint8_t> memory = DriveAt().Memory().Bytes(0, kMemorySize);
    EXPECT_TRUE(std::none_of(memory.begin(), memory.end(), [](auto b) { return b == 0x11; }));
  }
}

TEST_F(DownloadTest, TheLastBytesOfMemoryCanBeWrittenAndProgrammed) {
  Client client;
  std::fill(client.buffer.begin(), client.buffer.begin() + 0x100, 0x42);
  // 0x1FFF00 + 0x100 ends exactly at the 2 MiB limit, which is allowed, unlike the cases above.
  ASSERT_EQ(client.Run(cmd::WriteMemory(0x1FFF00, 0x100)), SS_COMP);
  ASSERT_EQ(client.Run(cmd::ProgramFlash(0x1FFF00, 0x100, 0)), SS_COMP);
  EXPECT_EQ(DriveAt().Flash()[kMemorySize - 1], 0x42);
}

TEST_F(DownloadTest, AWriteWhoseBufferLengthDiffersFromItsBlockIsRefusedWhole) {
  Client client;
  std::fill(client.buffer.begin(), client.buffer.end(), 0x22);
  Cdb cdb = cmd::WriteMemory(0, 0x8000);
  // Only the buffer length is changed, so the block in the command still describes 0x8000 bytes.
  cdb.length = 0x10000;  // what a 64 KiB chunk would look like: the block says 0
  EXPECT_EQ(client.Run(cdb), SS_ERR);
  EXPECT_EQ(client.LastSense(), kInvalidField);
  // Memory byte 0 is still erased, so no part of the mismatched write was taken.
  EXPECT_EQ(DriveAt().Memory()[0], 0xFF);
}

TEST_F(DownloadTest, DataAgainstTheCommandsDirectionNeverReachesTheDrive) {
  Client client;
  // Leave recognisable sense behind first.
  ASSERT_EQ(client.Run(cmd::Make({0x28}, 0, 0)), SS_ERR);
  const Sense before = client.SenseArea();
  std::fill(client.buffer.begin(), client.buffer.end(), 0x33);
  // Each of these is wrong for a write: data in, no direction, and both directions.
  const std::uint8_t wrongFlags[] = {SRB_DIR_IN, 0, SRB_DIR_IN | SRB_DIR_OUT};
  for (std::uint8_t flags : wrongFlags) {
    Cdb write = cmd::WriteMemory(0, 0x100);
    write.flags = flags;
    EXPECT_EQ(client.Run(write), SS_ERR);
    // The refusal is reported as a host adapter status with target status GOOD and unchanged
    // sense, not as a check condition from the drive.
    EXPECT_EQ(client.srb.SRB_HaStat, HASTAT_DO_DU);
    EXPECT_EQ(client.srb.SRB_TargStat, STATUS_GOOD);
    EXPECT_EQ(client.SenseArea(), before);
  }
  Cdb read = cmd::ReadMemory(0, 0x100);
  read.flags = SRB_DIR_OUT;
  EXPECT_EQ(client.Run(read), SS_ERR);
  EXPECT_EQ(client.srb.SRB_HaStat, HASTAT_DO_DU);
  // The 0x33 fill is intact, so the refused read delivered no data.
  EXPECT_EQ(client.buffer[0], 0x33);
  EXPECT_EQ(DriveAt().Memory()[0], 0xFF);
  // Zero calls for both commands shows the drive never saw either request.
  EXPECT_EQ(DriveAt().Calls(Command::WriteMemory), 0u);
  EXPECT_EQ(DriveAt().Calls(Command::ReadMemory), 0u);
}

TEST_F(DownloadTest, EmptyReadAndWriteSucceedWithoutTransfer) {
  // The default sequence with start offset 0 sends ReadMemory(0, 0) and
  // WriteMemory(0, 0) before its chunks.
  Client client;
  std::fill(client.buffer.begin(), client.buffer.end(), 0x44);
  // Zero-length requests complete without touching the buffer or memory, as the checks below
  // confirm.
  EXPECT_EQ(client.Run(cmd::ReadMemory(0, 0)), SS_COMP);
  EXPECT_EQ(client.Run(cmd::WriteMemory(0, 0)), SS_COMP);
  EXPECT_EQ(client.buffer[0], 0x44);
  EXPECT_EQ(DriveAt().Memory()[0], 0xFF);
  // An empty write opens no download.
  EXPECT_EQ(client.Run(cmd::FinishDownload()), SS_ERR);
}

TEST_F(DownloadTest, ReadingTheStartAndWritingItBackChangesNothing) {
  // flash_fill 90 makes every memory byte start at 90, as the read below shows.
  Use(R"({"adapters": [{"devices": [{"target": 0, "flash_fill": 90}]}]})");
  Client client;
  ASSERT_EQ(client.Run(cmd::ReadMemory(0, 0x400)), SS_COMP);
  EXPECT_EQ(client.buffer[0x3FF], 90);
  ASSERT_EQ(client.Run(cmd::WriteMemory(0, 0x400)), SS_COMP);
  // The whole memory is scanned, so the round trip must leave every byte, inside and outside the
  // first 0x400, at 90.
  const std::vector<std::uint8_t> memory = DriveAt().Memory().Bytes(0, kMemorySize);
  EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](auto b) { return b == 90; }));
}

}  // namespace
}  // namespace aspisim::test
