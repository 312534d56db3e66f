// The image builder as the build runs it: what it writes for good inputs and
// how it refuses bad ones (exit status 1 and a line that says why).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/builtin_blob.h"
#include "image/image_data.h"
#include "image/image_layout.h"

namespace burnkit {
namespace {

namespace fs = std::filesystem;

// exitCode stays -1 when the pipe cannot be opened or the builder does not exit normally, e.g.
// when a signal kills it.
struct RunResult {
  int exitCode = -1;
  std::string output;
};

// Runs the builder with the arguments and collects what it prints.
RunResult RunBuilder(const std::vector<std::string>& arguments) {
  // BURNKIT_IMAGE_BUILDER is a string literal joined to the quotes at compile time. Each argument
  // is put in single quotes so the shell passes it as one word.
  std::string command = "'" BURNKIT_IMAGE_BUILDER "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  // Errors go to stderr; folding stderr into the pipe lets the refusal tests find the "error:"
  // line in output.
  command += " 2>&1";
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 512> chunk;
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) result.output += chunk.data();
  const int status = pclose(pipe);
  // pclose returns a wait status, not the exit code; WEXITSTATUS extracts the 0 or 1 that the
  // tests compare.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // Binary mode and istreambuf_iterator keep every byte as written, whitespace included.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

void WriteAll(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  // Any existing file is truncated. An empty vector leaves an empty file, which the refusal cases
  // write even when a file is unused.
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds a container of a 32-byte header and payloadLength bytes: a 14-byte tag at 0, six bytes at
// 14, and a big-endian payload length at 26..29. The two lengths are separate so that a header can
// disagree with the file. With 5000, the file is 5032 bytes and 0x1388 is stored as 00 00 13 88.
std::vector<std::uint8_t> ContainerFile(std::uint32_t payloadLength, std::uint32_t headerPayloadLength) {
  // Every byte starts as 0x3C, and the header fields overwrite only their own bytes, so bytes
  // 20..25 and 30..31 stay 0x3C.
  std::vector<std::uint8_t> bytes(32 + std::size_t{payloadLength}, 0x3C);
  std::memcpy(bytes.data(), "ZOV F/W File  ", 14);
  const std::uint8_t triple[] = {0x50, 0xAF, 0x01, 0xFE, 0x02, 0xFD};
  std::memcpy(bytes.data() + 14, triple, sizeof triple);
  // i = 0 stores the top byte (shift 24) at 26, and i = 3 stores the lowest (shift 0) at 29.
  for (int i = 0; i < 4; ++i) bytes[26 + i] = static_cast<std::uint8_t>(headerPayloadLength >> (24 - 8 * i));
  return bytes;
}

class ImageBuilder : public testing::Test {
 protected:
  void SetUp() override {
    // The name carries the process id and the test's name, so parallel runs and other tests never
    // share files. remove_all first clears what an interrupted run left behind.
    directory = fs::path(testing::TempDir()) /
                ("image_builder_" + std::to_string(::getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory);
    fs::create_directories(directory);
    output = (directory / "image.bin").string();
  }
  void TearDown() override { fs::remove_all(directory); }

  fs::path directory;
  std::string output;
};

TEST_F(ImageBuilder, DefaultIsTheDeliveredImageAndTheSameOnEveryRun) {
  // With only --output given, the builder writes the delivered image.
  ASSERT_EQ(RunBuilder({"--output", output}).exitCode, 0);
  const std::vector<std::uint8_t> first = ReadAll(output);
  ASSERT_EQ(first.size(), kImageBlobSize);
  const ImageData image = *ImageDataFromBlob(first);
  EXPECT_TRUE(ContainerTagMatches(image));
  EXPECT_EQ(PayloadLength(image), 901133u);
  // The descriptor length is the payload plus the 32-byte header: 901133 + 32 = 901165.
  EXPECT_EQ(DescriptorLength(image), 901165u);
  EXPECT_EQ(DescriptorRevisionText(image), "DK73");

  // A second run must give the same bytes.
  ASSERT_EQ(RunBuilder({"--output", output}).exitCode, 0);
  EXPECT_TRUE(ReadAll(output) == first) << "the payload comes from a fixed seed";
  // Only when the build links the builder's output into the program can the linked blob be
  // compared with it.
  if (BURNKIT_BUILDS_DELIVERED_IMAGE) {
    const auto linked = BuiltInImageBlob();
    EXPECT_TRUE(std::equal(linked.begin(), linked.end(), first.begin(), first.end()))
        << "the program links in what the builder writes";
  }
}

TEST_F(ImageBuilder, BuildsAnotherContainerWithItsDescriptorAndOptions) {
  const fs::path container = directory / "other.zov";
  WriteAll(container, ContainerFile(5000, 5000));
  // "--start 0x10" and "--options 0x45,0x59,7" show that hex and decimal are both accepted; no
  // --length is given.
  const RunResult run = RunBuilder({"--output", output, "--container", container.string(), "--revision", "PX12",
                                    "--revision-text", "PX1207", "--start", "0x10", "--chunk", "4096", "--options",
                                    "0x45,0x59,7"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<std::uint8_t> blob = ReadAll(output);
  const ImageData image = *ImageDataFromBlob(blob);
  EXPECT_TRUE(ContainerTagMatches(image));
  EXPECT_EQ(ContainerTriple(image), (VersionTriple{{0x50, 0xAF, 0x01, 0xFE, 0x02, 0xFD}}));
  EXPECT_EQ(PayloadLength(image), 5000u);
  // The container is 32 + 5000 = 5032 bytes, so 5031 is its last payload byte and 5032 the first
  // byte behind it.
  EXPECT_EQ(image.ContainerRegion[5031], 0x3C);
  EXPECT_EQ(image.ContainerRegion[5032], 0) << "zero behind the container";
  EXPECT_EQ(DescriptorRevisionText(image), "PX12");
  EXPECT_EQ(DescriptorStartOffset(image), 0x10);
  EXPECT_EQ(DescriptorLength(image), 5032u) << "the length defaults to the whole container";
  EXPECT_EQ(DescriptorChunkSize(image), 4096);
  EXPECT_EQ(OptionByte(image, 0), 0x45);
  EXPECT_EQ(OptionByte(image, 1), 0x59);
  EXPECT_EQ(OptionByte(image, 2), 7);
  // The option text is the three option bytes (0x45 is 'E'), then the revision text, then the
  // revision.
  EXPECT_EQ(OptionTextOf(image), "E\x59\x07" "PX1207PX12");
  EXPECT_EQ(image.RawImageRegion[0], 0x20) << "the delivered raw region when none is given";
}

TEST_F(ImageBuilder, BuildsARawImageWithoutContainer) {
  const fs::path raw = directory / "flash.bin";
  // 0x1a0000 bytes of 0x77: index 0x19FFFF is the last byte copied and 0x1a0000 the first left
  // zero.
  std::vector<std::uint8_t> flash(0x1a0000, 0x77);
  WriteAll(raw, flash);
  const RunResult run = RunBuilder({"--output", output, "--container", "none", "--raw", raw.string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<std::uint8_t> blob = ReadAll(output);
  const ImageData image = *ImageDataFromBlob(blob);
  EXPECT_FALSE(ContainerTagMatches(image)) << "no container: the image runs in raw mode";
  EXPECT_EQ(PayloadLength(image), 0u);
  EXPECT_EQ(image.RawImageRegion[0x19FFFF], 0x77);
  EXPECT_EQ(image.RawImageRegion[0x1a0000], 0);
  EXPECT_EQ(DescriptorLength(image), 0x1a0000u) << "the length defaults to the raw image's size";
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;  // "@container" and "@raw" name files the case writes
  std::vector<std::uint8_t> container;
  std::vector<std::uint8_t> raw;
  std::string says;
  // Makes gtest print only the case name rather than the byte vectors.
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class ImageBuilderRefuses : public ImageBuilder, public testing::WithParamInterface<RefusalCase> {};

TEST_P(ImageBuilderRefuses, WithExitStatus1AMessageAndNoOutput) {
  const fs::path container = directory / "container.zov";
  const fs::path raw = directory / "raw.bin";
  // Both files are written for every case, empty when the case gives no bytes, so a placeholder
  // always names an existing file.
  WriteAll(container, GetParam().container);
  WriteAll(raw, GetParam().raw);
  std::vector<std::string> arguments = {"--output", output};
  for (const std::string& argument : GetParam().arguments) {
    // "@container" and "@raw" are swapped for the files' paths; every other argument passes
    // unchanged.
    arguments.push_back(argument == "@container" ? container.string() : argument == "@raw" ? raw.string() : argument);
  }
  // A stale image is placed at the output path first, so the test can see that a refused build
  // removes it instead of leaving it there.
  WriteAll(output, {1, 2, 3});  // an image of an earlier build must not survive

  const RunResult run = RunBuilder(arguments);
  EXPECT_EQ(run.exitCode, 1);
  // Every refusal carries the same prefix; the case's own words are then looked for anywhere in
  // the output.
  EXPECT_NE(run.output.find("burnkit_image_builder: error: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(GetParam().says), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(output)) << "nothing is written, and the old image is gone";
}

constexpr std::uint32_t kMiB = 1024 * 1024;

// The lambda makes each case's name its test name. Worked edges: 65536 is one past 16 bits. The
// refused container is 32 + kMiB − 31 = kMiB + 1 bytes, and the raw file is 2 × kMiB + 1. Start
// 65535 plus length 2097152 ends past 2 MiB, and start 2 plus length 1048575 is kMiB + 1. A
// 31-byte file is shorter than the 32-byte header, and ContainerFile(1000, 999) holds 1000 payload
// bytes against the header's 999.
INSTANTIATE_TEST_SUITE_P(
    BuilderBadInputs, ImageBuilderRefuses,
    testing::Values(
        RefusalCase{"ChunkSizeZero", {"--chunk", "0"}, {}, {}, "chunk size \"0\""},
        RefusalCase{"ChunkSizeOver16Bits", {"--chunk", "65536"}, {}, {}, "chunk size \"65536\""},
        RefusalCase{"StartOver16Bits", {"--start", "65536"}, {}, {}, "start offset"},
        RefusalCase{"NegativeLength", {"--length", "-1"}, {}, {}, "length \"-1\""},
        RefusalCase{"LengthNotANumber", {"--length", "12k"}, {}, {}, "length \"12k\""},
        RefusalCase{"OptionsTwoBytes", {"--options", "1,2"}, {}, {}, "options"},
        RefusalCase{"OptionByteOver255", {"--options", "1,2,256"}, {}, {}, "options"},
        RefusalCase{"RevisionFiveCharacters", {"--revision", "DK730"}, {}, {}, "four characters"},
        RefusalCase{"RevisionTextFiveCharacters", {"--revision-text", "DK730"}, {}, {}, "six characters"},
        RefusalCase{"UnknownArgument", {"--colour", "red"}, {}, {}, "unknown argument"},
        RefusalCase{"ValueMissing", {"--chunk"}, {}, {}, "needs a value"},
        RefusalCase{"ContainerMissing", {"--container", "/nonexistent/firmware.zov"}, {}, {}, "cannot open"},
        RefusalCase{"ContainerSizeDisagreesWithHeader",
                    {"--container", "@container"}, ContainerFile(1000, 999), {}, "header gives payload length 999"},
        RefusalCase{"ContainerShorterThanHeader",
                    {"--container", "@container"}, std::vector<std::uint8_t>(31, 0), {}, "too few"},
        RefusalCase{"ContainerWithoutTag",
                    {"--container", "@container"}, std::vector<std::uint8_t>(64, 0), {}, "container tag"},
        RefusalCase{"ContainerOverItsRegion",
                    {"--container", "@container"}, ContainerFile(kMiB - 31, kMiB - 31), {}, "larger than"},
        RefusalCase{"RawOverItsRegion", {"--raw", "@raw"}, {}, std::vector<std::uint8_t>(2 * kMiB + 1), "larger than"},
        RefusalCase{"RawChunksPastTheRegion",
                    {"--start", "65535", "--length", "2097152", "--chunk", "1"}, {}, {}, "raw chunk loop"},
        RefusalCase{"ContainerDownloadPastTheRegion",
                    {"--start", "2", "--length", "1048575"}, {}, {}, "container download"}),
    [](const testing::TestParamInfo<RefusalCase>& named) { return std::string(named.param.name); });

}  // namespace
}  // namespace burnkit
