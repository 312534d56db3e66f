// The drive's memory read back against a plain byte array given the same
// writes and copies: every read, copy and digest must agree with the array,
// across page boundaries, at both ends, and for pages never written.
#include "aspi/sim/paged_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "aspi/sim/digest.h"

namespace aspisim::test {
namespace {

// Spans below are written in multiples of kPage, so they straddle page boundaries whatever the
// page size is.
constexpr std::size_t kPage = PagedMemory::kPageSize;
// Every memory in these tests has this size, so kSize - 1 is the last valid offset and any offset
// at or past kSize is outside it.
constexpr std::size_t kSize = 2 * 1024 * 1024;

// Byte i is seed + 7 * i, wrapping modulo 256. For example, seed 3 gives 3, 10, 17, and so on.
// Since 7 is odd, the pattern repeats only every 256 bytes, so data landing even one byte off its
// place fails the comparison.
std::vector<std::uint8_t> Pattern(std::size_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// Nothing has been written, so every page reads as the fill. The whole-range Bytes and Digest must
// match a plain array of 0x5A, not just the two end bytes.
TEST(PagedMemoryTest, ANewMemoryReadsAsItsFillEverywhere) {
  const PagedMemory memory(kSize, 0x5A);
  EXPECT_EQ(memory[0], 0x5A);
  EXPECT_EQ(memory[kSize - 1], 0x5A);
  const std::vector<std::uint8_t> all = memory.Bytes(0, kSize);
  EXPECT_EQ(all, std::vector<std::uint8_t>(kSize, 0x5A));
  EXPECT_EQ(memory.Digest(0, kSize), Fnv1a64(all.data(), all.size()));
}

struct Span {
  const char* name;
  std::size_t offset, length;
};

// Each span starts from a fresh 0xFF memory and a matching model. Comparing the full 2 MiB after
// the write catches bytes spilled outside the span as well as wrong bytes inside it.
TEST(PagedMemoryTest, WritesReadBackExactlyAndLeaveTheirNeighboursAlone) {
  const Span spans[] = {
      {"the first byte", 0, 1},
      {"the last byte", kSize - 1, 1},
      {"one whole page", kPage, kPage},
      {"across one boundary", kPage - 3, 6},
      {"across several pages", kPage / 2, 3 * kPage},
      {"the whole memory", 0, kSize},
      {"the last page's tail", kSize - 100, 100},
  };
  for (const Span& s : spans) {
    SCOPED_TRACE(s.name);
    PagedMemory memory(kSize, 0xFF);
    std::vector<std::uint8_t> model(kSize, 0xFF);
    const std::vector<std::uint8_t> bytes = Pattern(s.length, 3);
    memory.Write(s.offset, bytes.data(), bytes.size());
    std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(s.offset));
    EXPECT_EQ(memory.Bytes(0, kSize), model);
    // Reads that start and end anywhere around the write.
    for (std::size_t from : {s.offset, s.offset > 0 ? s.offset - 1 : 0, s.offset + s.length / 2}) {
      // Each read is kPage + 9 bytes, so it crosses a page boundary unless clipped at the end. For
      // the last-byte span, from = kSize - 1 gives length 1.
      const std::size_t length = std::min<std::size_t>(kPage + 9, kSize - from);
      std::vector<std::uint8_t> read(length);
      memory.Read(from, read.data(), length);
      EXPECT_TRUE(std::equal(read.begin(), read.end(), model.begin() + static_cast<std::ptrdiff_t>(from)));
      EXPECT_EQ(memory[from], model[from]);
    }
  }
}

TEST(PagedMemoryTest, RandomWritesAndCopiesAgreeWithAPlainArray) {
  // The fixed seed makes the step numbers printed on failure reproducible.
  std::mt19937 random(7);
  // Pass 1 gives flash a fill of 0x00 against memory's 0xFF. A copy of unwritten source pages must
  // then bring 0xFF, not keep the destination's fill.
  for (std::uint8_t fills : {0, 1}) {
    // The two memories of a drive, with the same or with different fills.
    const std::uint8_t memoryFill = 0xFF, flashFill = fills == 0 ? 0xFF : 0x00;
    PagedMemory memory(kSize, memoryFill), flash(kSize, flashFill);
    std::vector<std::uint8_t> memoryModel(kSize, memoryFill), flashModel(kSize, flashFill);
    for (int step = 0; step < 200; ++step) {
      const std::size_t offset = random() % kSize;
      // The length is clipped so that offset + length never passes kSize. It may be zero.
      const std::size_t length = std::min<std::size_t>(random() % (3 * kPage), kSize - offset);
      if (random() % 2 == 0) {
        const std::vector<std::uint8_t> bytes = Pattern(length, static_cast<std::uint8_t>(step));
        memory.Write(offset, bytes.data(), length);
        std::copy(bytes.begin(), bytes.end(), memoryModel.begin() + static_cast<std::ptrdiff_t>(offset));
      } else {
        flash.CopyFrom(memory, offset, length);
        std::copy_n(memoryModel.begin() + static_cast<std::ptrdiff_t>(offset), length,
                    flashModel.begin() + static_cast<std::ptrdiff_t>(offset));
      }
      // Only the model hash uses the clipped length, while Digest gets the raw span. Digest
      // therefore has to clip ranges that run past the end itself.
      const std::size_t at = random() % kSize, span = random() % (2 * kPage);
      const std::size_t clipped = std::min(span, kSize - at);
      ASSERT_EQ(flash.Digest(at, span), Fnv1a64(flashModel.data() + at, clipped)) << "step " << step;
      ASSERT_EQ(memory.Digest(at, span), Fnv1a64(memoryModel.data() + at, clipped)) << "step " << step;
    }
    EXPECT_EQ(memory.Bytes(0, kSize), memoryModel);
    EXPECT_EQ(flash.Bytes(0, kSize), flashModel);
  }
}

TEST(PagedMemoryTest, ACopyOfPagesNeverWrittenCarriesTheSourceFill) {
  const PagedMemory memory(kSize, 0x00);
  PagedMemory flash(kSize, 0xFF);
  // These 4 bytes cover kPage - 2 through kPage + 1, two on each side of the first page boundary.
  // Bytes kPage - 3 and kPage + 2 must keep flash's own fill.
  flash.CopyFrom(memory, kPage - 2, 4);
  EXPECT_EQ(flash[kPage - 3], 0xFF);
  EXPECT_EQ(flash[kPage - 2], 0x00);
  EXPECT_EQ(flash[kPage + 1], 0x00);
  EXPECT_EQ(flash[kPage + 2], 0xFF);
}

TEST(PagedMemoryTest, BytesAndDigestAreClippedToTheMemory) {
  PagedMemory memory(kSize, 0xFF);
  const std::uint8_t last = 0x42;
  memory.Write(kSize - 1, &last, 1);
  EXPECT_EQ(memory.Bytes(kSize - 1, 100), std::vector<std::uint8_t>{0x42});
  EXPECT_TRUE(memory.Bytes(kSize + 5, 10).empty());
  EXPECT_EQ(memory.Digest(kSize - 1, 100), Fnv1a64(&last, 1));
  // A start past the end yields no bytes, so the digest is the FNV-1a basis, the hash of an empty
  // input.
  EXPECT_EQ(memory.Digest(kSize + 5, 10), kFnvOffsetBasis);
}

}  // namespace
}  // namespace aspisim::test
