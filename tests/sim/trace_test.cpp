// The trace: one entry per answered request with its address, command block,
// direction, length, status, sense and the digests of the data moved; and
// the same as JSON lines in a file.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim_client.h"

namespace aspisim::test {
namespace {

// Writes each byte as two lowercase hex digits, high nibble first, so 0xF3 becomes "f3"; each
// nibble is promoted to int and prints as one digit, and the zero high nibble of a byte like 0x0A
// still prints, giving "0a".
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  std::ostringstream out;
  for (std::size_t i = 0; i < n; ++i) out << std::hex << (bytes[i] >> 4) << (bytes[i] & 0xF);
  return out.str();
}

using TraceTest = SimTest;

// The empty input must give the FNV-1a 64-bit offset basis; the other two values check the
// xor-then-multiply step over one and over several bytes.
TEST(Fnv1a64, KnownValues) {
  EXPECT_EQ(Fnv1a64("", 0), 0xcbf29ce484222325ull);
  EXPECT_EQ(Fnv1a64("a", 1), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(Fnv1a64("foobar", 6), 0x85944171f73967e8ull);
}

TEST_F(TraceTest, AWriteIsTracedWithTheDigestOfWhatWasSent) {
  Client client;
  // Fills the 0x8000 bytes with i*7 truncated to a byte, for example i = 37 gives 259, stored as
  // 3, so the buffer is not uniform and the digest depends on where each byte sits.
  for (std::size_t i = 0; i < 0x8000; ++i) client.buffer[i] = static_cast<std::uint8_t>(i * 7);
  const Cdb write = cmd::WriteMemory(0x10000, 0x8000);
  ASSERT_EQ(client.Run(write), SS_COMP);
  // The fixture starts with an empty trace, so this one write is the only entry and its sequence
  // is 1.
  const auto trace = aspisim::Trace();
  ASSERT_EQ(trace.size(), 1u);
  const TraceEntry& entry = trace[0];
  EXPECT_EQ(entry.sequence, 1u);
  EXPECT_EQ(entry.kind, TraceKind::Exec);
  EXPECT_EQ(entry.adapter, 0);
  EXPECT_EQ(entry.target, 0);
  EXPECT_EQ(entry.lun, 0);
  EXPECT_EQ(entry.cdb, write.bytes);
  EXPECT_EQ(entry.command, Command::WriteMemory);
  EXPECT_EQ(entry.flags, SRB_DIR_OUT);
  EXPECT_EQ(entry.bufLen, 0x8000u);
  EXPECT_EQ(entry.status, SS_COMP);
  EXPECT_FALSE(entry.senseWritten);
  EXPECT_EQ(entry.dataOutLength, 0x8000u);
  EXPECT_EQ(entry.dataOutDigest, Fnv1a64(client.buffer.data(), 0x8000));
  EXPECT_EQ(entry.dataInLength, 0u);
  EXPECT_FALSE(entry.delayed);
  // One byte different, another digest.
  client.buffer[0x7FFF] ^= 1;
  // The flipped byte is the last of the 0x8000 sent, so a different digest shows that it covers
  // the data to its very end.
  ASSERT_EQ(client.Run(write), SS_COMP);
  EXPECT_NE(aspisim::Trace().back().dataOutDigest, entry.dataOutDigest);
}

TEST_F(TraceTest, AReadIsTracedWithWhatItDelivered) {
  Client client;
  ASSERT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
  const TraceEntry entry = aspisim::Trace().back();
  EXPECT_EQ(entry.flags, SRB_DIR_IN);
  EXPECT_EQ(entry.dataOutLength, 0u);
  // With nothing sent, the out digest is that of zero bytes, the offset basis, rather than 0.
  EXPECT_EQ(entry.dataOutDigest, Fnv1a64("", 0));
  EXPECT_EQ(entry.dataInLength, 36u);
  // Only the 36 bytes delivered are hashed, not the whole client buffer.
  EXPECT_EQ(entry.dataInDigest, Fnv1a64(client.buffer.data(), 36));
}

TEST_F(TraceTest, ACheckConditionIsTracedWithItsSense) {
  Client client;
  // In this simulator the command ends in a check condition, so the entry must keep the same sense
  // bytes that were written to the client's sense area.
  ASSERT_EQ(client.Run(cmd::StartStopUnit()), SS_ERR);
  const TraceEntry entry = aspisim::Trace().back();
  EXPECT_EQ(entry.command, Command::StartStopUnit);
  EXPECT_EQ(entry.status, SS_ERR);
  EXPECT_EQ(entry.targStat, STATUS_CHKCOND);
  EXPECT_TRUE(entry.senseWritten);
  EXPECT_EQ(entry.sense, client.SenseArea());
}

TEST_F(TraceTest, InquiriesAreTracedAsTheirOwnKinds) {
  // Four calls with no command block: each is recorded under its own kind, and sequence numbers
  // run 1 to 4 across kinds.
  aspisim::GetASPI32SupportInfo();
  SRB_HAInquiry adapter{};
  adapter.SRB_Cmd = SC_HA_INQUIRY;
  // Adapter 3 does not exist, so the entry records SS_INVALID_HA rather than being dropped.
  adapter.SRB_HaId = 3;
  aspisim::SendASPI32Command(&adapter);
  SRB_GDEVBlock device{};
  device.SRB_Cmd = SC_GET_DEV_TYPE;
  aspisim::SendASPI32Command(&device);
  device.SRB_Target = 1;
  aspisim::SendASPI32Command(&device);

  const auto trace = aspisim::Trace();
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace[0].kind, TraceKind::SupportInfo);
  EXPECT_EQ(trace[0].supportInfo, 0x101u);
  EXPECT_EQ(trace[1].kind, TraceKind::HaInquiry);
  EXPECT_EQ(trace[1].adapter, 3);
  EXPECT_EQ(trace[1].status, SS_INVALID_HA);
  EXPECT_EQ(trace[2].kind, TraceKind::GetDevType);
  EXPECT_EQ(trace[2].status, SS_COMP);
  EXPECT_EQ(trace[2].deviceType, DTYPE_CDROM);
  EXPECT_EQ(trace[3].target, 1);
  EXPECT_EQ(trace[3].status, SS_NO_DEVICE);
  for (std::size_t i = 0; i < trace.size(); ++i) EXPECT_EQ(trace[i].sequence, i + 1);
}

// Sequence 1 after clearing, a disabled run and one more run shows that clearing restarts the
// count and that a run while disabled takes no number.
TEST_F(TraceTest, ClearingDisablingAndReconfiguring) {
  Client client;
  client.Run(cmd::Inquiry());
  aspisim::ClearTrace();
  EXPECT_TRUE(aspisim::Trace().empty());
  aspisim::SetTraceEnabled(false);
  client.Run(cmd::Inquiry());
  EXPECT_TRUE(aspisim::Trace().empty());
  aspisim::SetTraceEnabled(true);
  client.Run(cmd::Inquiry());
  ASSERT_EQ(aspisim::Trace().size(), 1u);
  EXPECT_EQ(aspisim::Trace()[0].sequence, 1u);
  aspisim::Reset();
  EXPECT_TRUE(aspisim::Trace().empty());
}

TEST_F(TraceTest, TheTraceFileHoldsOneJsonLinePerEntry) {
  const auto path = std::filesystem::path(testing::TempDir()) / "aspisim-trace-test.jsonl";
  ASSERT_EQ(aspisim::SetTraceFile(path.string()), "");
  Client client;
  std::memset(client.buffer.data(), 0x3C, 100);
  client.Run(cmd::WriteMemory(0x100, 100));
  client.Run(cmd::StartStopUnit());
  aspisim::GetASPI32SupportInfo();
  // Setting an empty name closes the file, so every line is on disk before it is read back.
  ASSERT_EQ(aspisim::SetTraceFile(""), "");
  const auto trace = aspisim::Trace();

  std::vector<nlohmann::json> lines;
  {
    std::ifstream file(path);
    // Each line must parse as a JSON value by itself; a parse failure throws and fails the test.
    for (std::string line; std::getline(file, line);) lines.push_back(nlohmann::json::parse(line));
  }  // closed before it is removed: Windows removes no open file
  std::filesystem::remove(path);
  ASSERT_EQ(lines.size(), trace.size());

  const nlohmann::json& write = lines[0];
  EXPECT_EQ(write["seq"], 1);
  EXPECT_EQ(write["kind"], "exec");
  EXPECT_EQ(write["command"], "write_memory");
  // The hex text must match the stored block byte for byte, and the literal on the next line pins
  // the exact bytes independently of Hex.
  EXPECT_EQ(write["cdb"], Hex(trace[0].cdb.data(), 12));
  EXPECT_EQ(write["cdb"], "f30f82000000010000640000");
  EXPECT_EQ(write["flags"], SRB_DIR_OUT);
  EXPECT_EQ(write["buf_len"], 100);
  EXPECT_EQ(write["status"], SS_COMP);
  // No sense was written, so the field is null rather than a string of zeros.
  EXPECT_TRUE(write["sense"].is_null());
  EXPECT_EQ(write["data_out_len"], 100);
  char digest[17];
  // Seventeen chars hold sixteen hex digits and the terminator; "%016llx" zero-pads, so a digest
  // of 0xab would read "00000000000000ab".
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(Fnv1a64(client.buffer.data(), 100)));
  EXPECT_EQ(write["data_out_fnv1a64"], digest);
  EXPECT_EQ(write["data_out_taken"], 100) << "the drive took it whole";
  EXPECT_EQ(write["delayed"], false);

  const nlohmann::json& stop = lines[1];
  EXPECT_EQ(stop["command"], "start_stop_unit");
  EXPECT_EQ(stop["status"], SS_ERR);
  EXPECT_EQ(stop["targ_stat"], STATUS_CHKCOND);
  EXPECT_EQ(stop["sense"], Hex(trace[1].sense.data(), 18));
  EXPECT_EQ(stop["sense"].get<std::string>().substr(0, 6), "700002");

  EXPECT_EQ(lines[2]["kind"], "support_info");
  EXPECT_EQ(lines[2]["support_info"], 0x101);
}

TEST_F(TraceTest, AnUnwritableTraceFileIsAnError) {
  // The directory does not exist, so opening fails with a non-empty error, and the next command
  // still completes without a trace file.
  EXPECT_NE(aspisim::SetTraceFile("/nonexistent-directory/trace.jsonl"), "");
  Client client;
  EXPECT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
}

}  // namespace
}  // namespace aspisim::test
