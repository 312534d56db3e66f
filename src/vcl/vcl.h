// The component layer in one include: application, forms, controls, timers.
#pragma once

#include "vcl/application.h"
#include "vcl/control.h"
#include "vcl/controls.h"
#include "vcl/form.h"
#include "vcl/timer.h"
#include "vcl/toolkit.h"
#include "vcl/types.h"
