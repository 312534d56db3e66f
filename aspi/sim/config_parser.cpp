/*
 * Turns JSON text into a SimConfig, checking each value's type, range and length, and refusing
 * keys it does not know. ParseConfig parses the text once, with a callback that notes the first
 * key repeated inside one object. It then hands the tree to ReadConfig, which walks down through
 * adapters, devices, faults, stop_answering, settings pages, restart and USB settings; most
 * readers start from defaults and overwrite only the keys present. Every check reports by throwing
 * ConfigError with a dotted place built by Join and Index, and ParseConfig returns that message
 * instead of assigning config.
 */
#include "aspi/sim/config_parser.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace aspisim {

namespace {

using nlohmann::json;

// Thrown inside the parser only; ParseConfig turns it into its result.
struct ConfigError {
  // The whole text ParseConfig returns, already in the form "place: what is wrong".
  std::string message;
};

// Declared noreturn, so callers can go on as if the checked condition held, as Text does when it
// hands back a string reference. For example, Fail("adapters[0].scsi_id", "must lie between 0 and
// 255") yields "adapters[0].scsi_id: must lie between 0 and 255".
[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw ConfigError{path + ": " + what}; }

// What the person wrote is shown only as JSON text, and so always quoted when
// it is a text, behind the place: nothing a person writes can then read as
// part of the message. A key or name is shown whole...
std::string Quoted(std::string_view text) {
  // With ensure_ascii off and the replace handler, invalid UTF-8 becomes a replacement character
  // instead of making dump throw. Quotes and backslashes in the text are escaped, so a key cannot
  // close its own quotes.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// ...a value cut short where it runs long.
std::string Written(const json& value) {
  constexpr std::size_t kShown = 40;
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  // A 50-byte dump keeps its first 40 bytes plus "...". text[cut] is the first byte left out;
  // while it is a UTF-8 continuation byte (10xxxxxx), cut steps back so that a character split at
  // byte 40 is dropped whole rather than halved.
  if (text.size() <= kShown) return text;
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return text.substr(0, cut) + "...";
}

// Appended to most messages so that the offending value is shown after a comma.
std::string Found(const json& value) { return ", found " + Written(value); }

// The place of a key the parser knows; a key it does not know is never part
// of a place, only quoted behind one.
std::string Join(const std::string& path, std::string_view key) {
  // At the root the path is empty, so a top-level key yields "support_info" and not
  // ".support_info".
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Index("adapters", 0) gives "adapters[0]"; Join then continues it, e.g. "adapters[0].devices".
std::string Index(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

void RequireObject(const json& value, const std::string& path) {
  if (!value.is_object()) Fail(path, "expected an object" + Found(value));
}

// Every object may carry a "comment"; any other key must be one it knows.
void CheckKeys(const json& object, const std::string& path, std::initializer_list<std::string_view> allowed) {
  // nlohmann::json keeps object keys sorted, so when several keys are unknown, the first in sorted
  // order is the one reported. A "comment" is accepted anywhere but must be a string. An unknown
  // key at the root, where the path is empty, is placed at "configuration".
  for (const auto& [key, value] : object.items()) {
    if (key == "comment") {
      if (!value.is_string()) Fail(Join(path, key), "a comment must be a text" + Found(value));
      continue;
    }
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      Fail(path.empty() ? "configuration" : path, "unknown key " + Quoted(key));
  }
}

// is_number_integer accepts both signed and unsigned JSON integers and refuses 1.0 and "1". A
// negative value is caught before get<uint64_t>, which would otherwise wrap it. For example, -1
// gives "must not be negative", and 300 with max 255 gives "must lie between 0 and 255, found
// 300".
std::uint64_t WholeNumber(const json& value, const std::string& path, std::uint64_t min, std::uint64_t max) {
  if (!value.is_number_integer()) Fail(path, "expected a whole number" + Found(value));
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0)
    Fail(path, "must not be negative" + Found(value));
  const auto number = value.get<std::uint64_t>();
  if (number < min || number > max)
    Fail(path, "must lie between " + std::to_string(min) + " and " + std::to_string(max) + Found(value));
  return number;
}

template <class T>
void ReadNumber(const json& object, std::string_view key, const std::string& path, T& out, std::uint64_t min,
                std::uint64_t max) {
  // An absent key leaves out unchanged, so the value set by DefaultDevice or DefaultAdapter stays.
  // A present key is range-checked against the caller's min and max before the narrowing cast to
  // T.
  const auto found = object.find(key);
  if (found != object.end()) out = static_cast<T>(WholeNumber(*found, Join(path, key), min, max));
}

void ReadBool(const json& object, std::string_view key, const std::string& path, bool& out) {
  const auto found = object.find(key);
  if (found == object.end()) return;
  // Only JSON true and false are accepted; 0, 1 and "true" are refused.
  if (!found->is_boolean()) Fail(Join(path, key), "expected true or false" + Found(*found));
  out = found->get<bool>();
}

const std::string& Text(const json& value, const std::string& path) {
  if (!value.is_string()) Fail(path, "expected a text" + Found(value));
  // The returned reference points into the parsed tree and lives as long as that value does.
  return value.get_ref<const std::string&>();
}

// A text field of a record: at most N bytes, the rest filled with pad.
template <std::size_t N>
void ReadField(const json& object, std::string_view key, const std::string& path, std::array<std::uint8_t, N>& out,
               std::uint8_t pad) {
  const auto found = object.find(key);
  if (found == object.end()) return;
  const std::string& text = Text(*found, Join(path, key));
  // Length is counted in bytes, so a multibyte UTF-8 character uses several of the N bytes. For
  // example, "ZOV" in the 8-byte vendor field with pad ' ' becomes "ZOV" followed by five spaces.
  // An empty text leaves the field all pad.
  if (text.size() > N)
    Fail(Join(path, key), Written(*found) + " is " + std::to_string(text.size()) + " bytes, longer than its " +
                              std::to_string(N) + "-byte field");
  // The fill must come before the copy so that a shorter text replaces every byte of an earlier
  // value.
  out.fill(pad);
  std::memcpy(out.data(), text.data(), text.size());
}

// A byte given as a number or as a one-character text.
std::uint8_t Byte(const json& value, const std::string& path) {
  // A one-character text means one byte, so "A" gives 0x41. A non-ASCII character is more than one
  // byte in UTF-8 and is refused.
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != 1) Fail(path, "a byte given as text must be exactly one character" + Found(value));
    return static_cast<std::uint8_t>(text[0]);
  }
  return static_cast<std::uint8_t>(WholeNumber(value, path, 0, 255));
}

// With exact false, a shorter array is allowed, and the bytes past its end stay zero from the
// value-initialised array. Each element gets its own place, e.g. "sense[2]", for Byte's messages.
template <std::size_t N>
std::array<std::uint8_t, N> ByteArray(const json& value, const std::string& path, bool exact) {
  if (!value.is_array()) Fail(path, "expected an array of bytes" + Found(value));
  if (exact ? value.size() != N : value.size() > N)
    Fail(path, std::string(exact ? "needs exactly " : "holds at most ") + std::to_string(N) + " bytes, found " +
                   std::to_string(value.size()) + " in " + Written(value));
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < value.size(); ++i) bytes[i] = Byte(value[i], Index(path, i));
  return bytes;
}

// A count that may also be "forever".
std::uint32_t Count(const json& value, const std::string& path, std::uint32_t min) {
  // "forever" is the only text accepted and maps to kForever. A number must lie between min and
  // kMaxCount.
  if (value.is_string()) {
    if (value.get_ref<const std::string&>() != "forever")
      Fail(path, "expected a whole number or \"forever\"" + Found(value));
    return kForever;
  }
  return static_cast<std::uint32_t>(WholeNumber(value, path, min, kMaxCount));
}

using NamedValue = std::pair<std::string_view, std::uint8_t>;
using NamedValues = std::span<const NamedValue>;

// Names are matched exactly and case-sensitively against the given table. A number is taken as is
// from 0 to 255 and is not checked against the table.
std::uint8_t NamedByte(const json& value, const std::string& path, NamedValues names) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    for (const auto& [name, number] : names) {
      if (name == text) return number;
    }
    Fail(path, "unknown name " + Quoted(text));
  }
  return static_cast<std::uint8_t>(WholeNumber(value, path, 0, 255));
}

// Spelled names for the status constants. The same table also serves support_info.status.
constexpr NamedValue kStatusNames[] = {
    {"SS_PENDING", SS_PENDING},         {"SS_COMP", SS_COMP},         {"SS_ABORTED", SS_ABORTED},
    {"SS_ABORT_FAIL", SS_ABORT_FAIL},   {"SS_ERR", SS_ERR},           {"SS_INVALID_CMD", SS_INVALID_CMD},
    {"SS_INVALID_HA", SS_INVALID_HA},   {"SS_NO_DEVICE", SS_NO_DEVICE}, {"SS_INVALID_SRB", SS_INVALID_SRB},
    {"SS_NO_ASPI", SS_NO_ASPI},
};
constexpr NamedValue kHostStatusNames[] = {
    {"HASTAT_OK", HASTAT_OK},
    {"HASTAT_SEL_TO", HASTAT_SEL_TO},
    {"HASTAT_TIMEOUT", HASTAT_TIMEOUT},
    {"HASTAT_DO_DU", HASTAT_DO_DU},
};
constexpr NamedValue kTargetStatusNames[] = {
    {"STATUS_GOOD", STATUS_GOOD},
    {"STATUS_CHKCOND", STATUS_CHKCOND},
    {"STATUS_BUSY", STATUS_BUSY},
};

// CommandFromName gives an empty optional for a name it does not know, which is reported with the
// text quoted.
Command CommandByName(const json& value, const std::string& path) {
  const std::string& text = Text(value, path);
  const auto command = CommandFromName(text);
  if (!command) Fail(path, "unknown command " + Quoted(text));
  return *command;
}

// The way a fault or a dead drive fails a command: exactly one of a status, a
// sense triple, all 18 sense bytes, or never completing; a fault may instead
// answer short (a dead drive gives no answer at all, so its keys lack it).
FailureConfig ReadFailure(const json& object, const std::string& path, bool shortAnswerAllowed) {
  // kinds counts how many failure forms are present. Each branch overwrites kind, so only the
  // count check below guarantees that exactly one form was given. short_answer is counted only for
  // a fault; for stop_answering, CheckKeys has already refused it as an unknown key.
  FailureConfig failure;
  int kinds = 0;
  if (const auto found = object.find("short_answer"); shortAnswerAllowed && found != object.end()) {
    ++kinds;
    failure.kind = FailureConfig::Kind::ShortAnswer;
    failure.moved = static_cast<std::uint32_t>(WholeNumber(*found, Join(path, "short_answer"), 0, kMaxShortAnswer));
  }
  if (const auto found = object.find("status"); found != object.end()) {
    ++kinds;
    failure.kind = FailureConfig::Kind::Status;
    failure.status = NamedByte(*found, Join(path, "status"), kStatusNames);
    // These two are refused because FailureOutcome already uses SS_PENDING for a request that
    // never completes, and SS_COMP would not fail the command.
    if (failure.status == SS_PENDING || failure.status == SS_COMP)
      Fail(Join(path, "status"), "a failure needs a status other than SS_PENDING and SS_COMP" + Found(*found));
  }
  if (const auto found = object.find("sense"); found != object.end()) {
    ++kinds;
    const auto triple = ByteArray<3>(*found, Join(path, "sense"), true);
    failure.kind = FailureConfig::Kind::CheckCondition;
    // The three bytes go through FixedSense to produce the same full sense block that sense_bytes
    // gives directly.
    failure.sense = FixedSense(triple[0], triple[1], triple[2]);
  }
  if (const auto found = object.find("sense_bytes"); found != object.end()) {
    ++kinds;
    failure.kind = FailureConfig::Kind::CheckCondition;
    // sense_bytes must hold exactly kSenseBytes values, each a number or a one-character text.
    failure.sense = ByteArray<kSenseBytes>(*found, Join(path, "sense_bytes"), true);
  }
  bool never = false;
  // ReadBool runs first so that a non-boolean value is reported as a type error. A present false
  // is then refused outright, because counting it would make "false" mean the same as true.
  ReadBool(object, "never_completes", path, never);
  if (object.contains("never_completes")) {
    if (!never) Fail(Join(path, "never_completes"), "can only be true; leave it out otherwise");
    ++kinds;
    failure.kind = FailureConfig::Kind::NeverCompletes;
  }
  // This covers zero forms as well as several. For example, "status" together with "sense" gives
  // kinds 2 and fails here.
  if (kinds != 1)
    Fail(path, shortAnswerAllowed ? "needs exactly one of \"status\", \"sense\", \"sense_bytes\", "
                                    "\"never_completes\" and \"short_answer\""
                                  : "needs exactly one of \"status\", \"sense\", \"sense_bytes\" and \"never_completes\"");
  // ha_stat is checked only after the form is known, which is why it follows the count. It is
  // refused for the two forms that have no completed status to carry it.
  if (const auto found = object.find("ha_stat"); found != object.end()) {
    if (failure.kind == FailureConfig::Kind::NeverCompletes) Fail(Join(path, "ha_stat"), "a request that never completes has no status");
    if (failure.kind == FailureConfig::Kind::ShortAnswer) Fail(Join(path, "ha_stat"), "a short answer ends with GOOD");
    failure.haStat = NamedByte(*found, Join(path, "ha_stat"), kHostStatusNames);
  }
  // A CheckCondition outcome takes its target status from Outcome::CheckCondition, so targ_stat
  // applies only to a plain status failure.
  if (const auto found = object.find("targ_stat"); found != object.end()) {
    if (failure.kind != FailureConfig::Kind::Status)
      Fail(Join(path, "targ_stat"), "only a \"status\" failure takes a target status");
    failure.targStat = NamedByte(*found, Join(path, "targ_stat"), kTargetStatusNames);
  }
  // For a fault with carried_out, Execute runs the command and returns this status instead, and a
  // read moves no bytes. A dead drive (shortAnswerAllowed false) is refused this key.
  if (object.contains("carried_out")) {
    ReadBool(object, "carried_out", path, failure.carriedOut);
    if (!shortAnswerAllowed) Fail(Join(path, "carried_out"), "a dead drive carries nothing out");
    if (failure.kind != FailureConfig::Kind::Status)
      Fail(Join(path, "carried_out"), "only a \"status\" failure can be a lost answer to a command carried out");
  }
  return failure;
}

// "any" leaves fault.command empty. InjectedFailure then matches every command and counts against
// the drive's total calls instead of the count for that one command.
FaultConfig ReadFault(const json& object, const std::string& path) {
  RequireObject(object, path);
  CheckKeys(object, path,
            {"command", "from_call", "calls", "status", "sense", "sense_bytes", "never_completes", "short_answer",
             "ha_stat", "targ_stat", "carried_out"});
  FaultConfig fault;
  const auto command = object.find("command");
  if (command == object.end()) Fail(path, "needs a \"command\" (a command name or \"any\")");
  if (!(command->is_string() && command->get_ref<const std::string&>() == "any"))
    fault.command = CommandByName(*command, Join(path, "command"));
  // Call counts are raised before InjectedFailure runs, so the first call is 1. For example,
  // from_call 3 with calls 2 fails calls 3 and 4; call 5 gives 5-3 >= 2 and passes.
  ReadNumber(object, "from_call", path, fault.fromCall, 1, kMaxCount);
  if (const auto calls = object.find("calls"); calls != object.end()) fault.calls = Count(*calls, Join(path, "calls"), 1);
  fault.failure = ReadFailure(object, path, true);
  return fault;
}

// The key list leaves out calls, short_answer and carried_out, so CheckKeys refuses them for a
// drive that stops answering.
StopAnsweringConfig ReadStopAnswering(const json& object, const std::string& path) {
  RequireObject(object, path);
  CheckKeys(object, path,
            {"command", "from_call", "status", "sense", "sense_bytes", "never_completes", "ha_stat", "targ_stat"});
  StopAnsweringConfig stop;
  if (const auto command = object.find("command"); command != object.end())
    stop.command = CommandByName(*command, Join(path, "command"));
  ReadNumber(object, "from_call", path, stop.fromCall, 1, kMaxCount);
  stop.failure = ReadFailure(object, path, false);
  return stop;
}

// bytes replaces the whole page first. byte6, byte7 and the triple then overwrite single positions
// on top of it, whatever their order in the JSON. Without bytes, they edit the default page.
void ReadSettingsPage(const json& object, const std::string& path, DeviceConfig& device) {
  RequireObject(object, path);
  CheckKeys(object, path, {"bytes", "byte6", "byte7", "triple"});
  if (const auto bytes = object.find("bytes"); bytes != object.end())
    device.settingsPage = ByteArray<kSettingsPageSize>(*bytes, Join(path, "bytes"), false);
  if (const auto byte6 = object.find("byte6"); byte6 != object.end())
    device.settingsPage[6] = Byte(*byte6, Join(path, "byte6"));
  if (const auto byte7 = object.find("byte7"); byte7 != object.end())
    device.settingsPage[7] = Byte(*byte7, Join(path, "byte7"));
  if (const auto triple = object.find("triple"); triple != object.end()) {
    const auto bytes = ByteArray<6>(*triple, Join(path, "triple"), true);
    // The six triple bytes land at positions 122 through 127 of the page.
    std::copy(bytes.begin(), bytes.end(), device.settingsPage.begin() + 122);
  }
}

void ReadRestart(const json& object, const std::string& path, RestartConfig& restart) {
  RequireObject(object, path);
  CheckKeys(object, path, {"unit_attention", "not_ready"});
  if (const auto ua = object.find("unit_attention"); ua != object.end())
    restart.unitAttention = Count(*ua, Join(path, "unit_attention"), 0);
  ReadNumber(object, "not_ready", path, restart.notReady, 0, kMaxCount);
}

// Milliseconds, or "never" (kForever) where the drive may stay away for good.
std::uint32_t Milliseconds(const json& value, const std::string& path, bool neverAllowed) {
  // Where "never" is not allowed, a text goes on to WholeNumber and is reported as "expected a
  // whole number".
  if (neverAllowed && value.is_string()) {
    if (value.get_ref<const std::string&>() != "never") Fail(path, "expected milliseconds or \"never\"" + Found(value));
    return kForever;
  }
  return static_cast<std::uint32_t>(WholeNumber(value, path, 0, kMaxUsbMilliseconds));
}

// command and ms are required; from_call and calls behave as they do for a fault, and ms cannot be
// "never".
UsbHoldConfig ReadUsbHold(const json& object, const std::string& path) {
  RequireObject(object, path);
  CheckKeys(object, path, {"command", "from_call", "calls", "ms"});
  UsbHoldConfig hold;
  const auto command = object.find("command");
  if (command == object.end()) Fail(path, "needs a \"command\"");
  hold.command = CommandByName(*command, Join(path, "command"));
  ReadNumber(object, "from_call", path, hold.fromCall, 1, kMaxCount);
  if (const auto calls = object.find("calls"); calls != object.end()) hold.calls = Count(*calls, Join(path, "calls"), 1);
  const auto ms = object.find("ms");
  if (ms == object.end()) Fail(path, "needs \"ms\", how long the answer is held");
  hold.milliseconds = Milliseconds(*ms, Join(path, "ms"), false);
  return hold;
}

void ReadUsb(const json& object, const std::string& path, UsbConfig& usb) {
  RequireObject(object, path);
  CheckKeys(object, path, {"leave_after_programming_ms", "leave_timing", "hold", "leave_during"});
  if (const auto leave = object.find("leave_after_programming_ms"); leave != object.end())
    usb.leaveAfterProgrammingMilliseconds = Milliseconds(*leave, Join(path, "leave_after_programming_ms"), true);
  if (const auto timing = object.find("leave_timing"); timing != object.end()) {
    const std::string timingPath = Join(path, "leave_timing");
    // leave_after_programming_ms is read just above, in the same call, so this check does not
    // depend on the order of keys in the JSON.
    if (!usb.leaveAfterProgrammingMilliseconds) Fail(timingPath, "only a drive with \"leave_after_programming_ms\" leaves");
    const std::string& text = Text(*timing, timingPath);
    if (text == "after_status_1s") {
      usb.leaveTiming = UsbConfig::LeaveTiming::SecondAfterStatus;
    } else if (text == "after_status") {
      usb.leaveTiming = UsbConfig::LeaveTiming::AtStatus;
    } else if (text == "before_status") {
      usb.leaveTiming = UsbConfig::LeaveTiming::BeforeStatus;
    } else {
      Fail(timingPath, "expected \"after_status_1s\", \"after_status\" or \"before_status\"" + Found(*timing));
    }
  }
  if (const auto holds = object.find("hold"); holds != object.end()) {
    const std::string holdsPath = Join(path, "hold");
    if (!holds->is_array()) Fail(holdsPath, "expected an array" + Found(*holds));
    // The size limit is checked before any hold is read, so an overlong list fails here without
    // naming one of its entries.
    if (holds->size() > kMaxUsbHolds) Fail(holdsPath, "at most " + std::to_string(kMaxUsbHolds) + " holds");
    for (std::size_t i = 0; i < holds->size(); ++i) usb.holds.push_back(ReadUsbHold((*holds)[i], Index(holdsPath, i)));
  }
  // command is required and return_after_ms is optional; return_after_ms may be "never".
  if (const auto during = object.find("leave_during"); during != object.end()) {
    const std::string duringPath = Join(path, "leave_during");
    RequireObject(*during, duringPath);
    CheckKeys(*during, duringPath, {"command", "from_call", "return_after_ms"});
    UsbLeaveDuringConfig leave;
    const auto command = during->find("command");
    if (command == during->end()) Fail(duringPath, "needs a \"command\"");
    leave.command = CommandByName(*command, Join(duringPath, "command"));
    ReadNumber(*during, "from_call", duringPath, leave.fromCall, 1, kMaxCount);
    if (const auto back = during->find("return_after_ms"); back != during->end())
      leave.returnAfterMilliseconds = Milliseconds(*back, Join(duringPath, "return_after_ms"), true);
    usb.leaveDuring = leave;
  }
}

// "command_delays_ms": {"program_flash": 10000, "any": 200}: how long the
// drive holds a command of that kind (any: every other kind).
void ReadCommandDelays(const json& object, const std::string& path, DeviceConfig& device) {
  // The keys here are command names, so no fixed list fits CheckKeys; each key is checked by hand.
  // An unknown name is refused before keyPath is built, so it never becomes part of a place. A
  // "comment" is only checked to be text, and its value is discarded.
  RequireObject(object, path);
  for (const auto& [key, value] : object.items()) {
    // A key becomes part of a place only once it is a name the format knows;
    // any other is quoted behind the object's place.
    const bool any = key == "any";
    const auto command = CommandFromName(key);
    if (key != "comment" && !any && !command) Fail(path, "unknown command " + Quoted(key));
    const std::string keyPath = Join(path, key);
    if (key == "comment") {
      Text(value, keyPath);
      continue;
    }
    const auto delay = static_cast<std::uint32_t>(WholeNumber(value, keyPath, 0, kMaxCommandDelayMilliseconds));
    if (any) {
      device.anyCommandDelayMilliseconds = delay;
    } else {
      // The delay table is indexed by the command's enum value; "any" goes to its own field.
      device.commandDelayMilliseconds[static_cast<std::size_t>(*command)] = delay;
    }
  }
}

Disc ReadDisc(const json& value, const std::string& path) {
  const std::string& text = Text(value, path);
  if (text == "present") return Disc::Present;
  if (text == "absent") return Disc::Absent;
  if (text == "becoming_ready") return Disc::BecomingReady;
  // Fail does not return, so no value is needed after it.
  Fail(path, "expected \"present\", \"absent\" or \"becoming_ready\"" + Found(value));
}

// Starts from DefaultDevice, so every key left out keeps the built-in drive's value. Even so,
// target must be given explicitly.
DeviceConfig ReadDevice(const json& object, const std::string& path) {
  RequireObject(object, path);
  CheckKeys(object, path,
            {"target", "lun", "type", "vendor", "product", "revision", "revision_after_update", "loader_state",
             "loader_answers_identity", "family", "model", "version_block_offset", "settings_page_length",
             "settings_page", "flash_size", "flash_fill", "restart", "disc", "becoming_ready_calls",
             "completion_delay_us", "faults", "stop_answering",
             "command_delays_ms", "usb"});
  DeviceConfig device = DefaultDevice();
  if (!object.contains("target")) Fail(path, "needs a \"target\" id");
  ReadNumber(object, "target", path, device.target, 0, 255);
  ReadNumber(object, "lun", path, device.lun, 0, 7);
  ReadNumber(object, "type", path, device.type, 0, 31);
  ReadField(object, "vendor", path, device.vendor, ' ');
  ReadField(object, "product", path, device.product, ' ');
  ReadField(object, "revision", path, device.revision, ' ');
  ReadField(object, "revision_after_update", path, device.revisionAfterUpdate, ' ');
  ReadBool(object, "loader_state", path, device.loaderState);
  ReadBool(object, "loader_answers_identity", path, device.loaderAnswersIdentity);
  if (const auto family = object.find("family"); family != object.end()) {
    const std::string& text = Text(*family, Join(path, "family"));
    // family is exactly one byte, so a non-ASCII letter is refused.
    if (text.size() != 1)
      Fail(Join(path, "family"), "the family letter is exactly one character" + Found(*family));
    device.family = static_cast<std::uint8_t>(text[0]);
  }
  ReadField(object, "model", path, device.model, 0);
  // The offset is limited to 24 bits (0xFFFFFF) and the page length to 16 bits (0xFFFF).
  ReadNumber(object, "version_block_offset", path, device.versionBlockOffset, 0, 0xFFFFFF);
  ReadNumber(object, "settings_page_length", path, device.settingsPageLength, 0, 0xFFFF);
  if (const auto page = object.find("settings_page"); page != object.end())
    ReadSettingsPage(*page, Join(path, "settings_page"), device);
  ReadNumber(object, "flash_size", path, device.flashSize, 0, 0xFFFFFFFFu);
  ReadNumber(object, "flash_fill", path, device.flashFill, 0, 255);
  if (const auto restart = object.find("restart"); restart != object.end())
    ReadRestart(*restart, Join(path, "restart"), device.restart);
  if (const auto disc = object.find("disc"); disc != object.end()) device.disc = ReadDisc(*disc, Join(path, "disc"));
  // Choosing "becoming_ready" sets one call first, and a given count then overrides it. With the
  // default of 1, the first TEST UNIT READY reports becoming ready and the second is GOOD; a count
  // of 0 makes the drive ready at once.
  if (device.disc == Disc::BecomingReady) device.becomingReadyCalls = 1;
  // A count is refused unless the disc is becoming ready, which is why disc must be read first.
  if (object.contains("becoming_ready_calls")) {
    if (device.disc != Disc::BecomingReady)
      Fail(Join(path, "becoming_ready_calls"), "only a \"becoming_ready\" disc takes a count");
    ReadNumber(object, "becoming_ready_calls", path, device.becomingReadyCalls, 0, kMaxCount);
  }
  ReadNumber(object, "completion_delay_us", path, device.completionDelayMicroseconds, 0,
             kMaxCompletionDelayMicroseconds);
  if (const auto delays = object.find("command_delays_ms"); delays != object.end())
    ReadCommandDelays(*delays, Join(path, "command_delays_ms"), device);
  if (const auto faults = object.find("faults"); faults != object.end()) {
    const std::string faultsPath = Join(path, "faults");
    if (!faults->is_array()) Fail(faultsPath, "expected an array" + Found(*faults));
    if (faults->size() > kMaxFaultsPerDevice)
      Fail(faultsPath, "at most " + std::to_string(kMaxFaultsPerDevice) + " faults per device");
    // Faults keep their JSON order. InjectedFailure returns the first one that matches, so an
    // earlier entry wins over a later one.
    for (std::size_t i = 0; i < faults->size(); ++i) device.faults.push_back(ReadFault((*faults)[i], Index(faultsPath, i)));
  }
  if (const auto stop = object.find("stop_answering"); stop != object.end())
    device.stopAnswering = ReadStopAnswering(*stop, Join(path, "stop_answering"));
  if (const auto usb = object.find("usb"); usb != object.end()) ReadUsb(*usb, Join(path, "usb"), device.usb);
  return device;
}

// deviceCount is shared by reference across all adapters, so kMaxDevices limits the whole
// configuration. It is raised before the device is read, so the error names the first device over
// the limit.
AdapterConfig ReadAdapter(const json& object, const std::string& path, std::size_t& deviceCount) {
  RequireObject(object, path);
  CheckKeys(object, path, {"max_targets", "scsi_id", "identifier", "reports_residual_count", "devices"});
  AdapterConfig adapter = DefaultAdapter();
  ReadNumber(object, "max_targets", path, adapter.maxTargets, 0, 255);
  ReadNumber(object, "scsi_id", path, adapter.scsiId, 0, 255);
  ReadField(object, "identifier", path, adapter.identifier, ' ');
  ReadBool(object, "reports_residual_count", path, adapter.reportsResidualCount);
  const auto devices = object.find("devices");
  // With no "devices" key, the adapter is returned as DefaultAdapter built it.
  if (devices == object.end()) return adapter;
  const std::string devicesPath = Join(path, "devices");
  if (!devices->is_array()) Fail(devicesPath, "expected an array" + Found(*devices));
  // (target, LUN) pairs must be unique within one adapter only; the same pair on another adapter
  // is accepted.
  std::set<std::pair<int, int>> addresses;
  for (std::size_t i = 0; i < devices->size(); ++i) {
    const std::string devicePath = Index(devicesPath, i);
    if (++deviceCount > kMaxDevices) Fail(devicePath, "at most " + std::to_string(kMaxDevices) + " devices in all");
    DeviceConfig device = ReadDevice((*devices)[i], devicePath);
    if (!addresses.emplace(device.target, device.lun).second)
      Fail(devicePath, "target " + std::to_string(device.target) + " LUN " + std::to_string(device.lun) +
                           " is already taken on this adapter");
    adapter.devices.push_back(std::move(device));
  }
  return adapter;
}

// "adapters" is required but may be an empty array. CheckKeys gets an empty path, so an unknown
// root key is placed at "configuration" and known keys keep bare names such as "adapters[0]".
SimConfig ReadConfig(const json& root) {
  RequireObject(root, "configuration");
  CheckKeys(root, "", {"adapters", "support_info"});
  SimConfig config;
  const auto adapters = root.find("adapters");
  if (adapters == root.end()) Fail("configuration", "needs \"adapters\" (an array, possibly empty)");
  if (!adapters->is_array()) Fail("adapters", "expected an array" + Found(*adapters));
  if (adapters->size() > kMaxAdapters) Fail("adapters", "at most " + std::to_string(kMaxAdapters) + " adapters");
  std::size_t deviceCount = 0;
  for (std::size_t i = 0; i < adapters->size(); ++i)
    config.adapters.push_back(ReadAdapter((*adapters)[i], Index("adapters", i), deviceCount));
  if (const auto support = root.find("support_info"); support != root.end()) {
    RequireObject(*support, "support_info");
    CheckKeys(*support, "support_info", {"count", "status"});
    if (const auto count = support->find("count"); count != support->end())
      config.supportCount = static_cast<std::uint8_t>(WholeNumber(*count, "support_info.count", 0, 255));
    if (const auto status = support->find("status"); status != support->end())
      config.supportStatus = NamedByte(*status, "support_info.status", kStatusNames);
  }
  return config;
}

}  // namespace

std::string ParseConfig(std::string_view text, SimConfig& config) {
  json root;
  // The parser keeps the last of two equal keys; a setting given twice is as
  // much a mistake as a misspelt one, so it is caught while parsing.
  std::vector<std::set<std::string>> openObjects;
  std::string duplicate;
  // openObjects holds one key set per object still open, as a stack; a set is popped at its
  // object's end. For example, in {"a":{"x":1},"x":2} the two x keys sit in different sets and are
  // not duplicates. Only the first duplicate found is kept. Returning true keeps every parsed
  // value.
  const json::parser_callback_t noteKeys = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) openObjects.emplace_back();
    if (event == json::parse_event_t::object_end && !openObjects.empty()) openObjects.pop_back();
    if (event == json::parse_event_t::key && !openObjects.empty() && duplicate.empty() &&
        !openObjects.back().insert(parsed.get<std::string>()).second)
      duplicate = parsed.get<std::string>();
    return true;
  };
  try {
    // Parses directly from the string_view's iterators, with the callback seeing each event.
    root = json::parse(text.begin(), text.end(), noteKeys);
  } catch (const json::exception& error) {
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    std::string_view what = error.what();
    // The prefix is removed only when the message starts with "[json.exception" and contains "] ".
    // Any other message passes through whole.
    if (const auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string_view::npos)
      what.remove_prefix(end + 2);
    return "invalid JSON: " + std::string(what);
  }
  // Duplicates are checked only after a successful parse, so a syntax error is reported first even
  // when a duplicate came before it.
  if (!duplicate.empty()) return "key " + Quoted(duplicate) + " appears twice in one object";
  try {
    // config is assigned only when the whole tree reads without error; on any failure the caller's
    // config is left unchanged.
    config = ReadConfig(root);
  } catch (const ConfigError& error) {
    return error.message;
  } catch (const json::exception& error) {
    // A library exception raised while reading is returned with the library's own text.
    return std::string("unexpected value: ") + error.what();
  }
  // An empty string means success.
  return {};
}

}  // namespace aspisim
