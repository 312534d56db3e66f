// Sense bytes as the program reads them: 18 bytes of fixed format. Shared by
// the managers for real drives (SG_IO on Linux, pass-through on Windows),
// whose drivers may hand back either format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aspi/front/request.h"

namespace aspisg {

// Fixed-format sense (0x70/0x71) is kept; descriptor-format (0x72/0x73) is
// turned into fixed format with the same key, code and qualifier, since the
// program reads fixed format only.
aspifront::SenseBytes FixedFormatSense(const std::uint8_t* sense, std::size_t length);

}  // namespace aspisg
