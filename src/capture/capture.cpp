/*
 * Reads every drive the ASPI manager finds, sending only read commands, and keeps each answer in
 * the run's CapturedInstallation. CaptureDrives loads the manager, calls GuardManager, finds the
 * drives and makes one CapturedDrive per DriveTable entry. It then sends each command of
 * kEveryDriveFirst to all drives, and after that goes drive by drive through kThenDriveByDrive.
 * DriveReader::Ask addresses the drive, times the command and copies its status, sense data and
 * delivered bytes into a CallAnswer. Once the manager is abandoned, nothing more is sent and the
 * installation is marked as given up.
 */
#include "capture/capture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "capture/read_only_manager.h"
#include "drives/buffer_records.h"
#include "drives/discovery.h"
#include "drives/qualification.h"
#include "scsi/aspi_manager.h"
#include "scsi/commands.h"
#include "scsi/drive_table.h"
#include "scsi/request.h"
#include "scsi/request_time_limit.h"

namespace burnkit::capture {
namespace {

// The transfer length each command asks for; the settings page's comes from
// the drive.
std::uint32_t RequestedLength(ReadCommand command, std::uint16_t pageLength) {
  switch (command) {
    case ReadCommand::Inquiry: return kInquiryDataSize;
    case ReadCommand::ReadDriveInfo: return kDriveInfoRecordSize;
    case ReadCommand::ReadIdentification: return kIdentificationRecordSize;
    case ReadCommand::ReadSettingsPage: return pageLength;
    case ReadCommand::ReadFlashSize: return kFlashSizeRecordSize;
  }
  // Reached only for a value outside the listed commands, which asks for no bytes.
  return 0;
}

bool Send(ReadCommand command, std::uint16_t pageLength) {
  switch (command) {
    case ReadCommand::Inquiry: return Inquiry(kInquiryAllocationLength);
    case ReadCommand::ReadDriveInfo: return ReadDriveInfo();
    case ReadCommand::ReadIdentification: return ReadIdentification();
    case ReadCommand::ReadSettingsPage: return ReadSettingsPage(pageLength, kSettingsPageNumber);
    case ReadCommand::ReadFlashSize: return ReadFlashSize();
  }
  return false;
}

// The bytes the drive delivered, as the manager's residual byte count tells:
// a read may end with GOOD and fewer bytes than it asked for, and that short
// answer is the drive's to keep. A failed command delivered nothing the
// program may read.
std::uint32_t MovedBytes() { return LastRequestStatus() == SS_COMP ? LastTransferLength() : 0; }

class DriveReader {
 public:
  explicit DriveReader(CapturedInstallation& seen) : seen_(seen) {}

  // Sends the drive at DriveTable index `index` one command; false once the
  // program has given up on the manager, after which nothing can be sent.
  bool Ask(std::uint8_t index, ReadCommand command) {
    if (ManagerAbandoned()) return false;
    CapturedDrive& drive = seen_.drives[index];
    std::uint16_t pageLength = 0;
    if (command == ReadCommand::ReadSettingsPage) {
      // The page length comes from the latest whole drive-information answer. ReadDriveInfo must
      // therefore be asked before ReadSettingsPage for the page to be read at all; otherwise Ask
      // skips the page and still returns true, so the capture goes on.
      const CallAnswer* info = LastWhole(drive, ReadCommand::ReadDriveInfo);
      // Without the drive's own length there is no page to ask for.
      if (info == nullptr) return true;
      pageLength = SettingsPageLength(DriveInfoRecord(std::span<const std::uint8_t>(info->data).first<kDriveInfoRecordSize>()));
    }

    CallAnswer answer;
    answer.command = command;
    // Calls are numbered per command and per drive: a drive's second Inquiry gets 2, whatever was
    // sent in between.
    answer.call = NextCall(drive, command);
    answer.requested = RequestedLength(command, pageLength);
    AddressDrive(index);
    const auto start = std::chrono::steady_clock::now();
    Send(command, pageLength);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Elapsed time is clamped to UINT32_MAX microseconds, about 71 minutes, so a hung command
    // cannot wrap the count.
    answer.microseconds =
        static_cast<std::uint32_t>(std::min<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count(), UINT32_MAX));
    // False when the manager was given up during this very call; moved is then 0, so nothing is
    // copied from the buffer.
    answer.completed = !ManagerAbandoned();
    answer.status = LastRequestStatus();
    answer.haStat = CommandRequest.SRB_HaStat;
    answer.targStat = CommandRequest.SRB_TargStat;
    std::memcpy(answer.sense.data(), SenseData, answer.sense.size());
    answer.pending = LastRequestWasPending();
    answer.moved = answer.completed ? MovedBytes() : 0;
    // Only up to data's size is kept here. The rest of a longer settings page is kept once in
    // pageBeyond, and only from the first whole page answer that went past kKeptAnswerBytes.
    std::memcpy(answer.data.data(), TransferBuffer, std::min<std::size_t>(answer.moved, answer.data.size()));
    if (command == ReadCommand::ReadSettingsPage && answer.Whole() && answer.moved > kKeptAnswerBytes &&
        drive.pageBeyond.empty())
      drive.pageBeyond.assign(TransferBuffer + kKeptAnswerBytes, TransferBuffer + answer.moved);
    drive.calls.push_back(answer);
    // The return value feeds `going` in CaptureDrives, so one abandoned call stops every later
    // command on every drive.
    if (!answer.completed) seen_.managerGivenUp = true;
    return answer.completed;
  }

 private:
  static std::uint32_t NextCall(const CapturedDrive& drive, ReadCommand command) {
    return 1 + static_cast<std::uint32_t>(std::count_if(drive.calls.begin(), drive.calls.end(),
                                                        [&](const CallAnswer& a) { return a.command == command; }));
  }

  static const CallAnswer* LastWhole(const CapturedDrive& drive, ReadCommand command) {
    for (auto it = drive.calls.rbegin(); it != drive.calls.rend(); ++it) {
      if (it->command == command && it->Whole()) return &*it;
    }
    return nullptr;
  }

  CapturedInstallation& seen_;
};

std::string Where(const CapturedDrive& drive) {
  return "adapter " + std::to_string(drive.adapter) + ", target " + std::to_string(drive.target);
}

}  // namespace

CaptureRun CaptureDrives(const std::function<void(std::string_view)>& say) {
  CaptureRun run;
  // A failed load still releases the manager; the run comes back with managerLoaded false and no
  // drives.
  if (!LoadAspiManager()) {
    ReleaseAspiManager();
    return run;
  }
  run.managerLoaded = true;
  CapturedInstallation& seen = run.seen;
  GuardManager(seen);
  FindDrives();

  for (std::uint8_t i = 0; i < DriveTable.Count; ++i) {
    const std::uint32_t address = DriveTable.Address[i];
    CapturedDrive drive;
    // Adapter is taken from bits 8 to 15 of the address, and target from the low byte.
    drive.adapter = static_cast<std::uint8_t>(address >> 8);
    drive.target = static_cast<std::uint8_t>(address);
    drive.calls.reserve(kEveryDriveFirst.size() + kThenDriveByDrive.size());
    seen.drives.push_back(std::move(drive));
  }

  DriveReader reader(seen);
  const auto count = static_cast<std::uint8_t>(seen.drives.size());
  bool going = true;
  // Each first-round command goes to every drive before the next command starts, so a drive
  // answers it before any drive is read in depth.
  for (const ReadCommand command : kEveryDriveFirst) {
    for (std::uint8_t i = 0; going && i < count; ++i) going = reader.Ask(i, command);
  }
  for (std::uint8_t i = 0; going && i < count; ++i) {
    if (say) say("Reading the drive at " + Where(seen.drives[i]) + ".");
    for (const ReadCommand command : kThenDriveByDrive) {
      // The break leaves this drive's commands; the outer loop's `going` test then ends the whole
      // capture.
      if (!(going = reader.Ask(i, command))) break;
    }
  }

  UnguardManager();
  ReleaseAspiManager();
  return run;
}

}  // namespace burnkit::capture
