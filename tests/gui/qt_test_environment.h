// One QApplication for a whole test binary, on the offscreen platform unless
// the environment names another.
#pragma once

#include <functional>

class QWidget;

namespace burnkit::testing {

// Runs `answer` on the modal widget (a message box) as soon as one is open,
// from the event loop that the box itself runs. Never leaves a box open: the
// answer must close it.
void WhenModalOpens(std::function<void(QWidget&)> answer);

}  // namespace burnkit::testing
