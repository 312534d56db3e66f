// Finding the drives through the simulated manager, loaded as the program loads
// it: by path, through the system calls, with its two entry points by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aspi/sim/simulator.h"
#include "drives/discovery.h"
#include "scsi/drive_table.h"
#include "winapi/fake/fake_system_calls.h"

namespace burnkit {
namespace {

// Path under which InstallManager registers the simulated manager by default, and where the
// library is looked for when the version points to the current directory.
constexpr char kCurrentDirectoryPath[] = ".\\wnaspi32.dll";

// Builds one simulated device as JSON; the defaults, type 5 at lun 0, make a device the scan
// lists, so Device(3) is a listed drive at target 3.
std::string Device(int target, int type = 5, int lun = 0) {
  return R"({"target": )" + std::to_string(target) + R"(, "lun": )" + std::to_string(lun) +
         R"(, "type": )" + std::to_string(type) + "}";
}

// Joins the device objects with ", ", so an adapter with no devices yields "devices": [].
std::string Adapter(int maxTargets, const std::vector<std::string>& devices) {
  std::string list;
  for (const auto& d : devices) list += (list.empty() ? "" : ", ") + d;
  return R"({"max_targets": )" + std::to_string(maxTargets) + R"(, "devices": [)" + list + "]}";
}

// The support_info object is added only when one is given; otherwise the simulator gives its own
// support answer.
std::string Config(const std::vector<std::string>& adapters, const std::string& supportInfo = "") {
  std::string list;
  for (const auto& a : adapters) list += (list.empty() ? "" : ", ") + a;
  return R"({"adapters": [)" + list + "]" + (supportInfo.empty() ? "" : R"(, "support_info": )" + supportInfo) + "}";
}

class DiscoveryTest : public ::testing::Test {
 protected:
  // Discovery keeps its results in globals that outlive a test, so they are cleared both before
  // and after each one.
  void SetUp() override {
    ForgetDiscovery();
    aspisim::Reset();
  }
  void TearDown() override {
    ForgetDiscovery();
    aspisim::Reset();
  }
  // Returns every global discovery writes to its empty state; tests that loop over cases call it
  // again per case, since SetUp runs only once per test.
  static void ForgetDiscovery() {
    DriveTable = {};
    AspiLibrary = nullptr;
    GetASPI32SupportInfo = nullptr;
    SendASPI32Command = nullptr;
    ResetDiscovery();
  }

  // Registers the simulator's two entry points by name under path, so the fake's load and lookup
  // calls resolve them as a real library would.
  void InstallManager(const std::string& path = kCurrentDirectoryPath) {
    fake.AddLibrary(path, {{"GetASPI32SupportInfo", &aspisim::GetASPI32SupportInfo},
                           {"SendASPI32Command", &aspisim::SendASPI32Command}});
  }
  void Simulate(const std::string& json) { ASSERT_EQ(aspisim::Configure(json), "") << json; }

  // Address is read as an array of Count entries, each being adapter * 256 + target, so 0x0107 is
  // adapter 1, target 7.
  std::vector<std::uint32_t> Addresses() const {
    return {DriveTable.Address, DriveTable.Address + DriveTable.Count};
  }
  // The (adapter, target) pairs the scan asked about, in order.
  static std::vector<std::pair<int, int>> ScannedAddresses() {
    std::vector<std::pair<int, int>> asked;
    // Only device-type queries are kept, which gives one pair per target the scan tried.
    for (const auto& e : aspisim::Trace())
      if (e.kind == aspisim::TraceKind::GetDevType) asked.emplace_back(e.adapter, e.target);
    return asked;
  }
  static int TraceCount(aspisim::TraceKind kind) {
    int n = 0;
    for (const auto& e : aspisim::Trace()) n += e.kind == kind;
    return n;
  }

  // fake is declared before use, so the scope guard that routes system calls to it is built after
  // it and destroyed before it.
  winapi::FakeSystemCalls fake;
  winapi::ScopedSystemCalls use{fake};
};

TEST_F(DiscoveryTest, TheDefaultSimulatedDriveIsFoundInTheCurrentDirectory) {
  InstallManager();
  DiscoverDrives();
  EXPECT_EQ(Addresses(), std::vector<std::uint32_t>{0x0000});
  EXPECT_NE(AspiLibrary, nullptr);
  EXPECT_EQ(fake.LoadCount(fake.LibraryHandle(kCurrentDirectoryPath)), 1);
  EXPECT_EQ(DriveTable.Current, 0) << "discovery does not choose a drive";
}

// Every adapter is inquired before any scan, and one shared MaxTargets is used for the whole scan,
// so the last answer (0, read as 8) wins: target 12 on adapter 0 and target 8 on adapter 1 are
// never reached.
TEST_F(DiscoveryTest, EveryAdapterIsScannedWithTheTargetCountOfTheLastAdapterThatAnswered) {
  // 16 targets, then 0 (meaning 8): both adapters are scanned with ids 0..7.
  Simulate(Config({Adapter(16, {Device(3), Device(12)}), Adapter(0, {Device(7), Device(8)})}));
  InstallManager();
  DiscoverDrives();
  EXPECT_EQ(MaxTargets, 8);
  EXPECT_EQ(Addresses(), (std::vector<std::uint32_t>{0x0003, 0x0107}))
      << "targets 8 and above are never asked";
  std::vector<std::pair<int, int>> expected;
  for (int a = 0; a < 2; ++a)
    for (int t = 0; t < 8; ++t) expected.emplace_back(a, t);
  EXPECT_EQ(ScannedAddresses(), expected);
}

// The failed third inquiry leaves MaxTargets at 4 from adapter 1; adapter 0's scan therefore runs
// to target 3 and still finds target 1.
TEST_F(DiscoveryTest, AnAdapterThatDoesNotAnswerLeavesTheTargetCountOfTheOneThatDid) {
  // Three adapters announced, two exist: the third's inquiry fails.
  Simulate(Config({Adapter(2, {Device(1)}), Adapter(4, {Device(3)})}, R"({"count": 3})"));
  InstallManager();
  DiscoverDrives();
  EXPECT_EQ(MaxTargets, 4);
  EXPECT_EQ(Addresses(), (std::vector<std::uint32_t>{0x0001, 0x0103}));
}

TEST_F(DiscoveryTest, OnlyCdDvdDevicesAtLunZeroAreListedInAdapterThenTargetOrder) {
  // Listed: target 6 on adapter 0 and target 0 on adapter 1. Left out: type 0, type 1, and type 5
  // drives at luns 1 and 3.
  Simulate(Config({Adapter(8, {Device(6), Device(1, 0), Device(2, 5, 1), Device(4, 1)}),
                   Adapter(8, {Device(0), Device(5, 5, 3)})}));
  InstallManager();
  DiscoverDrives();
  EXPECT_EQ(Addresses(), (std::vector<std::uint32_t>{0x0006, 0x0100}));
  for (const auto& e : aspisim::Trace()) {
    if (e.kind == aspisim::TraceKind::GetDevType) {
      EXPECT_EQ(e.lun, 0);
    }
  }
}

// In both cases the support answer ends discovery before any adapter inquiry, so the trace holds
// the single support call and nothing more.
TEST_F(DiscoveryTest, NoAdapterOrAFailedSupportStatusScansNothing) {
  const struct {
    const char* name;
    std::string support;
  } cases[] = {
      {"count 0 with SS_COMP", R"({"count": 0, "status": "SS_COMP"})"},
      {"count 1 with a failed status", R"({"count": 1, "status": "SS_ERR"})"},
  };
  for (const auto& c : cases) {
    ForgetDiscovery();
    Simulate(Config({Adapter(8, {Device(0)})}, c.support));
    InstallManager();
    DiscoverDrives();
    EXPECT_EQ(DriveTable.Count, 0) << c.name;
    EXPECT_EQ(TraceCount(aspisim::TraceKind::SupportInfo), 1) << c.name;
    EXPECT_EQ(TraceCount(aspisim::TraceKind::HaInquiry), 0) << c.name;
    EXPECT_EQ(TraceCount(aspisim::TraceKind::GetDevType), 0) << c.name;
  }
}

TEST_F(DiscoveryTest, NoAdapterAnsweringItsInquiryMeansNoScan) {
  // Two adapters announced, none configured: every inquiry fails.
  Simulate(Config({}, R"({"count": 2})"));
  InstallManager();
  DiscoverDrives();
  EXPECT_EQ(DriveTable.Count, 0);
  EXPECT_EQ(TraceCount(aspisim::TraceKind::HaInquiry), 2);
  EXPECT_EQ(TraceCount(aspisim::TraceKind::GetDevType), 0);
}

// No library is registered on the fake, so loading fails and neither the lookup call nor the
// simulator is ever reached.
TEST_F(DiscoveryTest, AMissingLibraryFindsNothingAndCallsNothing) {
  DiscoverDrives();
  EXPECT_EQ(DriveTable.Count, 0);
  EXPECT_EQ(AspiLibrary, nullptr);
  EXPECT_EQ(fake.CallCount("GetProcAddress"), 0);
  EXPECT_TRUE(aspisim::Trace().empty());
}

// Only one entry point exists in each round; discovery then leaves both pointers null and calls
// neither, while keeping the loaded library.
TEST_F(DiscoveryTest, AMissingEntryPointCallsNoEntryPointAndKeepsTheLibraryForTheExitStep) {
  for (const char* present : {"GetASPI32SupportInfo", "SendASPI32Command"}) {
    ForgetDiscovery();
    // A fake local to this round replaces the fixture's for as long as ownUse lives, so each case
    // starts with a library that has just one entry point.
    winapi::FakeSystemCalls own;
    winapi::ScopedSystemCalls ownUse(own);
    if (std::string(present) == "GetASPI32SupportInfo")
      own.AddLibrary(kCurrentDirectoryPath, {{present, &aspisim::GetASPI32SupportInfo}});
    else
      own.AddLibrary(kCurrentDirectoryPath, {{present, &aspisim::SendASPI32Command}});
    // The trace is cleared so that the emptiness check covers only this round's discovery.
    aspisim::ClearTrace();
    DiscoverDrives();
    EXPECT_EQ(DriveTable.Count, 0) << present;
    EXPECT_NE(AspiLibrary, nullptr) << "released by the exit step, not here";
    EXPECT_EQ(GetASPI32SupportInfo, nullptr);
    EXPECT_EQ(SendASPI32Command, nullptr);
    EXPECT_TRUE(aspisim::Trace().empty()) << present;
  }
}

// Versions 4.0, 4.10 and 4.90 load from the system directory, 4.3 loads nothing, and every other
// version shown loads from the current directory; both libraries are registered, so only the path
// chosen can explain which one is loaded.
TEST_F(DiscoveryTest, TheVersionChoosesWhereTheLibraryIsLookedFor) {
  const struct {
    winapi::DWORD major, minor;
    const char* path;  // null: no path, nothing loaded
  } cases[] = {
      {4, 0, "C:\\WINDOWS\\SYSTEM\\wnaspi32.dll"},  {4, 10, "C:\\WINDOWS\\SYSTEM\\wnaspi32.dll"},
      {4, 90, "C:\\WINDOWS\\SYSTEM\\wnaspi32.dll"}, {4, 3, nullptr},
      {5, 0, ".\\wnaspi32.dll"},                    {6, 1, ".\\wnaspi32.dll"},
      {3, 51, ".\\wnaspi32.dll"},
  };
  for (const auto& c : cases) {
    ForgetDiscovery();
    winapi::FakeSystemCalls own;
    winapi::ScopedSystemCalls ownUse(own);
    own.SetVersion(c.major, c.minor);
    own.SetSystemDirectory("C:\\WINDOWS\\SYSTEM");
    own.AddLibrary(".\\wnaspi32.dll", {{"GetASPI32SupportInfo", &aspisim::GetASPI32SupportInfo},
                                       {"SendASPI32Command", &aspisim::SendASPI32Command}});
    own.AddLibrary("C:\\WINDOWS\\SYSTEM\\wnaspi32.dll",
                   {{"GetASPI32SupportInfo", &aspisim::GetASPI32SupportInfo},
                    {"SendASPI32Command", &aspisim::SendASPI32Command}});
    DiscoverDrives();
    const std::string label = std::to_string(c.major) + "." + std::to_string(c.minor);
    if (c.path == nullptr) {
      EXPECT_EQ(own.CallCount("LoadLibraryA"), 0) << label;
      EXPECT_EQ(DriveTable.Count, 0) << label;
    } else {
      EXPECT_EQ(own.LoadCount(own.LibraryHandle(c.path)), 1) << label;
      EXPECT_EQ(DriveTable.Count, 1) << label;
    }
  }
}

// A 300-character system directory is refused, so no path is built and no load is tried.
TEST_F(DiscoveryTest, ASystemDirectoryThatDoesNotFitGivesNoPath) {
  fake.SetVersion(4, 10);
  fake.SetSystemDirectory(std::string(300, 'S'));
  InstallManager();
  DiscoverDrives();
  EXPECT_EQ(fake.CallCount("LoadLibraryA"), 0);
  EXPECT_EQ(DriveTable.Count, 0);
}

// A manager as older ones were: its adapter inquiry for adapter 1 does not
// advertise the residual byte count.
std::uint32_t WithoutResidualOnAdapterOne(void* request) {
  // The simulator answers first; only the residual flag bit is then cleared, so every other field
  // of adapter 1's answer stays as simulated.
  const std::uint32_t answer = aspisim::SendASPI32Command(request);
  auto* inquiry = static_cast<SRB_HAInquiry*>(request);
  if (inquiry->SRB_Cmd == SC_HA_INQUIRY && inquiry->SRB_HaId == 1)
    inquiry->HA_Unique[HA_UNIQUE_RESIDUAL_FLAGS] &= static_cast<std::uint8_t>(~HA_RESIDUAL_COUNT_SUPPORTED);
  return answer;
}

// An adapter whose inquiry fails, as a manager may answer for a controller
// it cannot describe: adapter 1.
std::uint32_t WithAdapterOnesInquiryFailing(void* request) {
  auto* inquiry = static_cast<SRB_HAInquiry*>(request);
  // Adapter 1's inquiry is answered with SS_INVALID_HA without being forwarded, so the simulator
  // never sees it; every other request goes through unchanged.
  if (inquiry->SRB_Cmd == SC_HA_INQUIRY && inquiry->SRB_HaId == 1) {
    inquiry->SRB_Status = SS_INVALID_HA;
    return SS_INVALID_HA;
  }
  return aspisim::SendASPI32Command(request);
}

// Most managers never advertise the residual byte count, and an adapter whose
// inquiry failed says nothing of it either. Their drives are entered all the
// same, in scan order, marked so that the request layer reads twice; nothing
// is said on standard error, since nothing is left out.
TEST_F(DiscoveryTest, TheDrivesOfAnAdapterWithoutTheResidualCountAreEnteredAndMarked) {
  const struct {
    const char* name;
    std::uint32_t (*send)(void*);
  } cases[] = {
      {"the inquiry does not advertise the count", &WithoutResidualOnAdapterOne},
      {"the inquiry failed", &WithAdapterOnesInquiryFailing},
  };
  // Static, so that the captureless lambda below can reach it; only a captureless lambda converts,
  // through +, to the plain function pointer the fake stores.
  static std::uint32_t (*send)(void*) = nullptr;
  // The library is registered once, and each case only swaps which function send points to.
  fake.AddLibrary(kCurrentDirectoryPath, {{"GetASPI32SupportInfo", &aspisim::GetASPI32SupportInfo},
                                          {"SendASPI32Command", +[](void* request) { return send(request); }}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetDiscovery();
    send = c.send;
    Simulate(Config({Adapter(8, {Device(0), Device(2)}), Adapter(8, {Device(1), Device(3)})}));
    ::testing::internal::CaptureStderr();
    DiscoverDrives();
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Adapter 0 answered normally and reports the count; adapter 1 does not, in both cases.
    EXPECT_TRUE(ReportsResidualCount[0]);
    EXPECT_FALSE(ReportsResidualCount[1]);
    EXPECT_EQ(Addresses(), (std::vector<std::uint32_t>{0x0000, 0x0002, 0x0101, 0x0103}));
    const std::vector<bool> unknown(DriveTable.ResidualCountUnknown, DriveTable.ResidualCountUnknown + DriveTable.Count);
    // Only adapter 1's two drives, the last two entries in scan order, are marked as having an
    // unknown residual count.
    EXPECT_EQ(unknown, (std::vector<bool>{false, false, true, true}));
    // Two adapters times 8 targets: even when adapter 1's inquiry fails, MaxTargets stays at 8
    // from adapter 0, so adapter 1 is still scanned in full.
    EXPECT_EQ(ScannedAddresses().size(), 16u);
    EXPECT_EQ(said, "");
  }
}

TEST_F(DiscoveryTest, NineCdDvdDevicesFillTheTableWithTheFirstEight) {
  std::vector<std::string> first, second;
  for (int t = 0; t < 5; ++t) first.push_back(Device(t));
  for (int t = 0; t < 4; ++t) second.push_back(Device(t));
  Simulate(Config({Adapter(8, first), Adapter(8, second)}));
  InstallManager();
  DiscoverDrives();
  // Nine drives answer, but the table holds eight, so adapter 1's target 3, the last in scan
  // order, is left out.
  EXPECT_EQ(Addresses(),
            (std::vector<std::uint32_t>{0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0100, 0x0101, 0x0102}));
  EXPECT_EQ(DriveTable.Current, 0);
}

}  // namespace
}  // namespace burnkit
