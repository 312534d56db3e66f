#include "scsi/aspi_manager.h"

#include "scsi/request_time_limit.h"

namespace burnkit {

winapi::HMODULE AspiLibrary = nullptr;
GetASPI32SupportInfoFn GetASPI32SupportInfo = nullptr;
SendASPI32CommandFn SendASPI32Command = nullptr;

void ReleaseAspiManager() {
  if (AspiLibrary == nullptr) return;
  winapi::FreeLibrary(AspiLibrary);
  ForgetAspiManager();
}

void ForgetAspiManager() {
  AspiLibrary = nullptr;
  GetASPI32SupportInfo = nullptr;
  SendASPI32Command = nullptr;
  // Whether it signals completions was learnt of that manager, not the next.
  ForgetManagerCompletionNotice();
}

}  // namespace burnkit
