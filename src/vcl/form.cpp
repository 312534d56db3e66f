#include "vcl/form.h"

#include "vcl/application.h"

namespace vcl {

TForm::TForm(TComponent* owner) : TControl(owner) {
  // A form is not on the screen until it is shown.
  Visible = false;
  Color = clBtnFace;
  Created();
}

TForm::~TForm() = default;

void TForm::Close() {
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caNone) return;
  if (Application != nullptr && Application->MainForm() == this) {
    Application->Terminate();
  } else {
    Visible = false;
  }
}

}  // namespace vcl
