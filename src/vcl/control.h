// TFont and TControl: what every visible control has — place and size, the
// parent it sits in, visibility, enabled state, caption, font, colour, tab
// order and a click event.
#pragma once

#include <string>
#include <vector>

#include "vcl/component.h"
#include "vcl/types.h"

namespace vcl {

class TControl;

// A control's font. Height follows the component library: negative is the
// character height in pixels (what the designer writes as -11), positive the
// cell height.
class TFont : public PropertyOwner {
 public:
  explicit TFont(TControl* owner) : owner_(owner) {}
  TFont(const TFont&) = delete;
  TFont& operator=(const TFont&) = delete;
  ~TFont() override = default;

  Property<std::string> Name{this, "Font.Name", "MS Sans Serif"};
  Property<int> Height{this, "Font.Height", -11};
  Property<TFontStyles> Style{this, "Font.Style"};
  Property<TFontCharset> Charset{this, "Font.Charset", DEFAULT_CHARSET};
  Property<TColor> Color{this, "Font.Color", clWindowText};

  // Copies every value (used when a control stops following its parent's font).
  void Assign(const TFont& other);

  void PropertyChanged(const char* property) override;

 private:
  TControl* owner_;
};


class TControl : public TComponent {
 public:
  const char* ClassName() const override { return "TControl"; }
  ~TControl() override;

  Property<TControl*> Parent{this, "Parent", nullptr};
  Property<int> Left{this, "Left"};
  Property<int> Top{this, "Top"};
  Property<int> Width{this, "Width"};
  Property<int> Height{this, "Height"};
  Property<bool> Visible{this, "Visible", true};
  Property<bool> Enabled{this, "Enabled", true};
  Property<std::string> Caption{this, "Caption"};
  Property<TColor> Color{this, "Color", clBtnFace};
  Property<int> TabOrder{this, "TabOrder"};
  Property<bool> TabStop{this, "TabStop"};
  // True while the control shows its parent's font; writing any font value
  // makes the font the control's own, as in the form designer.
  Property<bool> ParentFont{this, "ParentFont", true};

 private:
  TFont font_{this};

 public:
  TFont* const Font = &font_;
  TNotifyEvent OnClick;

  // The font the control shows: a copy of its parent's while ParentFont.
  const TFont& EffectiveFont() const;
  // Visible here and in every parent (the form counts only once shown).
  bool Showing() const;
  // Enabled here and in every parent: a person can use the control.
  bool EffectivelyEnabled() const;
  // Whether a person's click reaches the control: shown and enabled.
  bool CanTakeUserInput() const { return Showing() && EffectivelyEnabled(); }

  // A person's click (toolkits call this; a disabled or hidden control never
  // gets here from a person).
  virtual void Click();

  void SetBounds(int left, int top, int width, int height);

  // Makes this the control of its form that has the keyboard focus. A form
  // that is not on the screen yet gives it the focus when it is shown; a
  // hidden or disabled control cannot take the focus and the call does nothing.
  void SetFocus();
  // The form the control sits in, or null.
  class TForm* ParentForm() const;

  // The controls whose Parent is this one, in the order they were placed.
  const std::vector<TControl*>& Controls() const { return children_; }

  void PropertyChanged(const char* property) override;

 protected:
  explicit TControl(TComponent* owner);
  // A form: a control that stands on the screen by itself.
  virtual bool IsTopLevel() const { return false; }

 private:
  friend class TFont;
  void FontChanged(const char* property);
  void FollowParentFont();

  TControl* placedIn_ = nullptr;
  std::vector<TControl*> children_;
  bool followingParent_ = false;
};

}  // namespace vcl
