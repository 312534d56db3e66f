// The module form: wnaspi32.dll loaded as the program loads it (dlopen, LoadLibraryA),
// configured through BURNKIT_SIM_CONFIG and tracing to BURNKIT_SIM_TRACE.
// Each test loads its own copy, so each gets a fresh manager.
#include <gtest/gtest.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/aspi.h"

namespace {

namespace fs = std::filesystem;

// Loading a module the way the system does it.
#if defined(_WIN32)
void* OpenModule(const fs::path& path) { return ::LoadLibraryA(path.string().c_str()); }
void* Symbol(void* module, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}
void CloseModule(void* module) { ::FreeLibrary(static_cast<HMODULE>(module)); }
std::string LoadError() { return "error " + std::to_string(::GetLastError()); }
void SetVariable(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
void UnsetVariable(const char* name) { _putenv_s(name, ""); }
#else
void* OpenModule(const fs::path& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* Symbol(void* module, const char* name) { return dlsym(module, name); }
void CloseModule(void* module) { dlclose(module); }
std::string LoadError() { return dlerror(); }
void SetVariable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
void UnsetVariable(const char* name) { unsetenv(name); }
#endif

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::path(testing::TempDir()) /
                 ("aspisim-module-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(directory_);
    fs::copy_file(WNASPI32_PATH, directory_ / "wnaspi32.dll", fs::copy_options::overwrite_existing);
    UnsetVariable("BURNKIT_SIM_CONFIG");
    UnsetVariable("BURNKIT_SIM_TRACE");
  }

  void TearDown() override {
    Unload();
    UnsetVariable("BURNKIT_SIM_CONFIG");
    UnsetVariable("BURNKIT_SIM_TRACE");
    // Windows keeps a module whose worker has run loaded, and its file with it.
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  void Load() {
    handle_ = OpenModule(directory_ / "wnaspi32.dll");
    ASSERT_NE(handle_, nullptr) << LoadError();
    supportInfo_ = reinterpret_cast<GetASPI32SupportInfoFn>(Symbol(handle_, "GetASPI32SupportInfo"));
    send_ = reinterpret_cast<SendASPI32CommandFn>(Symbol(handle_, "SendASPI32Command"));
    ASSERT_NE(supportInfo_, nullptr);
    ASSERT_NE(send_, nullptr);
  }

  void Unload() {
    if (handle_ != nullptr) CloseModule(handle_);
    handle_ = nullptr;
  }

  std::string WriteFile(const std::string& name, const std::string& text) {
    const fs::path path = directory_ / name;
    std::ofstream(path) << text;
    return path.string();
  }

  // An INQUIRY at an address, sent and awaited as the program does.
  std::uint8_t Inquiry(std::uint8_t adapter, std::uint8_t target, SRB_ExecSCSICmd& srb) {
    srb = {};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = adapter;
    srb.SRB_Target = target;
    srb.SRB_Flags = SRB_DIR_IN;
    srb.SRB_BufLen = 36;
    srb.SRB_BufPointer = buffer_;
    srb.SRB_SenseLen = 18;
    srb.SRB_CDBLen = 12;
    srb.CDBByte[0] = 0x12;
    srb.CDBByte[4] = 36;
    send_(&srb);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Status(srb) == SS_PENDING && std::chrono::steady_clock::now() < deadline) {
    }
    return Status(srb);
  }

  static std::uint8_t Status(SRB_ExecSCSICmd& srb) {
    return std::atomic_ref<std::uint8_t>(srb.SRB_Status).load(std::memory_order_acquire);
  }

  std::string Revision() const { return std::string(reinterpret_cast<const char*>(buffer_ + 32), 4); }

  fs::path directory_;
  void* handle_ = nullptr;
  GetASPI32SupportInfoFn supportInfo_ = nullptr;
  SendASPI32CommandFn send_ = nullptr;
  std::uint8_t buffer_[65536] = {};
};

TEST_F(ModuleTest, ExportsOnlyTheTwoEntryPoints) {
  Load();
  // The library's own functions stay inside the module.
  EXPECT_EQ(Symbol(handle_, "_ZN7aspisim20GetASPI32SupportInfoEv"), nullptr);
  EXPECT_EQ(Symbol(handle_, "_ZN7aspisim5ResetEv"), nullptr);
  EXPECT_EQ(Symbol(handle_, "_ZN7aspisim17SendASPI32CommandEPv"), nullptr);
}

TEST_F(ModuleTest, WithoutAConfigurationTheBuiltInSetAnswers) {
  Load();
  EXPECT_EQ(supportInfo_(), (std::uint32_t{SS_COMP} << 8) | 1u);
  SRB_ExecSCSICmd srb;
  ASSERT_EQ(Inquiry(0, 0, srb), SS_COMP);
  EXPECT_EQ(Revision(), "DK70");
}

TEST_F(ModuleTest, TheConfigurationAndTraceFilesComeFromTheEnvironment) {
  const std::string config = WriteFile("sim.json", R"({"adapters": [
      {"devices": []},
      {"max_targets": 16, "devices": [{"target": 4, "revision": "AB12"}]}]})");
  const fs::path trace = directory_ / "trace.jsonl";
  SetVariable("BURNKIT_SIM_CONFIG", config);
  SetVariable("BURNKIT_SIM_TRACE", trace.string());
  Load();
  EXPECT_EQ(supportInfo_(), (std::uint32_t{SS_COMP} << 8) | 2u);
  SRB_ExecSCSICmd srb;
  ASSERT_EQ(Inquiry(1, 4, srb), SS_COMP);
  EXPECT_EQ(Revision(), "AB12");
  EXPECT_EQ(Inquiry(0, 4, srb), SS_NO_DEVICE);
  Unload();

  std::ifstream file(trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(R"("kind":"support_info")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"("ha":1,"target":4,"lun":0,"cdb":"120000002400000000000000")"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find(R"("status":1,)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(R"("status":130,)"), std::string::npos) << lines[2];
}

TEST_F(ModuleTest, AMalformedConfigurationIsReportedAndOffersNoAdapter) {
  const std::string config = WriteFile("bad.json", R"({"adapters": [{"devices": [{"target": 0, "vendr": "X"}]}]})");
  SetVariable("BURNKIT_SIM_CONFIG", config);
  Load();
  testing::internal::CaptureStderr();
  const std::uint32_t info = supportInfo_();
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(info & 0xFFu, 0u);
  EXPECT_NE((info >> 8) & 0xFFu, SS_COMP);
  EXPECT_NE(message.find(config), std::string::npos) << message;
  EXPECT_NE(message.find("adapters[0].devices[0]: unknown key \"vendr\""), std::string::npos) << message;
  SRB_ExecSCSICmd srb;
  EXPECT_EQ(Inquiry(0, 0, srb), SS_INVALID_HA);
}

TEST_F(ModuleTest, UnloadingCompletesWhatIsStillPending) {
  // The longest delay there is: the request is still queued when the module
  // goes away, and must be completed then, not by a thread left behind.
  const std::string config = WriteFile("slow.json", R"({"adapters": [{"devices": [
      {"target": 0, "completion_delay_us": 100000}]}]})");
  SetVariable("BURNKIT_SIM_CONFIG", config);
  Load();
  SRB_ExecSCSICmd srb{};
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_SenseLen = 18;
  srb.SRB_CDBLen = 12;  // TEST UNIT READY
  send_(&srb);
  Unload();
#if defined(_WIN32)
  // Windows keeps a module whose worker has run until the process ends (no
  // module may wait for its own thread while it is unloaded): the worker
  // still completes the request, after its delay.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Status(srb) == SS_PENDING && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
#endif
  EXPECT_EQ(Status(srb), SS_ERR);
  EXPECT_EQ(srb.SenseArea[12], 0x3A);
}

}  // namespace
