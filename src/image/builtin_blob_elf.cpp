// The image block in an ELF object: read-only data, its bounds hidden from
// every other module.
#ifndef BURNKIT_IMAGE_BLOB_PATH
#error "BURNKIT_IMAGE_BLOB_PATH must name the image block the image builder wrote"
#endif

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
