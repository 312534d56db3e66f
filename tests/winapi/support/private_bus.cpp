/*
 * Starts a private D-Bus daemon for one test: it writes a config that listens on a socket in the
 * test's directory and allows every send, own and eavesdrop, then runs dbus-daemon on it in the
 * foreground.
 */
#include "private_bus.h"

#include <chrono>
#include <fstream>

namespace testsupport {

PrivateBus::PrivateBus(const TempDirectory& dir) : address_("unix:path=" + dir.path() + "/bus") {
  std::ofstream(dir / "bus.conf") << "<busconfig><type>custom</type><listen>" << address_
                                  << "</listen><policy context=\"default\"><allow send_destination=\"*\" "
                                     "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                     "</policy></busconfig>";
  daemon_ = std::make_unique<ChildProcess>(ChildProcess::Options{
      {kDbusDaemon, "--config-file=" + dir / "bus.conf", "--nofork", "--print-address=1"}, {}, {}});
  // With --print-address=1 the daemon writes its address once it listens, so one line within 30
  // seconds means ready; otherwise ready_ stays false.
  ready_ = daemon_->ReadLine(std::chrono::seconds(30)).has_value();
}

}  // namespace testsupport
