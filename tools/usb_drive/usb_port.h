// One simulated drive on a USB bus: plays the device side of a FunctionFS
// function. One thread serves the control endpoint (the function's events,
// Get Max LUN, Bulk-Only Mass Storage Reset); another runs the Bulk-Only
// Transport on the two bulk endpoints: a wrapper in, the data, the status out,
// as the target (usb_target) decides, and the drive's coming and going on
// the bus through the gadget.
#pragma once

#include <linux/usb/ch9.h>
#include <pthread.h>

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "gadget.h"
#include "usb_target.h"

namespace usbdrive {

class UsbDrivePort {
 public:
  using Log = std::function<void(const std::string&)>;

  // `target` and `gadget` outlive the port; `mutex` guards the drive model,
  // which others may look at between commands.
  UsbDrivePort(int index, UsbScsiTarget& target, Gadget& gadget, std::mutex& mutex, std::string sysfs, Log log,
               bool verbose);
  ~UsbDrivePort();
  UsbDrivePort(const UsbDrivePort&) = delete;
  UsbDrivePort& operator=(const UsbDrivePort&) = delete;

  // Writes the descriptors, opens the endpoints and starts both threads.
  std::string Start();
  // Puts the device on the controller's bus.
  std::string Connect(const std::string& udc);
  // Ends both threads (whatever they wait for) and closes the endpoints.
  void Stop();

 private:
  void ControlLoop();
  void BulkLoop();
  void HandleSetup(const ::usb_ctrlrequest& setup);
  // One command; false when the connection went away under it.
  bool ServeCommand(std::uint64_t generation);
  bool ReadFully(std::uint8_t* data, std::uint32_t length, std::uint32_t packetSize, std::uint32_t& got);
  bool WriteAll(const std::uint8_t* data, std::uint32_t length);
  void HaltIn();
  void HaltOut();
  // Waits until the connection changes (a disable, a reset, a new enable) or
  // the time passes; false when it changed or the port stops.
  bool WaitUnchanged(std::uint64_t generation, std::chrono::milliseconds time);
  void WaitForChange(std::uint64_t generation);
  void LeaveBus(std::uint32_t returnAfterMs);
  void Note(const std::string& line) { log_("drive " + std::to_string(index_) + " " + line); }

  int index_;
  UsbScsiTarget& target_;
  Gadget& gadget_;
  std::mutex& modelMutex_;
  std::string sysfs_;
  Log log_;
  bool verbose_;
  int ep0_ = -1;
  int bulkIn_ = -1;
  int bulkOut_ = -1;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool enabled_ = false;
  bool stopping_ = false;
  // Counts every change of the connection: enable, disable, reset.
  std::uint64_t generation_ = 0;
  std::uint32_t packetSize_ = 64;

  std::atomic<bool> controlEnded_{false};
  std::atomic<bool> bulkEnded_{false};
  std::thread control_;
  std::thread bulk_;
  std::array<std::uint8_t, kMaxData> data_{};
};

}  // namespace usbdrive
