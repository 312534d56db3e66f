/*
 * Works out a form's text and keys without writing anything. Collect walks the visible, uncovered
 * controls depth first, turning each into an Item at its absolute place, setting progress bars
 * aside and noting the buttons and the first usable list. DescribeWindow sorts the items into
 * reading order, gives the list's lines digit keys and the buttons letter keys, and joins items
 * whose heights overlap into one row above the key line. Every string taken from a control goes
 * through Printable.
 */
#include "vcl/terminal/window_text.h"

#include <algorithm>
#include <cctype>

#include "vcl/controls.h"
#include "vcl/form.h"
#include "vcl/toolkit.h"

namespace vcl {

namespace {

// Cells between the brackets: 30 percent fills 30 * 30 / 100 = 9 of them.
constexpr int kProgressWidth = 30;

struct Rect {
  int left, top, width, height;
  // Shared edges count as inside, so a panel with exactly a control's bounds covers it.
  bool Contains(const Rect& other) const {
    return left <= other.left && top <= other.top && left + width >= other.left + other.width &&
           top + height >= other.top + other.height;
  }
};

// These bounds are relative to the parent, which is why Covered compares siblings only.
Rect Bounds(const TControl& control) { return {control.Left(), control.Top(), control.Width(), control.Height()}; }

// A panel placed later over the same parent hides what lies wholly beneath
// it, as the window's opaque panels do on the screen.
bool Covered(const TControl& control) {
  const TControl* parent = control.Parent();
  if (parent == nullptr) return false;
  const auto& siblings = parent->Controls();
  // Only siblings after the control in its parent's list can cover it; a control its parent does
  // not list is never covered.
  auto it = std::find(siblings.begin(), siblings.end(), &control);
  if (it == siblings.end()) return false;
  for (++it; it != siblings.end(); ++it) {
    const TControl* above = *it;
    // A partial overlap hides nothing; the panel must be visible and wholly contain the control.
    if (dynamic_cast<const TPanel*>(above) != nullptr && above->Visible() && Bounds(*above).Contains(Bounds(control))) {
      return true;
    }
  }
  return false;
}

// One thing to print, at its place on the form.
struct Item {
  int top = 0;
  int bottom = 0;
  int left = 0;
  std::vector<std::string> lines;
  bool ownRow = false;  // a list takes whole lines of its own
  int button = -1;      // a button: its text waits until the keys are known
};

struct Collected {
  std::vector<Item> items;
  std::vector<std::string> progress;
  std::vector<TButtonControl*> buttons;  // in the order they were met
  TComboBox* list = nullptr;            // the first list a person can use
};

void Collect(TControl& control, int originLeft, int originTop, Collected& out) {
  // Returning here also skips the children, so a hidden or covered container hides everything
  // inside it.
  if (!control.Visible() || Covered(control)) return;
  const int left = originLeft + control.Left();
  const int top = originTop + control.Top();
  // A height of at least one row: a control at top 10 with height 0 gets bottom 11, so it can
  // still share a row with one starting at 10.
  Item item{top, top + std::max(1, control.Height()), left, {}, false};

  if (auto* combo = dynamic_cast<TComboBox*>(&control)) {
    // Only the first usable list met in the walk gets digit keys; later lists are still printed.
    if (out.list == nullptr && combo->CanTakeUserInput()) out.list = combo;
    const auto& lines = combo->Items->Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const bool selected = static_cast<int>(i) == combo->ItemIndex();
      // Lines are numbered from 1 on screen, matching their digit keys: index 0 prints as "1)".
      item.lines.push_back(std::string(selected ? "> " : "  ") + std::to_string(i + 1) + ") " + Printable(lines[i]));
    }
    if (lines.empty()) item.lines.push_back("  (the list is empty)");
    item.ownRow = true;
  } else if (auto* bar = dynamic_cast<TProgressBar*>(&control)) {
    // Progress bars become no Item, and this return also skips any controls inside the bar.
    out.progress.push_back(ProgressLine(bar->Min(), bar->Max(), bar->Position()));
    return;
  } else if (auto* button = dynamic_cast<TButtonControl*>(&control)) {
    // The index ties the Item to buttonTexts, filled only once the keys are known; the empty line
    // keeps the Item from being dropped below.
    item.button = static_cast<int>(out.buttons.size());
    item.lines.push_back(std::string());
    out.buttons.push_back(button);
  } else if (auto* edit = dynamic_cast<TEdit*>(&control)) {
    item.lines.push_back("[" + Printable(edit->Text()) + "]");
  } else if (!control.Caption().empty()) {
    item.lines.push_back(Printable(control.Caption()));
  }
  // A control with nothing to print adds no Item, but its children are still walked.
  if (!item.lines.empty()) out.items.push_back(std::move(item));

  for (TControl* child : control.Controls()) Collect(*child, left, top, out);
}

// Takes the caption's first letter not yet used: with "q" used, "Quit" gives 'u'. Returns 0 when
// no ASCII letter in the caption is free.
char FreeLetter(const std::string& caption, const std::string& used) {
  for (char c : caption) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower >= 'a' && lower <= 'z' && used.find(lower) == std::string::npos) return lower;
  }
  return 0;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    // Works byte by byte, so a character of several UTF-8 bytes becomes several '?'.
    if (byte < 0x20 || byte >= 0x7F) c = '?';
  }
  return out;
}

std::string ProgressLine(int min, int max, int position) {
  int percent = 0;
  // The position is clamped and the division rounds down: min 0, max 200, position 61 gives 30.
  // With max not above min the bar shows 0%.
  if (max > min) percent = (std::clamp(position, min, max) - min) * 100 / (max - min);
  const int filled = percent * kProgressWidth / 100;
  std::string line = "Progress [" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(kProgressWidth - filled), ' ') + "] ";
  const std::string number = std::to_string(percent);
  // Pads the number to three places, so " 5%" and "100%" line up.
  line += std::string(3 - number.size(), ' ') + number + "%";
  return line;
}

WindowText DescribeWindow(const TForm& form) {
  Collected found;
  for (TControl* child : form.Controls()) Collect(*child, 0, 0, found);

  // Being stable, the sort keeps the walk's order for items with the same top and left.
  std::stable_sort(found.items.begin(), found.items.end(), [](const Item& a, const Item& b) {
    return a.top != b.top ? a.top < b.top : a.left < b.left;
  });

  WindowText text;
  // The close key is reserved even when the form has no close box, so no button ever takes 'q'.
  std::string used(1, kCloseKey);
  std::vector<std::string> buttonTexts(found.buttons.size());
  std::vector<std::string> keyNames;
  if (found.list != nullptr && found.list->Items->Count() > 0) {
    // Only the first nine lines get keys, '1' to '9'; a longer list still prints every line.
    const int count = std::min(found.list->Items->Count(), 9);
    for (int line = 0; line < count; ++line) {
      text.keys.push_back({static_cast<char>('1' + line), KeyBinding::Action::PickLine, found.list, line});
    }
    keyNames.push_back(count == 1 ? "1 select the line of the list" : "1-" + std::to_string(count) + " select a line of the list");
  }
  // Buttons take their keys in the order of the form's design, so the same
  // window always gets the same keys.
  for (std::size_t i = 0; i < found.buttons.size(); ++i) {
    TButtonControl* button = found.buttons[i];
    const std::string caption = Printable(button->Caption());
    // A disabled button neither takes nor reserves a letter, so a button enabled earlier in the
    // order can change the letters of the buttons after it.
    const char key = button->CanTakeUserInput() ? FreeLetter(button->Caption(), used) : 0;
    if (key != 0) {
      used += key;
      text.keys.push_back({key, KeyBinding::Action::Click, button, -1});
      keyNames.push_back(std::string(1, key) + " " + caption);
      buttonTexts[i] = std::string("[") + key + "] " + caption;
    } else {
      buttonTexts[i] = caption + (button->CanTakeUserInput() ? "" : " (disabled)");
    }
  }
  if (form.HasCloseBox()) {
    text.keys.push_back({kCloseKey, KeyBinding::Action::Close, nullptr, -1});
    keyNames.push_back(std::string(1, kCloseKey) + " close the window");
  }

  text.lines.push_back("== " + Printable(form.Caption()) + " ==");
  std::size_t i = 0;
  while (i < found.items.size()) {
    if (found.items[i].ownRow) {
      for (const auto& line : found.items[i].lines) text.lines.push_back(line);
      ++i;
      continue;
    }
    // Controls whose heights overlap the first one's stand on one row.
    std::vector<const Item*> row{&found.items[i]};
    int bottom = found.items[i].bottom;
    // The row grows while the next item starts above the lowest bottom so far, and a list ends it:
    // items spanning 0-20, 10-30 and 25-40 share one row.
    for (++i; i < found.items.size() && !found.items[i].ownRow && found.items[i].top < bottom; ++i) {
      row.push_back(&found.items[i]);
      bottom = std::max(bottom, found.items[i].bottom);
    }
    // The first sort ordered by top; within a row only left to right counts.
    std::stable_sort(row.begin(), row.end(), [](const Item* a, const Item* b) { return a->left < b->left; });
    std::string line;
    for (const Item* item : row) {
      const std::string& part =
          item->button >= 0 ? buttonTexts[static_cast<std::size_t>(item->button)] : item->lines.front();
      line += (line.empty() ? "" : "  ") + part;
    }
    text.lines.push_back(line);
  }
  std::string keyLine = "Keys:";
  for (std::size_t k = 0; k < keyNames.size(); ++k) keyLine += (k == 0 ? " " : ", ") + keyNames[k];
  if (keyNames.empty()) keyLine += " none now";
  text.lines.push_back(keyLine);
  text.progress = std::move(found.progress);
  return text;
}

std::vector<std::string> DescribeMessageBox(const std::string& text, const char* caption, unsigned flags) {
  std::string head = "-- " + Printable(caption != nullptr ? caption : "Error") + " --";
  // Only the icon bits are read; any other icon adds no word to the caption line.
  if ((flags & 0xF0u) == MB_ICONERROR) head += " (error)";
  if ((flags & 0xF0u) == MB_ICONINFORMATION) head += " (information)";
  std::vector<std::string> lines{head};
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    // Each newline starts a new line, so text ending in a newline gives an empty last line and
    // empty text gives one empty line.
    lines.push_back(Printable(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Only the low four bits pick the buttons; any value but MB_YESNO shows OK alone.
  lines.push_back((flags & 0x0Fu) == MB_YESNO ? "Answer: y Yes (Enter), n No (Esc)" : "Answer: Enter OK");
  return lines;
}

}  // namespace vcl
