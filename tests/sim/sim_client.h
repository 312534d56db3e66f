// Test side of the simulator: requests built the way the program builds them
// (12-byte command blocks, 18 sense bytes, one 64 KiB buffer), sent through
// the in-process entry point, and the command blocks of the command set.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "aspi/sim/simulator.h"
#include "common/aspi.h"

namespace aspisim::test {

// One command: its block, direction and transfer length.
struct Cdb {
  // Twelve bytes, matching the SRB_CDBLen Prepare sets; bytes Make does not fill stay zero.
  std::array<std::uint8_t, 12> bytes{};
  // Direction and other request flags, copied into SRB_Flags.
  std::uint8_t flags = 0;
  // Copied into SRB_BufLen; it can differ from an allocation length written inside the block.
  std::uint32_t length = 0;
};

namespace cmd {

// Copies the head bytes to the front of the block; the rest of the twelve stay zero.
inline Cdb Make(std::initializer_list<std::uint8_t> head, std::uint8_t flags, std::uint32_t length) {
  Cdb cdb;
  std::copy(head.begin(), head.end(), cdb.bytes.begin());
  cdb.flags = flags;
  cdb.length = length;
  return cdb;
}
// Writes the low 16 bits most significant byte first at at and at+1; 300 gives 0x01, 0x2C.
inline void Put16(Cdb& cdb, std::size_t at, std::uint32_t value) {
  cdb.bytes[at] = static_cast<std::uint8_t>(value >> 8);
  cdb.bytes[at + 1] = static_cast<std::uint8_t>(value);
}
// Writes four big-endian bytes as two Put16 halves; 0x1000 at 4 gives 00 00 10 00.
inline void Put32(Cdb& cdb, std::size_t at, std::uint32_t value) {
  Put16(cdb, at, value >> 16);
  Put16(cdb, at + 2, value & 0xFFFF);
}

// The allocation in byte 4 is separate from the fixed SRB_BufLen of 36, so tests can ask for less
// or more than the buffer.
inline Cdb Inquiry(std::uint8_t allocation = 36) { return Make({0x12, 0, 0, 0, allocation}, SRB_DIR_IN, 36); }
inline Cdb TestUnitReady() { return Make({0x00}, 0, 0); }
inline Cdb StartStopUnit() { return Make({0x1B}, 0, 0); }
inline Cdb PreventMediumRemoval() { return Make({0x1E, 0, 0, 0, 1}, 0, 0); }
inline Cdb ReadFlashSize() { return Make({0xF3, 0x0E, 0x10}, SRB_DIR_IN, 4); }
inline Cdb ReadIdentification() { return Make({0xF3, 0x0E, 0x02}, SRB_DIR_IN, 84); }
// Byte 8 is the allocation 0x32 = 50, matching the length sent.
inline Cdb ReadDriveInfo() { return Make({0xF3, 0x0F, 0x00, 0, 0, 0, 0, 0, 0x32}, SRB_DIR_IN, 50); }
// The page number goes in bytes 5..6 and the low 16 bits of the length in bytes 7..8; page 7 and
// 128 give 00 07 00 80, while SRB_BufLen takes the full length.
inline Cdb ReadSettingsPage(std::uint32_t length = 128, std::uint16_t page = 7) {
  Cdb cdb = Make({0xF3, 0x0F, 0x02}, SRB_DIR_IN, length);
  Put16(cdb, 5, page);
  Put16(cdb, 7, length & 0xFFFF);
  return cdb;
}
// Same layout as ReadSettingsPage, but sending data from the buffer.
inline Cdb WriteSettingsPage(std::uint32_t length = 128, std::uint16_t page = 7) {
  Cdb cdb = Make({0xF3, 0x0F, 0x01}, SRB_DIR_OUT, length);
  Put16(cdb, 5, page);
  Put16(cdb, 7, length & 0xFFFF);
  return cdb;
}
// Mode in byte 3, offset in bytes 4..7, length in bytes 8..11; no data moves with this block.
inline Cdb ProgramFlash(std::uint32_t offset, std::uint32_t length, std::uint8_t mode) {
  Cdb cdb = Make({0xF3, 0x0F, 0x80, mode}, 0, 0);
  Put32(cdb, 4, offset);
  Put32(cdb, 8, length);
  return cdb;
}
// Offset in bytes 4..7 and the low 16 bits of the length in bytes 8..9.
inline Cdb ReadMemory(std::uint32_t offset, std::uint32_t length) {
  Cdb cdb = Make({0xF3, 0x0F, 0x81}, SRB_DIR_IN, length);
  Put32(cdb, 4, offset);
  Put16(cdb, 8, length & 0xFFFF);
  return cdb;
}
// Same layout as ReadMemory, sending data from the buffer.
inline Cdb WriteMemory(std::uint32_t offset, std::uint32_t length) {
  Cdb cdb = Make({0xF3, 0x0F, 0x82}, SRB_DIR_OUT, length);
  Put32(cdb, 4, offset);
  Put16(cdb, 8, length & 0xFFFF);
  return cdb;
}
inline Cdb FinishDownload() { return Make({0xF3, 0x0F, 0x83}, 0, 0); }

}  // namespace cmd

using Sense = std::array<std::uint8_t, 18>;

// Sense key byte, additional sense code and qualifier.
struct SenseTriple {
  // Read from sense bytes 2, 12 and 13 by LastSense.
  std::uint8_t key;
  std::uint8_t asc;
  std::uint8_t ascq;
  // The defaulted comparison lets whole vectors of triples be compared with EXPECT_EQ.
  bool operator==(const SenseTriple&) const = default;
};

// Prints in hex for failure messages, then switches the stream back to decimal.
inline std::ostream& operator<<(std::ostream& out, const SenseTriple& s) {
  return out << std::hex << "{" << int{s.key} << "/" << int{s.asc} << "/" << int{s.ascq} << "}" << std::dec;
}

class Client {
 public:
  // Each client owns a zeroed 64 KiB buffer and addresses one adapter, target and LUN fixed at
  // construction.
  explicit Client(std::uint8_t adapter = 0, std::uint8_t target = 0, std::uint8_t lun = 0)
      : adapter_(adapter), target_(target), lun_(lun), buffer(65536) {}

  // Prepares the request as the program does.
  void Prepare(const Cdb& cdb) {
    // Only the fields before SenseArea are cleared, so sense left by an earlier command stays in
    // place across requests; every other field is set below.
    std::memset(&srb, 0, offsetof(SRB_ExecSCSICmd, SenseArea));
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = adapter_;
    srb.SRB_Target = target_;
    srb.SRB_Lun = lun_;
    srb.SRB_Flags = cdb.flags;
    srb.SRB_BufLen = cdb.length;
    srb.SRB_BufPointer = buffer.data();
    // Tests that need another sense length change it after Prepare.
    srb.SRB_SenseLen = 18;
    srb.SRB_CDBLen = 12;
    std::memcpy(srb.CDBByte, cdb.bytes.data(), cdb.bytes.size());
  }

  // Prepares and sends; returns what SendASPI32Command returned, without
  // waiting.
  std::uint32_t Send(const Cdb& cdb) {
    Prepare(cdb);
    return aspisim::SendASPI32Command(&srb);
  }

  // The worker may write SRB_Status, so it is read through atomic_ref with acquire order, making
  // what was written before the status visible once it changes.
  std::uint8_t Status() { return std::atomic_ref<std::uint8_t>(srb.SRB_Status).load(std::memory_order_acquire); }

  // Spins like the program (no sleeping), but gives up after a while so that
  // a broken simulator fails the test instead of hanging it.
  std::uint8_t Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Busy loop without sleeping; after the deadline it breaks and returns whatever status is
    // there, so the caller's status check fails as well.
    while (Status() == SS_PENDING) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "request still pending after 10 s";
        break;
      }
    }
    return Status();
  }

  // Sends and waits: the final SRB_Status.
  std::uint8_t Run(const Cdb& cdb) {
    // Send's immediate result is dropped; the status Wait sees is what counts.
    Send(cdb);
    return Wait();
  }

  Sense SenseArea() const {
    Sense sense{};
    std::memcpy(sense.data(), srb.SenseArea, sense.size());
    return sense;
  }
  SenseTriple LastSense() const { return {srb.SenseArea[2], srb.SenseArea[12], srb.SenseArea[13]}; }

  std::string Text(std::size_t from, std::size_t count) const {
    // Copies exactly count raw bytes, zeros included; nothing stops at a terminator.
    return std::string(reinterpret_cast<const char*>(buffer.data() + from), count);
  }

  // Public so tests can change fields between Prepare and sending, and read status, length and
  // sense afterwards.
  SRB_ExecSCSICmd srb{};

 private:
  std::uint8_t adapter_;
  std::uint8_t target_;
  std::uint8_t lun_;

 public:
  // SRB_BufPointer points into this vector, so it must not be resized while a request is pending.
  std::vector<std::uint8_t> buffer;
};

// Every test starts from and leaves behind the built-in default set.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { aspisim::Reset(); }
  void TearDown() override {
    aspisim::ResumeCompletions();
    aspisim::Reset();
  }
  // Configure returns an empty string on success and the error text otherwise; the ASSERT returns
  // only from Use, not from the calling test.
  static void Use(std::string_view json) { ASSERT_EQ(aspisim::Configure(json), ""); }
  static SimulatedDrive& DriveAt(std::uint8_t adapter = 0, std::uint8_t target = 0, std::uint8_t lun = 0) {
    SimulatedDrive* drive = aspisim::Drive(adapter, target, lun);
    // A missing drive records a failed expectation here.
    EXPECT_NE(drive, nullptr);
    return *drive;
  }
};

// Standard sense keys: 5 is illegal request, 6 unit attention and 2 not ready; the other two bytes
// are the additional sense code and qualifier.
inline constexpr SenseTriple kInvalidCommand{0x05, 0x20, 0x00};
inline constexpr SenseTriple kInvalidField{0x05, 0x24, 0x00};
inline constexpr SenseTriple kSequenceError{0x05, 0x2C, 0x00};
inline constexpr SenseTriple kUnitAttention{0x06, 0x29, 0x00};
inline constexpr SenseTriple kBecomingReady{0x02, 0x04, 0x01};
inline constexpr SenseTriple kNoMedium{0x02, 0x3A, 0x00};

// A container as the program sends it: tag, triple, payload length, payload.
inline std::vector<std::uint8_t> MakeContainer(std::uint32_t payloadLength, std::array<std::uint8_t, 6> triple,
                                               std::uint32_t seed = 1) {
  // Payload plus a 32-byte header: tag at 0..13, triple at 14..19, payload length big-endian at
  // 26..29 (1000 gives 00 00 03 E8), payload from byte 32.
  std::vector<std::uint8_t> image(payloadLength + 32);
  std::memcpy(image.data(), "ZOV F/W File  ", 14);
  std::copy(triple.begin(), triple.end(), image.begin() + 14);
  image[26] = static_cast<std::uint8_t>(payloadLength >> 24);
  image[27] = static_cast<std::uint8_t>(payloadLength >> 16);
  image[28] = static_cast<std::uint8_t>(payloadLength >> 8);
  image[29] = static_cast<std::uint8_t>(payloadLength);
  // The payload comes from a linear congruential generator started at seed, keeping the top byte
  // of each state, so the same seed always gives the same bytes.
  std::uint32_t state = seed;
  for (std::size_t i = 32; i < image.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    image[i] = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

}  // namespace aspisim::test
