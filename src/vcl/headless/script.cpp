/*
 * Builds the scripted answers and actions a headless test hands to the toolkit, and turns them
 * into one-line text for reports. The three answer helpers differ only in the button code they
 * fill in. Each action helper sets the kind, the time and only the fields that kind reads, leaving
 * the rest at the struct defaults. DescribeBox and Describe escape newlines so that every
 * description fits on one line of a report.
 */
#include "vcl/headless/script.h"

#include <utility>

namespace vcl {

ScriptedAnswer Ok(std::string text, Caption caption, std::int64_t afterMs) {
  // Braced initialisation follows the field order of ScriptedAnswer: text, caption, answer, then
  // afterMs.
  return {std::move(text), std::move(caption), IDOK, afterMs};
}
ScriptedAnswer Yes(std::string text, Caption caption, std::int64_t afterMs) {
  return {std::move(text), std::move(caption), IDYES, afterMs};
}
ScriptedAnswer No(std::string text, Caption caption, std::int64_t afterMs) {
  return {std::move(text), std::move(caption), IDNO, afterMs};
}

ScriptedAction ClickAt(std::int64_t atMs, std::string control) {
  ScriptedAction a;
  a.kind = ActionKind::Click;
  a.atMs = atMs;
  a.target = std::move(control);
  return a;
}

ScriptedAction PickAt(std::int64_t atMs, std::string comboBox, int line) {
  ScriptedAction a;
  a.kind = ActionKind::Pick;
  a.atMs = atMs;
  a.target = std::move(comboBox);
  a.line = line;
  return a;
}

// No target is set, because the close box belongs to the window and not to a named control.
ScriptedAction CloseBoxAt(std::int64_t atMs) {
  ScriptedAction a;
  a.kind = ActionKind::CloseBox;
  a.atMs = atMs;
  return a;
}

ScriptedAction CloseBoxAtRest(std::int64_t atMs) {
  ScriptedAction a;
  a.kind = ActionKind::CloseBoxAtRest;
  a.atMs = atMs;
  return a;
}

ScriptedAction CallAt(std::int64_t atMs, std::string label, std::function<void()> call) {
  ScriptedAction a;
  a.kind = ActionKind::Call;
  a.atMs = atMs;
  a.label = std::move(label);
  a.call = std::move(call);
  return a;
}

namespace {
// Replaces each newline with a backslash and an n, so a two-line message "A" newline "B" reads as
// A\nB on one report line; every other character passes through unchanged.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

std::string DescribeBox(const std::string& text, const Caption& caption) {
  // A nullopt caption is reported as "null caption", which keeps it distinct from a caption that
  // is empty or whose text is "Error".
  return "\"" + Escaped(text) + "\" with " +
         (caption ? "caption \"" + Escaped(*caption) + "\"" : std::string("null caption"));
}

std::string Describe(const ScriptedAction& action) {
  const std::string at = " at " + std::to_string(action.atMs) + " ms";
  switch (action.kind) {
    case ActionKind::Click: return "click on '" + action.target + "'" + at;
    case ActionKind::Pick:
      return "pick of line " + std::to_string(action.line) + " in '" + action.target + "'" + at;
    case ActionKind::CloseBox: return "click on the close box" + at;
    case ActionKind::CloseBoxAtRest: return "click on the close box once the program rests, not before" + at;
    case ActionKind::Call: return "test step '" + action.label + "'" + at;
  }
  // This line is reached only if kind holds a value outside the enumerators, since every case
  // returns.
  return "?";
}

}  // namespace vcl
