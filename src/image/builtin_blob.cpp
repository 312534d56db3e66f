// The generated block is pulled in by the assembler (.incbin) rather than
// spelled out as a C++ array: three megabytes of initialiser would cost the
// compiler far more than the copy costs the assembler. The block itself is
// placed by builtin_blob_elf.cpp or builtin_blob_coff.cpp, whichever object
// format the build makes.
#include "image/builtin_blob.h"

extern "C" const std::uint8_t burnkit_image_blob_begin[];
extern "C" const std::uint8_t burnkit_image_blob_end[];

namespace burnkit {

std::span<const std::uint8_t> BuiltInImageBlob() {
  return {burnkit_image_blob_begin, static_cast<std::size_t>(burnkit_image_blob_end - burnkit_image_blob_begin)};
}

}  // namespace burnkit
