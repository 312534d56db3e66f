/*
 * Takes a snapshot of a form and each component it owns into plain structs that outlive the form,
 * and renders single properties as text. CaptureComponent first fills the fields every component
 * has, then adds the fields of each kind the component turns out to be by dynamic_cast; a TEdit,
 * for example, gets its text on top of the control fields. CaptureWindow runs this over the form's
 * components in index order. PropertyText captures one component afresh on each call, picks one
 * field, and reads form-only properties from the form itself.
 */
#include "vcl/headless/window_state.h"

#include <stdexcept>

#include "vcl/controls.h"
#include "vcl/form.h"
#include "vcl/timer.h"

namespace vcl {

// This is a linear search by name. When names are duplicated, both Has and operator[] stop at the
// first match in creation order.
bool WindowState::Has(const std::string& name) const {
  for (const auto& c : components) {
    if (c.name == name) return true;
  }
  return false;
}

const ControlState& WindowState::operator[](const std::string& name) const {
  for (const auto& c : components) {
    if (c.name == name) return c;
  }
  throw std::out_of_range("the window has no component named '" + name + "'");
}

namespace {

ControlState CaptureComponent(const TComponent& component) {
  ControlState s;
  s.name = component.Name();
  s.className = component.ClassName();
  s.tag = component.Tag();
  // Layout, visibility, tab and font fields are read only for controls. A non-visual component,
  // such as a timer, keeps the struct defaults: zero sizes, false flags and empty strings.
  if (const auto* control = dynamic_cast<const TControl*>(&component)) {
    // A control with no parent records an empty name, the same text a parent whose Name is empty
    // would give.
    s.parent = control->Parent() != nullptr ? control->Parent()->Name() : std::string();
    s.left = control->Left();
    s.top = control->Top();
    s.width = control->Width();
    s.height = control->Height();
    s.visible = control->Visible();
    s.enabled = control->Enabled();
    s.showing = control->Showing();
    s.usable = control->CanTakeUserInput();
    s.caption = control->Caption();
    s.tabOrder = control->TabOrder();
    s.tabStop = control->TabStop();
    const TFont& font = control->EffectiveFont();
    s.fontName = font.Name();
    s.fontHeight = font.Height();
    // Only the bold flag is kept from the style; italic, underline and strike-out are not
    // recorded.
    s.fontBold = font.Style().Contains(fsBold);
  }
  // These checks are separate ifs rather than else-ifs, so a component matching several kinds gets
  // every matching group of fields.
  if (const auto* edit = dynamic_cast<const TEdit*>(&component)) s.text = edit->Text();
  if (const auto* combo = dynamic_cast<const TComboBox*>(&component)) {
    s.items = combo->Items->Lines();
    s.itemIndex = combo->ItemIndex();
  }
  if (const auto* bar = dynamic_cast<const TProgressBar*>(&component)) {
    s.min = bar->Min();
    s.max = bar->Max();
    s.position = bar->Position();
  }
  if (const auto* timer = dynamic_cast<const TTimer*>(&component)) {
    s.timerEnabled = timer->Enabled();
    s.interval = timer->Interval();
  }
  return s;
}

}  // namespace

WindowState CaptureWindow(const TForm& form) {
  WindowState w;
  w.exists = true;
  w.caption = form.Caption();
  w.visible = form.Visible();
  w.borderIcons = form.BorderIcons();
  w.formStyle = form.FormStyle();
  w.clientWidth = form.ClientWidth();
  w.clientHeight = form.ClientHeight();
  // Components are visited from index 0 to ComponentCount()-1, so the vector keeps the form's own
  // component order.
  for (int i = 0; i < form.ComponentCount(); ++i) w.components.push_back(CaptureComponent(*form.Components(i)));
  return w;
}

std::string PropertyText(const TComponent& component, const std::string& property) {
  // The whole component is captured for this one property, so the returned text reflects the value
  // at the moment of the call.
  const ControlState s = CaptureComponent(component);
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  if (property == "Name") return s.name;
  if (property == "Tag") return std::to_string(s.tag);
  if (property == "Caption") return s.caption;
  if (property == "Text") return s.text;
  if (property == "Visible") return flag(s.visible);
  // A timer's Enabled lives in timerEnabled, because CaptureComponent sets enabled only for
  // controls. Without this branch, a timer would always read false.
  if (property == "Enabled") {
    return dynamic_cast<const TTimer*>(&component) != nullptr ? flag(s.timerEnabled) : flag(s.enabled);
  }
  if (property == "Interval") return std::to_string(s.interval);
  if (property == "ItemIndex") return std::to_string(s.itemIndex);
  if (property == "Items") {
    std::string joined;
    // Lines are joined with '|': items A, B and C give "A|B|C", and a combo box with no items
    // gives an empty string.
    for (const auto& line : s.items) joined += (joined.empty() ? "" : "|") + line;
    return joined;
  }
  if (property == "Position") {
    // For a form, Position means its placement; for anything else it is the bar position. Any form
    // placement other than poScreenCenter is reported as poDesigned.
    if (const auto* form = dynamic_cast<const TForm*>(&component)) {
      return form->Position() == poScreenCenter ? "poScreenCenter" : "poDesigned";
    }
    return std::to_string(s.position);
  }
  if (property == "Min") return std::to_string(s.min);
  if (property == "Max") return std::to_string(s.max);
  if (property == "Left") return std::to_string(s.left);
  if (property == "Top") return std::to_string(s.top);
  if (property == "Width") return std::to_string(s.width);
  if (property == "Height") return std::to_string(s.height);
  if (property == "Parent") return s.parent;
  if (property == "TabOrder") return std::to_string(s.tabOrder);
  if (property == "TabStop") return flag(s.tabStop);
  if (property == "Font.Name") return s.fontName;
  if (property == "Font.Height") return std::to_string(s.fontHeight);
  // Because only bold is captured, the text is either "bold" or empty, whatever other styles are
  // set.
  if (property == "Font.Style") return s.fontBold ? "bold" : "";
  if (const auto* form = dynamic_cast<const TForm*>(&component)) {
    if (property == "BorderIcons") {
      const TBorderIcons icons = form->BorderIcons();
      std::string text;
      // Icons appear in a fixed order, each followed by a space, and the last space is dropped.
      // System menu plus minimize gives "[biSystemMenu biMinimize]"; no icons give "[]".
      if (icons.Contains(biSystemMenu)) text += "biSystemMenu ";
      if (icons.Contains(biMinimize)) text += "biMinimize ";
      if (icons.Contains(biMaximize)) text += "biMaximize ";
      if (!text.empty()) text.pop_back();
      return "[" + text + "]";
    }
    if (property == "ClientWidth") return std::to_string(form->ClientWidth());
    if (property == "ClientHeight") return std::to_string(form->ClientHeight());
  }
  // An unknown property name, or a form-only name asked of a non-form, yields "?".
  return "?";
}

}  // namespace vcl
