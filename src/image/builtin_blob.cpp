// The generated block is pulled in by the assembler (.incbin) rather than
// spelled out as a C++ array: three megabytes of initialiser would cost the
// compiler far more than the copy costs the assembler.
#include "image/builtin_blob.h"

#ifndef BURNKIT_IMAGE_BLOB_PATH
#error "BURNKIT_IMAGE_BLOB_PATH must name the image block the image builder wrote"
#endif

#define BURNKIT_STRING2(x) #x
#define BURNKIT_STRING(x) BURNKIT_STRING2(x)
// The assembler's name of a C symbol: with a leading underscore on 32-bit Windows.
#define BURNKIT_ASM_NAME(name) BURNKIT_STRING(__USER_LABEL_PREFIX__) #name

#if defined(_WIN32)
// A PE section of read-only data; COFF knows no hidden symbols (nothing
// outside the program sees them anyway) and no section stack.
asm(".section .rdata$burnkit_image,\"dr\"\n"
    ".balign 16\n"
    ".globl " BURNKIT_ASM_NAME(burnkit_image_blob_begin) "\n"
    ".globl " BURNKIT_ASM_NAME(burnkit_image_blob_end) "\n"
    BURNKIT_ASM_NAME(burnkit_image_blob_begin) ":\n"
    ".incbin \"" BURNKIT_IMAGE_BLOB_PATH "\"\n"
    BURNKIT_ASM_NAME(burnkit_image_blob_end) ":\n"
    ".text\n");
#else
asm(".pushsection .rodata.burnkit_image,\"a\",%progbits\n"
    ".balign 16\n"
    ".globl burnkit_image_blob_begin\n"
    ".hidden burnkit_image_blob_begin\n"
    ".globl burnkit_image_blob_end\n"
    ".hidden burnkit_image_blob_end\n"
    "burnkit_image_blob_begin:\n"
    ".incbin \"" BURNKIT_IMAGE_BLOB_PATH "\"\n"
    "burnkit_image_blob_end:\n"
    ".popsection\n");
#endif

extern "C" const std::uint8_t burnkit_image_blob_begin[];
extern "C" const std::uint8_t burnkit_image_blob_end[];

namespace burnkit {

std::span<const std::uint8_t> BuiltInImageBlob() {
  return {burnkit_image_blob_begin, static_cast<std::size_t>(burnkit_image_blob_end - burnkit_image_blob_begin)};
}

}  // namespace burnkit
