// Fuzzes the whole program against drives that may say anything: the input
// decides the drives (how many, on which adapters, their INQUIRY text, loader
// state, family, model, version block offset, settings page length and bytes,
// flash size, how they come back after programming, which commands fail and
// how, which answer short with GOOD) and the user's answers. Each input runs start-up and, where it reaches
// its ready state, Update, on the headless toolkit with the simulated manager.
// Besides the sanitizers, every input must leave these true:
//   - the program ended or came to rest: no wait without end, no loop past
//     the virtual time limit, no message box nobody foresaw, exit code 0;
//   - a settings page goes to a drive only right after that drive gave it,
//     at least as many bytes of it as are written;
//   - the update is announced only when every drive that was sent chunks was
//     programmed and answered INQUIRY afterwards, every chunk taken whole;
//   - a drive is sent chunks only on what it said itself: on the boot path it
//     showed the boot marker, on the normal path it is of the image's family
//     and its own version bytes, where valid, are the container's.
// (A chunk outside the image's regions would be an AddressSanitizer report.)
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aspi/sim/config_parser.h"
#include "aspi/sim/simulator.h"
#include "drives/qualification.h"
#include "flash/download_sequence.h"
#include "flash/run_messages.h"
#include "image/builtin_image.h"
#include "image/image_data.h"
#include "image/image_layout.h"
#include "scsi/request_time_limit.h"
#include "support/scenario.h"
#include "support/simulated_drives.h"

namespace {

using burnkit::testing::Scenario;
using burnkit::testing::ScenarioResult;
using nlohmann::json;

constexpr const char* kCommands[] = {"inquiry",          "test_unit_ready",     "start_stop_unit",
                                     "prevent_allow_medium_removal", "read_flash_size", "read_identification",
                                     "read_drive_info",  "read_settings_page",  "write_settings_page",
                                     "program_flash",    "read_memory",         "write_memory",
                                     "finish_download",  "any"};
constexpr const char* kStatuses[] = {"SS_ABORTED", "SS_ERR", "SS_INVALID_HA", "SS_NO_DEVICE", "SS_INVALID_SRB"};
constexpr const char* kModels[] = {"VNL-207", "VNL-103", "VNL-105", "VNL-211", "GWD-209", "PNV-613",
                                   "KHM-614", "KHM-207", "vnl-207", "XYZ-100", ""};
constexpr const char* kRevisions[] = {"DK70", "DK73", "DK80", "dk70", "DX10", "BK70", "D", ""};
constexpr const char* kFamilies = "DDDDABLPdZ";
constexpr const char* kDiscs[] = {"absent", "present", "becoming_ready"};

template <std::size_t N>
const char* Pick(FuzzedDataProvider& in, const char* const (&list)[N]) {
  return list[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// Printable text, or now and then a zero byte, at most max bytes.
std::string Text(FuzzedDataProvider& in, std::size_t max) {
  std::string text;
  const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, max);
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = in.ConsumeIntegral<std::uint8_t>();
    text.push_back(c < 8 ? '\0' : static_cast<char>(0x20 + c % 0x5F));
  }
  return text;
}

std::string TextOrPick(FuzzedDataProvider& in, const char* const* list, std::size_t count, std::size_t max) {
  if (in.ConsumeIntegralInRange(0, 7) == 0) return Text(in, max);
  return list[in.ConsumeIntegralInRange<std::size_t>(0, count - 1)];
}

// A GOOD answer that moves fewer bytes than asked: now and then one byte
// short of a record, a page or a chunk, otherwise anything up to a transfer.
json ShortAnswer(FuzzedDataProvider& in, json fault) {
  static constexpr std::uint32_t kOneShort[] = {0, 3, 7, 35, 49, 83, 99, 127, 135, 16429, 32767};
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: fault["short_answer"] = kOneShort[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kOneShort) - 1)]; break;
    case 1: fault["short_answer"] = in.ConsumeIntegralInRange(0, 140); break;
    default: fault["short_answer"] = in.ConsumeIntegralInRange(0, 65536); break;
  }
  return fault;
}

json Failure(FuzzedDataProvider& in, json fault) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      fault["status"] = Pick(in, kStatuses);
      break;
    case 1:
      fault["sense"] = {in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(),
                        in.ConsumeIntegral<std::uint8_t>()};
      break;
    case 2: {
      // The sense keys and codes the program tells apart.
      static constexpr std::uint8_t kSenses[][3] = {{2, 0x3A, 0}, {2, 4, 1}, {6, 0x29, 0}, {5, 0x24, 0}, {0x26, 0, 0}};
      const auto& s = kSenses[in.ConsumeIntegralInRange<std::size_t>(0, 4)];
      fault["sense"] = {s[0], s[1], s[2]};
      break;
    }
    default:
      fault["never_completes"] = true;
      break;
  }
  return fault;
}

json Device(FuzzedDataProvider& in, int target) {
  json d;
  d["target"] = target;
  d["loader_state"] = in.ConsumeIntegralInRange(0, 3) == 0;
  d["loader_answers_identity"] = in.ConsumeBool();
  d["family"] = std::string(1, kFamilies[in.ConsumeIntegralInRange(0, 9)]);
  d["model"] = TextOrPick(in, kModels, std::size(kModels), 7);
  d["revision"] = TextOrPick(in, kRevisions, std::size(kRevisions), 4);
  d["revision_after_update"] = TextOrPick(in, kRevisions, std::size(kRevisions), 4);
  if (in.ConsumeIntegralInRange(0, 7) == 0) d["vendor"] = Text(in, 8);
  if (in.ConsumeIntegralInRange(0, 7) == 0) d["product"] = Text(in, 16);
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: d["version_block_offset"] = in.ConsumeIntegralInRange<std::uint32_t>(0, 0xFFFFFF); break;
    case 1: d["version_block_offset"] = in.ConsumeIntegralInRange<std::uint32_t>(0, 4096); break;
    default: break;
  }
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: d["settings_page_length"] = in.ConsumeIntegral<std::uint16_t>(); break;
    case 1: d["settings_page_length"] = in.ConsumeIntegralInRange(120, 136); break;
    default: break;
  }
  if (in.ConsumeBool()) {
    json page = json::object();
    if (in.ConsumeBool()) {
      std::vector<int> bytes(in.ConsumeIntegralInRange<std::size_t>(0, 128));
      for (int& b : bytes) b = in.ConsumeIntegral<std::uint8_t>();
      page["bytes"] = bytes;
    }
    static constexpr const char* kByteSeven[] = {"A", "N", "j", "-", "p", "X", "B"};
    if (in.ConsumeBool()) page["byte7"] = Pick(in, kByteSeven);
    if (in.ConsumeBool()) page["byte6"] = in.ConsumeIntegral<std::uint8_t>();
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: page["triple"] = {0, 0, 0, 0, 0, 0}; break;
      case 1: page["triple"] = {0x4C, 0xB3, 0x04, 0xFB, 0x01, 0xFE}; break;  // valid, not the image's
      case 2: {
        std::vector<int> triple(6);
        for (int& b : triple) b = in.ConsumeIntegral<std::uint8_t>();
        page["triple"] = triple;
        break;
      }
      default: break;
    }
    d["settings_page"] = page;
  }
  if (in.ConsumeIntegralInRange(0, 3) == 0)
    d["flash_size"] = in.ConsumeBool() ? in.ConsumeIntegral<std::uint32_t>() : 2097152u;
  json restart;
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: restart["unit_attention"] = "forever"; break;
    case 1: restart["unit_attention"] = in.ConsumeIntegralInRange(0, 150); break;
    default: restart["unit_attention"] = in.ConsumeIntegralInRange(0, 3); break;
  }
  restart["not_ready"] = in.ConsumeIntegralInRange(0, 3);
  d["restart"] = restart;
  d["disc"] = Pick(in, kDiscs);
  if (d["disc"] == "becoming_ready") d["becoming_ready_calls"] = in.ConsumeIntegralInRange(0, 70);
  json faults = json::array();
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    json fault;
    fault["command"] = Pick(in, kCommands);
    fault["from_call"] = in.ConsumeIntegralInRange(1, 40);
    if (in.ConsumeBool()) fault["calls"] = in.ConsumeIntegralInRange(1, 3);
    faults.push_back(Failure(in, fault));
  }
  if (!faults.empty()) d["faults"] = faults;
  if (in.ConsumeIntegralInRange(0, 5) == 0) {
    json dead;
    // Any command but "any", which names no moment.
    dead["command"] = kCommands[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kCommands) - 2)];
    dead["from_call"] = in.ConsumeIntegralInRange(1, 40);
    d["stop_answering"] = Failure(in, dead);
  }
  return d;
}

// Short answers come last in the input, after the person's answers, so that
// the inputs of the corpus made before them decode as they always did (the
// provider returns zeros once the input is used up: no short answer).
void AddShortAnswers(FuzzedDataProvider& in, json& config) {
  for (auto& adapter : config["adapters"]) {
    for (auto& device : adapter["devices"]) {
      for (int n = in.ConsumeIntegralInRange(0, 2); n > 0; --n) {
        json fault;
        fault["command"] = Pick(in, kCommands);
        fault["from_call"] = in.ConsumeIntegralInRange(1, 40);
        if (in.ConsumeBool()) fault["calls"] = in.ConsumeIntegralInRange(1, 3);
        device["faults"].push_back(ShortAnswer(in, fault));
      }
    }
  }
}

json Configuration(FuzzedDataProvider& in) {
  const int adapters = in.ConsumeIntegralInRange(1, 2);
  json config;
  config["adapters"] = json::array();
  for (int a = 0; a < adapters; ++a) config["adapters"].push_back(json{{"devices", json::array()}});
  std::map<int, std::set<int>> used;
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    const int adapter = in.ConsumeIntegralInRange(0, adapters - 1);
    int target = in.ConsumeIntegralInRange(0, 7);
    while (used[adapter].count(target) != 0) target = (target + 1) % 8;
    used[adapter].insert(target);
    config["adapters"][adapter]["devices"].push_back(Device(in, target));
  }
  return config;
}

[[noreturn]] void Finding(const char* what, const ScenarioResult& r, const std::string& config) {
  std::fprintf(stderr, "finding: %s\nconfiguration: %s\n%s\n", what, config.c_str(), r.Describe().c_str());
  std::abort();
}

std::string Name(const aspisim::TraceEntry& entry) { return std::string(aspisim::CommandName(entry.command)); }
// The bytes a command moved in its direction.
std::uint32_t Moved(const aspisim::TraceEntry& entry) {
  if ((entry.flags & SRB_DIR_IN) != 0) return entry.dataInLength;
  if ((entry.flags & SRB_DIR_OUT) != 0) return entry.dataOutTaken;
  return entry.bufLen;
}
// SS_COMP with every byte moved.
bool Succeeded(const aspisim::TraceEntry& entry) { return entry.status == SS_COMP && Moved(entry) == entry.bufLen; }
// The drive gave a status of its own: GOOD (with all its bytes or fewer), or
// SS_ERR with a target status and no host adapter status (CHECK CONDITION,
// BUSY, ...).
bool AnsweredByTheDrive(const aspisim::TraceEntry& entry) {
  return entry.status == SS_COMP || (entry.status == SS_ERR && entry.haStat == 0 && entry.targStat != 0);
}

void CheckPagesWereRead(const ScenarioResult& r, const std::string& config) {
  const aspisim::TraceEntry* previous = nullptr;
  for (const auto& entry : r.trace) {
    if (entry.kind != aspisim::TraceKind::Exec) continue;
    // A page longer than 128 bytes may come short of its length and still
    // hold the 128 bytes written back: the drive must have given every byte
    // that goes back.
    if (Name(entry) == "write_settings_page" &&
        !(previous != nullptr && Name(*previous) == "read_settings_page" && previous->status == SS_COMP &&
          previous->dataInLength >= entry.bufLen && previous->adapter == entry.adapter &&
          previous->target == entry.target))
      Finding("a settings page written that the drive had not just given", r, config);
    previous = &entry;
  }
}

// The drive's own INQUIRY data show the boot marker: it sits in its loader,
// or its product text has "SAFE" at bytes 20..23.
bool ShowsBootMarker(const json& device) {
  if (device.value("loader_state", false)) return true;
  const std::string product = device.value("product", std::string("DVD-RW VNL-207"));
  return product.size() >= 8 && product.compare(4, 4, "SAFE") == 0;
}

// Chunks go only to a drive that said itself what makes it a target: on the
// boot path its boot marker, on the normal path the image's family letter.
// A short answer leaves another drive's bytes behind in the buffer; a drive
// judged on them would be programmed on what it never said.
void CheckTargetsSpokeForThemselves(const ScenarioResult& r, const json& config, const aspisim::SimConfig& parsed,
                                    const std::string& text) {
  const burnkit::ImageData& image = burnkit::BuiltInImage();
  const char family = burnkit::ImageRevisionOf(burnkit::DescriptorRevisionText(image)).FamilyLetter;
  const burnkit::VersionTriple container = burnkit::ContainerTriple(image);
  std::set<int> sentChunks;
  for (const auto& entry : r.trace)
    if (entry.kind == aspisim::TraceKind::Exec && Name(entry) == "write_memory")
      sentChunks.insert(entry.adapter << 8 | entry.target);
  for (std::size_t a = 0; a < config["adapters"].size(); ++a) {
    for (std::size_t d = 0; d < config["adapters"][a]["devices"].size(); ++d) {
      const json& device = config["adapters"][a]["devices"][d];
      if (sentChunks.count(static_cast<int>(a) << 8 | device["target"].get<int>()) == 0) continue;
      if (r.bootModeDrive && !ShowsBootMarker(device))
        Finding("a drive that showed no boot marker was sent the image on the boot path", r, text);
      if (!r.bootModeDrive && device.value("family", std::string("D")) != std::string(1, family))
        Finding("a drive of another family was sent the image", r, text);
      // With a container the version decision compares the drive's triple
      // with the container's; a valid one that differs never qualifies.
      burnkit::VersionTriple own;
      const auto& page = parsed.adapters[a].devices[d].settingsPage;
      std::copy(page.begin() + 122, page.end(), own.Bytes.begin());
      if (!r.bootModeDrive && r.imageMode == burnkit::kContainerImageMode && burnkit::IsValidTriple(own) &&
          burnkit::IsValidTriple(container) && !burnkit::TriplesMatch(own, container))
        Finding("a drive whose own version bytes differ from the image's was sent the image", r, text);
    }
  }
}

// Announced as updated: every drive that was sent chunks was then programmed
// and answered INQUIRY (with its data or with an error: either way it is back).
void CheckCompletionIsTrue(const ScenarioResult& r, const std::string& config) {
  bool announced = false;
  for (const auto& box : r.messageBoxes) announced = announced || box.text == burnkit::kCompletionQuestion;
  if (!announced) return;
  struct DriveProgress {
    bool sentChunks = false, programmed = false, answered = false;
  };
  std::map<int, DriveProgress> drives;
  for (const auto& entry : r.trace) {
    if (entry.kind != aspisim::TraceKind::Exec) continue;
    DriveProgress& p = drives[entry.adapter << 8 | entry.target];
    const std::string name = Name(entry);
    if (name == "write_memory" || name == "read_memory") {
      if (!Succeeded(entry)) Finding("the update announced after a failed download command", r, config);
      p = {true, false, false};
    } else if (name == "program_flash" || name == "finish_download") {
      if (!Succeeded(entry)) Finding("the update announced after failed programming", r, config);
      p.programmed = p.sentChunks;
    } else if (name == "inquiry" && AnsweredByTheDrive(entry) && p.programmed) {
      p.answered = true;
    }
  }
  for (const auto& [address, p] : drives) {
    if (p.sentChunks && !(p.programmed && p.answered))
      Finding("the update announced for a drive not programmed or not back", r, config);
  }
}

// The box the run shows when the image does not fit the chosen sequence names
// the reason; every reason it can give for the built-in image is foreseen.
void ForeseeDownloadRefusals(Scenario& s) {
  const burnkit::ImageData& image = burnkit::BuiltInImage();
  for (const auto& parameters : {burnkit::NormalPathParameters(image), burnkit::BootPathParameters(image)}) {
    for (int f = 0; f <= static_cast<int>(burnkit::Family::Default); ++f) {
      for (std::uint8_t mode : {burnkit::kRawImageMode, burnkit::kContainerImageMode}) {
        const std::string problem = burnkit::DownloadProblem(static_cast<burnkit::Family>(f), parameters, mode, image);
        if (!problem.empty())
          s.Answer(vcl::Ok(std::string(burnkit::kImageDoesNotFitSequence) + "\n(" + problem + ")", vcl::kNullCaption));
      }
    }
  }
}

void ScriptTheUser(Scenario& s, FuzzedDataProvider& in, int lines) {
  s.AllowUnusedScript();
  // The run asks its questions and shows its boxes once per target: the
  // person gives the same answer to each.
  const int repeats = std::max(1, lines);
  const auto answer = [&](const vcl::ScriptedAnswer& a) {
    for (int i = 0; i < repeats; ++i) s.Answer(a);
  };
  const auto yesNo = [&](const char* text, const char* caption) {
    answer(in.ConsumeBool() ? vcl::Yes(text, caption) : vcl::No(text, caption));
  };
  yesNo(burnkit::testing::kAdministratorPrompt, burnkit::testing::kBurnkit);
  yesNo(burnkit::kOlderQuestion, burnkit::kRunCaption);
  yesNo(burnkit::kSameQuestion, burnkit::kRunCaption);
  yesNo(burnkit::kCompletionQuestion, burnkit::kCompletionCaption);
  for (const char* text : {burnkit::testing::kNoDeviceMessage}) answer(vcl::Ok(text, burnkit::testing::kBurnkit));
  for (const char* text : {burnkit::kRefusedByteSeven, burnkit::kWrongFamily, burnkit::kAnswerIncomplete})
    answer(vcl::Ok(text, burnkit::kRunCaption));
  for (const char* text : {burnkit::testing::kNoVendorCommands, burnkit::testing::kIncompatibleFlash,
                           burnkit::kEmptyTargetList, burnkit::kError911, burnkit::kError241, burnkit::kError896,
                           burnkit::kFlashFail, burnkit::kError972, burnkit::kDriveNotBack, burnkit::kDriveDoesNotStop,
                           burnkit::kDriveDoesNotAnswer})
    answer(vcl::Ok(text, vcl::kNullCaption));
  ForeseeDownloadRefusals(s);
  s.Do(vcl::ClickAt(1000, "bbFlash"));
  // A person who picks another drive while the update runs.
  if (lines > 0 && in.ConsumeBool())
    s.Do(vcl::PickAt(in.ConsumeIntegralInRange<std::int64_t>(1000, 20000), "cbDrv",
                     in.ConsumeIntegralInRange(0, lines - 1)));
  // Whatever the run did, the person closes the window once it waits for them.
  s.Do(vcl::CloseBoxAtRest());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  json config = Configuration(in);
  int drives = 0;
  for (const auto& adapter : config["adapters"]) drives += static_cast<int>(adapter["devices"].size());
  Scenario s;
  ScriptTheUser(s, in, drives);
  AddShortAnswers(in, config);
  const std::string text = config.dump();
  // Every configuration this harness writes is one the simulator takes.
  aspisim::SimConfig parsed;
  if (const std::string error = aspisim::ParseConfig(text, parsed); !error.empty()) {
    std::fprintf(stderr, "harness wrote a configuration the simulator refuses: %s\n%s\n", error.c_str(), text.c_str());
    std::abort();
  }

  // A command that never completes is given up on at once: what follows is
  // what is being fuzzed, not the wait.
  burnkit::SetRequestTimeLimit(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
  s.Drives(text);
  const ScenarioResult r = s.Run();
  burnkit::ResetRequestTimeLimits();

  // For looking at what an input does: PROGRAM_FUZZER_SHOW=1 prints its
  // drives and the boxes the user saw.
  if (std::getenv("PROGRAM_FUZZER_SHOW") != nullptr) {
    std::fprintf(stderr, "configuration: %s\n", text.c_str());
    for (const auto& box : r.messageBoxes) std::fprintf(stderr, "  box: %s\n", box.text.c_str());
  }
  if (!r.failure.empty()) Finding("the program did not end or come to rest as foreseen", r, text);
  if (r.exitCode != 0) Finding("exit code not 0", r, text);
  CheckPagesWereRead(r, text);
  CheckCompletionIsTrue(r, text);
  CheckTargetsSpokeForThemselves(r, config, parsed, text);
  return 0;
}
