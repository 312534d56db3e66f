#include "app/end_application.h"

#include "drives/discovery.h"
#include "vcl/application.h"
#include "winapi/winapi.h"

namespace burnkit {

void EndApplication() {
  if (vcl::Application != nullptr) vcl::Application->Terminate();
  if (AspiLibrary != nullptr) {
    winapi::FreeLibrary(AspiLibrary);
    AspiLibrary = nullptr;
    // The entry points lay inside the library just released: forgetting them
    // makes any command still attempted fail without a drive instead of
    // jumping into unmapped code.
    GetASPI32SupportInfo = nullptr;
    SendASPI32Command = nullptr;
  }
}

}  // namespace burnkit
