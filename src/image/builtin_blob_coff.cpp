// The image block in a COFF object (Windows): a PE section of read-only
// data. COFF knows no hidden symbols (nothing outside the program sees them
// anyway) and no section stack; C names take the platform's label prefix
// (an underscore on 32-bit Windows).
#ifndef BURNKIT_IMAGE_BLOB_PATH
#error "BURNKIT_IMAGE_BLOB_PATH must name the image block the image builder wrote"
#endif

#define BURNKIT_STRING2(x) #x
#define BURNKIT_STRING(x) BURNKIT_STRING2(x)
// The assembler's name of a C symbol: with a leading underscore on 32-bit Windows.
#define BURNKIT_ASM_NAME(name) BURNKIT_STRING(__USER_LABEL_PREFIX__) #name

asm(".section .rdata$burnkit_image,\"dr\"\n"
    ".balign 16\n"
    ".globl " BURNKIT_ASM_NAME(burnkit_image_blob_begin) "\n"
    ".globl " BURNKIT_ASM_NAME(burnkit_image_blob_end) "\n"
    BURNKIT_ASM_NAME(burnkit_image_blob_begin) ":\n"
    ".incbin \"" BURNKIT_IMAGE_BLOB_PATH "\"\n"
    BURNKIT_ASM_NAME(burnkit_image_blob_end) ":\n"
    ".text\n");
