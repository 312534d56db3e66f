// The three calls the SG manager makes on a node, behind an interface so that
// tests can stand in for the kernel: opening fails as a test says, and SG_IO
// answers as a drive would.
#pragma once

#include <scsi/sg.h>

#include <string>

namespace aspisg {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;
  // A descriptor, or -errno.
  virtual int Open(const std::string& path, int flags) = 0;
  // 0, or -errno.
  virtual int SgIo(int descriptor, sg_io_hdr_t& header) = 0;
  virtual void Close(int descriptor) = 0;
};

// The real calls. SG_IO runs with every signal blocked in the calling thread:
// a signal would end the wait while the command still runs, and the kernel
// restarting the call would send the command a second time.
SystemCalls& RealSystemCalls();

}  // namespace aspisg
