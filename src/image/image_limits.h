// The limits a firmware image must keep so that no download reads outside the
// region it copies from. The image builder refuses an image that breaks one of
// them, and the program checks its built-in image again at start, before it
// sends any command.
//
// What is checked here holds for every drive: the container fits its region,
// the chunk size fits the transfer buffer, and every range that a download
// sequence copies with the descriptor's values (the raw chunk loops, family F's
// fixed length, the boot path's container length and, when the image runs as a
// container, the container download) lies inside its region.
//
// What depends on the drive is checked where the drive is known: the version
// block offset a drive reports (RawTripleAt gives no triple outside the raw
// region), the default family's 8-bit chunk count (FitsEightBitChunkCount), and
// whether a length is a whole number of chunks.
#pragma once

#include <cstdint>
#include <string>

#include "image/image_data.h"

namespace burnkit {

inline constexpr char kDamagedImageMessage[] = "The built-in firmware image is damaged!\nPlease contact your vendor!";

// One past the last region byte that a raw chunk loop copies: whole chunks
// only, start + (length / chunk) * chunk. A chunk size of 0 copies nothing.
std::uint64_t RawChunkLoopEnd(std::uint32_t start, std::uint32_t length, std::uint32_t chunk);

// One past the last region byte that the container download copies: it sends
// from start and rounds an odd length up to the next even number.
std::uint64_t ContainerDownloadEnd(std::uint32_t start, std::uint32_t length);

// The default family counts its chunks in eight bits: fewer than 256 chunks.
bool FitsEightBitChunkCount(std::uint32_t length, std::uint32_t chunk);

// The first limit the image breaks, in words for the person who built it;
// empty when the image keeps them all.
std::string FindImageLimitBreach(const ImageData& image);

// Download parameters as every message that names them shows them:
// "(start S, length L, chunk size C)".
std::string DownloadParametersText(std::uint32_t start, std::uint32_t length, std::uint32_t chunk);

// True when the image keeps every limit. Otherwise false, with the message the
// program shows before it ends.
bool ValidateImage(const ImageData& image, std::string& message);

}  // namespace burnkit
