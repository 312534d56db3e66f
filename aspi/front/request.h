// What a back end sees of an execute request and how it says the command
// ended; the front writes that into the caller's request block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/aspi.h"

namespace aspifront {

inline constexpr std::size_t kSenseBytes = 18;
using SenseBytes = std::array<std::uint8_t, kSenseBytes>;

// Response code 0x70 (current error, fixed format), the key byte at 2 taken
// whole so that flag bits above the key survive, additional length 10, the
// additional sense code at 12 and its qualifier at 13.
constexpr SenseBytes FixedSense(std::uint8_t keyByte, std::uint8_t code, std::uint8_t qualifier) {
  SenseBytes sense{};
  sense[0] = 0x70;
  sense[2] = keyByte;
  sense[7] = 10;
  sense[12] = code;
  sense[13] = qualifier;
  return sense;
}

// How the requester asked to learn that its request has ended.
enum class Notify : std::uint8_t { None, Post, Event };

// An execute request as it was sent, taken before the back end runs it.
struct Request {
  std::uint8_t adapter = 0;
  std::uint8_t target = 0;
  std::uint8_t lun = 0;
  std::uint8_t flags = 0;
  std::uint8_t cdbLength = 0;          // SRB_CDBLen, 1..16 once validated
  std::array<std::uint8_t, 16> cdb{};  // bytes past SRB_CDBLen read as 0
  std::uint32_t bufLen = 0;
  std::uint8_t* buffer = nullptr;
  // The adapter writes the residual byte count into a request whose flags ask
  // for it; false for an adapter that does not report it (Routing).
  bool residualCountReported = true;
  // Taken when the request arrives: once its status is final, the requester
  // may reuse the block, so its fields are no longer the manager's to read.
  Notify notify = Notify::None;
  void* postProc = nullptr;  // the routine (Post) or the event's handle (Event)
};

// How a command ended, before it is written into the request.
struct Outcome {
  std::uint8_t status = SS_COMP;
  std::uint8_t haStat = HASTAT_OK;
  std::uint8_t targStat = STATUS_GOOD;
  bool hasSense = false;
  SenseBytes sense{};
  // Bytes the device put into the buffer (data-in).
  std::uint32_t dataInLength = 0;
  // Bytes of the buffer the device took (data-out). A device may take fewer
  // than were sent and still report GOOD; only this count tells.
  std::uint32_t dataOutLength = 0;
  // The request stays SS_PENDING until it is aborted.
  bool neverCompletes = false;

  static Outcome Good(std::uint32_t dataInLength = 0) {
    Outcome outcome;
    outcome.dataInLength = dataInLength;
    return outcome;
  }
  static Outcome Accepted(std::uint32_t dataOutLength) {
    Outcome outcome;
    outcome.dataOutLength = dataOutLength;
    return outcome;
  }
  static Outcome CheckCondition(const SenseBytes& sense) {
    Outcome outcome;
    outcome.status = SS_ERR;
    outcome.targStat = STATUS_CHKCOND;
    outcome.hasSense = true;
    outcome.sense = sense;
    return outcome;
  }
  static Outcome Refused(std::uint8_t status, std::uint8_t haStat = HASTAT_OK) {
    Outcome outcome;
    outcome.status = status;
    outcome.haStat = haStat;
    return outcome;
  }
};

}  // namespace aspifront
