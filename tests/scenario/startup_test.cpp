// The whole start-up on the headless toolkit with simulated drives and a
// scripted user, one row per case: the drives, the image and the answers in;
// the boxes, the window, every drive's commands, the target list, the download
// parameters, the image mode and every settings page as the drive keeps it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "aspi/sim/simulator.h"
#include "scsi/drive_table.h"
#include "image/crafted_image.h"
#include "support/scenario.h"
#include "support/simulated_drives.h"

namespace burnkit::testing {
namespace {

using testing_support::CraftedImage;
using testing_support::DeliveredLikeParts;

// ---- version triples ------------------------------------------------------------

VersionTriple T(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  return VersionTriple{{a, static_cast<std::uint8_t>(~a), b, static_cast<std::uint8_t>(~b), c,
                        static_cast<std::uint8_t>(~c)}};
}
const VersionTriple kImageTriple = T(0x4C, 0x04, 0x00);  // every container here, and the default drive's
const VersionTriple kOlder = T(0x4C, 0x03, 0x00);
const VersionTriple kRawTriple = T(0x4C, 0x05, 0x01);
const VersionTriple kZeros{};

// ---- images ---------------------------------------------------------------------

// Raw images with three version blocks: at 0 a valid triple of its own, at
// 1024 nothing (zeros), at 2048 the container's triple.
constexpr std::uint32_t kBlockRaw = 0;
constexpr std::uint32_t kBlockEmpty = 1024;
constexpr std::uint32_t kBlockImage = 2048;

std::vector<std::uint8_t> RawWithBlocks() {
  std::vector<std::uint8_t> raw(3 * 1024, 0);
  raw[0] = 0x20;
  std::memcpy(raw.data() + kBlockRaw + 1018, kRawTriple.Bytes.data(), 6);
  std::memcpy(raw.data() + kBlockImage + 1018, kImageTriple.Bytes.data(), 6);
  return raw;
}

const ImageData* Keep(const ImageParts& parts, void (*change)(CraftedImage&) = nullptr) {
  static std::vector<std::unique_ptr<CraftedImage>> images;
  static std::vector<std::unique_ptr<ImageData>> views;
  images.push_back(std::make_unique<CraftedImage>(parts));
  if (change != nullptr) change(*images.back());
  views.push_back(std::make_unique<ImageData>(images.back()->View()));
  return views.back().get();
}

// A container (mode 2) with the raw blocks.
const ImageData* ContainerImage() {
  static const ImageData* image = [] {
    ImageParts parts = DeliveredLikeParts();
    parts.RawImage = RawWithBlocks();
    return Keep(parts);
  }();
  return image;
}
// The same whose header triple is not valid (one complement wrong).
const ImageData* ContainerWithBrokenTriple() {
  static const ImageData* image = [] {
    ImageParts parts = DeliveredLikeParts();
    parts.RawImage = RawWithBlocks();
    return Keep(parts, [](CraftedImage& i) { i.ContainerByte(19) = 0xFE; });
  }();
  return image;
}
// No container tag (its first letters in lower case): the raw image mode.
const ImageData* RawModeImage() {
  static const ImageData* image = [] {
    ImageParts parts = DeliveredLikeParts();
    parts.Container = testing_support::Container(1000, "zov F/W File  ");
    parts.RawImage = RawWithBlocks();
    return Keep(parts);
  }();
  return image;
}
const ImageData* ImageWithRevision(const char* revision) {
  ImageParts parts = DeliveredLikeParts();
  parts.Revision = revision;
  return Keep(parts);
}
const ImageData* LowerCaseRevisionImage() {
  static const ImageData* image = ImageWithRevision("dk73");
  return image;
}
const ImageData* EmptyRevisionImage() {
  static const ImageData* image = ImageWithRevision("");
  return image;
}
const ImageData* FamilyKImage() {
  static const ImageData* image = ImageWithRevision("KK73");
  return image;
}
// Options start-up does not read: the finishing variant, 'E' for byte 7, 7 for byte 6.
const ImageData* OtherOptionsImage() {
  static const ImageData* image = [] {
    ImageParts parts = DeliveredLikeParts();
    parts.Options = {0x45, 0x59, 0x07};
    return Keep(parts);
  }();
  return image;
}

// A chunk size of 0: no download could be made of it.
const ImageData* DamagedImage() {
  static const ImageData* image = [] {
    ImageParts parts = DeliveredLikeParts();
    parts.ChunkSize = 0;
    return Keep(parts);
  }();
  return image;
}

constexpr DownloadParametersType kBuiltInNormal{0, 901165, 32768, 0};
constexpr DownloadParametersType kBuiltInBoot{0, 901165, 32768, 901133};
constexpr DownloadParametersType kCraftedNormal{0, 1032, 32768, 0};

// ---- drives -----------------------------------------------------------------------

// Command names as the trace gives them.
constexpr char INQ[] = "inquiry";
constexpr char INFO[] = "read_drive_info";
constexpr char IDENT[] = "read_identification";
constexpr char PAGE[] = "read_settings_page";
constexpr char WRITE[] = "write_settings_page";
constexpr char FLASH[] = "read_flash_size";

using Commands = std::vector<std::string>;
// What a drive of the image's family is sent when the loop examines it.
const Commands kExamined = {IDENT, INQ, INFO, PAGE};
Commands Join(std::initializer_list<Commands> parts) {
  Commands all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One simulated drive, and what the row expects it to be sent and to keep. Its settings page is a pattern of its own, so that a
// write-back that changes any byte but the triple shows.
struct SimDrive {
  int target = 0;
  int adapter = 0;
  std::string family = "D";
  std::string model = "VNL-207";
  std::string revision = "DK70";
  bool loader = false;
  std::uint32_t versionBlock = kBlockImage;
  std::uint32_t pageLength = 128;
  VersionTriple triple = kImageTriple;
  std::uint32_t flashSize = 2097152;
  std::string faults;  // the body of the faults array
  Commands commands;
  std::optional<VersionTriple> writtenBack;

  std::array<std::uint8_t, kSettingsPageSize> Page(const VersionTriple& t) const {
    std::array<std::uint8_t, kSettingsPageSize> page{};
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 13 + target * 29 + 1);
    std::memcpy(page.data() + 122, t.Bytes.data(), 6);
    return page;
  }
  std::string Json() const {
    std::ostringstream out;
    out << R"({"target":)" << target << R"(,"family":")" << family << R"(","model":")" << model
        << R"(","revision":")" << revision << R"(","loader_state":)" << (loader ? "true" : "false")
        << R"(,"version_block_offset":)" << versionBlock << R"(,"settings_page_length":)" << pageLength
        << R"(,"flash_size":)" << flashSize << R"(,"settings_page":{"bytes":[)";
    const auto page = Page(triple);
    for (std::size_t i = 0; i < page.size(); ++i) out << (i ? "," : "") << int(page[i]);
    out << R"(]},"faults":[)" << faults << "]}";
    return out.str();
  }
};

// The adapters named in withoutCount play a manager that neither advertises
// nor reports the residual byte count, as most ASPI managers are.
std::string DriveSet(const std::vector<SimDrive>& drives, const std::vector<int>& withoutCount = {}) {
  int adapters = 1;
  for (const auto& d : drives) adapters = std::max(adapters, d.adapter + 1);
  std::string json = R"({"adapters":[)";
  for (int a = 0; a < adapters; ++a) {
    json += std::string(a ? "," : "") + "{";
    if (std::find(withoutCount.begin(), withoutCount.end(), a) != withoutCount.end())
      json += R"("reports_residual_count":false,)";
    json += R"("devices":[)";
    bool first = true;
    for (const auto& d : drives) {
      if (d.adapter != a) continue;
      json += (first ? "" : ",") + d.Json();
      first = false;
    }
    json += "]}";
  }
  return json + "]}";
}

// A command that always fails with CHECK CONDITION (illegal request).
std::string Fails(const char* command, int fromCall = 1) {
  return R"({"command":")" + std::string(command) + R"(","from_call":)" + std::to_string(fromCall) +
         R"(,"sense":[5,32,0]})";
}

// The call-th call of a command answered short with GOOD: bytes moved.
std::string Short(const char* command, int bytes, int fromCall = 1) {
  return R"({"command":")" + std::string(command) + R"(","from_call":)" + std::to_string(fromCall) +
         R"(,"calls":1,"short_answer":)" + std::to_string(bytes) + "}";
}

// Every call of a command answered short with GOOD: bytes moved.
std::string ShortAlways(const char* command, int bytes) {
  return R"({"command":")" + std::string(command) + R"(","short_answer":)" + std::to_string(bytes) + "}";
}

// The commands a drive is sent when its manager does not report the residual
// byte count: every read twice, every write once.
Commands ReadTwice(const Commands& commands) {
  Commands sent;
  for (const auto& c : commands) {
    sent.push_back(c);
    if (c != WRITE) sent.push_back(c);
  }
  return sent;
}

// The list line of a drive as configured here (vendor "ZOV", product "DVD-RW VNL-207").
std::string Line(const std::string& revision) { return "ZOV     DVD-RW VNL-207  " + revision; }
const std::string kLoaderLine = "ZOV     DVD-SAFENL-207  BOOT";

// ---- boxes and window -------------------------------------------------------------

struct Box {
  std::string text;
  vcl::Caption caption;
  unsigned flags;
  int answer;
};
const Box kNoDeviceBox{kNoDeviceMessage, kBurnkit, vcl::MB_OK | vcl::MB_ICONINFORMATION, vcl::IDOK};
const Box kAdminYes{kAdministratorPrompt, kBurnkit, vcl::MB_YESNO | vcl::MB_ICONINFORMATION, vcl::IDYES};
const Box kAdminNo{kAdministratorPrompt, kBurnkit, vcl::MB_YESNO | vcl::MB_ICONINFORMATION, vcl::IDNO};
const Box kIncompatibleBox{kIncompatibleFlash, vcl::kNullCaption, vcl::MB_OK, vcl::IDOK};
const Box kNoVendorBox{kNoVendorCommands, vcl::kNullCaption, vcl::MB_OK, vcl::IDOK};

struct WindowRow {
  bool list = true;
  std::vector<std::string> lines;
  int selected = 0;
  bool buttons = true;
  bool updateEnabled = true;
  std::string panel = kInitialPanelText;
  std::string revisionBox = "DK73";
};

struct StartupRow {
  const char* name;
  std::vector<SimDrive> drives;
  const ImageData* (*image)() = nullptr;  // nullptr: the built-in image
  std::vector<Box> boxes;
  // The window stays open and the user closes it; false when start-up ends
  // the program itself.
  bool userCloses = true;
  WindowRow window;
  std::vector<int> targets;
  DownloadParametersType parameters;
  int imageMode = 2;
  std::string driveModel;
  char selectedFamily = 'D';
  bool bootMode = false;
  std::string revisionText = "DK73";
  std::vector<int> adaptersWithoutCount = {};
};

std::ostream& operator<<(std::ostream& out, const StartupRow& row) { return out << row.name; }

class StartUp : public ::testing::TestWithParam<StartupRow> {};

TEST_P(StartUp, ShowsDecidesAndSendsAsTheRowSays) {
  const StartupRow& row = GetParam();
  Scenario s;
  s.Drives(DriveSet(row.drives, row.adaptersWithoutCount));
  if (row.image != nullptr) s.Image(*row.image());
  for (const Box& box : row.boxes) s.Answer(vcl::ScriptedAnswer{box.text, box.caption, box.answer, 0});
  if (row.userCloses) s.Do(vcl::CloseBoxAt(1000));
  const ScenarioResult r = s.Run();

  EXPECT_EQ(r.failure, "") << r;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.endMs, row.userCloses ? 1000 : 0) << "only the user, or start-up's own end, ends the program";

  ASSERT_EQ(r.messageBoxes.size(), row.boxes.size()) << r;
  for (std::size_t i = 0; i < row.boxes.size(); ++i) {
    SCOPED_TRACE("box " + std::to_string(i));
    EXPECT_EQ(r.messageBoxes[i].text, row.boxes[i].text);
    EXPECT_EQ(r.messageBoxes[i].caption, row.boxes[i].caption);
    EXPECT_EQ(r.messageBoxes[i].flags, row.boxes[i].flags);
    if (row.boxes[i].text == kAdministratorPrompt) {
      // The prompt comes up over the selected line and the buttons.
      const vcl::WindowState& under = r.messageBoxes[i].window;
      EXPECT_EQ(under["cbDrv"].itemIndex, row.window.selected);
      EXPECT_TRUE(under["pCtrl"].visible);
    }
  }

  ASSERT_TRUE(r.window.has_value());
  const vcl::WindowState& w = *r.window;
  EXPECT_EQ(w.caption, " BurnkitXR v4.7");
  EXPECT_EQ(w["cbDrv"].visible, row.window.list);
  EXPECT_EQ(w["cbDrv"].items, row.window.lines);
  EXPECT_EQ(w["cbDrv"].itemIndex, row.window.selected);
  EXPECT_EQ(w["pCtrl"].visible, row.window.buttons);
  EXPECT_EQ(w["bbFlash"].enabled, row.window.updateEnabled);
  EXPECT_TRUE(w["btnExit"].enabled);
  EXPECT_EQ(w["Panel1"].caption, row.window.panel);
  EXPECT_EQ(w["eUpdate"].text, row.window.revisionBox);

  for (const SimDrive& d : row.drives) {
    SCOPED_TRACE("drive at adapter " + std::to_string(d.adapter) + ", target " + std::to_string(d.target));
    EXPECT_EQ(r.Commands(d.adapter, d.target), d.commands);
    const aspisim::SimulatedDrive* drive =
        aspisim::Drive(static_cast<std::uint8_t>(d.adapter), static_cast<std::uint8_t>(d.target));
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->SettingsPageWrites(), d.writtenBack ? 1u : 0u);
    EXPECT_EQ(drive->SettingsPage(), d.Page(d.writtenBack.value_or(d.triple)))
        << "only the triple of a page may change, and only by a write-back";
  }

  EXPECT_EQ(r.targets, row.targets);
  EXPECT_EQ(r.downloadParameters, row.parameters);
  EXPECT_EQ(r.imageMode, row.imageMode);
  EXPECT_EQ(r.driveModel, row.driveModel);
  EXPECT_EQ(r.selectedFamily, row.selectedFamily);
  EXPECT_EQ(r.bootModeDrive, row.bootMode);
  EXPECT_EQ(r.revisionText, row.revisionText);
}

// A default drive examined in the loop and qualified: the commands of both scans,
// the selected drive's identification and the loop's.
const Commands kSelectedAndExamined = Join({{INQ, INFO, IDENT}, kExamined});

INSTANTIATE_TEST_SUITE_P(
    Startup, StartUp,
    ::testing::Values(
        // ---- no drive, no compatible drive --------------------------------------------
        StartupRow{.name = "NoDrive",
                   .drives = {},
                   .boxes = {kNoDeviceBox},
                   .window = {.list = false, .selected = -1, .buttons = false},
                   .imageMode = 1,
                   .selectedFamily = 0},
        StartupRow{.name = "NoDriveAnswersTheMakersCommands",
                   .drives = {{.target = 0, .faults = Fails(INFO), .commands = {INQ, INFO}},
                              {.target = 3, .faults = Fails(INFO), .commands = {INQ, INFO}}},
                   .window = {.lines = {Line("DK70"), Line("DK70")},
                              .selected = 0,
                              .buttons = false,
                              .panel = kNoCompatibleDevice},
                   .imageMode = 1,
                   .selectedFamily = 0},
        // A drive in its loader counts only for the loaders' families: for a K
        // image it is no drive to update at all.
        StartupRow{.name = "LoaderIgnoredForAnImageOfFamilyK",
                   .drives = {{.target = 0, .revision = "BOOT", .loader = true, .commands = {INQ, INFO}}},
                   .image = FamilyKImage,
                   .window = {.lines = {kLoaderLine},
                              .selected = 0,
                              .buttons = false,
                              .panel = kNoCompatibleDevice,
                              .revisionBox = "KK73"},
                   .imageMode = 1,
                   .selectedFamily = 0,
                   .revisionText = "KK73"},
        StartupRow{.name = "LoaderBesideAFamilyKDriveTakesTheNormalPathForAKImage",
                   .drives = {{.target = 0, .revision = "BOOT", .loader = true, .commands = {INQ, INFO, IDENT}},
                              {.target = 1,
                               .family = "K",
                               .model = "KHM-100",
                               .revision = "KK70",
                               .commands = kSelectedAndExamined}},
                   .image = FamilyKImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {kLoaderLine, Line("KK70")}, .selected = 1, .revisionBox = "KK73"},
                   .targets = {1},
                   .parameters = kCraftedNormal,
                   .driveModel = "KHM-100",
                   .selectedFamily = 'K',
                   .revisionText = "KK73"},

        // ---- the default drive, the selection, the prompt --------------------------------
        StartupRow{.name = "OneDriveOfTheImagesVersion",
                   .drives = {{.target = 0, .commands = kSelectedAndExamined}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-207"},
        StartupRow{.name = "TheHighestAnsweringIndexIsSelected",
                   .drives = {{.target = 0, .commands = Join({{INQ, INFO}, kExamined})},
                              {.target = 1, .model = "VNL-208", .commands = kSelectedAndExamined},
                              // answers no drive information; another family, so the loop never asks
                              {.target = 2,
                               .family = "K",
                               .revision = "KK70",
                               .faults = Fails(INFO),
                               .commands = {INQ, INFO, IDENT, INQ}}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70"), Line("DK70"), Line("KK70")}, .selected = 1},
                   .targets = {0, 1},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-208"},
        StartupRow{.name = "AdministratorPromptAnsweredNo",
                   .drives = {{.target = 0, .commands = {INQ, INFO}}},
                   .boxes = {kAdminNo},
                   .userCloses = false,
                   .window = {.lines = {Line("DK70")}},
                   .imageMode = 1,
                   .selectedFamily = 0},
        StartupRow{.name = "SelectedDriveFailsReadIdentification",
                   .drives = {{.target = 0, .faults = Fails(IDENT), .commands = {INQ, INFO, IDENT}}},
                   .boxes = {kAdminYes, kNoVendorBox},
                   .window = {.lines = {Line("DK70")}},
                   .imageMode = 1,
                   .selectedFamily = 0},

        // ---- the boot path --------------------------------------------------------------
        StartupRow{.name = "BootPathOneLoaderWithTwoMiB",
                   .drives = {{.target = 0, .revision = "BOOT", .loader = true, .commands = {INQ, INFO, FLASH}}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {kLoaderLine}},
                   .targets = {0},
                   .parameters = kBuiltInBoot,
                   .selectedFamily = 0,
                   .bootMode = true},
        // The answering drive is selected and asked for the flash size; only
        // the loaders are targets.
        StartupRow{.name = "BootPathTargetsOnlyTheLoaders",
                   .drives = {{.target = 0, .revision = "BOOT", .loader = true, .commands = {INQ, INFO}},
                              {.target = 1, .commands = {INQ, INFO, FLASH}},
                              {.target = 2, .revision = "BOOT", .loader = true, .commands = {INQ, INFO}}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {kLoaderLine, Line("DK70"), kLoaderLine}, .selected = 1},
                   .targets = {0, 2},
                   .parameters = kBuiltInBoot,
                   .selectedFamily = 0,
                   .bootMode = true},
        StartupRow{.name = "BootPathOneMiBOfFlashIsRefused",
                   .drives = {{.target = 0,
                               .revision = "BOOT",
                               .loader = true,
                               .flashSize = 1048576,
                               .commands = {INQ, INFO, FLASH}}},
                   .boxes = {kAdminYes, kIncompatibleBox},
                   .userCloses = false,
                   .window = {.lines = {kLoaderLine}},
                   .imageMode = 1,
                   .selectedFamily = 0,
                   .bootMode = true},
        StartupRow{.name = "BootPathFourMiBOfFlashIsRefused",
                   .drives = {{.target = 0,
                               .revision = "BOOT",
                               .loader = true,
                               .flashSize = 4194304,
                               .commands = {INQ, INFO, FLASH}}},
                   .boxes = {kAdminYes, kIncompatibleBox},
                   .userCloses = false,
                   .window = {.lines = {kLoaderLine}},
                   .imageMode = 1,
                   .selectedFamily = 0,
                   .bootMode = true},
        // Where the record would stand, the buffer reads 2 MiB (the stale
        // bytes every scenario's buffer holds beyond what a drive gave); a
        // flash size nobody reported refuses the image all the same.
        StartupRow{.name = "BootPathFailedFlashSizeReadIsRefused",
                   .drives = {{.target = 0,
                               .revision = "BOOT",
                               .loader = true,
                               .faults = Fails(FLASH),
                               .commands = {INQ, INFO, FLASH}}},
                   .boxes = {kAdminYes, kIncompatibleBox},
                   .userCloses = false,
                   .window = {.lines = {kLoaderLine}},
                   .imageMode = 1,
                   .selectedFamily = 0,
                   .bootMode = true},

        // ---- drives that do not answer INQUIRY --------------------------------------
        // The line stays, so the lines remain drive indices: the second line is
        // the drive selected.
        StartupRow{.name = "ADriveFailingInquiryKeepsItsLine",
                   .drives = {{.target = 0,
                               .faults = Fails(INQ),
                               .commands = Join({{INQ, INFO}, kExamined})},
                              {.target = 1, .commands = kSelectedAndExamined}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {"(no answer) adapter 0, target 0", Line("DK70")}, .selected = 1},
                   .targets = {0, 1},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-207"},
        StartupRow{.name = "ASilentDriveOnTheSecondAdapterIsNamedByItsAddress",
                   .drives = {{.target = 0, .commands = Join({{INQ, INFO}, kExamined})},
                              {.target = 5, .adapter = 1, .model = "VNL-208", .faults = Fails(INQ),
                               .commands = kSelectedAndExamined}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70"), "(no answer) adapter 1, target 5"}, .selected = 1},
                   .targets = {0, 1},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-208"},
        // The loader's INQUIRY data still stands in the buffer when the next
        // drive fails its INQUIRY: that drive is no loader and no target.
        StartupRow{.name = "NoBootMarkerFromAnEarlierDrivesInquiry",
                   .drives = {{.target = 0, .revision = "BOOT", .loader = true, .commands = {INQ, INFO}},
                              {.target = 1, .faults = Fails(INQ), .commands = {INQ, INFO, FLASH}}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {kLoaderLine, "(no answer) adapter 0, target 1"}, .selected = 1},
                   .targets = {0},
                   .parameters = kBuiltInBoot,
                   .selectedFamily = 0,
                   .bootMode = true},

        // ---- the loop -----------------------------------------------------------------
        StartupRow{.name = "Mode1ModelTableEndsTheLoop",
                   .drives = {{.target = 0, .commands = Join({{INQ, INFO}, kExamined})},
                              {.target = 1,
                               .model = "GWD-209",
                               .versionBlock = kBlockRaw,  // would not match: no version check is made
                               .commands = Join({{INQ, INFO}, kExamined})},
                              {.target = 2, .model = "VNL-300", .commands = {INQ, INFO, IDENT}}},
                   .image = RawModeImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70"), Line("DK70"), Line("DK70")}, .selected = 2},
                   .targets = {0, 1},
                   .parameters = kCraftedNormal,
                   .imageMode = 1,
                   .driveModel = "GWD-209"},
        // In mode 1 a model of the table needs no page at all.
        StartupRow{.name = "Mode1ModelTableNeedsNoSettingsPage",
                   .drives = {{.target = 0,
                               .model = "KHM-614",
                               .triple = kZeros,
                               .faults = Fails(PAGE),
                               .commands = kSelectedAndExamined}},
                   .image = RawModeImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kCraftedNormal,
                   .imageMode = 1,
                   .driveModel = "KHM-614"},
        StartupRow{.name = "Mode2GivesAModelTableDriveTheVersionDecision",
                   .drives = {{.target = 0, .commands = Join({{INQ, INFO}, kExamined})},
                              {.target = 1, .model = "GWD-209", .triple = kOlder,
                               .commands = Join({{INQ, INFO}, kExamined})},
                              {.target = 2, .model = "VNL-300", .commands = kSelectedAndExamined}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70"), Line("DK70"), Line("DK70")}, .selected = 2},
                   .targets = {0, 2},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-300"},
        // The second drive answers the answer scan, then fails in the loop.
        StartupRow{.name = "SecondOfThreeFailsReadDriveInfo",
                   .drives = {{.target = 0, .commands = Join({{INQ, INFO}, kExamined})},
                              {.target = 1, .model = "VNL-208", .faults = Fails(INFO, 2),
                               .commands = {INQ, INFO, IDENT, INQ, INFO}},
                              {.target = 2, .model = "VNL-300", .commands = {INQ, INFO, IDENT}}},
                   .boxes = {kAdminYes, kNoVendorBox},
                   .window = {.lines = {Line("DK70"), Line("DK70"), Line("DK70")}, .selected = 2},
                   .targets = {0},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-207"},
        // The second drive answers its drive information and is left out; the
        // third, selected, is of another family and never asked in the loop.
        StartupRow{.name = "DriveModelIsTheLastReadEvenOfADriveLeftOut",
                   .drives = {{.target = 0, .commands = Join({{INQ, INFO}, kExamined})},
                              {.target = 1, .model = "VNL-300", .triple = kOlder,
                               .commands = Join({{INQ, INFO}, kExamined})},
                              {.target = 2, .family = "B", .model = "BAD-001", .revision = "BK70",
                               .commands = {INQ, INFO, IDENT, IDENT, INQ}}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70"), Line("DK70"), Line("BK70")}, .selected = 2},
                   .targets = {0},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-300",
                   .selectedFamily = 'B'},
        StartupRow{.name = "ALoopDriveFailingIdentificationIsSkipped",
                   .drives = {{.target = 0, .faults = Fails(IDENT), .commands = {INQ, INFO, IDENT}},
                              {.target = 1, .commands = kSelectedAndExamined}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70"), Line("DK70")}, .selected = 1},
                   .targets = {1},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-207"},

        // ---- the version decision, raw image mode -------------------------------------
        StartupRow{.name = "Mode1DriveValidRawMatching",
                   .drives = {{.target = 0, .versionBlock = kBlockImage, .commands = kSelectedAndExamined}},
                   .image = RawModeImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kCraftedNormal,
                   .imageMode = 1,
                   .driveModel = "VNL-207"},
        StartupRow{.name = "Mode1DriveValidRawOther",
                   .drives = {{.target = 0, .versionBlock = kBlockRaw, .commands = kSelectedAndExamined}},
                   .image = RawModeImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .parameters = kCraftedNormal,
                   .imageMode = 1,
                   .driveModel = "VNL-207"},
        StartupRow{.name = "Mode1DriveValidRawNotValid",
                   .drives = {{.target = 0, .versionBlock = kBlockEmpty, .commands = kSelectedAndExamined}},
                   .image = RawModeImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kCraftedNormal,
                   .imageMode = 1,
                   .driveModel = "VNL-207"},
        StartupRow{.name = "Mode1DriveNotValidRawValidIsWrittenBack",
                   .drives = {{.target = 0,
                               .versionBlock = kBlockRaw,
                               .triple = kZeros,
                               .commands = Join({kSelectedAndExamined, {WRITE}}),
                               .writtenBack = kRawTriple}},
                   .image = RawModeImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kCraftedNormal,
                   .imageMode = 1,
                   .driveModel = "VNL-207"},
        StartupRow{.name = "Mode1DriveNotValidRawNotValid",
                   .drives = {{.target = 0, .versionBlock = kBlockEmpty, .triple = kZeros,
                               .commands = kSelectedAndExamined}},
                   .image = RawModeImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kCraftedNormal,
                   .imageMode = 1,
                   .driveModel = "VNL-207"},

        // ---- the version decision, container mode -------------------------------------
        StartupRow{.name = "Mode2DriveMatchesContainerWhateverTheRaw",
                   .drives = {{.target = 0, .versionBlock = kBlockRaw, .commands = kSelectedAndExamined}},
                   .image = ContainerImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kCraftedNormal,
                   .driveModel = "VNL-207"},
        StartupRow{.name = "Mode2DriveOtherThanContainer",
                   .drives = {{.target = 0, .versionBlock = kBlockImage, .triple = kOlder,
                               .commands = kSelectedAndExamined}},
                   .image = ContainerImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .parameters = kCraftedNormal,
                   .driveModel = "VNL-207"},
        StartupRow{.name = "Mode2DriveNotValidRawValidIsWrittenBack",
                   .drives = {{.target = 0,
                               .versionBlock = kBlockRaw,
                               .triple = kZeros,
                               .commands = Join({kSelectedAndExamined, {WRITE}}),
                               .writtenBack = kRawTriple}},
                   .image = ContainerImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kCraftedNormal,
                   .driveModel = "VNL-207"},
        StartupRow{.name = "Mode2DriveNotValidRawNotValid",
                   .drives = {{.target = 0, .versionBlock = kBlockEmpty, .triple = kZeros,
                               .commands = kSelectedAndExamined}},
                   .image = ContainerImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kCraftedNormal,
                   .driveModel = "VNL-207"},
        // The container's triple not valid: the drive's valid one is replaced.
        StartupRow{.name = "Mode2ContainerNotValidRawValidIsWrittenBack",
                   .drives = {{.target = 0,
                               .versionBlock = kBlockRaw,
                               .triple = kOlder,
                               .commands = Join({kSelectedAndExamined, {WRITE}}),
                               .writtenBack = kRawTriple}},
                   .image = ContainerWithBrokenTriple,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kCraftedNormal,
                   .driveModel = "VNL-207"},
        StartupRow{.name = "Mode2ContainerNotValidRawNotValid",
                   .drives = {{.target = 0, .versionBlock = kBlockEmpty, .triple = kOlder,
                               .commands = kSelectedAndExamined}},
                   .image = ContainerWithBrokenTriple,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kCraftedNormal,
                   .driveModel = "VNL-207"},

        // ---- version bytes the drive did not give -------------------------------------
        // A write-back would follow (drive triple zero, raw triple valid) had the
        // page been read: a page not read is neither judged nor written.
        StartupRow{.name = "FailedSettingsPageReadLeavesTheDriveOut",
                   .drives = {{.target = 0, .versionBlock = kBlockRaw, .triple = kZeros, .faults = Fails(PAGE),
                               .commands = kSelectedAndExamined}},
                   .image = ContainerImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .parameters = kCraftedNormal,
                   .driveModel = "VNL-207"},
        StartupRow{.name = "SettingsPageShorterThan128LeavesTheDriveOut",
                   .drives = {{.target = 0, .versionBlock = kBlockRaw, .pageLength = 127, .triple = kZeros,
                               .commands = kSelectedAndExamined}},
                   .image = ContainerImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .parameters = kCraftedNormal,
                   .driveModel = "VNL-207"},
        StartupRow{.name = "SettingsPageLongerThan128IsJudged",
                   .drives = {{.target = 0, .versionBlock = kBlockRaw, .pageLength = 300, .triple = kZeros,
                               .commands = Join({kSelectedAndExamined, {WRITE}}),
                               .writtenBack = kRawTriple}},
                   .image = ContainerImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kCraftedNormal,
                   .driveModel = "VNL-207"},
        // ---- answers shorter than asked ------------------------------------------------
        // A page answered with 100 of its 128 bytes: its triple lies in bytes
        // the drive did not give. Judged from the buffer, the stale bytes
        // there would make it a write-back that zeroes the drive's bytes
        // 100..121; it is left out, and its page stays as it was.
        StartupRow{.name = "SettingsPageAnsweredShortLeavesTheDriveOutAndItsPageAlone",
                   .drives = {{.target = 0, .versionBlock = kBlockRaw, .faults = Short(PAGE, 100),
                               .commands = kSelectedAndExamined}},
                   .image = ContainerImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .parameters = kCraftedNormal,
                   .driveModel = "VNL-207"},
        // The second drive holds other firmware and answers its page short: the
        // first drive's page still stands behind its 100 bytes in the buffer,
        // and must not qualify it.
        StartupRow{.name = "SecondDriveAnsweringItsPageShortDoesNotInheritTheFirstDrivesPage",
                   .drives = {{.target = 0, .commands = Join({{INQ, INFO}, kExamined})},
                              {.target = 1, .triple = kOlder, .faults = Short(PAGE, 100),
                               .commands = kSelectedAndExamined}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70"), Line("DK70")}, .selected = 1},
                   .targets = {0},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-207"},
        // A drive in its loader, then a normal drive that answers INQUIRY with
        // 8 bytes: the loader's "SAFE" still stands in the buffer behind them.
        // The normal drive is neither listed by those bytes nor taken for a
        // loader: it gets the line of a drive that did not answer and is no
        // target of the boot path.
        StartupRow{.name = "ADriveAnsweringInquiryShortDoesNotInheritTheBootMarker",
                   .drives = {{.target = 0, .revision = "BOOT", .loader = true, .commands = {INQ, INFO}},
                              {.target = 1, .faults = Short(INQ, 8), .commands = {INQ, INFO, FLASH}}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {kLoaderLine, "(incomplete answer) adapter 0, target 1"}, .selected = 1},
                   .targets = {0},
                   .parameters = kBuiltInBoot,
                   .selectedFamily = 0,
                   .bootMode = true},
        // A page longer than 128 bytes is whole for the decision once its
        // first 128 bytes came; 127 of them are not.
        StartupRow{.name = "SettingsPageLongerThan128AnsweredShortOf128LeavesTheDriveOut",
                   .drives = {{.target = 0, .versionBlock = kBlockRaw, .pageLength = 300, .triple = kZeros,
                               .faults = Short(PAGE, 127), .commands = kSelectedAndExamined}},
                   .image = ContainerImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .parameters = kCraftedNormal,
                   .driveModel = "VNL-207"},
        // A record answered short is judged on the bytes that came when they
        // hold what start-up reads of it: the drive information's model,
        // version block and page length end with byte 47, the family letter
        // is byte 0. Without them the drive counts as not answering.
        StartupRow{.name = "DriveInfoAnsweredShortWithoutThePageLengthStopsTheLoop",
                   .drives = {{.target = 0, .faults = Short(INFO, 47, 2), .commands = {INQ, INFO, IDENT, IDENT, INQ, INFO}}},
                   .boxes = {kAdminYes, kNoVendorBox},
                   .window = {.lines = {Line("DK70")}},
                   .parameters = kBuiltInNormal},
        // The answer scan reads nothing of the record: a drive that answers
        // it short has answered, and is selected as the last to answer.
        StartupRow{.name = "DriveInfoAnsweredShortInTheAnswerScanStillSelects",
                   .drives = {{.target = 0, .commands = Join({{INQ, INFO}, kExamined})},
                              {.target = 1, .faults = Short(INFO, 10), .commands = kSelectedAndExamined}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70"), Line("DK70")}, .selected = 1},
                   .targets = {0, 1},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-207"},
        StartupRow{.name = "DriveInfoAnsweredShortWithItsFieldsIsJudged",
                   .drives = {{.target = 0, .faults = Short(INFO, 48, 2), .commands = kSelectedAndExamined}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-207"},
        StartupRow{.name = "IdentificationAnsweredWithNoByteForTheSelectedDrive",
                   .drives = {{.target = 0, .faults = Short(IDENT, 0), .commands = {INQ, INFO, IDENT}}},
                   .boxes = {kAdminYes, kNoVendorBox},
                   .window = {.lines = {Line("DK70")}},
                   .imageMode = 1,
                   .selectedFamily = 0},
        StartupRow{.name = "IdentificationAnsweredWithItsFamilyLetterOnly",
                   .drives = {{.target = 0, .faults = Short(IDENT, 1) + "," + Short(IDENT, 1, 2),
                               .commands = kSelectedAndExamined}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-207"},
        // In the loop a drive whose identification gave no byte is skipped,
        // as one that failed it.
        StartupRow{.name = "IdentificationWithNoByteInTheLoopSkipsTheDrive",
                   .drives = {{.target = 0, .faults = Short(IDENT, 0, 2), .commands = {INQ, INFO, IDENT, IDENT}}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .parameters = kBuiltInNormal},
        // A drive in its loader that answers INQUIRY with 32 of 36 bytes: the
        // marker (bytes 20..23) came, so it is recognised, and its line shows
        // the 24 characters that came. With 23 bytes the marker did not come
        // whole: no loader, and its line shows 15 characters.
        StartupRow{.name = "LoaderAnsweringInquiryShortWithItsMarkerIsALoader",
                   .drives = {{.target = 0, .revision = "BOOT", .loader = true, .faults = Short(INQ, 32),
                               .commands = {INQ, INFO, FLASH}}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {"ZOV     DVD-SAFENL-207  "}},
                   .targets = {0},
                   .parameters = kBuiltInBoot,
                   .selectedFamily = 0,
                   .bootMode = true},
        StartupRow{.name = "LoaderAnsweringInquiryShortOfItsMarkerIsNoLoader",
                   .drives = {{.target = 0, .revision = "BOOT", .loader = true, .faults = Short(INQ, 23),
                               .commands = {INQ, INFO}}},
                   .window = {.lines = {"ZOV     DVD-SAF"}, .selected = 0, .buttons = false, .panel = kNoCompatibleDevice},
                   .imageMode = 1,
                   .selectedFamily = 0},
        // A normal drive answering short after a loader: what came is its own
        // (no marker in it), the loader's bytes behind it are not read.
        StartupRow{.name = "ADriveAnsweringInquiryWith24BytesAfterALoaderIsNoLoader",
                   .drives = {{.target = 0, .revision = "BOOT", .loader = true, .commands = {INQ, INFO}},
                              {.target = 1, .faults = Short(INQ, 24), .commands = {INQ, INFO, FLASH}}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {kLoaderLine, "ZOV     DVD-RW V"}, .selected = 1},
                   .targets = {0},
                   .parameters = kBuiltInBoot,
                   .selectedFamily = 0,
                   .bootMode = true},
        // The selected drive reports 00 20 00 FF in three bytes: 00 20 00
        // came, and the zero behind them in the buffer (its drive
        // information) would have made 2 MiB of it.
        StartupRow{.name = "FlashSizeAnsweredShortIsNoFlashSize",
                   .drives = {{.target = 0, .revision = "BOOT", .loader = true, .commands = {INQ, INFO}},
                              {.target = 1, .flashSize = 0x002000FF, .faults = Short(FLASH, 3),
                               .commands = {INQ, INFO, FLASH}}},
                   .boxes = {kAdminYes, kIncompatibleBox},
                   .userCloses = false,
                   .window = {.lines = {kLoaderLine, Line("DK70")}, .selected = 1},
                   .imageMode = 1,
                   .selectedFamily = 0,
                   .bootMode = true},
        // ---- a manager that does not report the residual byte count ---------------------
        // Most ASPI managers never report how many bytes a command moved.
        // Their drives are used: every read is sent twice over two fill
        // patterns, and what both answers share is what the drive gave.
        StartupRow{.name = "AManagersDriveWithoutTheCountIsListedAndQualifiedReadingTwice",
                   .drives = {{.target = 0, .commands = ReadTwice(kSelectedAndExamined)}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-207",
                   .adaptersWithoutCount = {0}},
        // One adapter reports the count, the other does not: both drives are
        // used, only the second one's reads go twice.
        StartupRow{.name = "DrivesOfAnAdapterWithTheCountAndOfOneWithoutAreBothQualified",
                   .drives = {{.target = 0, .commands = Join({{INQ, INFO}, kExamined})},
                              {.target = 0, .adapter = 1, .commands = ReadTwice(kSelectedAndExamined)}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70"), Line("DK70")}, .selected = 1},
                   .targets = {0, 1},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-207",
                   .adaptersWithoutCount = {1}},
        // The short answers of the rows above, without the count: each found
        // by the two reads, each judged as with the count.
        StartupRow{.name = "WithoutTheCountAPageAnsweredShortLeavesTheDriveOutAndItsPageAlone",
                   .drives = {{.target = 0, .versionBlock = kBlockRaw, .faults = ShortAlways(PAGE, 100),
                               .commands = ReadTwice(kSelectedAndExamined)}},
                   .image = ContainerImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .parameters = kCraftedNormal,
                   .driveModel = "VNL-207",
                   .adaptersWithoutCount = {0}},
        StartupRow{.name = "WithoutTheCountASecondDriveAnsweringItsPageShortDoesNotInheritTheFirstDrivesPage",
                   .drives = {{.target = 0, .commands = ReadTwice(Join({{INQ, INFO}, kExamined}))},
                              {.target = 1, .triple = kOlder, .faults = ShortAlways(PAGE, 100),
                               .commands = ReadTwice(kSelectedAndExamined)}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70"), Line("DK70")}, .selected = 1},
                   .targets = {0},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-207",
                   .adaptersWithoutCount = {0}},
        // The loader answers no drive information: its first read fails and
        // is not sent again.
        StartupRow{.name = "WithoutTheCountADriveAnsweringInquiryShortIsNoLoaderAndItsLineSaysWhy",
                   .drives = {{.target = 0, .revision = "BOOT", .loader = true, .commands = {INQ, INQ, INFO}},
                              {.target = 1, .faults = ShortAlways(INQ, 8), .commands = ReadTwice({INQ, INFO, FLASH})}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {kLoaderLine, "(incomplete answer) adapter 0, target 1"}, .selected = 1},
                   .targets = {0},
                   .parameters = kBuiltInBoot,
                   .selectedFamily = 0,
                   .bootMode = true,
                   .adaptersWithoutCount = {0}},
        StartupRow{.name = "WithoutTheCountAFlashSizeAnsweredShortIsNoFlashSize",
                   .drives = {{.target = 0, .revision = "BOOT", .loader = true, .commands = {INQ, INQ, INFO}},
                              {.target = 1, .flashSize = 0x002000FF, .faults = ShortAlways(FLASH, 3),
                               .commands = ReadTwice({INQ, INFO, FLASH})}},
                   .boxes = {kAdminYes, kIncompatibleBox},
                   .userCloses = false,
                   .window = {.lines = {kLoaderLine, Line("DK70")}, .selected = 1},
                   .imageMode = 1,
                   .selectedFamily = 0,
                   .bootMode = true,
                   .adaptersWithoutCount = {0}},
        // P + 1024 one byte beyond the 2 MiB raw region.
        StartupRow{.name = "VersionBlockBeyondTheRawRegionLeavesTheDriveOut",
                   .drives = {{.target = 0, .versionBlock = 2097152 - 1023, .commands = kSelectedAndExamined}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-207"},
        StartupRow{.name = "VersionBlockFarBeyondTheRawRegionLeavesTheDriveOut",
                   .drives = {{.target = 0, .versionBlock = 16777215, .triple = kZeros,
                               .commands = kSelectedAndExamined}},
                   .image = ContainerImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .parameters = kCraftedNormal,
                   .driveModel = "VNL-207"},
        // The last block of the region still counts.
        StartupRow{.name = "VersionBlockEndingTheRawRegionIsJudged",
                   .drives = {{.target = 0, .versionBlock = 2097152 - 1024, .commands = kSelectedAndExamined}},
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kBuiltInNormal,
                   .driveModel = "VNL-207"},

        // ---- images ---------------------------------------------------------------------
        StartupRow{.name = "LowerCaseRevisionIsShownAndComparedInUpperCase",
                   .drives = {{.target = 0, .commands = kSelectedAndExamined}},
                   .image = LowerCaseRevisionImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kCraftedNormal,
                   .driveModel = "VNL-207"},
        // No revision: Update stays disabled, and no family letter matches.
        StartupRow{.name = "EmptyRevisionLeavesUpdateDisabled",
                   .drives = {{.target = 0, .commands = {INQ, INFO, IDENT, IDENT, INQ}}},
                   .image = EmptyRevisionImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}, .updateEnabled = false, .revisionBox = ""},
                   .parameters = kCraftedNormal,
                   .revisionText = ""},
        // Refused before the manager is even looked for.
        StartupRow{.name = "DamagedImageIsRefusedBeforeAnyCommand",
                   .drives = {{.target = 0}},
                   .image = DamagedImage,
                   .boxes = {{"The built-in firmware image is damaged!\nPlease contact your vendor!", vcl::kNullCaption,
                              vcl::MB_OK, vcl::IDOK}},
                   .userCloses = false,
                   .window = {.selected = -1, .buttons = false},
                   .imageMode = 1,
                   .selectedFamily = 0},
        StartupRow{.name = "OptionsPlayNoPartInStartUp",
                   .drives = {{.target = 0, .commands = kSelectedAndExamined}},
                   .image = OtherOptionsImage,
                   .boxes = {kAdminYes},
                   .window = {.lines = {Line("DK70")}},
                   .targets = {0},
                   .parameters = kCraftedNormal,
                   .driveModel = "VNL-207"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- what the loop leaves for the flash run ------------------------------------------

struct LeftRow {
  const char* name;
  std::vector<SimDrive> drives;
  const ImageData* (*image)() = nullptr;
  std::vector<Box> boxes;
  int current;             // DriveTable.Current when start-up is done
  char revisionLetter;     // DriveRevision's second letter
};

std::ostream& operator<<(std::ostream& out, const LeftRow& row) { return out << row.name; }

class StartUpLeaves : public ::testing::TestWithParam<LeftRow> {};

TEST_P(StartUpLeaves, TheCurrentDriveWhereItEndedAndTheLastInquirysLetter) {
  const LeftRow& row = GetParam();
  Scenario s;
  s.Drives(DriveSet(row.drives));
  if (row.image != nullptr) s.Image(*row.image());
  for (const Box& box : row.boxes) s.Answer(vcl::ScriptedAnswer{box.text, box.caption, box.answer, 0});
  s.Do(vcl::CloseBoxAt(1000));
  const ScenarioResult r = s.Run();
  EXPECT_EQ(r.failure, "") << r;
  EXPECT_EQ(DriveTable.Current, row.current);
  EXPECT_EQ(Startup.DriveRevision.SecondLetter, row.revisionLetter);
  EXPECT_EQ(Startup.DriveRevision.Number, 0) << "start-up sets only the letter";
}

INSTANTIATE_TEST_SUITE_P(
    Startup, StartUpLeaves,
    ::testing::Values(
        // The loop ran to its end; the last INQUIRY was of a drive of another family.
        LeftRow{.name = "LoopToItsEnd",
                .drives = {{.target = 0, .revision = "DA70"}, {.target = 1, .family = "K", .revision = "KX70"}},
                .boxes = {kAdminYes},
                .current = 2,
                .revisionLetter = 'X'},
        // A failed INQUIRY in the loop leaves the letter of the one before.
        LeftRow{.name = "FailedInquiryKeepsTheLetter",
                .drives = {{.target = 0, .revision = "DA70"},
                           {.target = 1, .revision = "DX70", .faults = Fails(INQ, 2)}},
                .boxes = {kAdminYes},
                .current = 2,
                .revisionLetter = 'A'},
        // An INQUIRY answered short sets the letter when byte 33 came.
        LeftRow{.name = "ShortInquiryWithTheLetterSetsIt",
                .drives = {{.target = 0, .revision = "DA70"},
                           {.target = 1, .revision = "DX70", .faults = Short(INQ, 34, 2)}},
                .boxes = {kAdminYes},
                .current = 2,
                .revisionLetter = 'X'},
        LeftRow{.name = "ShortInquiryWithoutTheLetterKeepsIt",
                .drives = {{.target = 0, .revision = "DA70"},
                           {.target = 1, .revision = "DX70", .faults = Short(INQ, 33, 2)}},
                .boxes = {kAdminYes},
                .current = 2,
                .revisionLetter = 'A'},
        LeftRow{.name = "ModelTableEndsAtItsDrive",
                .drives = {{.target = 0, .revision = "DA70"},
                           {.target = 1, .model = "GWD-209", .revision = "DB70"},
                           {.target = 2, .revision = "DC70"}},
                .image = RawModeImage,
                .boxes = {kAdminYes},
                .current = 1,
                .revisionLetter = 'B'},
        LeftRow{.name = "FailedDriveInfoEndsAtItsDrive",
                .drives = {{.target = 0, .revision = "DA70"},
                           {.target = 1, .revision = "DB70", .faults = Fails(INFO, 2)},
                           {.target = 2, .revision = "DC70"}},
                .boxes = {kAdminYes, kNoVendorBox},
                .current = 1,
                .revisionLetter = 'B'},
        LeftRow{.name = "BootPathPastTheLastDrive",
                .drives = {{.target = 0, .revision = "BOOT", .loader = true}, {.target = 1}},
                .boxes = {kAdminYes},
                .current = 2,
                .revisionLetter = 0},
        LeftRow{.name = "NoCompatibleDriveAtLineZero",
                .drives = {{.target = 0, .faults = Fails(INFO)}, {.target = 1, .faults = Fails(INFO)}},
                .current = 0,
                .revisionLetter = 0}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace burnkit::testing
