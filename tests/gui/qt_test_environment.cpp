/*
 * Registers a gtest global environment that builds the binary's one QApplication before any test
 * and destroys it after all of them, and provides WhenModalOpens, which polls on a zero-interval
 * timer from whichever event loop is running until a modal widget is active, then hands it to the
 * answer once.
 */
#include "qt_test_environment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <memory>

namespace burnkit::testing {

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  // QApplication holds on to argc and argv for its whole life, so they are members declared before
  // app_ and outlive it.
  int argc_ = 1;
  char name_[16] = "burnkit-tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

void WhenModalOpens(std::function<void(QWidget&)> answer) {
  auto* poll = new QTimer;
  poll->setInterval(0);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      // Stopped and queued for deletion before the answer runs, so a box that the answer closes
      // cannot be answered twice by a later tick.
      poll->stop();
      poll->deleteLater();
      answer(*modal);
    }
  });
  poll->start();
}

}  // namespace burnkit::testing
