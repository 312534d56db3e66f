/*
 * Turns what a capture saw of one computer's ASPI manager and drives into a simulator
 * configuration text, with counts of what the format could not carry and of byte runs withheld.
 * InstallationWriter reads the support information, keeps the adapters up to the last one that
 * answered its inquiry, and hands each captured drive to a DriveWriter. DriveWriter lays the
 * drive's answers over the simulator's built-in drive, then writes its timing, its faults and
 * where it stopped answering. Each level gathers its sentences and counts in a Notes. Its comment
 * is prepended so it reads first, and its counts are summed into the returned SimConfig.
 */
#include "capture/sim_config_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "capture/json_text.h"
#include "records/records.h"
#include "common/aspi.h"

namespace burnkit::capture {
namespace {

// ---- the simulator's built-in drive -----------------------------------------
//
// Whatever a capture cannot know is left as the simulator's built-in drive has
// it (docs/simulator.md, "The built-in default set"), written out in full so
// that the file says it and does not lean on the simulator's defaults staying
// what they are.

constexpr char kDefaultVendor[] = "ZOV";
constexpr char kDefaultProduct[] = "DVD-RW VNL-207";
constexpr char kDefaultRevision[] = "DK70";
// Written as revision_after_update because a capture only reads and never sees what a drive
// reports after an update.
constexpr char kDefaultRevisionAfterUpdate[] = "DK73";
constexpr std::uint8_t kDefaultFamily = 'D';
constexpr char kDefaultModel[] = "VNL-207";
// 2 MiB, which DefaultFlashSize writes as the four big-endian bytes 00 20 00 00.
constexpr std::uint32_t kDefaultFlashSize = 2u * 1024u * 1024u;
constexpr std::uint8_t kDefaultFlashFill = 0xFF;
// Copied unchanged into the default settings page at kSettingsPageTripleOffset; nothing here reads
// its bytes one by one.
constexpr std::uint8_t kDefaultTriple[6] = {0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF};

// The simulator's bounds (docs/simulator.md).
constexpr std::size_t kMostAdapters = 32;
// Counted over all adapters together, because deviceCount_ lives in the InstallationWriter and is
// not reset for each adapter.
constexpr std::size_t kMostDevices = 32;
// The measured completion delay is clamped into 1..kLongestDelayMicroseconds before it is written.
constexpr std::uint32_t kLongestDelayMicroseconds = 100000;
// The raw image the version block offset points into (the drive's flash).
constexpr std::uint32_t kRawImageSize = 2u * 1024u * 1024u;
// SimulatedInquiry writes these four bytes over INQUIRY bytes 20..23 for a drive in its loader,
// and WriteInquiry sets loader_ when a captured answer has them there.
constexpr std::uint8_t kBootMarker[4] = {'S', 'A', 'F', 'E'};

// Fills exactly `width` bytes from `at`: the text first, cut at `width`, then `pad`. For example
// "ZOV" with width 8 and pad ' ' gives "ZOV" followed by five spaces.
template <std::size_t N>
void PutText(std::array<std::uint8_t, N>& record, std::size_t at, std::size_t width, const char* text, std::uint8_t pad) {
  // The text must be NUL-terminated because its length comes from strlen.
  const std::size_t length = std::strlen(text);
  for (std::size_t i = 0; i < width; ++i) record[at + i] = i < length ? static_cast<std::uint8_t>(text[i]) : pad;
}

// INQUIRY data as the simulator builds it from a configuration.
std::array<std::uint8_t, kInquiryDataSize> SimulatedInquiry(std::uint8_t type, const std::uint8_t* vendor,
                                                            const std::uint8_t* product, const std::uint8_t* revision,
                                                            bool loader) {
  // Every byte that is not set below stays zero, so only the type, the three text fields and the
  // loader marker vary between drives.
  std::array<std::uint8_t, kInquiryDataSize> data{};
  // Only the low five bits of the device type are kept, so a type above 0x1F wraps into that
  // range.
  data[0] = type & 0x1F;
  // Bytes 1 and 3 are constants the simulator answers for every device; WriteInquiry compares a
  // drive's bytes 0..7 against them.
  data[1] = 0x80;
  data[3] = 0x02;
  // The count of bytes that follow byte 4.
  data[4] = kInquiryDataSize - 5;
  std::memcpy(&data[8], vendor, 8);
  std::memcpy(&data[16], product, 16);
  // This must come after the product copy, since bytes 20..23 lie inside the product field
  // (16..31) and the marker has to win.
  if (loader) std::memcpy(&data[20], kBootMarker, 4);
  std::memcpy(&data[32], revision, 4);
  return data;
}

// Builds the padded fields at their INQUIRY offsets in a scratch array, then passes pointers into
// it so SimulatedInquiry lays them out exactly as it would for a configured drive.
std::array<std::uint8_t, kInquiryDataSize> DefaultInquiry(std::uint8_t type) {
  std::array<std::uint8_t, kInquiryDataSize> fields{};
  PutText(fields, 8, 8, kDefaultVendor, ' ');
  PutText(fields, 16, 16, kDefaultProduct, ' ');
  PutText(fields, 32, 4, kDefaultRevision, ' ');
  return SimulatedInquiry(type, &fields[8], &fields[16], &fields[32], false);
}

// Only the family letter is set; the zeros after it match what the simulator answers, so
// UnreadBytes finds nothing to report for this default.
std::array<std::uint8_t, kIdentificationRecordSize> DefaultIdentification() {
  std::array<std::uint8_t, kIdentificationRecordSize> record{};
  record[0] = kDefaultFamily;
  return record;
}

std::array<std::uint8_t, kDriveInfoRecordSize> DefaultDriveInfo() {
  std::array<std::uint8_t, kDriveInfoRecordSize> record{};
  // The model is padded with zeros, not spaces, which is why FieldText strips a pad of 0 for it.
  PutText(record, 18, 7, kDefaultModel, 0);
  // Byte 47 takes the settings page size and byte 46 stays zero, inside the length field that
  // WriteDriveInfo treats as bytes 46..47.
  record[47] = static_cast<std::uint8_t>(kSettingsPageSize);
  return record;
}

std::array<std::uint8_t, kSettingsPageSize> DefaultPage() {
  std::array<std::uint8_t, kSettingsPageSize> page{};
  page[7] = 'A';
  // Byte 7 above and these bytes are the only non-zero bytes of the default page.
  std::memcpy(&page[kSettingsPageTripleOffset], kDefaultTriple, sizeof kDefaultTriple);
  return page;
}

// Big-endian, most significant byte first.
std::array<std::uint8_t, kFlashSizeRecordSize> DefaultFlashSize() {
  return {static_cast<std::uint8_t>(kDefaultFlashSize >> 24), static_cast<std::uint8_t>(kDefaultFlashSize >> 16),
          static_cast<std::uint8_t>(kDefaultFlashSize >> 8), static_cast<std::uint8_t>(kDefaultFlashSize)};
}

// ---- names --------------------------------------------------------------------

std::optional<std::string_view> StatusName(std::uint8_t status) {
  // A status without a name gives nullopt, so Named writes it as a number and StatusText as bare
  // hex.
  switch (status) {
    case SS_PENDING: return "SS_PENDING";
    case SS_COMP: return "SS_COMP";
    case SS_ABORTED: return "SS_ABORTED";
    case SS_ABORT_FAIL: return "SS_ABORT_FAIL";
    case SS_ERR: return "SS_ERR";
    case SS_INVALID_CMD: return "SS_INVALID_CMD";
    case SS_INVALID_HA: return "SS_INVALID_HA";
    case SS_NO_DEVICE: return "SS_NO_DEVICE";
    case SS_INVALID_SRB: return "SS_INVALID_SRB";
    case SS_NO_ASPI: return "SS_NO_ASPI";
    default: return std::nullopt;
  }
}

std::optional<std::string_view> HostStatusName(std::uint8_t status) {
  switch (status) {
    case HASTAT_OK: return "HASTAT_OK";
    case HASTAT_TIMEOUT: return "HASTAT_TIMEOUT";
    case HASTAT_SEL_TO: return "HASTAT_SEL_TO";
    case HASTAT_DO_DU: return "HASTAT_DO_DU";
    default: return std::nullopt;
  }
}

std::optional<std::string_view> TargetStatusName(std::uint8_t status) {
  switch (status) {
    case STATUS_GOOD: return "STATUS_GOOD";
    case STATUS_CHKCOND: return "STATUS_CHKCOND";
    case STATUS_BUSY: return "STATUS_BUSY";
    default: return std::nullopt;
  }
}

// A status as the configuration takes it: by name where it has one.
JsonValue Named(std::uint8_t value, std::optional<std::string_view> name) {
  // Falls back to the bare number when there is no name, so any byte value can still be written.
  return name ? JsonValue::Text(*name) : JsonValue::Number(value);
}

// Gives the name with its hex value in parentheses, or only "0x" and the hex byte for an unnamed
// status.
std::string StatusText(std::uint8_t status) {
  const auto name = StatusName(status);
  return name ? std::string(*name) + " (0x" + HexByte(status) + ")" : "0x" + HexByte(status);
}

// ---- how a command was answered ---------------------------------------------------

enum class AnswerKind : std::uint8_t { Whole, Short, Status, CheckCondition, NeverCompletes };

// What the simulator delivers to a read that goes through: the whole request,
// except that its settings page has 128 bytes.
std::uint32_t SimulatorDelivers(const CallAnswer& answer) {
  // A settings page read of 256 bytes counts as whole once 128 have moved; a read of 64 needs all
  // 64.
  if (answer.command == ReadCommand::ReadSettingsPage)
    return std::min<std::uint32_t>(answer.requested, kSettingsPageSize);
  return answer.requested;
}

AnswerKind KindOf(const CallAnswer& answer) {
  // A call that never completed is classed first, before its status is looked at.
  if (!answer.completed) return AnswerKind::NeverCompletes;
  // Only SS_COMP can be Whole or Short. For example a settings page read of 256 that moved 128 is
  // Whole, because 128 is all the simulator delivers.
  if (answer.status == SS_COMP) return answer.moved >= SimulatorDelivers(answer) ? AnswerKind::Whole : AnswerKind::Short;
  // Any other status is split by whether sense came with it.
  return answer.SenseGiven() ? AnswerKind::CheckCondition : AnswerKind::Status;
}

// A Short answer counts as a failure here even though its status is SS_COMP.
bool Fails(const CallAnswer& answer) { return KindOf(answer) != AnswerKind::Whole; }

// Two answers a simulated drive would give with one and the same fault.
bool SameFault(const CallAnswer& a, const CallAnswer& b) {
  // Answers of different kinds are never the same fault. Whole and NeverCompletes carry nothing
  // more to compare; the other kinds compare the values a simulated fault would reproduce.
  const AnswerKind kind = KindOf(a);
  if (kind != KindOf(b)) return false;
  switch (kind) {
    case AnswerKind::Whole:
    case AnswerKind::NeverCompletes: return true;
    case AnswerKind::Short: return a.moved == b.moved;
    case AnswerKind::Status: return a.status == b.status && a.haStat == b.haStat && a.targStat == b.targStat;
    case AnswerKind::CheckCondition:
      return a.status == b.status && a.haStat == b.haStat && a.targStat == b.targStat && a.sense == b.sense;
  }
  // Reached only if `kind` holds a value outside the enumeration.
  return false;
}

// ---- one drive --------------------------------------------------------------------

struct Notes {
  // Sentences in the order they were added; Joined makes one comment text of them.
  std::vector<std::string> lines;
  // How many things the configuration cannot replay as they were captured.
  std::uint32_t notHeld = 0;
  // How many non-zero byte runs were withheld because a serial number may be in them.
  std::uint32_t leftOut = 0;

  void Add(std::string line) { lines.push_back(std::move(line)); }
  // Counts the line as well as adding it, so every NotHeld sentence is counted once.
  void NotHeld(std::string line) {
    ++notHeld;
    Add(std::move(line));
  }
  // Joins with one space, for example {"a.", "b."} becomes "a. b."; no lines give an empty text.
  std::string Joined() const {
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : " ") + line;
    return text;
  }
};

// Names the command and the capture's call number, for use in notes.
std::string CallText(const CallAnswer& answer) {
  return std::string(PlainName(answer.command)) + " call " + std::to_string(answer.call);
}

// An empty span counts as all zero.
bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Writes one captured drive into a device object of the configuration. The drive, the options and
// the notes are held by reference and must outlive the writer, which Device uses only as a
// temporary.
class DriveWriter {
 public:
  // readTwice: the drive's adapter does not report the residual byte count,
  // so the program sent each of its reads twice (scsi/request.h).
  DriveWriter(const CapturedDrive& drive, std::uint8_t type, bool readTwice, const WriteOptions& options,
              Notes& notes)
      : drive_(drive), type_(type), readTwice_(readTwice), options_(options), notes_(notes) {}

  // The order of the steps matters. WriteInquiry sets loader_, which WriteWhatNobodyKnows reads.
  // FindWhereItStopped sets stoppedAt_, which WriteFaults reads.
  void Write(JsonValue& device) {
    notes_.Add("Captured at adapter " + std::to_string(drive_.adapter) + ", target " + std::to_string(drive_.target) +
               ": " + std::to_string(drive_.calls.size()) + " commands read.");
    FindWhereItStopped();
    // Each record starts as the simulator's default, and Record lays the captured bytes over it.
    const auto inquiry = Record<kInquiryDataSize>(ReadCommand::Inquiry, DefaultInquiry(type_));
    const auto identification = Record<kIdentificationRecordSize>(ReadCommand::ReadIdentification, DefaultIdentification());
    const auto info = Record<kDriveInfoRecordSize>(ReadCommand::ReadDriveInfo, DefaultDriveInfo());
    const auto page = Record<kSettingsPageSize>(ReadCommand::ReadSettingsPage, DefaultPage());
    const auto flash = Record<kFlashSizeRecordSize>(ReadCommand::ReadFlashSize, DefaultFlashSize());

    WriteInquiry(device, inquiry);
    WriteIdentification(device, identification);
    WriteDriveInfo(device, info);
    WritePage(device, page);
    // The flash size is taken from the chosen four-byte record rather than written as the default
    // constant.
    device.Set("flash_size", JsonValue::Number(FlashSize(FlashSizeRecord(flash))));
    WriteWhatNobodyKnows(device);
    WriteTiming(device);
    WriteFaults(device);
  }

 private:
  // A drive that fails every command from one on, its INQUIRY too, in one and
  // the same way, has stopped answering: from that command and call on the
  // simulated drive answers nothing either. A single failure at the very end
  // is a refusal of that command, not yet a drive gone quiet.
  void FindWhereItStopped() {
    const auto& calls = drive_.calls;
    if (calls.empty()) return;
    // Walks back from the last call for as long as calls fail with the same fault as the last one.
    // For example Inquiry Whole, then DriveInfo, Inquiry and Page all with one status gives from =
    // 1.
    std::size_t from = calls.size();
    while (from > 0 && Fails(calls[from - 1]) && SameFault(calls[from - 1], calls.back())) --from;
    // If the last call did not fail, or it failed alone, there is no stop; a single final failure
    // is taken as a refusal of that command.
    if (from == calls.size() || calls.size() - from < 2) return;
    const bool inquiryToo = std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end(),
                                        [](const CallAnswer& a) { return a.command == ReadCommand::Inquiry; });
    // The run must include an INQUIRY. A run of short answers is never taken for a drive gone
    // quiet.
    if (!inquiryToo || KindOf(calls.back()) == AnswerKind::Short) return;
    stoppedAt_ = from;
  }

  // Without a stop every index is before it.
  bool BeforeStop(std::size_t index) const { return !stoppedAt_ || index < *stoppedAt_; }

  // The record the simulated drive must give: what the drive gave, laid over
  // the simulator's own record where it gave less or nothing. The first whole
  // answer counts; a later answer with other bytes is noted.
  template <std::size_t N>
  std::array<std::uint8_t, N> Record(ReadCommand command, std::array<std::uint8_t, N> record) {
    // Looks only at completed SS_COMP answers. The first one is taken, and replaced only by a
    // later Whole answer while the taken one is Short, or by a longer Short answer. For example
    // Short 20, Short 30, Whole takes the Whole answer; Whole then Short keeps the Whole.
    const CallAnswer* taken = nullptr;
    for (const auto& answer : drive_.calls) {
      if (answer.command != command || answer.status != SS_COMP || !answer.completed) continue;
      if (taken == nullptr || (KindOf(*taken) == AnswerKind::Short && KindOf(answer) == AnswerKind::Whole) ||
          (KindOf(*taken) == AnswerKind::Short && KindOf(answer) == AnswerKind::Short && answer.moved > taken->moved))
        taken = &answer;
    }
    const std::string name(PlainName(command));
    // With no answer to take, the default is returned unchanged and the note says whether the
    // command was asked at all.
    if (taken == nullptr) {
      const bool asked = std::any_of(drive_.calls.begin(), drive_.calls.end(),
                                     [&](const CallAnswer& a) { return a.command == command; });
      notes_.Add(name + (asked ? " was never answered" : " was not asked") +
                 ": what it would give is the simulator's default drive's.");
      return record;
    }
    // Copies no more than was moved, than the record holds, or than the capture kept of an answer.
    const std::size_t given = std::min<std::size_t>({taken->moved, N, kKeptAnswerBytes});
    std::memcpy(record.data(), taken->data.data(), given);
    if (given < N)
      notes_.Add(name + " gave " + std::to_string(given) + " of its " + std::to_string(N) +
                 " bytes; the rest are the simulator's default drive's.");
    // Every other Whole answer is compared with the chosen record over its own count of bytes,
    // because a simulated drive cannot give different bytes for the same command.
    for (const auto& answer : drive_.calls) {
      if (&answer == taken || answer.command != command || KindOf(answer) != AnswerKind::Whole) continue;
      const std::size_t count = std::min<std::size_t>({answer.moved, N, kKeptAnswerBytes});
      if (std::memcmp(answer.data.data(), record.data(), count) != 0)
        notes_.NotHeld(CallText(answer) + " gave other bytes than " + CallText(*taken) + " (" +
                       Hex(answer.data.data(), count) + "); a simulated drive gives the same record every time.");
    }
    return record;
  }

  // A text field as the configuration gives it: without the padding the
  // simulator puts back, and with '?' for each byte a JSON text cannot carry.
  std::string FieldText(const char* key, const std::uint8_t* bytes, std::size_t width, std::uint8_t pad) {
    // Strips only trailing pad bytes, for example "ZOV" followed by five spaces becomes "ZOV".
    // Padding inside the text stays.
    std::size_t length = width;
    while (length > 0 && bytes[length - 1] == pad) --length;
    std::string text(reinterpret_cast<const char*>(bytes), length);
    // When the text cannot be carried as it is, each byte from 0x80 up becomes '?', and the note
    // shows the whole field in hex, padding included.
    if (HoldsAsText(text)) return text;
    for (char& c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    notes_.NotHeld(std::string(key) + " is " + Hex(bytes, width) +
                   " as the drive gave it; a JSON text cannot carry those bytes, so each from 0x80 up stands as '?'.");
    return text;
  }

  void WriteInquiry(JsonValue& device, const std::array<std::uint8_t, kInquiryDataSize>& inquiry) {
    // The marker is looked for in the record as chosen, so a drive that gave fewer than 24 bytes
    // shows the default's zeros there and is not a loader.
    loader_ = std::equal(std::begin(kBootMarker), std::end(kBootMarker), inquiry.begin() + 20);
    device.Set("type", JsonValue::Number(type_));
    device.Set("vendor", JsonValue::Text(FieldText("vendor", &inquiry[8], 8, ' ')));
    device.Set("product", JsonValue::Text(FieldText("product", &inquiry[16], 16, ' ')));
    device.Set("revision", JsonValue::Text(FieldText("revision", &inquiry[32], 4, ' ')));
    device.Set("loader_state", JsonValue::Bool(loader_));
    if (loader_)
      notes_.Add("It shows the loader's boot marker SAFE at INQUIRY bytes 20..23; what its product text holds there "
                 "outside the loader is not known.");
    // Rebuilt from the drive's own text fields, so the comparison of bytes 0..7 shows only where
    // the fixed header bytes and the type differ from what the simulator answers.
    const auto simulated = SimulatedInquiry(type_, &inquiry[8], &inquiry[16], &inquiry[32], loader_);
    if (!std::equal(inquiry.begin(), inquiry.begin() + 8, simulated.begin()))
      notes_.NotHeld("INQUIRY bytes 0..7 are " + Hex(inquiry.data(), 8) + " as the drive gave them; the simulator "
                     "answers " + Hex(simulated.data(), 8) + " for a device of type " + std::to_string(type_) + ".");
  }

  void WriteIdentification(JsonValue& device, const std::array<std::uint8_t, kIdentificationRecordSize>& record) {
    const std::uint8_t family = record[0];
    // A byte below 0x80 is written as a one-letter text; any higher byte becomes '?' and is noted.
    if (family < 0x80) {
      device.Set("family", JsonValue::Text(std::string(1, static_cast<char>(family))));
    } else {
      device.Set("family", JsonValue::Text("?"));
      notes_.NotHeld("The family letter is the byte 0x" + HexByte(family) +
                     "; a JSON text cannot carry it alone, so it stands as '?'.");
    }
    // Every byte after the family is one the configuration has no place for.
    UnreadBytes("READ IDENTIFICATION bytes 1..83", std::span(record).subspan(1));
  }

  void WriteDriveInfo(JsonValue& device, const std::array<std::uint8_t, kDriveInfoRecordSize>& record) {
    const DriveInfoRecord info(record);
    device.Set("model", JsonValue::Text(FieldText("model", &record[18], 7, 0)));
    // The offset and the page length are written as the drive gave them, even when they are out of
    // the usual range.
    const std::uint32_t offset = VersionBlockOffset(info);
    pageLength_ = SettingsPageLength(info);
    device.Set("version_block_offset", JsonValue::Number(offset));
    device.Set("settings_page_length", JsonValue::Number(pageLength_));
    // Noted but not changed, so a replay meets the same offset.
    if (offset + kVersionBlockSize > kRawImageSize)
      notes_.Add("Its version block offset " + std::to_string(offset) +
                 " puts the block beyond the 2 MiB image; kept as the drive gave it.");
    if (pageLength_ != kSettingsPageSize)
      notes_.Add("Its settings page length is " + std::to_string(pageLength_) + ", not 128; kept as the drive gave it.");
    // Everything but the model (18..24), the offset (39..41) and the length
    // (46..47) is never read by the program.
    std::array<std::uint8_t, kDriveInfoRecordSize> unread = record;
    // Zeroes the fields the program reads (the ranges end one past the last byte), so that AllZero
    // looks only at bytes the simulator answers as zeros.
    std::fill(unread.begin() + 18, unread.begin() + 25, 0);
    std::fill(unread.begin() + 39, unread.begin() + 42, 0);
    std::fill(unread.begin() + 46, unread.begin() + 48, 0);
    if (!AllZero(unread)) UnreadBytes("READ DRIVE INFO bytes other than the model, offset and length", unread);
  }

  void WritePage(JsonValue& device, const std::array<std::uint8_t, kSettingsPageSize>& page) {
    // A page longer than 128 bytes answered short, but with more than 128:
    // a simulated drive gives 128 of it, so the count differs on a replay
    // although the program takes both for a failed read.
    for (const auto& answer : drive_.calls) {
      // Only a successful read that moved more than 128 bytes but fewer than asked is noted. For
      // example 200 of 256 is noted, while 128 of 256 and 256 of 256 are not.
      if (answer.command != ReadCommand::ReadSettingsPage || !answer.Succeeded() || answer.moved <= kSettingsPageSize ||
          answer.moved >= answer.requested)
        continue;
      notes_.NotHeld(CallText(answer) + " moved " + std::to_string(answer.moved) + " of its " +
                     std::to_string(answer.requested) + " bytes; a simulated drive moves at most 128 of a longer "
                     "page.");
    }
    JsonValue settings = JsonValue::Object();
    // Only the 128 bytes of the chosen record go into the configuration.
    settings.Set("bytes", JsonValue::Bytes(page.data(), page.size()));
    device.Set("settings_page", std::move(settings));
    // Counted here as not held even when UnreadBytes finds the bytes all zero and adds nothing.
    if (!drive_.pageBeyond.empty()) {
      ++notes_.notHeld;
      UnreadBytes("The " + std::to_string(drive_.pageBeyond.size()) +
                      " settings page bytes beyond the 128 a simulated drive keeps (it answers a longer read short)",
                  drive_.pageBeyond);
    }
  }

  // Bytes the program never reads and the format has no place for. A drive
  // may keep its serial number in any of them, so they are written only when
  // the person asked for that.
  void UnreadBytes(const std::string& what, std::span<const std::uint8_t> bytes) {
    // All-zero bytes are what the simulator answers anyway, so they need no note.
    if (AllZero(bytes)) return;
    // Only with keepSerialNumbers do the bytes themselves reach the comment.
    if (options_.keepSerialNumbers) {
      notes_.NotHeld(what + " are " + Hex(bytes.data(), bytes.size()) +
                     " as the drive gave them; the simulator answers zeros there.");
      return;
    }
    // The withheld run is counted in leftOut as well as in notHeld.
    ++notes_.leftOut;
    notes_.NotHeld(what + " are not all zero; they are left out, since a drive may keep its serial number there "
                   "(burnkit --capture FILE --keep-serial-numbers keeps them in this comment). The simulator "
                   "answers zeros there.");
  }

  void WriteWhatNobodyKnows(JsonValue& device) {
    // True only for a drive in its loader that also answered, with success, some command other
    // than INQUIRY and READ FLASH SIZE.
    device.Set("loader_answers_identity", JsonValue::Bool(loader_ && AnsweredAnIdentityCommand()));
    device.Set("revision_after_update", JsonValue::Text(kDefaultRevisionAfterUpdate));
    device.Set("flash_fill", JsonValue::Number(kDefaultFlashFill));
    JsonValue restart = JsonValue::Object();
    // The restart, disc, fill and revision values are the simulator's defaults, written out in
    // full.
    restart.Set("unit_attention", JsonValue::Number(1));
    restart.Set("not_ready", JsonValue::Number(0));
    device.Set("restart", std::move(restart));
    device.Set("disc", JsonValue::Text("absent"));
    notes_.Add("Not known to a capture, so the simulator's defaults: revision_after_update (what it reports after an "
               "update), flash_fill (its memory and flash), restart (how it comes back after programming) and disc.");
  }

  // Looks at every call, including any after the drive stopped answering.
  bool AnsweredAnIdentityCommand() const {
    return std::any_of(drive_.calls.begin(), drive_.calls.end(), [](const CallAnswer& a) {
      return a.command != ReadCommand::Inquiry && a.command != ReadCommand::ReadFlashSize && a.Succeeded();
    });
  }

  // A manager that completes its commands on a thread of its own after a
  // while (the SG manager always does) is simulated with a delay near the
  // middle of what was measured.
  void WriteTiming(JsonValue& device) {
    // Only calls that the manager answered with SS_PENDING and that later completed carry a
    // measured delay.
    std::vector<std::uint32_t> delays;
    for (const auto& answer : drive_.calls) {
      if (answer.pending && answer.completed) delays.push_back(answer.microseconds);
    }
    if (delays.empty()) return;
    // Takes the upper middle value without sorting everything. For 10, 40, 30, 20 the element at
    // index 2 becomes 30.
    std::nth_element(delays.begin(), delays.begin() + static_cast<std::ptrdiff_t>(delays.size() / 2), delays.end());
    // Clamped into 1..kLongestDelayMicroseconds, for example 0 becomes 1 and 250000 becomes
    // 100000.
    const std::uint32_t middle = std::clamp<std::uint32_t>(delays[delays.size() / 2], 1, kLongestDelayMicroseconds);
    device.Set("completion_delay_us", JsonValue::Number(middle));
    notes_.Add("The manager completed its commands after it had returned, in about " + std::to_string(middle) +
               " microseconds (measured" +
               (delays[delays.size() / 2] > kLongestDelayMicroseconds ? ", more than the simulator's longest delay" : "") +
               ").");
  }

  // The refusals before the drive stopped answering, command by command: a run
  // of calls answered alike is one fault; a run that lasts to the last call
  // made is taken to last, as the drive's way with that command.
  void WriteFaults(JsonValue& device) {
    // Faults are written command by command, in the order of the ReadCommand enumeration.
    JsonValue faults = JsonValue::Array();
    for (std::size_t c = 0; c < kReadCommandCount; ++c) {
      const auto command = static_cast<ReadCommand>(c);
      std::vector<std::size_t> calls;
      bool askedAfterStop = false;
      // Calls from the stop on are left to stop_answering, but asking them at all keeps a run
      // before the stop from being written as lasting.
      for (std::size_t i = 0; i < drive_.calls.size(); ++i) {
        if (drive_.calls[i].command != command) continue;
        if (BeforeStop(i)) {
          calls.push_back(i);
        } else {
          askedAfterStop = true;
        }
      }
      // Groups each run of this command's own calls that match the run's first call. Whole runs
      // advance k and write nothing.
      for (std::size_t k = 0; k < calls.size();) {
        const CallAnswer& first = drive_.calls[calls[k]];
        std::size_t end = k + 1;
        while (end < calls.size() && SameFault(drive_.calls[calls[end]], first)) ++end;
        if (Fails(first)) {
          // Only a run that reaches this command's last call before the stop, with nothing asked
          // after the stop, is written without a count. For example Status X, Status X, Whole,
          // Status X gives a fault of two calls and then one that lasts.
          const bool lasts = end == calls.size() && !askedAfterStop;
          faults.Add(Fault(first, lasts ? std::nullopt : std::optional<std::size_t>(end - k)));
        }
        k = end;
      }
    }
    device.Set("faults", std::move(faults));
    // stoppedAt_ indexes drive_.calls, so the first stopped call gives both the command and the
    // drive's call number.
    if (stoppedAt_) {
      const CallAnswer& first = drive_.calls[*stoppedAt_];
      JsonValue stop = JsonValue::Object();
      stop.Set("command", JsonValue::Text(ConfigName(first.command)));
      stop.Set("from_call", JsonValue::Number(DriveCall(first)));
      Failure(stop, first);
      device.Set("stop_answering", std::move(stop));
      notes_.Add("From " + CallText(first) + " on it answered nothing as it did before: it stopped answering.");
    }
  }

  // The simulated drive counts the requests that reach it. Where the program
  // read twice, a read whose first request failed went out once (that is
  // what a failure is taken for here), any other twice; so a call of the
  // program's is a run of the drive's, and a fault over it covers the run.
  std::uint32_t Sends(const CallAnswer& answer) const { return readTwice_ && answer.Succeeded() ? 2 : 1; }
  // One plus the requests that earlier calls of the same command sent, for example two earlier
  // successful reads sent twice give call 5.
  std::uint32_t DriveCall(const CallAnswer& answer) const {
    std::uint32_t call = 1;
    for (const auto& earlier : drive_.calls) {
      if (&earlier == &answer) break;
      if (earlier.command == answer.command) call += Sends(earlier);
    }
    return call;
  }

  JsonValue Fault(const CallAnswer& answer, std::optional<std::size_t> calls) {
    JsonValue fault = JsonValue::Object();
    fault.Set("command", JsonValue::Text(ConfigName(answer.command)));
    fault.Set("from_call", JsonValue::Number(DriveCall(answer)));
    // The run's length is multiplied by the requests that its first answer stands for.
    if (calls) fault.Set("calls", JsonValue::Number(*calls * Sends(answer)));
    Failure(fault, answer);
    return fault;
  }

  // The failure the way the configuration spells it.
  void Failure(JsonValue& object, const CallAnswer& answer) {
    // A Whole answer adds nothing, because there is no fault to describe.
    switch (KindOf(answer)) {
      case AnswerKind::Whole:
        return;
      case AnswerKind::NeverCompletes:
        object.Set("never_completes", JsonValue::Bool(true));
        return;
      case AnswerKind::Short:
        object.Set("short_answer", JsonValue::Number(answer.moved));
        return;
      case AnswerKind::Status:
        object.Set("status", Named(answer.status, StatusName(answer.status)));
        if (answer.haStat != HASTAT_OK) object.Set("ha_stat", Named(answer.haStat, HostStatusName(answer.haStat)));
        if (answer.targStat != STATUS_GOOD)
          object.Set("targ_stat", Named(answer.targStat, TargetStatusName(answer.targStat)));
        return;
      case AnswerKind::CheckCondition: {
        const auto& s = answer.sense;
        // Builds the fixed-format sense the three-byte form stands for: 0x70 at byte 0, 10 at byte
        // 7, bytes 2, 12 and 13 from the answer, and zeros elsewhere.
        std::array<std::uint8_t, kSenseBytes> fixed{};
        fixed[0] = 0x70;
        fixed[2] = s[2];
        fixed[7] = 10;
        fixed[12] = s[12];
        fixed[13] = s[13];
        // Only an exact match is written as the short form; any other non-zero byte makes the full
        // sense bytes be written.
        if (s == fixed) {
          const std::uint8_t triple[3] = {s[2], s[12], s[13]};
          object.Set("sense", JsonValue::Bytes(triple, 3));
        } else {
          object.Set("sense_bytes", JsonValue::Bytes(s.data(), s.size()));
        }
        if (answer.haStat != HASTAT_OK) object.Set("ha_stat", Named(answer.haStat, HostStatusName(answer.haStat)));
        // The simulator always pairs sense with SS_ERR and CHECK CONDITION, so any other pairing
        // is noted as not held.
        if (answer.status != SS_ERR || answer.targStat != STATUS_CHKCOND)
          notes_.NotHeld(CallText(answer) + " came with status " + StatusText(answer.status) + " and target status 0x" +
                         HexByte(answer.targStat) + " beside its sense; a simulated drive gives sense with SS_ERR "
                         "and CHECK CONDITION.");
        return;
      }
    }
  }

  const CapturedDrive& drive_;
  std::uint8_t type_;
  bool readTwice_;
  const WriteOptions& options_;
  Notes& notes_;
  // Index into drive_.calls of the first call after which the drive answered nothing; empty when
  // it never stopped.
  std::optional<std::size_t> stoppedAt_;
  // Set by WriteInquiry and read by WriteWhatNobodyKnows.
  bool loader_ = false;
  // Set from the drive info record and written as settings_page_length.
  std::uint16_t pageLength_ = kSettingsPageSize;
};

// ---- the installation -------------------------------------------------------------

constexpr char kAbout[] =
    "Burnkit capture: the CD/DVD drives of one computer as they answered the commands that read (INQUIRY, READ "
    "DRIVE INFO, READ IDENTIFICATION, READ SETTINGS PAGE, READ FLASH SIZE). No command that writes, starts or stops "
    "anything was sent. A drive's refusals are its faults, with the status and sense it gave; an answer that ended "
    "with GOOD but fewer bytes than asked is a short_answer fault of the bytes it moved. Run the program on these "
    "drives with BURNKIT_SIM_CONFIG=/absolute/path/of/this/file ./scripts/run (docs/capture.md). Nothing of the "
    "computer is kept but what its ASPI manager and drives answered; the host adapters' names are the simulator's.";

// Writes the whole configuration from one capture. Its counters run across every adapter and
// device it writes, so one writer serves one Write.
class InstallationWriter {
 public:
  InstallationWriter(const CapturedInstallation& seen, const WriteOptions& options) : seen_(seen), options_(options) {}

  SimConfig Write() {
    JsonValue root = JsonValue::Object();
    Notes top;
    top.Add(kAbout);
    JsonValue adapters = JsonValue::Array();

    // The low byte is the adapter count and the next byte the status; for example 0x00000102 gives
    // count 2 and status 0x01.
    const std::uint8_t count = seen_.supportInfo & 0xFF;
    const std::uint8_t status = (seen_.supportInfo >> 8) & 0xFF;
    if ((seen_.supportInfo >> 16) != 0)
      top.NotHeld("GetASPI32SupportInfo answered 0x" + Hex32(seen_.supportInfo) +
                  "; the simulator answers bits 16..31 as 0.");
    // The adapters up to the last that answered its inquiry; those after it
    // are the ones the support information counts beyond the list.
    std::size_t listed = 0;
    // Keeps every adapter up to the last one that answered SS_COMP. Statuses COMP, INVALID_HA,
    // COMP, INVALID_HA give listed = 3, with adapter 1 kept and noted in Adapter.
    for (std::size_t a = 0; a < seen_.adapters.size(); ++a) {
      if (seen_.adapters[a].status == SS_COMP) listed = a + 1;
    }
    if (listed > kMostAdapters) {
      top.NotHeld("The manager has " + std::to_string(listed) + " host adapters; the simulator holds " +
                  std::to_string(kMostAdapters) + ", and those after them are left out.");
      listed = kMostAdapters;
    }
    // Adapters after the listed ones should answer SS_INVALID_HA as the simulator does; any other
    // answer is noted.
    for (std::size_t a = listed; a < seen_.adapters.size(); ++a) {
      if (seen_.adapters[a].status != SS_INVALID_HA)
        top.NotHeld("Adapter " + std::to_string(a) + " answered its inquiry with " +
                    StatusText(seen_.adapters[a].status) + "; the simulator answers SS_INVALID_HA for an adapter "
                    "beyond its last.");
    }
    // Adapter counts devicesLeftOut_ as it goes, so the note below must come after this loop.
    for (std::size_t a = 0; a < listed; ++a) adapters.Add(Adapter(static_cast<std::uint8_t>(a)));
    for (const auto& address : seen_.addresses) {
      if (address.adapter >= listed && address.status != SS_INVALID_HA)
        top.NotHeld("Adapter " + std::to_string(address.adapter) + ", target " + std::to_string(address.target) +
                    " answered its device type request with " + StatusText(address.status) +
                    "; the simulator answers SS_INVALID_HA there.");
    }
    if (devicesLeftOut_ != 0)
      top.NotHeld(std::to_string(devicesLeftOut_) + " devices beyond the simulator's " + std::to_string(kMostDevices) +
                  " are left out.");
    if (seen_.managerGivenUp)
      top.Add("A command never completed; the program gives up on a manager then, and the capture asked nothing "
              "after it: everything not asked is the simulator's default drive's.");
    if (seen_.refusedRequests != 0)
      top.Add(std::to_string(seen_.refusedRequests) +
              " requests were kept from the manager because they were not reads: the capture itself is at fault.");

    // support_info is written only when the simulator's own answer (the listed count with SS_COMP)
    // would differ, for example a count of 4 with 2 adapters listed.
    if (count != listed || status != SS_COMP) {
      JsonValue support = JsonValue::Object();
      support.Set("count", JsonValue::Number(count));
      support.Set("status", Named(status, StatusName(status)));
      root.Set("support_info", std::move(support));
      if (status != SS_COMP || count == 0)
        top.Add("The manager's support information (" + StatusText(status) + ", " + std::to_string(count) +
                " adapters) ends the program's discovery, so no adapter was asked anything.");
    }

    root.Set("adapters", std::move(adapters));
    // The comment reads first.
    root.Prepend("comment", JsonValue::Text(top.Joined()));
    SimConfig config;
    // Adds the counts from the adapters and devices to those from the top level.
    config.notHeld = top.notHeld + notHeld_;
    config.leftOut = leftOut_;
    config.text = root.Write();
    return config;
  }

 private:
  // Eight hex digits, most significant byte first.
  static std::string Hex32(std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    std::string text;
    for (const auto b : bytes) text += HexByte(b);
    return text;
  }

  // An adapter that did not answer SS_COMP counts as not reporting, whatever its flags hold.
  static bool ReportsResidualCount(const AdapterSeen& adapter) {
    return adapter.status == SS_COMP && (adapter.residualFlags & HA_RESIDUAL_COUNT_SUPPORTED) != 0;
  }

  // Writes the adapter at index `a` of seen_.adapters with every device found at its addresses.
  JsonValue Adapter(std::uint8_t a) {
    JsonValue adapter = JsonValue::Object();
    Notes notes;
    const AdapterSeen& seenAdapter = seen_.adapters[a];
    if (seenAdapter.status == SS_COMP) {
      adapter.Set("max_targets", JsonValue::Number(seenAdapter.maxTargets));
      if (!ReportsResidualCount(seenAdapter))
        notes.Add("This adapter answered its inquiry with HA_Unique[2] = 0x" + HexByte(seenAdapter.residualFlags) +
                  ": it does not report how many bytes a command moved, so the program reads every answer of "
                  "its drives twice, and so does a replay.");
    } else {
      notes.NotHeld("This adapter answered its inquiry with " + StatusText(seenAdapter.status) +
                    "; the simulator answers SS_COMP for every adapter up to its last. It said nothing of the "
                    "residual byte count, so the program reads every answer of its drives twice, and so does a "
                    "replay.");
    }
    // The program sends a read twice where the count is unknown; the replay
    // must make it do the same to give the same trace.
    if (!ReportsResidualCount(seenAdapter)) adapter.Set("reports_residual_count", JsonValue::Bool(false));
    JsonValue devices = JsonValue::Array();
    for (const auto& address : seen_.addresses) {
      if (address.adapter != a) continue;
      if (address.status == SS_COMP) {
        // The cap counts devices across all adapters; devices past it are counted and dropped.
        if (deviceCount_ == kMostDevices) {
          ++devicesLeftOut_;
          continue;
        }
        ++deviceCount_;
        devices.Add(Device(address));
      } else if (address.status != SS_NO_DEVICE) {
        notes.NotHeld("Target " + std::to_string(address.target) + " answered its device type request with " +
                      StatusText(address.status) + "; the simulator answers SS_NO_DEVICE for an empty address.");
      }
    }
    // An adapter gets a comment only when there is something to say, while a device always gets
    // one.
    if (!notes.lines.empty()) adapter.Set("comment", JsonValue::Text(notes.Joined()));
    adapter.Set("devices", std::move(devices));
    notHeld_ += notes.notHeld;
    return adapter;
  }

  // Writes one device. A captured drive at the same adapter and target is written in full, any
  // other device with its type alone.
  JsonValue Device(const AddressSeen& address) {
    Notes notes;
    const CapturedDrive* drive = nullptr;
    for (const auto& d : seen_.drives) {
      // If more than one drive matches, the last one is used.
      if (d.adapter == address.adapter && d.target == address.target) drive = &d;
    }
    JsonValue device = JsonValue::Object();
    device.Set("target", JsonValue::Number(address.target));
    if (drive != nullptr) {
      // An adapter outside the captured list also counts as not reporting the residual count.
      const bool readTwice =
          address.adapter >= seen_.adapters.size() || !ReportsResidualCount(seen_.adapters[address.adapter]);
      DriveWriter(*drive, address.type, readTwice, options_, notes).Write(device);
    } else {
      device.Set("type", JsonValue::Number(address.type));
      // A CD/DVD drive without captured answers is left entirely to the simulator's defaults.
      if (address.type == DTYPE_CDROM) {
        notes.Add("A CD/DVD drive the program does not list (it lists eight): it was asked nothing, and everything "
                  "it would answer is the simulator's default drive's.");
      } else {
        notes.Add("Not a CD/DVD drive (device type " + std::to_string(address.type) +
                  "): only its type is kept, and it was asked nothing.");
      }
    }
    device.Prepend("comment", JsonValue::Text(notes.Joined()));
    notHeld_ += notes.notHeld;
    leftOut_ += notes.leftOut;
    return device;
  }

  const CapturedInstallation& seen_;
  const WriteOptions& options_;
  std::size_t deviceCount_ = 0;
  std::size_t devicesLeftOut_ = 0;
  std::uint32_t notHeld_ = 0;
  std::uint32_t leftOut_ = 0;
};

}  // namespace

// Builds a fresh writer for each call, so its counters start at zero every time.
SimConfig WriteSimConfig(const CapturedInstallation& seen, const WriteOptions& options) {
  return InstallationWriter(seen, options).Write();
}

}  // namespace burnkit::capture
