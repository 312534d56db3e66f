// TForm: a top-level window. The component holds the design (caption, client
// size, border, style, colour, font); the toolkit shows it.
#pragma once

#include "vcl/control.h"

namespace vcl {

class TForm : public TControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;
  const char* ClassName() const override { return "TForm"; }

  Property<int> ClientWidth{this, "ClientWidth"};
  Property<int> ClientHeight{this, "ClientHeight"};
  Property<TPosition> Position{this, "Position", poDesigned};
  Property<TFormBorderStyle> BorderStyle{this, "BorderStyle", bsSizeable};
  Property<TBorderIcons> BorderIcons{this, "BorderIcons", TBorderIcons{biSystemMenu, biMinimize, biMaximize}};
  Property<TFormStyle> FormStyle{this, "FormStyle", fsNormal};
  // The control that has (or gets, once the form is shown) the keyboard focus.
  Property<TControl*> ActiveControl{this, "ActiveControl", nullptr};
  TCloseEvent OnClose;

  // Closes the form as the close box does: OnClose runs with the action caHide;
  // unless the handler changed it to caNone, the form is hidden, and closing
  // the application's main form ends the application.
  void Close();
  // Whether a person can close the form from its caption bar now: only with
  // the system menu, which carries the close box.
  bool HasCloseBox() const { return BorderIcons().Contains(biSystemMenu); }


 protected:
  bool IsTopLevel() const override { return true; }
};

}  // namespace vcl
