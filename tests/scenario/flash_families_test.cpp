// Every family's download from Update to the completion question: the exact
// commands (each chunk's digest against the image bytes it must carry), the
// bar, the boxes, the drive's flash and line afterwards.
#include <gtest/gtest.h>

#include "flash_run_support.h"
#include "image/builtin_image.h"

namespace flashtest {
namespace {

using burnkit::ImageData;
using burnkit::ImageParts;

constexpr std::uint32_t kFamilyFLength = 0x1a0000;

struct FamilyRow {
  std::string name;
  ImageParts parts;
  std::string json;
  // The run's commands to the drive, from the image.
  std::function<Commands(const ImageData&)> commands;
  std::vector<int> positions;
  // What the drive's flash holds afterwards: the programmed range and the
  // image bytes it must equal.
  bool fromContainer = false;
  std::uint32_t flashOffset = 0;
  std::uint32_t flashLength = 0;
  friend void PrintTo(const FamilyRow& row, std::ostream* out) { *out << row.name; }
};

std::span<const std::uint8_t> Raw(const ImageData& i) { return i.RawImageRegion; }
std::span<const std::uint8_t> Cont(const ImageData& i) { return i.ContainerRegion; }

// The bar: each chunk's position, then what the finish and the return set.
std::vector<int> Bar(std::vector<int> download, std::vector<int> tail) {
  download.insert(download.end(), tail.begin(), tail.end());
  return download;
}
std::vector<int> Repeat(int value, int n) { return std::vector<int>(static_cast<std::size_t>(n), value); }
std::vector<int> Steps(int n, int (*f)(int)) {
  std::vector<int> out;
  for (int k = 0; k < n; ++k) out.push_back(f(k));
  return out;
}

std::vector<FamilyRow> Rows() {
  std::vector<FamilyRow> rows;
  // Family A: 64 chunks of 1 KiB, bar k / 30, five ticks, FINISH DOWNLOAD.
  rows.push_back({"FamilyA", RawParts(0, 65536, 1024, 65536), OneDrive("GWD-209"),
                  [](const ImageData& i) {
                    return kChecks + RawChunks(Raw(i), 0, 1024, 64) + Commands{"finish_download"} + kReturn;
                  },
                  Bar(Steps(64, [](int k) { return k / 30; }), {48, 60}), false, 0, 65536});
  // Family B: bar k / 15, FINISH DOWNLOAD, 50.
  rows.push_back({"FamilyB", RawParts(0, 32768, 1024, 32768), OneDrive("PNV-613"),
                  [](const ImageData& i) {
                    return kChecks + RawChunks(Raw(i), 0, 1024, 32) + Commands{"finish_download"} + kReturn;
                  },
                  Bar(Steps(32, [](int k) { return k / 15; }), {50, 48, 60}), false, 0, 32768});
  // Family C, normal finish from a start that is not 0.
  rows.push_back({"FamilyC", RawParts(2048, 8192, 2048, 16384), OneDrive("KHM-614"),
                  [](const ImageData& i) {
                    return kChecks + RawChunks(Raw(i), 2048, 2048, 4) + Commands{Program(0, 2048, 8192 - 2048)} +
                           kReturn;
                  },
                  Bar(Repeat(10, 4), {45, 45, 48, 60}), false, 2048, 8192 - 2048});
  // Family C with option 'Y': programming from 0 over the whole length.
  rows.push_back({"FamilyCOptionY", RawParts(0, 8192, 2048, 8192, {0, 'Y', 0}), OneDrive("KHM-614"),
                  [](const ImageData& i) {
                    return kChecks + RawChunks(Raw(i), 0, 2048, 4) + Commands{Program(2, 0, 8192)} + kReturn;
                  },
                  Bar(Repeat(10, 4), {45, 45, 48, 60}), false, 0, 8192});
  // Family D on the normal path with a raw image: bar 5 k.
  rows.push_back({"FamilyDRawImage", RawParts(0, 12288, 4096, 12288), OneDrive("VNL-207"),
                  [](const ImageData& i) {
                    return kChecks + kStopNoDisc + RawChunks(Raw(i), 0, 4096, 3) + Commands{Program(0, 0, 12288)} +
                           kReturn;
                  },
                  Bar({0, 5, 10}, {45, 45, 48, 60}), false, 0, 12288});
  // Family D on the normal path with the container (odd length 10033): three
  // whole chunks, the last made even; the finish names the whole length.
  // Option 'Y' changes nothing here.
  rows.push_back({"FamilyDContainer", ContainerParts(10001, 3072, 0, {0, 'Y', 0}), OneDrive("VNL-207"),
                  [](const ImageData& i) {
                    return kChecks + kStopNoDisc + ContainerChunks(Cont(i), 0, 10033, 3072) +
                           Commands{Program(0, 0, 10033)} + kReturn;
                  },
                  Bar({1, 2, 3, 3}, {45, 45, 48, 60}), true, 0, 10033});
  // Family D with the container, a remaining length equal to the chunk size:
  // the last-chunk branch sends it without counting it.
  rows.push_back({"FamilyDContainerLastChunkWhole", ContainerParts(4064, 2048), OneDrive("VNL-207"),
                  [](const ImageData& i) {
                    return kChecks + kStopNoDisc + ContainerChunks(Cont(i), 0, 4096, 2048) +
                           Commands{Program(0, 0, 4096)} + kReturn;
                  },
                  Bar({1, 1}, {45, 45, 48, 60}), true, 0, 4096});
  // Family D on the boot path: a drive in its loader, no settings page, no
  // question, no stop; the container from 0 in 32 KiB chunks.
  rows.push_back({"FamilyDBootPath", ContainerParts(100001, 4096),
                  OneDrive("VNL-207", "\"loader_state\":true,\"revision\":\"BOOT\""),
                  [](const ImageData& i) {
                    return Commands{kInquiry} + ContainerChunks(Cont(i), 0, 100033, 32768) +
                           Commands{Program(0, 0, 100033)} + kReturn;
                  },
                  Bar({1, 2, 3, 3}, {45, 45, 48, 60}), true, 0, 100033});
  // Family E; option 'Y' changes nothing here.
  rows.push_back({"FamilyE", RawParts(0, 8192, 4096, 8192, {0, 'Y', 0}), OneDrive("VNL-105"),
                  [](const ImageData& i) {
                    return kChecks + RawChunks(Raw(i), 0, 4096, 2) + Commands{Program(0, 0, 8192)} + kReturn;
                  },
                  Bar(Repeat(10, 2), {45, 45, 48, 60}), false, 0, 8192});
  // Family F: always 0x1a0000 bytes, whatever the descriptor says.
  rows.push_back({"FamilyF", RawParts(0, 65536, 32768, kFamilyFLength), OneDrive("VNL-211"),
                  [](const ImageData& i) {
                    return kChecks + RawChunks(Raw(i), 0, 32768, 52) + Commands{Program(0, 0, kFamilyFLength)} +
                           kReturn;
                  },
                  Bar(Repeat(10, 52), {45, 45, 48, 60}), false, 0, kFamilyFLength});
  rows.push_back({"FamilyFOptionY", RawParts(0, 65536, 32768, kFamilyFLength, {0, 'Y', 0}), OneDrive("VNL-212"),
                  [](const ImageData& i) {
                    return kChecks + RawChunks(Raw(i), 0, 32768, 52) + Commands{Program(2, 0, kFamilyFLength)} +
                           kReturn;
                  },
                  Bar(Repeat(10, 52), {45, 45, 48, 60}), false, 0, kFamilyFLength});
  // The default family: the drive's first bytes read and written back, then a
  // tick after every chunk; bar 5 k; option 'Y' changes nothing here.
  rows.push_back({"DefaultFamily", RawParts(0, 16384, 4096, 16384, {0, 'Y', 0}), OneDrive("XQZ-100"),
                  [](const ImageData& i) {
                    return kChecks + Commands{"read_memory(0,0)", "write_memory(0,0) " + Hex(aspisim::Fnv1a64("", 0))} +
                           RawChunks(Raw(i), 0, 4096, 4) + Commands{Program(0, 0, 16384)} + kReturn;
                  },
                  Bar({0, 5, 10, 15}, {45, 45, 48, 60}), false, 0, 16384});
  // A start that is not 0: the drive's own bytes below it go back unchanged.
  rows.push_back({"DefaultFamilyKeepsTheBytesBelowTheStart", RawParts(1024, 8192, 4096, 9216), OneDrive("XQZ-100"),
                  [](const ImageData& i) {
                    const std::vector<std::uint8_t> erased(1024, 0xFF);
                    return kChecks +
                           Commands{"read_memory(0,1024)",
                                    "write_memory(0,1024) " + Hex(aspisim::Fnv1a64(erased.data(), 1024))} +
                           RawChunks(Raw(i), 1024, 4096, 2) + Commands{Program(0, 1024, 8192 - 1024)} + kReturn;
                  },
                  Bar({0, 5}, {45, 45, 48, 60}), false, 1024, 8192 - 1024});
  // A model that differs from a family's only in letter case is the default family's.
  rows.push_back({"ModelInOtherCaseIsDefaultFamily", RawParts(0, 4096, 4096, 4096), OneDrive("vnl-207"),
                  [](const ImageData& i) {
                    return kChecks + Commands{"read_memory(0,0)", "write_memory(0,0) " + Hex(aspisim::Fnv1a64("", 0))} +
                           RawChunks(Raw(i), 0, 4096, 1) + Commands{Program(0, 0, 4096)} + kReturn;
                  },
                  Bar({0}, {45, 45, 48, 60}), false, 0, 4096});
  return rows;
}

class FamilyDownload : public ::testing::TestWithParam<FamilyRow> {};

TEST_P(FamilyDownload, SendsTheImageAndTheDriveProgramsIt) {
  const FamilyRow& row = GetParam();
  OwnedImage image(row.parts);
  FlashRun run(row.json, &image.view);
  run.s.Answer(vcl::No(kCompletion, kCompletionCaption));
  const ScenarioResult r = run.s.Run();

  EXPECT_EQ(Sent(r), row.commands(image.view)) << r;
  EXPECT_EQ(Positions(r), AsShown(row.positions)) << r;
  EXPECT_EQ(r.History("ProgressBar1", "Max"), std::vector<std::string>{"60"}) << r;
  EXPECT_EQ(RunBoxes(r), Shown({kCompletionBox})) << r;
  ExpectExit(r, Exit::Completed, *run.closes);
  EXPECT_EQ(r.CallCount("ExitWindowsEx"), 0);

  const auto* drive = aspisim::Drive(0, 0);
  ASSERT_NE(drive, nullptr);
  const auto region = row.fromContainer ? image.view.ContainerRegion : image.view.RawImageRegion;
  EXPECT_EQ(drive->FlashDigest(row.flashOffset, row.flashLength),
            aspisim::Fnv1a64(region.data() + row.flashOffset, row.flashLength));
  EXPECT_EQ(drive->ProgramCount(), 1u);
  EXPECT_EQ(drive->Revision(), "DK73");
  // The drive's line shows what it now reports.
  ASSERT_TRUE(r.window.has_value());
  const auto& list = (*r.window)["cbDrv"];
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].substr(list.items[0].size() - 4), "DK73");
  EXPECT_EQ(list.itemIndex, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, FamilyDownload, ::testing::ValuesIn(Rows()),
                         [](const auto& row) { return row.param.name; });

// Two family D targets on the normal path with the container, in one run: the
// one appended last goes first, and both get the whole container and a
// finish that names its whole length.
TEST(TwoTargets, TheLastAppendedGoesFirstAndBothGetTheWholeContainer) {
  OwnedImage image(ContainerParts(5001, 2048));
  FlashRun run(Adapter({Device(0, "VNL-207"), Device(1, "VNL-208")}), &image.view);
  run.s.Answer(vcl::No(kCompletion, kCompletionCaption));
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;

  const Commands one = kChecks + kStopNoDisc + ContainerChunks(image.view.ContainerRegion, 0, 5033, 2048) +
                       Commands{Program(0, 0, 5033)} + kReturn;
  Commands expected;
  for (const auto& c : one) expected.push_back("1: " + c);
  for (const auto& c : one) expected.push_back("0: " + c);
  EXPECT_EQ(SentToAll(r), expected) << r;
  for (int target : {0, 1}) {
    const auto* drive = aspisim::Drive(0, static_cast<std::uint8_t>(target));
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->FlashDigest(0, 5033), aspisim::Fnv1a64(image.view.ContainerRegion.data(), 5033)) << target;
    EXPECT_EQ(drive->Revision(), "DK73");
  }
  // Start-up selected drive 1, the run's first target; then the run moved
  // the list to drive 0.
  EXPECT_EQ(r.History("cbDrv", "ItemIndex"), (std::vector<std::string>{"1", "0"})) << r;
  // Both lines were refreshed with what the drives now report.
  ASSERT_TRUE(r.window.has_value());
  for (const auto& line : (*r.window)["cbDrv"].items) EXPECT_EQ(line.substr(line.size() - 4), "DK73") << line;
  EXPECT_EQ(Positions(r), AsShown({1, 2, 2, 45, 45, 48, 60, 1, 2, 2, 45, 45, 48, 60})) << r;
  EXPECT_EQ(RunBoxes(r), Shown({kCompletionBox})) << r;
  ExpectExit(r, Exit::Completed, *run.closes);
  EXPECT_TRUE(r.targets.empty());
}

// Family F sets its length for the rest of the run; a second F target gets
// the same 52 chunks.
TEST(TwoTargets, FamilyFSendsTheFixedLengthToEachTarget) {
  OwnedImage image(RawParts(0, 65536, 32768, kFamilyFLength));
  FlashRun run(Adapter({Device(0, "VNL-211"), Device(1, "VNL-211")}), &image.view);
  run.s.Answer(vcl::No(kCompletion, kCompletionCaption));
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  const Commands one =
      kChecks + RawChunks(image.view.RawImageRegion, 0, 32768, 52) + Commands{Program(0, 0, kFamilyFLength)} + kReturn;
  EXPECT_EQ(Sent(r, 0, 1), one);
  EXPECT_EQ(Sent(r, 0, 0), one);
  EXPECT_EQ(r.trace.front().target, 1);
  EXPECT_EQ(r.downloadParameters.Length, kFamilyFLength);
}

}  // namespace
}  // namespace flashtest

namespace flashtest {
namespace {

// Two drives in their loader: the boot path restores the container's length
// after each target too, so the second gets the whole container as well.
TEST(TwoTargets, BootPathBothGetTheWholeContainer) {
  OwnedImage image(ContainerParts(40001, 4096));
  const std::string loader = "\"loader_state\":true,\"revision\":\"BOOT\"";
  FlashRun run(Adapter({Device(0, "VNL-207", loader), Device(1, "VNL-207", loader)}), &image.view);
  run.s.Answer(vcl::No(kCompletion, kCompletionCaption));
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  const Commands one = Commands{kInquiry} + ContainerChunks(image.view.ContainerRegion, 0, 40033, 32768) +
                       Commands{Program(0, 0, 40033)} + kReturn;
  Commands expected;
  for (const auto& c : one) expected.push_back("1: " + c);
  for (const auto& c : one) expected.push_back("0: " + c);
  EXPECT_EQ(SentToAll(r), expected) << r;
  for (std::uint8_t target : {0, 1}) {
    EXPECT_EQ(aspisim::Drive(0, target)->FlashDigest(0, 40033),
              aspisim::Fnv1a64(image.view.ContainerRegion.data(), 40033));
    EXPECT_FALSE(aspisim::Drive(0, target)->InLoaderState());
  }
  EXPECT_EQ(r.downloadParameters.Length, 40033u);
  ExpectExit(r, Exit::Completed, *run.closes);
}

}  // namespace
}  // namespace flashtest

namespace flashtest {
namespace {

// The built-in image on a drive in its loader: 901,165 bytes made even, 27
// chunks of 32 KiB and a last one of 16,430 bytes; the bar counts 1 .. 27 and
// stays there for the last chunk; the finish names the odd length.
TEST(BuiltInImage, BootPathSendsTheWholeContainer) {
  FlashRun run(OneDrive("VNL-207", "\"loader_state\":true,\"revision\":\"BOOT\""), nullptr);
  run.s.Answer(vcl::No(kCompletion, kCompletionCaption));
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  const auto& image = burnkit::BuiltInImage();
  const Commands chunks = ContainerChunks(image.ContainerRegion, 0, 901165, 32768);
  ASSERT_EQ(chunks.size(), 28u);
  EXPECT_EQ(chunks.back().rfind("write_memory(884736,16430) ", 0), 0u) << chunks.back();
  EXPECT_EQ(Sent(r), Commands{kInquiry} + chunks + Commands{Program(0, 0, 901165)} + kReturn) << r;
  std::vector<int> bar;
  for (int k = 1; k <= 27; ++k) bar.push_back(k);
  EXPECT_EQ(Positions(r), AsShown(Bar(bar, {27, 45, 45, 48, 60}))) << r;
  EXPECT_EQ(aspisim::Drive(0, 0)->FlashDigest(0, 901165), aspisim::Fnv1a64(image.ContainerRegion.data(), 901165));
  ExpectExit(r, Exit::Completed, *run.closes);
}

}  // namespace
}  // namespace flashtest
