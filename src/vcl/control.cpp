/*
 * TFont and TControl keep the tree of placed controls and the inherited font in step through
 * property-change callbacks. Writing Parent makes PropertyChanged move the control from its old
 * parent's children_ to the new one's and copy the font again. A font write reaches the control
 * through FontChanged, which clears ParentFont unless FollowParentFont is copying, then passes the
 * font down to every child. Showing, EffectivelyEnabled, ParentForm and SetFocus walk the Parent
 * chain up to the top-level form.
 */
#include "vcl/control.h"

#include <algorithm>
#include <cstring>

#include "vcl/form.h"

namespace vcl {

void TFont::Assign(const TFont& other) {
  Name = other.Name();
  Height = other.Height();
  Style = other.Style();
  Charset = other.Charset();
  Color = other.Color();
}

void TFont::PropertyChanged(const char* property) {
  if (owner_ != nullptr) owner_->FontChanged(property);
}

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl() {
  // A control that goes away while it has the focus leaves its form without one.
  if (Parent() != nullptr) {
    TForm* form = ParentForm();
    if (form != nullptr && form->ActiveControl() == this) form->ActiveControl = nullptr;
  }
  // Controls still placed in this one stand alone from now on, never pointing
  // at a control that is gone.
  const std::vector<TControl*> children = children_;
  // Loops over a copy, because each assignment runs PropertyChanged, which erases that child from
  // children_.
  for (TControl* child : children) child->Parent = nullptr;
  if (placedIn_ != nullptr) {
    auto& siblings = placedIn_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

void TControl::PropertyChanged(const char* property) {
  if (std::strcmp(property, "Parent") == 0) {
    if (placedIn_ != nullptr) {
      auto& siblings = placedIn_->children_;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    // Parent() already holds the new value here, so placedIn_ is the only record of the parent
    // being left.
    placedIn_ = Parent();
    if (placedIn_ != nullptr) placedIn_->children_.push_back(this);
    FollowParentFont();
  } else if (std::strcmp(property, "ParentFont") == 0) {
    FollowParentFont();
  }
  TComponent::PropertyChanged(property);
}

void TControl::FontChanged(const char* property) {
  // A value written by the program makes the font the control's own; values
  // copied from the parent keep it following.
  if (!followingParent_) ParentFont = false;
  TComponent::PropertyChanged(property);
  for (TControl* child : children_) child->FollowParentFont();
}

void TControl::FollowParentFont() {
  if (!ParentFont() || Parent() == nullptr) return;
  // Assign writes five values, each calling FontChanged; the flag keeps those copies from clearing
  // ParentFont, while each still cascades to the children.
  followingParent_ = true;
  font_.Assign(Parent()->font_);
  followingParent_ = false;
}

const TFont& TControl::EffectiveFont() const { return font_; }

bool TControl::Showing() const {
  for (const TControl* c = this; c != nullptr; c = c->Parent()) {
    if (!c->Visible()) return false;
    if (c->Parent() == nullptr) return c->IsTopLevel();
  }
  return false;
}

bool TControl::EffectivelyEnabled() const {
  for (const TControl* c = this; c != nullptr; c = c->Parent()) {
    if (!c->Enabled()) return false;
  }
  return true;
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  Left = left;
  Top = top;
  Width = width;
  Height = height;
}

TForm* TControl::ParentForm() const {
  const TControl* c = this;
  while (c->Parent() != nullptr) c = c->Parent();
  return c->IsTopLevel() ? static_cast<TForm*>(const_cast<TControl*>(c)) : nullptr;
}

void TControl::SetFocus() {
  TForm* form = ParentForm();
  if (form == nullptr || form == this) return;
  // Stops before the form, so a form that is not shown yet still takes ActiveControl.
  for (const TControl* c = this; c != form; c = c->Parent()) {
    if (!c->Visible() || !c->Enabled()) return;
  }
  form->ActiveControl = this;
}

}  // namespace vcl
