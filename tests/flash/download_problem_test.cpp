// Which sequence a model takes, and which download parameters a family's
// sequence refuses before it sends anything.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "flash/download_sequence.h"
#include "image/image_layout.h"

namespace burnkit {
namespace {

struct FamilyCase {
  const char* model;
  bool boot;
  Family family;
};

TEST(FamilyOf, ModelsByExactNameAndTheLoaderFallsToD) {
  const std::vector<FamilyCase> cases = {
      {"GWD-209", false, Family::A},
      {"FVQ-211", false, Family::A},
      {"PNV-613", false, Family::B},
      {"JKP-614", false, Family::B},
      {"KHM-614", false, Family::C},
      {"RXN-846", false, Family::C},
      {"RXN-847", false, Family::C},
      {"MHZ-613", false, Family::C},
      {"KHM-615", false, Family::C},
      {"MHZ-614", false, Family::C},
      {"VNL-103", false, Family::D},
      {"VNL-104", false, Family::D},
      {"VNL-207", false, Family::D},
      {"VNL-208", false, Family::D},
      {"VNL-209", false, Family::D},
      {"VNL-105", false, Family::E},
      {"VNL-211", false, Family::F},
      {"VNL-212", false, Family::F},
      {"vnl-207", false, Family::Default},
      {"VNL-207 ", false, Family::Default},
      {"VNL-20", false, Family::Default},
      {"", false, Family::Default},
      {"", true, Family::D},
      {"XQZ-100", true, Family::D},
      // A known model keeps its own family in the loader too.
      {"GWD-209", true, Family::A},
      // Models known only for their raw image have no sequence of their own:
      // the default one, or family D's in the loader.
      {"GWD-207", false, Family::Default},
      {"KHM-207", false, Family::Default},
      {"KHM-385", true, Family::D},
  };
  for (const auto& c : cases) EXPECT_EQ(FamilyOf(c.model, c.boot), c.family) << '"' << c.model << "\" " << c.boot;
  EXPECT_EQ(FamilyName(Family::A), 'A');
  EXPECT_EQ(FamilyName(Family::F), 'F');
  EXPECT_EQ(FamilyName(Family::Default), '-');
}

// A small image: a container of 1000 + 32 bytes in a 2 KiB region, a raw
// region of 64 KiB.
class Problems : public ::testing::Test {
 protected:
  Problems() : container(2048, 0), raw(65536, 0) {
    container[26] = 0;
    container[27] = 0;
    container[28] = 0x03;
    container[29] = 0xE8;  // payload 1000
    image.ContainerRegion = container;
    image.RawImageRegion = raw;
  }
  std::string Problem(Family family, std::uint32_t start, std::uint32_t length, std::uint32_t chunk,
                      std::uint8_t mode = kRawImageMode) {
    return DownloadProblem(family, DownloadParametersType{start, length, chunk, 0}, mode, image);
  }
  std::vector<std::uint8_t> container, raw;
  std::array<std::uint8_t, kOptionBlockSize> options{};
  ImageData image{{},
                  {},
                  std::span<const std::uint8_t, kOptionBlockSize>(options),
                  kRawImageMode,
                  std::span<const std::uint8_t, kContainerTagSize>(kContainerTag)};
};

TEST_F(Problems, WholeChunksInsideTheRawRegionAreAccepted) {
  for (Family f : {Family::A, Family::B, Family::C, Family::D, Family::E, Family::Default}) {
    EXPECT_EQ(Problem(f, 0, 65536, 4096), "") << FamilyName(f);
    EXPECT_EQ(Problem(f, 4096, 61440, 4096), "") << FamilyName(f);
  }
}

TEST_F(Problems, RefusedRawParameters) {
  struct Case {
    Family family;
    std::uint32_t start, length, chunk;
    std::string begins;
  };
  const std::vector<Case> cases = {
      {Family::C, 0, 10000, 4096, "the length is not a whole number of chunks"},
      {Family::A, 0, 0, 4096, "there is not one chunk to send"},
      {Family::E, 0, 1000, 4096, "the length is not a whole number of chunks"},
      {Family::D, 4096, 65536, 4096, "the chunks run past the end of the raw image region"},
      {Family::B, 1, 65536, 4096, "the chunks run past the end of the raw image region"},
      {Family::C, 0, 4096, 0, "the chunk size is not 1 to 65535"},
      {Family::C, 0, 65536, 65536, "the chunk size is not 1 to 65535"},
      {Family::Default, 0, 4096, 16, "the default family sends at most 255 chunks"},
      {Family::E, 8192, 4096, 4096, "the start lies beyond the length"},
      // Family F sends 0x1a0000 bytes whatever the length says: past a 64 KiB region.
      {Family::F, 0, 4096, 4096, "the chunks run past the end of the raw image region"},
  };
  for (const auto& c : cases) {
    const std::string problem = Problem(c.family, c.start, c.length, c.chunk);
    EXPECT_EQ(problem.rfind(c.begins, 0), 0u) << FamilyName(c.family) << ": " << problem;
    EXPECT_NE(problem.find("(start " + std::to_string(c.start) + ", length "), std::string::npos) << problem;
  }
  // 255 chunks is the default family's most.
  EXPECT_EQ(Problem(Family::Default, 0, 255 * 16, 16), "");
  EXPECT_EQ(Problem(Family::A, 0, 4096, 16), "");
}

TEST_F(Problems, FamilyFNeedsItsFixedLengthInsideTheRegion) {
  raw.assign(kFamilyFLength, 0);
  image.RawImageRegion = raw;
  EXPECT_EQ(Problem(Family::F, 0, 4096, 32768), "");
  EXPECT_NE(Problem(Family::F, 32768, 4096, 32768), "");
  EXPECT_NE(Problem(Family::F, 0, 4096, 30000), "");  // not whole chunks
}

TEST_F(Problems, TheContainerGoesWhole) {
  EXPECT_EQ(Problem(Family::D, 0, 1032, 512, kContainerImageMode), "");
  EXPECT_EQ(Problem(Family::D, 0, 1032, 65535, kContainerImageMode), "");
  const std::string shorter = Problem(Family::D, 0, 1000, 512, kContainerImageMode);
  EXPECT_EQ(shorter.rfind("the length is not the container's length of 1032", 0), 0u) << shorter;
  EXPECT_NE(Problem(Family::D, 0, 32, 512, kContainerImageMode), "");
  EXPECT_NE(Problem(Family::D, 2000, 1032, 512, kContainerImageMode), "");
  // Sent from start, the container (made even) must stay inside its region.
  EXPECT_NE(Problem(Family::D, 1020, 1032, 512, kContainerImageMode), "");
  // Container mode means nothing to other families: they send the raw region.
  EXPECT_EQ(Problem(Family::E, 0, 4096, 4096, kContainerImageMode), "");
}

}  // namespace
}  // namespace burnkit
