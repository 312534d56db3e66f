// The firmware image built into the program, and the start-up check that
// refuses a damaged one before any command is sent.
#pragma once

#include <cstdint>
#include <string>

#include "image/image_data.h"

namespace burnkit {

// The built-in data. Should the linked block not have the size of the image
// layout (a broken build), the view has empty regions and ValidateBuiltInImage
// refuses it; every reader copes with empty regions.
const ImageData& BuiltInImage();

// Runs the program with another image in place of the linked one, so that
// tests can show what other images do; null goes back to the linked image.
// The image must outlive its use.
void SetBuiltInImageForTesting(const ImageData* image);

// True when the built-in image keeps every limit (image_limits.h); otherwise
// false with the message to show. Start-up calls it before drive discovery.
bool ValidateBuiltInImage(std::string& message);

}  // namespace burnkit
