// A copy of what a person would see of a form at one moment: its caption and
// border, and every control and timer it owns. Tests compare against it after
// the form itself is gone.
#pragma once

#include <string>
#include <vector>

#include "vcl/types.h"

namespace vcl {

class TComponent;
class TForm;

struct ControlState {
  std::string name;
  std::string className;
  std::string parent;  // the parent control's name; empty for none
  int left = 0, top = 0, width = 0, height = 0;
  bool visible = false;  // the control's own flag
  bool enabled = false;  // the control's own flag
  bool showing = false;  // visible here and in every parent, on a shown form
  bool usable = false;   // showing and enabled up the chain: a click reaches it
  std::string caption;
  std::string text;  // TEdit
  std::vector<std::string> items;  // TComboBox
  int itemIndex = -1;
  int min = 0, max = 0, position = 0;  // TProgressBar
  int tag = 0;
  bool timerEnabled = false;  // TTimer
  unsigned interval = 0;
  int tabOrder = 0;
  bool tabStop = false;
  std::string fontName;
  int fontHeight = 0;
  bool fontBold = false;
};

struct WindowState {
  bool exists = false;
  std::string caption;
  bool visible = false;
  TBorderIcons borderIcons;
  TFormStyle formStyle = fsNormal;
  int clientWidth = 0, clientHeight = 0;
  std::vector<ControlState> components;  // in creation order

  bool Has(const std::string& name) const;
  // The component of that name; throws std::out_of_range naming it if absent.
  const ControlState& operator[](const std::string& name) const;
};

WindowState CaptureWindow(const TForm& form);
// The current value of one property as text, for the record of changes.
std::string PropertyText(const TComponent& component, const std::string& property);

}  // namespace vcl
