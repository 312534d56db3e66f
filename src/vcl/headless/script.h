// What the scripted user of the headless toolkit does: answers to message
// boxes, and actions on the window at moments of virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vcl/toolkit.h"

namespace vcl {

// A caption as the program passed it: nullopt is the null caption (the box
// then shows the default title), distinct from the text "Error".
using Caption = std::optional<std::string>;
inline const Caption kNullCaption = std::nullopt;

// The answer to one message box, matched by its exact text and caption. The
// person takes afterMs of virtual time to answer; timers tick meanwhile, as
// the platform's modal loop lets them.
struct ScriptedAnswer {
  std::string text;
  Caption caption;
  int answer = IDOK;
  std::int64_t afterMs = 0;
};

ScriptedAnswer Ok(std::string text, Caption caption, std::int64_t afterMs = 0);
ScriptedAnswer Yes(std::string text, Caption caption, std::int64_t afterMs = 0);
ScriptedAnswer No(std::string text, Caption caption, std::int64_t afterMs = 0);

enum class ActionKind { Click, Pick, CloseBox, CloseBoxAtRest, Call };

// One thing the person (or the test) does at a moment of virtual time. A
// person can only act on a window that is on the screen and not behind a
// modal box: an action due earlier waits for that.
struct ScriptedAction {
  ActionKind kind = ActionKind::Click;
  std::int64_t atMs = 0;
  std::string target;  // the control's Name (Click, Pick)
  int line = -1;       // Pick
  std::function<void()> call;  // Call: test code run at that moment
  std::string label;   // Call: what the record shows
};

ScriptedAction ClickAt(std::int64_t atMs, std::string control);
ScriptedAction PickAt(std::int64_t atMs, std::string comboBox, int line);
ScriptedAction CloseBoxAt(std::int64_t atMs);
// The person closes the window, no earlier than atMs, once the program waits
// for them: it is in its main loop with no handler running, and the script
// has nothing else left for them to do. A program that never comes to rest
// then meets the virtual time limit instead of a close it did not ask for.
ScriptedAction CloseBoxAtRest(std::int64_t atMs = 0);
ScriptedAction CallAt(std::int64_t atMs, std::string label, std::function<void()> call);

// Text for reports: "\"text\" caption \"Burnkit\"" or "... null caption".
std::string DescribeBox(const std::string& text, const Caption& caption);
std::string Describe(const ScriptedAction& action);

}  // namespace vcl
