#include "aspi/sg/system_calls.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace aspisg {

namespace {

class Real final : public SystemCalls {
 public:
  int Open(const std::string& path, int flags) override {
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
    return descriptor >= 0 ? descriptor : -errno;
  }
  int SgIo(int descriptor, sg_io_hdr_t& header) override {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const int result = ::ioctl(descriptor, SG_IO, &header);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result == 0 ? 0 : -error;
  }
  void Close(int descriptor) override { ::close(descriptor); }
};

}  // namespace

SystemCalls& RealSystemCalls() {
  // Never destroyed: a manager that is itself destroyed at exit still closes
  // its nodes through it, whatever the order of destruction. Built in static
  // storage, so that unloading the module leaves nothing allocated behind.
  alignas(Real) static unsigned char storage[sizeof(Real)];
  static Real* calls = new (storage) Real;
  return *calls;
}

}  // namespace aspisg
