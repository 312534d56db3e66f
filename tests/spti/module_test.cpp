// The module form: bin/spti/wnaspi32.dll loaded as the program loads it, set
// up through its environment (the device paths it may use, the trace file),
// with the two entry points and nothing else.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/aspi.h"

namespace {

namespace fs = std::filesystem;

using SupportFn = std::uint32_t(__cdecl*)();
using SendFn = std::uint32_t(__cdecl*)(void*);

template <class T>
T Entry(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

TEST(SptiModule, ReadsItsPathsAndTraceFromTheEnvironmentAndExportsOnlyTheEntryPoints) {
  const fs::path trace = fs::path(::testing::TempDir()) / "spti-module-trace.jsonl";
  fs::remove(trace);
  // A path nothing answers: the module finds no drive, and asks no letter.
  _putenv_s("BURNKIT_SPTI_DEVICES", "\\\\.\\Q:");
  _putenv_s("BURNKIT_SPTI_TRACE", trace.string().c_str());
  const HMODULE module = ::LoadLibraryExA(SPTI_MODULE_PATH, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(module, nullptr) << "error " << ::GetLastError();
  const auto support = Entry<SupportFn>(module, "GetASPI32SupportInfo");
  const auto send = Entry<SendFn>(module, "SendASPI32Command");
  ASSERT_NE(support, nullptr);
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(::GetProcAddress(module, "DllMain"), nullptr);
  EXPECT_EQ(::GetProcAddress(module, "_ZN8aspispti7ManagerC1ENS_7OptionsE"), nullptr);

  EXPECT_EQ(support(), std::uint32_t{SS_NO_ASPI} << 8);
  SRB_HAInquiry inquiry{};
  inquiry.SRB_Cmd = SC_HA_INQUIRY;
  EXPECT_EQ(send(&inquiry), SS_INVALID_HA);

  std::ifstream file(trace);
  std::string first, second;
  ASSERT_TRUE(std::getline(file, first)) << "no trace written to " << trace;
  ASSERT_TRUE(std::getline(file, second));
  EXPECT_NE(first.find("\"kind\":\"support_info\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"support_info\":59392"), std::string::npos) << first;
  EXPECT_NE(second.find("\"kind\":\"ha_inquiry\""), std::string::npos) << second;
  _putenv_s("BURNKIT_SPTI_DEVICES", "");
  _putenv_s("BURNKIT_SPTI_TRACE", "");
}

}  // namespace
