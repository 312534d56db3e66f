// Runs inside the virtual machine, beside the SG manager as ./wnaspi32.dll:
// the program's start-up on the headless toolkit (which loads the manager and
// finds the drives), then the program's own commands on every drive found.
// Prints one line per fact on standard output; the test on the host reads the
// lines and judges them, so that this side stays free of expectations.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/main.h"
#include "drives/discovery.h"
#include "scsi/drive_table.h"
#include "scsi/commands.h"
#include "scsi/request.h"
#include "vcl/application.h"
#include "vcl/headless/headless_toolkit.h"

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '?' : c;
  return out + "\"";
}

void PrintOutcome(unsigned drive, const char* command, bool ok) {
  std::printf("CMD %u %s ok=%d status=%u sense=%02x/%02x/%02x\n", drive, command, ok ? 1 : 0,
              unsigned{burnkit::LastRequestStatus()}, burnkit::SenseData[2] & 0x0Fu, unsigned{burnkit::SenseData[12]},
              unsigned{burnkit::SenseData[13]});
}

void PrintAdapters() {
  for (unsigned adapter = 0; adapter < 256; ++adapter) {
    SRB_HAInquiry srb{};
    srb.SRB_Cmd = SC_HA_INQUIRY;
    srb.SRB_HaId = static_cast<std::uint8_t>(adapter);
    if (burnkit::SendASPI32Command(&srb) != SS_COMP) break;
    std::printf("ADAPTER %u %s\n", adapter,
                Quoted(std::string(reinterpret_cast<const char*>(srb.HA_Identifier), 16)).c_str());
  }
}

void RunStartUp(vcl::HeadlessToolkit& toolkit, vcl::TApplication& application) {
  try {
    application.CreateForm(burnkit::Form1);
    burnkit::Form1->Visible = true;
  } catch (const vcl::Halt&) {
  }
  if (!toolkit.Failure().empty()) std::printf("FAILURE %s\n", Quoted(toolkit.Failure()).c_str());
  for (const auto& box : toolkit.MessageBoxes()) std::printf("BOX %s\n", Quoted(box.text).c_str());
  if (burnkit::Form1 != nullptr) {
    const vcl::WindowState window = toolkit.Window();
    const auto& list = window["cbDrv"];
    std::printf("WINDOW panel1=%s pctrl_showing=%d bbflash_usable=%d items=%zu\n",
                Quoted(window["Panel1"].caption).c_str(), window["pCtrl"].showing ? 1 : 0,
                window["bbFlash"].usable ? 1 : 0, list.items.size());
    for (const auto& item : list.items) std::printf("ITEM %s\n", Quoted(item).c_str());
  }
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    vcl::HeadlessToolkit toolkit;
    // Alive until the end: the commands below pump its window once each, and
    // the manager stays loaded as long as the program runs.
    vcl::TApplication application(toolkit);
    RunStartUp(toolkit, application);
    std::printf("DRIVES %u\n", unsigned{burnkit::DriveTable.Count});
    if (burnkit::SendASPI32Command == nullptr) {
      std::printf("NO_MANAGER\n");
      return 1;
    }
    PrintAdapters();
    for (unsigned i = 0; i < burnkit::DriveTable.Count; ++i) {
      burnkit::DriveTable.Current = static_cast<std::uint8_t>(i);
      std::printf("DRIVE %u address=%04x\n", i, unsigned{burnkit::DriveTable.Address[i]});
      const bool inquiry = burnkit::Inquiry(36);
      PrintOutcome(i, "inquiry", inquiry);
      std::printf("TEXT %u %s\n", i,
                  Quoted(std::string(reinterpret_cast<const char*>(burnkit::TransferBuffer) + 8, 28)).c_str());
      // A drive may first report a unit attention (the medium, or a reset,
      // since it was last asked); its next answer tells the medium.
      bool ready = false;
      for (int attempt = 0; attempt < 3; ++attempt) {
        ready = burnkit::TestUnitReady();
        if (ready || (burnkit::SenseData[2] & 0x0F) != 0x06) break;
      }
      PrintOutcome(i, "test_unit_ready", ready);
      PrintOutcome(i, "read_identification", burnkit::ReadIdentification());
    }
    // The program's exit step: the manager is released (its worker joined,
    // its nodes closed) while the program still runs.
    burnkit::EndApplication();
    std::printf("DONE\n");
  } catch (const std::exception& error) {
    std::printf("EXCEPTION %s\n", Quoted(error.what()).c_str());
    return 1;
  }
  return 0;
}
