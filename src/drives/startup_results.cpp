#include "drives/startup_results.h"

#include <algorithm>

namespace burnkit {

TargetListType TargetList;
ImageRevisionType ImageRevision;
DownloadParametersType DownloadParameters;
bool BootModeDrive = false;
char SelectedFamily = 0;
std::string DriveModel;
RevisionCode DriveRevision;

void TargetListType::Append(std::uint8_t driveIndex) {
  if (Count >= kMaxDrives || Contains(driveIndex)) return;
  Entries[Count] = driveIndex;
  ++Count;
}

bool TargetListType::Contains(std::uint8_t driveIndex) const {
  const std::uint8_t listed = std::min<std::uint8_t>(Count, kMaxDrives);
  return std::find(Entries, Entries + listed, driveIndex) != Entries + listed;
}

void ResetStartupResults() {
  TargetList = TargetListType{};
  ImageRevision = ImageRevisionType{};
  DownloadParameters = DownloadParametersType{};
  BootModeDrive = false;
  SelectedFamily = 0;
  DriveModel.clear();
  DriveRevision = RevisionCode{};
}

}  // namespace burnkit
