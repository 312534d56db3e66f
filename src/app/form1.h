// TForm1: the program's one window — the drive list, the revision of the
// built-in image, the Update and Exit buttons, a status panel, a progress bar
// and three timers.
#pragma once

#include <cstdint>

#include "vcl/vcl.h"

namespace burnkit {

// Clicks on the revision box that enable Update (the hidden gesture). The
// count is 8 bits wide, so the gesture comes round again every 256 clicks.
inline constexpr std::uint8_t kUpdateGestureClicks = 7;
// Ticks after which Timer3 stops itself.
inline constexpr int kTimer3Ticks = 18;

// Clicks on eUpdate so far (8 bits, wrapping from 255 to 0).
extern std::uint8_t UpdateClickCount;
// Set by the click gesture; would let the start-up accept a drive whose
// version bytes do not match the image's. Clear at start.
extern bool ForceMode;

class TForm1 : public vcl::TForm {
 public:
  // The design's components, in the form's published order.
  vcl::TComboBox* cbDrv = nullptr;
  vcl::TPanel* pCtrl = nullptr;
  vcl::TBitBtn* bbFlash = nullptr;
  vcl::TPanel* Panel1 = nullptr;
  vcl::TTimer* Timer1 = nullptr;
  vcl::TEdit* eUpdate = nullptr;
  vcl::TLabel* Label2 = nullptr;
  vcl::TProgressBar* ProgressBar1 = nullptr;
  vcl::TButton* btnExit = nullptr;
  vcl::TTimer* Timer2 = nullptr;
  vcl::TTimer* Timer3 = nullptr;

  void cbDrvChange(vcl::TObject* Sender);
  void bbFlashClick(vcl::TObject* Sender);
  void Timer1Timer(vcl::TObject* Sender);
  void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
  void btnExitClick(vcl::TObject* Sender);
  void eUpdateClick(vcl::TObject* Sender);
  void Timer2Timer(vcl::TObject* Sender);
  void Timer3Timer(vcl::TObject* Sender);

  // Builds the window from its design, then runs the start-up qualification.
  // An exception from either goes to the caller.
  explicit TForm1(vcl::TComponent* Owner);
  ~TForm1() override;
  const char* ClassName() const override { return "TForm1"; }

 private:
  void CreateDesign();
  // The start-up qualification: the body of the constructor once the
  // controls exist (qualify_drives.cpp).
  void QualifyDrives();
};

// The main window; set before its constructor runs, null once it is gone.
extern TForm1* Form1;

// The drive on the list's selected line becomes the one the next command
// addresses: a line number is the drive's DriveTable index, kept in its low 8
// bits (no selection, -1, addresses 255, which is no drive). Nothing else
// follows from a selection: the run walks its own targets.
void AddressSelectedDrive(const vcl::TComboBox& cbDrv);

}  // namespace burnkit
