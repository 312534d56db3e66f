// The controls the window is made of: panels, labels, buttons, an edit box, a
// drop-down list and a progress bar.
#pragma once

#include <string>
#include <vector>

#include "vcl/control.h"

namespace vcl {

class TPanel final : public TControl {
 public:
  explicit TPanel(TComponent* owner);
  const char* ClassName() const override { return "TPanel"; }
};

class TLabel final : public TControl {
 public:
  explicit TLabel(TComponent* owner);
  const char* ClassName() const override { return "TLabel"; }
};

// What TButton and TBitBtn share; a button takes the keyboard focus by Tab.
class TButtonControl : public TControl {
 protected:
  explicit TButtonControl(TComponent* owner);
};

class TButton final : public TButtonControl {
 public:
  explicit TButton(TComponent* owner);
  const char* ClassName() const override { return "TButton"; }
};

// A button that could carry a glyph; this program's has none, so it is shown
// as a plain push button.
class TBitBtn final : public TButtonControl {
 public:
  explicit TBitBtn(TComponent* owner);
  const char* ClassName() const override { return "TBitBtn"; }
};

class TEdit final : public TControl {
 public:
  explicit TEdit(TComponent* owner);
  const char* ClassName() const override { return "TEdit"; }

  Property<std::string> Text{this, "Text"};
  Property<bool> ReadOnly{this, "ReadOnly"};
};

class TComboBox;

// The lines of a drop-down list. Reading or replacing a line that does not
// exist raises Exception, as the component library's string lists do.
class TStrings {
 public:
  explicit TStrings(TComboBox* owner) : owner_(owner) {}
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  int Count() const { return static_cast<int>(lines_.size()); }
  int Add(const std::string& line);
  void Clear();
  const std::vector<std::string>& Lines() const { return lines_; }

  // `Items->Strings[i] = text;` replaces line i.
  class Line {
   public:
    Line(TStrings& strings, int index) : strings_(strings), index_(index) {}
    Line& operator=(const std::string& text);
    operator std::string() const;

   private:
    TStrings& strings_;
    int index_;
  };
  class Indexer {
   public:
    explicit Indexer(TStrings& strings) : strings_(strings) {}
    Line operator[](int index) { return Line(strings_, index); }
    std::string operator[](int index) const { return Line(strings_, index); }

   private:
    TStrings& strings_;
  };
  Indexer Strings{*this};

  const std::string& Get(int index) const;
  void Put(int index, const std::string& text);

 private:
  void CheckIndex(int index) const;
  void Changed();

  TComboBox* owner_;
  std::vector<std::string> lines_;
};

class TComboBox final : public TControl {
 public:
  explicit TComboBox(TComponent* owner);
  const char* ClassName() const override { return "TComboBox"; }

 private:
  TStrings items_{this};

 public:
  TStrings* const Items = &items_;
  // The selected line; -1 for none. An index that names no line selects none.
  Property<int> ItemIndex{this, "ItemIndex", -1};
  Property<TComboBoxStyle> Style{this, "Style", csDropDown};
  Property<int> ItemHeight{this, "ItemHeight", 13};
  TNotifyEvent OnChange;

  // A person picks a line from the list: the selection moves and OnChange runs.
  void PickLine(int index);

 private:
  friend class TStrings;
  void ItemsChanged();
};

class TProgressBar final : public TControl {
 public:
  explicit TProgressBar(TComponent* owner);
  const char* ClassName() const override { return "TProgressBar"; }

  Property<int> Min{this, "Min", 0};
  Property<int> Max{this, "Max", 100};
  // Kept within Min..Max.
  Property<int> Position{this, "Position", 0};
};

}  // namespace vcl
