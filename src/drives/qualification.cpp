#include "drives/qualification.h"

#include <string>

#include "app/end_application.h"
#include "drives/discovery.h"
#include "image/builtin_image.h"
#include "vcl/application.h"

namespace burnkit {

void QualifyDrives() {
  // A damaged image is refused before any drive is addressed: no command may
  // ever copy from outside the image's regions.
  std::string problem;
  if (!ValidateBuiltInImage(problem)) {
    vcl::Application->MessageBox(problem, nullptr, vcl::MB_OK);
    EndApplication();
    return;
  }
  // The decisions on the drives come here; until then the drives are found and
  // the window opens as designed.
  DiscoverDrives();
}

}  // namespace burnkit
