/*
 * Each concrete control sets its defaults and then calls Created() last, so the toolkit's
 * ComponentCreated sees finished values; TButtonControl leaves that call to TButton and TBitBtn.
 * TStrings reports each real change through Changed to its TComboBox. The combo box then drops a
 * selection past the last line. Line turns Strings[i] reads into Get and writes into Put, and both
 * check the index. ItemIndex and Position get coercions that rewrite out-of-range values as they
 * are written.
 */
#include "vcl/controls.h"

#include <algorithm>

#include "vcl/application.h"

namespace vcl {

TPanel::TPanel(TComponent* owner) : TControl(owner) { Created(); }

TLabel::TLabel(TComponent* owner) : TControl(owner) { Created(); }

TButtonControl::TButtonControl(TComponent* owner) : TControl(owner) { TabStop = true; }

TButton::TButton(TComponent* owner) : TButtonControl(owner) { Created(); }

TBitBtn::TBitBtn(TComponent* owner) : TButtonControl(owner) { Created(); }

TEdit::TEdit(TComponent* owner) : TControl(owner) {
  TabStop = true;
  Color = clWindow;
  Created();
}

int TStrings::Add(const std::string& line) {
  lines_.push_back(line);
  Changed();
  // After the push Count() is one more, so the first Add returns 0.
  return Count() - 1;
}

void TStrings::Clear() {
  if (lines_.empty()) return;
  lines_.clear();
  Changed();
}

void TStrings::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) {
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  }
}

const std::string& TStrings::Get(int index) const {
  CheckIndex(index);
  return lines_[static_cast<std::size_t>(index)];
}

void TStrings::Put(int index, const std::string& text) {
  CheckIndex(index);
  auto& line = lines_[static_cast<std::size_t>(index)];
  // Writing the same text raises no Changed.
  if (line == text) return;
  line = text;
  Changed();
}

void TStrings::Changed() {
  if (owner_ != nullptr) owner_->ItemsChanged();
}

TStrings::Line& TStrings::Line::operator=(const std::string& text) {
  strings_.Put(index_, text);
  return *this;
}

TStrings::Line::operator std::string() const { return strings_.Get(index_); }

TComboBox::TComboBox(TComponent* owner) : TControl(owner) {
  TabStop = true;
  Color = clWindow;
  // Reads Items at each write: with 3 lines, 5 or -2 becomes -1.
  ItemIndex.SetCoercion([this](const int& index) { return index >= 0 && index < Items->Count() ? index : -1; });
  Created();
}

void TComboBox::ItemsChanged() {
  // A selection whose line went away selects nothing.
  if (ItemIndex() >= Items->Count()) ItemIndex = -1;
  PropertyChanged("Items");
}

void TComboBox::PickLine(int index) {
  ItemIndex = index;
  if (OnChange) OnChange(this);
}

TProgressBar::TProgressBar(TComponent* owner) : TControl(owner) {
  // std::max keeps the upper bound at least Min: with Min 10 and Max 5, every position becomes 10.
  Position.SetCoercion([this](const int& position) { return std::clamp(position, Min(), std::max(Min(), Max())); });
  Created();
}

}  // namespace vcl
