// The commands a drive on a real bus receives from the kernel itself rather
// than from the program: the SCSI midlayer's scan (INQUIRY, TEST UNIT READY),
// the CD-ROM driver's probe (MODE SENSE(10) of the capabilities page, GET
// CONFIGURATION, GET EVENT STATUS NOTIFICATION, READ CAPACITY, READ TOC, READ
// DISC INFORMATION) and, on a desktop, media polling between the program's
// commands. They are answered here as a CD/DVD drive without a disc answers
// them, and never reach the drive model: a unit attention the model keeps for
// the program's first command after programming, a fault counting a
// command's calls or the model's own call counts must not be spent on them.
#pragma once

#include <array>
#include <cstdint>

#include "aspi/front/request.h"

namespace usbdrive {

// Whether a command block is one of the program's, for the drive model: the
// program gives every command a 12-byte block (also the 6-byte standard
// ones), and the kernel never does for the commands the model knows; its own
// blocks are 6 or 10 bytes long (usb-storage's REQUEST SENSE too).
bool IsProgramCommand(const std::uint8_t* cdb, std::uint8_t cdbLength);

// The answer to one of the kernel's commands. `inquiry` is what the drive
// answers to INQUIRY now (its identity and revision); data-in goes into
// request.buffer, never more than request.bufLen bytes.
aspifront::Outcome AnswerKernelCommand(const aspifront::Request& request, const std::array<std::uint8_t, 36>& inquiry);

}  // namespace usbdrive
