// A drive's 2 MiB of download memory or flash. The bytes are reserved whole,
// once, as an anonymous mapping, but a page is filled only when something is
// first written to it; a page never written reads as the fill byte. A drive
// is made on every configuration and every reset, and most never see a
// download: filling 4 MiB for each (or, under AddressSanitizer, having the
// allocator poison and quarantine it) would cost more than everything the
// drive then does. The kernel backs only the pages touched, the mappings of
// drives gone are kept for the next ones, and reserving up front keeps
// commands free of heap allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace aspisim {

class PagedMemory {
 public:
  // Pages of one download chunk, so that a chunk fills one page.
  static constexpr std::size_t kPageSize = 32 * 1024;

  // Throws std::bad_alloc when the memory cannot be reserved.
  PagedMemory(std::size_t size, std::uint8_t fill);
  ~PagedMemory();
  PagedMemory(const PagedMemory&) = delete;
  PagedMemory& operator=(const PagedMemory&) = delete;

  std::size_t size() const { return size_; }
  std::uint8_t operator[](std::size_t offset) const;

  // offset + length must lie within size(); callers check it.
  void Read(std::size_t offset, std::uint8_t* out, std::size_t length) const;
  void Write(std::size_t offset, const std::uint8_t* bytes, std::size_t length);
  // Copies [offset, offset + length) of source to the same place here.
  void CopyFrom(const PagedMemory& source, std::size_t offset, std::size_t length);

  // A copy of [offset, offset + length), clipped to the memory.
  std::vector<std::uint8_t> Bytes(std::size_t offset, std::size_t length) const;
  // FNV-1a 64 of [offset, offset + length), clipped to the memory.
  std::uint64_t Digest(std::size_t offset, std::size_t length) const;

 private:
  // The page's bytes, or nullptr for a page never written.
  const std::uint8_t* PageData(std::size_t page) const {
    return filled_[page] ? bytes_ + page * kPageSize : nullptr;
  }
  std::uint8_t* WritablePage(std::size_t page);
  // Calls visit(offset, run, length) for each run of [offset, offset + length)
  // that lies within one page.
  template <typename Visit>
  static void ForEachRun(std::size_t offset, std::size_t length, Visit visit);

  std::size_t size_;
  std::size_t mapped_;
  std::uint8_t fill_;
  // A page is read only once filled_ says it was filled.
  std::uint8_t* bytes_;
  std::vector<bool> filled_;
};

}  // namespace aspisim
