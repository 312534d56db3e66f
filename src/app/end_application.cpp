#include "app/end_application.h"

#include "scsi/aspi_manager.h"
#include "vcl/application.h"

namespace burnkit {

void EndApplication() {
  if (vcl::Application != nullptr) vcl::Application->Terminate();
  // Forgetting the entry points with the library makes any command still
  // attempted fail without a drive instead of jumping into unmapped code.
  ReleaseAspiManager();
}

}  // namespace burnkit
