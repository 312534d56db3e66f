// What the flash-run scenarios share: images with known bytes, drive
// configurations, the run's commands rendered as text a table row can spell
// out (every chunk with the digest of the image bytes it must carry), and the
// check of the way the run ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "aspi/sim/simulator.h"
#include "flash/await_drive_return.h"
#include "flash/download_sequence.h"
#include "image/crafted_image.h"
#include "image/image_layout.h"
#include "support/scenario.h"
#include "support/simulated_drives.h"
#include "vcl/vcl.h"

namespace flashtest {

using burnkit::testing::Scenario;
using burnkit::testing::ScenarioResult;

inline constexpr char kCompletion[] =
    "The device update has completed successfully.\nPlease re-boot your computer and that all unsaved data should "
    "be saved before rebooting the system.";
inline constexpr char kCompletionCaption[] = "Burnkit ";
inline constexpr char kOlder[] = "The FW is older than previous one. Do you want to continue?";
inline constexpr char kSame[] = "The FW is the same as previous one. Do you want to continue?";
inline constexpr char kRefusedByteSeven[] = "FW does not match with device !!";
inline constexpr char kWrongFamily[] = "FW does not match with device or does not select proper update FW !!";
inline constexpr char kIncomplete[] =
    "The drive did not answer in full, so it cannot be checked against this FW.\nThe drive has not been updated!";
inline constexpr char kEmptyList[] = "The device does not match with this FW !!! ";
inline constexpr char kError911[] = "Error 911!\nPlease contact your vendor!";
inline constexpr char kError241[] = "Error 241!\nPlease contact your vendor!";
inline constexpr char kError896[] = "Error 896!\nPlease contact your vendor!";
inline constexpr char kFlashFail[] = "Flash FW fail !\nPlease contact your vendor!";
inline constexpr char kError972[] = "Error 972!!!\nPlease contact your vendor immediately!";
inline constexpr char kNotBack[] = "Flash may error, please close this window and restart your system!";
inline constexpr char kNoStop[] =
    "The drive does not stop its disc.\nPlease remove the disc, restart your system and try again!";
inline constexpr char kNoAnswer[] =
    "The drive does not answer.\nPlease check its connection, restart your system and try again!";
inline constexpr char kDoesNotFit[] =
    "The built-in firmware image does not fit this drive's download.\nPlease contact your vendor!\n(";

// Bytes that differ from chunk to chunk, so a chunk taken from the wrong
// offset or region has another digest.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8) * 7 + seed);
  return bytes;
}

// A raw image: no container (the region holds zeros, so the image runs raw),
// the raw region filled with a pattern over `rawSize` bytes.
inline burnkit::ImageParts RawParts(std::uint16_t start, std::uint32_t length, std::uint16_t chunk, std::size_t rawSize,
                                    std::array<std::uint8_t, 3> options = {0, 0, 0}) {
  burnkit::ImageParts parts;
  parts.RawImage = Pattern(rawSize, 0);
  parts.Options = options;
  parts.StartOffset = start;
  parts.Length = length;
  parts.ChunkSize = chunk;
  parts.StoredImageMode = burnkit::kRawImageMode;
  return parts;
}

// A container with the tag and the default drive's triple and a patterned
// payload; the descriptor names the container's whole length unless told.
inline burnkit::ImageParts ContainerParts(std::uint32_t payload, std::uint16_t chunk, std::uint16_t start = 0,
                                          std::array<std::uint8_t, 3> options = {0, 0, 0}) {
  burnkit::ImageParts parts;
  parts.Container = burnkit::testing_support::Container(payload);
  const auto fill = Pattern(payload, 0x55);
  std::copy(fill.begin(), fill.end(), parts.Container.begin() + 32);
  parts.RawImage = Pattern(4096, 0x11);
  parts.Options = options;
  parts.StartOffset = start;
  parts.Length = payload + 32;
  parts.ChunkSize = chunk;
  parts.StoredImageMode = burnkit::kRawImageMode;
  return parts;
}

// Keeps a crafted image and its view alive for the scenario.
struct OwnedImage {
  explicit OwnedImage(const burnkit::ImageParts& parts) : crafted(parts), view(crafted.View()) {}
  burnkit::testing_support::CraftedImage crafted;
  burnkit::ImageData view;
};

// ---- Drive configurations ---------------------------------------------------

inline std::string Device(int target, const std::string& model, const std::string& extra = "") {
  return "{\"target\":" + std::to_string(target) + ",\"model\":\"" + model + "\"" + (extra.empty() ? "" : ",") + extra +
         "}";
}
inline std::string Adapter(const std::vector<std::string>& devices) {
  std::string json = "{\"adapters\":[{\"devices\":[";
  for (std::size_t i = 0; i < devices.size(); ++i) json += (i ? "," : "") + devices[i];
  return json + "]}]}";
}
inline std::string OneDrive(const std::string& model, const std::string& extra = "") {
  return Adapter({Device(0, model, extra)});
}

// ---- The run's commands as text ---------------------------------------------

inline std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}
inline std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", value & 0xFF);
  return text;
}
inline std::uint32_t Be(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// One command: its name, the numbers of its block that matter, the digest of
// the bytes a write carried, and how it failed.
inline std::string Render(const aspisim::TraceEntry& e) {
  std::string text(aspisim::CommandName(e.command));
  const std::uint8_t* cdb = e.cdb.data();
  switch (e.command) {
    case aspisim::Command::WriteMemory: {
      const std::uint32_t len = Be(cdb + 8, 2);
      text += "(" + std::to_string(Be(cdb + 4, 4)) + "," + std::to_string(len) + ") " + Hex(e.dataOutDigest);
      if (e.bufLen != len || e.dataOutLength != len) text += " buf " + std::to_string(e.bufLen);
      break;
    }
    case aspisim::Command::ReadMemory:
      text += "(" + std::to_string(Be(cdb + 4, 4)) + "," + std::to_string(Be(cdb + 8, 2)) + ")";
      break;
    case aspisim::Command::ProgramFlash:
      text += "(" + std::to_string(cdb[3]) + "," + std::to_string(Be(cdb + 4, 4)) + "," +
              std::to_string(Be(cdb + 8, 4)) + ")";
      break;
    case aspisim::Command::ReadSettingsPage:
    case aspisim::Command::WriteSettingsPage:
    case aspisim::Command::Inquiry:
      text += "(" + std::to_string(e.bufLen) + ")";
      break;
    default:
      break;
  }
  // A drive that answered GOOD but moved fewer bytes than asked.
  if (e.status == 1) {
    const bool in = (e.flags & SRB_DIR_IN) != 0;
    const bool out = (e.flags & SRB_DIR_OUT) != 0;
    const std::uint32_t moved = in ? e.dataInLength : out ? e.dataOutTaken : e.bufLen;
    if (moved < e.bufLen) text += " -> short " + std::to_string(moved);
  }
  if (e.status != 1) {
    text += e.senseWritten ? " -> " + Hex2(e.sense[2]) + "/" + Hex2(e.sense[12]) + "/" + Hex2(e.sense[13])
                           : " -> status " + std::to_string(e.status);
  }
  return text;
}

// The commands the drive at adapter/target was sent, rendered.
inline std::vector<std::string> Sent(const ScenarioResult& r, int adapter = 0, int target = 0) {
  std::vector<std::string> out;
  for (const auto& e : r.trace) {
    if (e.kind == aspisim::TraceKind::Exec && e.adapter == adapter && e.target == target) out.push_back(Render(e));
  }
  return out;
}
// Every command of the run, any drive, as "target: command".
inline std::vector<std::string> SentToAll(const ScenarioResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.trace) {
    if (e.kind == aspisim::TraceKind::Exec) out.push_back(std::to_string(e.target) + ": " + Render(e));
  }
  return out;
}

// ---- Expected commands ------------------------------------------------------

using Commands = std::vector<std::string>;

inline std::string Chunk(std::span<const std::uint8_t> region, std::uint32_t offset, std::uint32_t length) {
  return "write_memory(" + std::to_string(offset) + "," + std::to_string(length) + ") " +
         Hex(aspisim::Fnv1a64(region.data() + offset, length));
}
inline Commands RawChunks(std::span<const std::uint8_t> region, std::uint32_t start, std::uint32_t chunk,
                          std::uint32_t count) {
  Commands out;
  for (std::uint32_t k = 0; k < count; ++k) out.push_back(Chunk(region, start + k * chunk, chunk));
  return out;
}
// The container count-down: whole chunks while more than one is left, then the
// rest, an odd length made even.
inline Commands ContainerChunks(std::span<const std::uint8_t> region, std::uint32_t start, std::uint32_t length,
                                std::uint32_t chunk) {
  Commands out;
  if (length % 2) ++length;
  std::uint32_t k = 0;
  while (length > chunk) {
    out.push_back(Chunk(region, start + k * chunk, chunk));
    ++k;
    length -= chunk;
  }
  out.push_back(Chunk(region, start + k * chunk, length));
  return out;
}
inline std::string Program(int mode, std::uint32_t offset, std::uint32_t length) {
  return "program_flash(" + std::to_string(mode) + "," + std::to_string(offset) + "," + std::to_string(length) + ")";
}
inline Commands operator+(Commands a, const Commands& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline const std::string kReadPage = "read_settings_page(128)";
inline const std::string kWritePage = "write_settings_page(128)";
inline const std::string kInquiry = "inquiry(36)";
// Settings-page steps of a target without option bytes, and the revision INQUIRY.
inline const Commands kChecks = {kReadPage, kReadPage, kReadPage, kInquiry};
// Family D's preparation on a drive without a disc.
inline const Commands kStopNoDisc = {"prevent_allow_medium_removal", "start_stop_unit -> 02/3a/00"};
// The return of a drive that reports its restart once and has no disc.
inline const Commands kReturn = {"test_unit_ready -> 06/29/00", "test_unit_ready -> 02/3a/00", kInquiry};

// ---- The scenario -----------------------------------------------------------

// A run: start-up on the given drives and image, Update clicked at 1000 ms,
// with the trace of start-up cleared just before, so that r.trace holds the
// run's commands alone. `closes` counts the main window's closes.
struct FlashRun {
  Scenario s;
  std::shared_ptr<int> closes = std::make_shared<int>(0);

  FlashRun(const std::string& json, const burnkit::ImageData* image) {
    if (image != nullptr) s.Image(*image);
    s.Drives(json);
    s.Answer(burnkit::testing::AdministratorYes());
    auto counter = closes;
    s.Do(vcl::CallAt(999, "start of the run", [counter] {
      aspisim::ClearTrace();
      vcl::TForm* form = vcl::Application->MainForm();
      if (form == nullptr) return;
      auto previous = form->OnClose;
      form->OnClose = [counter, previous](vcl::TObject* sender, vcl::TCloseAction& action) {
        ++*counter;
        if (previous) previous(sender, action);
      };
    }));
    s.Do(vcl::ClickAt(1000, "bbFlash"));
  }
};

// How a run ended.
enum class Exit {
  Completed,         // completion question answered; EndApplication only
  EndOnly,           // the empty-list message; EndApplication only
  AbortRun,          // system menu back
  AbortRunAndClose,  // window closed first, then as AbortRun
};

inline void ExpectExit(const ScenarioResult& r, Exit exit, int closes) {
  EXPECT_EQ(r.failure, "") << r;
  EXPECT_EQ(r.exitCode, 0) << r;
  ASSERT_TRUE(r.window.has_value()) << r;
  const bool menu = r.window->borderIcons.Contains(vcl::biSystemMenu);
  EXPECT_EQ(menu, exit == Exit::AbortRun || exit == Exit::AbortRunAndClose) << "system menu; " << r;
  EXPECT_FALSE((*r.window)["bbFlash"].enabled) << r;
  EXPECT_FALSE((*r.window)["btnExit"].enabled) << r;
  EXPECT_EQ(closes, exit == Exit::AbortRunAndClose ? 1 : 0) << "closes of the window; " << r;
  // The manager is released on every way out.
  EXPECT_EQ(r.CallCount("FreeLibrary"), 1) << r;
}

struct Box {
  std::string text;
  vcl::Caption caption;
  unsigned flags;
};
inline std::string Show(const Box& b) {
  return vcl::DescribeBox(b.text, b.caption) + " flags " + std::to_string(b.flags);
}
// The boxes of the run (after the administrator question), as text.
inline std::vector<std::string> RunBoxes(const ScenarioResult& r) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < r.messageBoxes.size(); ++i) {
    const auto& m = r.messageBoxes[i];
    out.push_back(Show({m.text, m.caption, m.flags}));
  }
  return out;
}
inline std::vector<std::string> Shown(const std::vector<Box>& boxes) {
  std::vector<std::string> out;
  for (const auto& b : boxes) out.push_back(Show(b));
  return out;
}

// Scripts the person for the boxes a row expects: each question takes the
// row's next answer, in order; a box with OK alone is acknowledged. False
// when the row has fewer answers than questions, or answers left over.
inline bool AnswerBoxes(Scenario& s, const std::vector<Box>& boxes, const std::vector<vcl::ScriptedAnswer>& answers) {
  std::size_t next = 0;
  for (const Box& box : boxes) {
    if ((box.flags & vcl::MB_YESNO) != 0) {
      if (next == answers.size()) return false;
      s.Answer(answers[next++]);
    } else {
      s.Answer(vcl::Ok(box.text, box.caption));
    }
  }
  return next == answers.size();
}

inline const Box kCompletionBox{kCompletion, std::string(kCompletionCaption), 0x44};
inline Box Failure(const std::string& text) { return {text, vcl::kNullCaption, 0}; }

// The bar records a position only when it changes: the values a sequence
// sets, as the bar shows them (from its start at 0).
inline std::vector<int> AsShown(const std::vector<int>& set, int from = 0) {
  std::vector<int> out;
  int current = from;
  for (int v : set) {
    if (v != current) out.push_back(v);
    current = v;
  }
  return out;
}
inline std::vector<int> Positions(const ScenarioResult& r) {
  std::vector<int> out;
  for (const auto& v : r.History("ProgressBar1", "Position")) out.push_back(std::stoi(v));
  return out;
}

}  // namespace flashtest
