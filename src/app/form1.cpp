#include "app/form1.h"

#include "app/end_application.h"
#include "drives/startup_results.h"
#include "flash/flash_run.h"
#include "flash/run_state.h"
#include "scsi/commands.h"
#include "scsi/drive_table.h"
#include "scsi/request.h"
#include "scsi/request_time_limit.h"

namespace burnkit {

std::uint8_t UpdateClickCount = 0;
bool ForceMode = false;
TForm1* Form1 = nullptr;

namespace {

// The window handles its pending messages once after every command, so that
// it stays alive while commands run.
void PumpMessagesAfterCommand() {
  if (vcl::Application != nullptr) vcl::Application->ProcessMessages();
}

// While a drive holds a command the window keeps answering the desktop, so
// that no desktop offers to end a program that is programming a flash; its
// handlers wait for the pump above.
std::chrono::steady_clock::duration ServeDesktopWhileCommandPending(std::chrono::steady_clock::duration pending) {
  if (vcl::Application == nullptr) return kServeDesktopEvery;
  return vcl::Application->ServeDesktop(std::chrono::duration_cast<std::chrono::milliseconds>(pending));
}

// ProgramFlash moves the progress bar through this hook.
void ShowFlashProgress(int position) {
  if (Form1 != nullptr && Form1->ProgressBar1 != nullptr) Form1->ProgressBar1->Position = position;
}

void SetFont(vcl::TControl& control, int height, bool bold) {
  control.ParentFont = false;
  control.Font->Name = "Verdana";
  control.Font->Height = height;
  control.Font->Style = bold ? vcl::TFontStyles{vcl::fsBold} : vcl::TFontStyles{};
}

}  // namespace

TForm1::TForm1(vcl::TComponent* Owner) : vcl::TForm(Owner) {
  CreateDesign();
  ProgramFlashProgress = &ShowFlashProgress;
  AfterCommand = &PumpMessagesAfterCommand;
  WhileCommandPending = &ServeDesktopWhileCommandPending;
  QualifyDrives();
}

TForm1::~TForm1() {
  if (ProgramFlashProgress == &ShowFlashProgress) ProgramFlashProgress = nullptr;
  if (AfterCommand == &PumpMessagesAfterCommand) AfterCommand = nullptr;
  if (WhileCommandPending == &ServeDesktopWhileCommandPending) WhileCommandPending = nullptr;
  if (Form1 == this) Form1 = nullptr;
}

// The window as designed, control by control in creation order (later
// controls lie above earlier ones where they overlap: pCtrl covers Panel1).
void TForm1::CreateDesign() {
  using namespace vcl;

  Name = "Form1";
  Left = 188;
  Top = 122;
  Caption = "BurnkitXR v4.7";
  ClientWidth = 348;
  ClientHeight = 149;
  Position = poScreenCenter;
  BorderStyle = bsSingle;
  BorderIcons = TBorderIcons{biSystemMenu, biMinimize};
  FormStyle = fsStayOnTop;
  Color = clBtnFace;
  Font->Name = "Verdana";
  Font->Height = -11;
  Font->Style = TFontStyles{};
  Font->Charset = ANSI_CHARSET;
  Font->Color = clWindowText;
  OnClose = Bind(this, &TForm1::FormClose);

  Label2 = new TLabel(this);
  Label2->Name = "Label2";
  Label2->Parent = this;
  Label2->SetBounds(16, 44, 103, 16);
  Label2->Caption = "Update F/W to ";
  SetFont(*Label2, -13, false);

  Panel1 = new TPanel(this);
  Panel1->Name = "Panel1";
  Panel1->Parent = this;
  Panel1->SetBounds(16, 72, 320, 40);
  Panel1->Caption = "Can't recognize device!";
  SetFont(*Panel1, -11, true);
  Panel1->TabOrder = 2;

  cbDrv = new TComboBox(this);
  cbDrv->Name = "cbDrv";
  cbDrv->Parent = this;
  cbDrv->SetBounds(16, 8, 320, 21);
  cbDrv->Style = csDropDownList;
  cbDrv->ItemHeight = 13;
  cbDrv->TabOrder = 0;
  cbDrv->OnChange = Bind(this, &TForm1::cbDrvChange);

  pCtrl = new TPanel(this);
  pCtrl->Name = "pCtrl";
  pCtrl->Parent = this;
  pCtrl->SetBounds(16, 64, 320, 49);
  pCtrl->Visible = false;
  pCtrl->TabOrder = 1;

  bbFlash = new TBitBtn(this);
  bbFlash->Name = "bbFlash";
  bbFlash->Parent = pCtrl;
  bbFlash->SetBounds(8, 8, 105, 30);
  bbFlash->Caption = "Update";
  bbFlash->Enabled = false;
  SetFont(*bbFlash, -13, true);
  bbFlash->TabOrder = 0;
  bbFlash->OnClick = Bind(this, &TForm1::bbFlashClick);

  btnExit = new TButton(this);
  btnExit->Name = "btnExit";
  btnExit->Parent = pCtrl;
  btnExit->SetBounds(208, 8, 100, 30);
  btnExit->Caption = "Exit";
  SetFont(*btnExit, -13, true);
  btnExit->TabOrder = 1;
  btnExit->OnClick = Bind(this, &TForm1::btnExitClick);

  eUpdate = new TEdit(this);
  eUpdate->Name = "eUpdate";
  eUpdate->Parent = this;
  eUpdate->SetBounds(120, 40, 217, 21);
  eUpdate->ReadOnly = true;
  eUpdate->TabStop = false;
  eUpdate->Color = clInactiveBorder;
  SetFont(*eUpdate, -11, true);
  eUpdate->TabOrder = 3;
  eUpdate->OnClick = Bind(this, &TForm1::eUpdateClick);

  ProgressBar1 = new TProgressBar(this);
  ProgressBar1->Name = "ProgressBar1";
  ProgressBar1->Parent = this;
  ProgressBar1->SetBounds(16, 128, 320, 18);
  ProgressBar1->Min = 0;
  ProgressBar1->Max = 100;
  ProgressBar1->TabOrder = 4;

  // The timers keep their defaults: enabled, ticking every 1000 ms from now.
  Timer1 = new TTimer(this);
  Timer1->Name = "Timer1";
  Timer1->OnTimer = Bind(this, &TForm1::Timer1Timer);

  Timer2 = new TTimer(this);
  Timer2->Name = "Timer2";
  Timer2->OnTimer = Bind(this, &TForm1::Timer2Timer);

  Timer3 = new TTimer(this);
  Timer3->Name = "Timer3";
  Timer3->OnTimer = Bind(this, &TForm1::Timer3Timer);
}

void AddressSelectedDrive(const vcl::TComboBox& cbDrv) { AddressDrive(static_cast<std::uint8_t>(cbDrv.ItemIndex() & 0xFF)); }

void TForm1::cbDrvChange(vcl::TObject* /*Sender*/) {
  // During a run the drive being updated stays the current one: the pick is
  // taken back, so that the list keeps showing the drive the run works on.
  if (FlashRunActive) {
    cbDrv->ItemIndex = DriveTable.Current;
    return;
  }
  AddressSelectedDrive(*cbDrv);
}

void TForm1::bbFlashClick(vcl::TObject* /*Sender*/) {
  RunWindow window;
  window.Form = this;
  window.cbDrv = cbDrv;
  window.bbFlash = bbFlash;
  window.btnExit = btnExit;
  window.ProgressBar1 = ProgressBar1;
  window.Timer1 = Timer1;
  window.Timer2 = Timer2;
  window.EndApplication = &EndApplication;
  RunFlash(window, Startup);
}

void TForm1::Timer1Timer(vcl::TObject* /*Sender*/) { Timer1->Tag = Timer1->Tag + 1; }

void TForm1::FormClose(vcl::TObject* /*Sender*/, vcl::TCloseAction& /*Action*/) { EndApplication(); }

void TForm1::btnExitClick(vcl::TObject* /*Sender*/) { EndApplication(); }

void TForm1::eUpdateClick(vcl::TObject* /*Sender*/) {
  UpdateClickCount = static_cast<std::uint8_t>(UpdateClickCount + 1);
  // Update stays disabled while a run works: a run is never started twice.
  if (UpdateClickCount == kUpdateGestureClicks && !FlashRunActive) {
    bbFlash->Enabled = true;
    ForceMode = true;
  }
}

void TForm1::Timer2Timer(vcl::TObject* /*Sender*/) {}

void TForm1::Timer3Timer(vcl::TObject* /*Sender*/) {
  if (!Timer3->Enabled) return;
  Timer3->Tag = Timer3->Tag + 1;
  if (Timer3->Tag >= kTimer3Ticks) {
    Timer3->Enabled = false;
    Timer3->Tag = 0;
  }
}

}  // namespace burnkit
