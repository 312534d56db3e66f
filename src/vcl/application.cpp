#include "vcl/application.h"

namespace vcl {

TApplication* Application = nullptr;

}  // namespace vcl
