#include "aspi/sim/paged_memory.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "aspi/sim/digest.h"

namespace aspisim {

namespace {

// Mappings of drives gone, kept for the next drives: a fresh mapping costs two
// system calls and a page fault for every page touched, and drives come and go
// with every configuration. What a kept mapping still holds is never read: a
// new memory fills each page before its first use.
class MappingPool {
 public:
  // Made by the first drive, so ended after every drive made later, the
  // manager's included (statics end in the reverse order of their making).
  static MappingPool& Instance() {
    static MappingPool pool;
    return pool;
  }

  ~MappingPool() {
    for (const Kept& kept : kept_) Unmap(kept.mapping, kept.size);
  }

  void* Take(std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->size != size) continue;
        void* mapping = it->mapping;
        kept_.erase(it);
        return mapping;
      }
    }
    return Map(size);
  }

  void Give(void* mapping, std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      if (kept_.size() < kKept) {
        kept_.push_back({mapping, size});
        return;
      }
    }
    Unmap(mapping, size);
  }

 private:
  // Pages the system gives zeroed and commits only when touched, on both systems.
  static void* Map(std::size_t size) {
#if defined(_WIN32)
    void* mapping = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (mapping == nullptr) throw std::bad_alloc();
#else
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
#endif
    return mapping;
  }
  static void Unmap(void* mapping, std::size_t size) {
#if defined(_WIN32)
    (void)size;
    ::VirtualFree(mapping, 0, MEM_RELEASE);
#else
    munmap(mapping, size);
#endif
  }

  // Sixteen drives' worth of memory and flash: more than any configuration has.
  static constexpr std::size_t kKept = 32;
  struct Kept {
    void* mapping;
    std::size_t size;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;
};

}  // namespace

PagedMemory::PagedMemory(std::size_t size, std::uint8_t fill)
    : size_(size),
      mapped_(std::max<std::size_t>((size + kPageSize - 1) / kPageSize * kPageSize, kPageSize)),
      fill_(fill),
      bytes_(static_cast<std::uint8_t*>(MappingPool::Instance().Take(mapped_))),
      filled_((size + kPageSize - 1) / kPageSize, false) {}

PagedMemory::~PagedMemory() { MappingPool::Instance().Give(bytes_, mapped_); }

template <typename Visit>
void PagedMemory::ForEachRun(std::size_t offset, std::size_t length, Visit visit) {
  while (length != 0) {
    const std::size_t within = offset % kPageSize;
    const std::size_t run = std::min(length, kPageSize - within);
    visit(offset / kPageSize, within, run);
    offset += run;
    length -= run;
  }
}

std::uint8_t PagedMemory::operator[](std::size_t offset) const {
  const std::uint8_t* page = PageData(offset / kPageSize);
  return page != nullptr ? page[offset % kPageSize] : fill_;
}

std::uint8_t* PagedMemory::WritablePage(std::size_t page) {
  std::uint8_t* bytes = bytes_ + page * kPageSize;
  if (!filled_[page]) {
    std::memset(bytes, fill_, kPageSize);
    filled_[page] = true;
  }
  return bytes;
}

void PagedMemory::Read(std::size_t offset, std::uint8_t* out, std::size_t length) const {
  ForEachRun(offset, length, [&](std::size_t page, std::size_t within, std::size_t run) {
    if (const std::uint8_t* bytes = PageData(page))
      std::memcpy(out, bytes + within, run);
    else
      std::memset(out, fill_, run);
    out += run;
  });
}

void PagedMemory::Write(std::size_t offset, const std::uint8_t* bytes, std::size_t length) {
  ForEachRun(offset, length, [&](std::size_t page, std::size_t within, std::size_t run) {
    std::memcpy(WritablePage(page) + within, bytes, run);
    bytes += run;
  });
}

void PagedMemory::CopyFrom(const PagedMemory& source, std::size_t offset, std::size_t length) {
  ForEachRun(offset, length, [&](std::size_t page, std::size_t within, std::size_t run) {
    const std::uint8_t* from = source.PageData(page);
    // Both never written and with the same fill: the copy changes nothing.
    if (from == nullptr && PageData(page) == nullptr && source.fill_ == fill_) return;
    std::uint8_t* to = WritablePage(page) + within;
    if (from != nullptr)
      std::memcpy(to, from + within, run);
    else
      std::memset(to, source.fill_, run);
  });
}

std::vector<std::uint8_t> PagedMemory::Bytes(std::size_t offset, std::size_t length) const {
  const std::size_t begin = std::min(offset, size_);
  std::vector<std::uint8_t> bytes(std::min(length, size_ - begin));
  Read(begin, bytes.data(), bytes.size());
  return bytes;
}

std::uint64_t PagedMemory::Digest(std::size_t offset, std::size_t length) const {
  const std::size_t begin = std::min(offset, size_);
  std::uint64_t hash = kFnvOffsetBasis;
  ForEachRun(begin, std::min(length, size_ - begin), [&](std::size_t page, std::size_t within, std::size_t run) {
    const std::uint8_t* bytes = PageData(page);
    for (std::size_t i = 0; i < run; ++i) {
      hash ^= bytes != nullptr ? bytes[within + i] : fill_;
      hash *= kFnvPrime;
    }
  });
  return hash;
}

}  // namespace aspisim
