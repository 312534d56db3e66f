// The program's main unit: the window, its process-wide texts and the shared
// exit step, in one include for the code that works with them.
#pragma once

#include "app/end_application.h"
#include "app/form1.h"
#include "app/process_texts.h"
