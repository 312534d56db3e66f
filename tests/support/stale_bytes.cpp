#include "support/stale_bytes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "aspi/sim/commands.h"
#include "aspi/sim/simulator.h"
#include "drives/qualification.h"
#include "image/builtin_image.h"
#include "image/image_layout.h"
#include "common/aspi.h"
#include "scsi/request.h"

namespace burnkit::testing {
namespace {

void Put(std::span<std::uint8_t> buffer, std::size_t offset, std::span<const std::uint8_t> bytes) {
  if (offset >= buffer.size()) return;
  std::memcpy(buffer.data() + offset, bytes.data(), std::min(bytes.size(), buffer.size() - offset));
}

void PutText(std::span<std::uint8_t> buffer, std::size_t offset, std::string_view text) {
  Put(buffer, offset, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Big-endian, in `width` bytes, as the drives' records hold their numbers.
void PutNumber(std::span<std::uint8_t> buffer, std::size_t offset, std::uint32_t value, std::size_t width) {
  std::uint8_t bytes[4];
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  Put(buffer, offset, std::span(bytes, width));
}

// The records, each with the values that let the program go on.

void LayFlashSize(std::span<std::uint8_t> buffer) { PutNumber(buffer, 0, kStaleFlashSize, kFlashSizeRecordSize); }

void LayBootMarker(std::span<std::uint8_t> buffer) { PutText(buffer, 20, "SAFE"); }

// The revision the image brings: the run asks whether to put the same
// firmware on again, a question no row foresees by accident.
void LayInquiry(std::span<std::uint8_t> buffer, const ImageData& image) {
  const std::uint8_t head[8] = {0x05, 0x80, 0x00, 0x02, kInquiryDataSize - 5, 0, 0, 0};
  Put(buffer, 0, head);
  PutText(buffer, 8, kStaleInquiryText);
  std::string revision = DescriptorRevisionText(image);
  revision.resize(4, ' ');
  PutText(buffer, 32, revision);
}

// The image's own family letter.
void LayIdentification(std::span<std::uint8_t> buffer, const ImageData& image) {
  const char family = ImageRevisionOf(DescriptorRevisionText(image)).FamilyLetter;
  PutText(buffer, 0, std::string_view(&family, 1));
}

void LayDriveInfoNumbers(std::span<std::uint8_t> buffer) {
  PutNumber(buffer, 39, kStaleVersionBlock, 3);
  PutNumber(buffer, 46, kStaleSettingsPageLength, 2);
}

void LayDriveInfo(std::span<std::uint8_t> buffer) {
  PutText(buffer, 18, kStaleModel);
  LayDriveInfoNumbers(buffer);
}

// Byte 7 refuses a general update; byte 6 differs from what the options
// would write there, so that a page judged or written from these bytes shows.
void LaySettingsPage(std::span<std::uint8_t> buffer, const ImageData& image) {
  const std::uint8_t bytes67[2] = {static_cast<std::uint8_t>(~OptionByte(image, 2)), kStaleByteSeven};
  Put(buffer, 6, bytes67);
  Put(buffer, kSettingsPageTripleOffset, StaleTriple(image).Bytes);
}

}  // namespace

VersionTriple StaleTriple(const ImageData& image) {
  const bool container = DetectedImageMode(image, image.StoredImageMode) == kContainerImageMode;
  if (container && IsValidTriple(ContainerTriple(image))) return ContainerTriple(image);
  if (const auto raw = RawTripleAt(image, kStaleVersionBlock); raw && IsValidTriple(*raw)) return *raw;
  return kStaleAnyValidTriple;
}

void FillWithStaleBytes(std::span<std::uint8_t> buffer, const std::uint8_t* cdb, const ImageData& image) {
  std::memset(buffer.data(), kStaleFill, buffer.size());
  // The fields of every record that do not overlap each other...
  LaySettingsPage(buffer, image);
  LayDriveInfoNumbers(buffer);
  LayFlashSize(buffer);
  LayBootMarker(buffer);
  // ...and the record the command asks for whole, over them.
  switch (aspisim::ClassifyCommand(cdb)) {
    case aspisim::Command::Inquiry: LayInquiry(buffer, image); break;
    case aspisim::Command::ReadFlashSize: LayFlashSize(buffer); break;
    case aspisim::Command::ReadIdentification: LayIdentification(buffer, image); break;
    case aspisim::Command::ReadDriveInfo: LayDriveInfo(buffer); break;
    case aspisim::Command::ReadSettingsPage: LaySettingsPage(buffer, image); break;
    default: break;  // memory reads: the fill
  }
}

std::uint32_t SendWithStaleBytes(void* srb) {
  auto* request = static_cast<SRB_ExecSCSICmd*>(srb);
  if (request != nullptr && request->SRB_Cmd == SC_EXEC_SCSI_CMD && (request->SRB_Flags & SRB_DIR_IN) != 0) {
    // The program's records are read from its whole buffer, not only from
    // the length a command asked for.
    const bool ownBuffer = request->SRB_BufPointer == TransferBuffer;
    const std::span<std::uint8_t> buffer =
        ownBuffer ? std::span<std::uint8_t>(TransferBuffer)
                  : std::span<std::uint8_t>(request->SRB_BufPointer,
                                            request->SRB_BufPointer == nullptr ? 0 : request->SRB_BufLen);
    // A request without the residual byte count is one whose buffer the
    // program has just filled itself, up to its length, to tell the answer
    // by reading twice: nothing comes between that filling and the manager,
    // so the stale bytes stand only behind the length, where the program's
    // records could still be read from.
    static std::uint8_t filledByProgram[kTransferBufferSize];
    const bool keepProgramsFill = ownBuffer && (request->SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT) == 0;
    const std::size_t kept = keepProgramsFill ? std::min<std::size_t>(request->SRB_BufLen, kTransferBufferSize) : 0;
    std::memcpy(filledByProgram, TransferBuffer, kept);
    if (!buffer.empty()) FillWithStaleBytes(buffer, request->CDBByte, BuiltInImage());
    std::memcpy(TransferBuffer, filledByProgram, kept);
  }
  return aspisim::SendASPI32Command(srb);
}

}  // namespace burnkit::testing
