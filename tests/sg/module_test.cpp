// The SG manager's module form, bin/sg/wnaspi32.dll, loaded with dlopen as the
// program loads it, with its sysfs and /dev roots and its trace file set
// through its own environment variables.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "exec_request.h"
#include "common/aspi.h"
#include "sysfs_fixture.h"

namespace aspisg {
namespace {

namespace fs = std::filesystem;

TEST(SgModuleTest, RootsAndTraceComeFromTheEnvironmentAndADriveThatCannotTakeSgIoNeverSucceeds) {
  test::SysfsFixture fixture;
  // Node sg0 is a plain file: it opens, but SG_IO on it fails (ENOTTY).
  fixture.AddDevice({0, 0, 0, 0}, 5, "sg0");
  // Target 1 gets a node that cannot be opened, so its GET_DEV_TYPE below gives SS_NO_DEVICE and
  // one stderr line.
  fixture.AddDevice({0, 0, 1, 0}, 5, "sg1");
  fixture.MakeNodeUnopenable("sg1");
  const fs::path directory = fs::path(fixture.Dev()).parent_path() / "module";
  fs::create_directories(directory);
  // The copy goes under the fixture's tree, so remove_all at the end clears it together with the
  // trace.
  fs::copy_file(SG_MODULE_PATH, directory / "wnaspi32.dll", fs::copy_options::overwrite_existing);
  const std::string trace = (directory / "trace.jsonl").string();
  // All three variables are set before dlopen and before either entry point is called.
  setenv("BURNKIT_SG_SYSFS_ROOT", fixture.Sys().c_str(), 1);
  setenv("BURNKIT_SG_DEV_ROOT", fixture.Dev().c_str(), 1);
  setenv("BURNKIT_SG_TRACE", trace.c_str(), 1);

  void* handle = dlopen((directory / "wnaspi32.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto supportInfo = reinterpret_cast<GetASPI32SupportInfoFn>(dlsym(handle, "GetASPI32SupportInfo"));
  auto send = reinterpret_cast<SendASPI32CommandFn>(dlsym(handle, "SendASPI32Command"));
  ASSERT_NE(supportInfo, nullptr);
  ASSERT_NE(send, nullptr);
  // This mangled name is the Manager destructor; finding it would mean internal symbols are
  // exported.
  EXPECT_EQ(dlsym(handle, "_ZN6aspisg7ManagerD1Ev"), nullptr) << "only the two entry points leave the module";

  // Status SS_COMP sits in bits 8 to 15 and the adapter count, 1, in the low byte.
  EXPECT_EQ(supportInfo(), (std::uint32_t{SS_COMP} << 8) | 1u);
  SRB_GDEVBlock device{};
  device.SRB_Cmd = SC_GET_DEV_TYPE;
  // A zeroed block addresses adapter 0, target 0, LUN 0, which is sg0.
  EXPECT_EQ(send(&device), SS_COMP);
  EXPECT_EQ(device.SRB_DeviceType, DTYPE_CDROM);

  ::testing::internal::CaptureStderr();
  SRB_GDEVBlock unopenable{};
  unopenable.SRB_Cmd = SC_GET_DEV_TYPE;
  unopenable.SRB_Target = 1;
  EXPECT_EQ(send(&unopenable), SS_NO_DEVICE);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // rfind from position 0 returns 0 only when the captured text starts with this prefix.
  EXPECT_EQ(errors.rfind("wnaspi32.dll (Burnkit SG manager): cannot open " + fixture.Dev() + "/sg1", 0), 0u)
      << errors;
  // One newline means the failed open was reported as one line.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;

  SRB_ExecSCSICmd srb{};
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_SenseLen = 18;
  srb.SRB_CDBLen = 12;
  // A 12-byte CDB of zeros is TEST UNIT READY to sg0; the block comes back pending and the final
  // status is awaited.
  EXPECT_EQ(send(&srb), SS_PENDING);
  const std::uint8_t status = test::AwaitFinalStatus(srb);
  EXPECT_EQ(status, SS_ERR) << "the kernel refused SG_IO: the command did not complete";
  dlclose(handle);

  std::ifstream file(trace);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find(R"("kind":"support_info")"), std::string::npos) << text.str();
  // The cdb field holds the 12 zero bytes as 24 hex digits.
  EXPECT_NE(text.str().find(R"("kind":"exec","ha":0,"target":0,"lun":0,"cdb":"000000000000000000000000",)"
                            R"("command":"test_unit_ready")"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find(R"("status":4,)"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(R"("delayed":true)"), std::string::npos) << text.str();
  // Unset so that later tests in the same process do not pick up these roots or this trace.
  unsetenv("BURNKIT_SG_SYSFS_ROOT");
  unsetenv("BURNKIT_SG_DEV_ROOT");
  unsetenv("BURNKIT_SG_TRACE");
  fs::remove_all(directory);
}

}  // namespace
}  // namespace aspisg
