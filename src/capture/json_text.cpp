/*
 * Builds a JSON tree in memory and writes it out as text, along with the UTF-8 check and hex
 * helpers the capture uses beside it. Each scalar is turned into JSON text when it is made
 * (digits, true or false, or a quoted and escaped string), so writing it only copies scalar_.
 * Objects and arrays keep their children in the order they were added, and WriteTo recurses
 * through them with the indentation growing by two per level.
 */
#include "capture/json_text.h"

#include <algorithm>
#include <cstdio>

namespace burnkit::capture {
namespace {

// Plain values on one line of an array, at most this many.
constexpr std::size_t kItemsPerLine = 16;

std::string Quoted(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      // Six characters of escape and the terminating zero fit in eight.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The number of continuation bytes a UTF-8 lead byte announces and the range
// its first continuation byte must lie in (which keeps out overlong forms,
// surrogates and code points above U+10FFFF); 0 continuation bytes for a byte
// that cannot lead.
struct Lead {
  int continuations;
  unsigned char low, high;
};
Lead LeadOf(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {1, 0x80, 0xBF};
  // A first continuation from 0xA0 keeps out three-byte forms of code points below U+0800.
  if (byte == 0xE0) return {2, 0xA0, 0xBF};
  if ((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE || byte == 0xEF) return {2, 0x80, 0xBF};
  // Topping out at 0x9F keeps out the surrogates U+D800 to U+DFFF.
  if (byte == 0xED) return {2, 0x80, 0x9F};
  if (byte == 0xF0) return {3, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {3, 0x80, 0xBF};
  // Topping out at 0x8F keeps code points below U+110000; 0xC0, 0xC1 and 0xF5 up fall through to
  // the refusal below.
  if (byte == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

void Indent(std::string& out, int indent) { out.append(static_cast<std::size_t>(indent), ' '); }

}  // namespace

JsonValue JsonValue::Object() {
  JsonValue value;
  value.kind_ = Kind::Object;
  return value;
}

JsonValue JsonValue::Array() {
  JsonValue value;
  value.kind_ = Kind::Array;
  return value;
}

JsonValue JsonValue::Number(std::uint64_t number) {
  JsonValue value;
  value.scalar_ = std::to_string(number);
  return value;
}

JsonValue JsonValue::Bool(bool b) {
  JsonValue value;
  value.scalar_ = b ? "true" : "false";
  return value;
}

JsonValue JsonValue::Text(std::string_view bytes) {
  JsonValue value;
  value.scalar_ = Quoted(bytes);
  return value;
}

JsonValue JsonValue::Bytes(const std::uint8_t* bytes, std::size_t count) {
  JsonValue value = Array();
  for (std::size_t i = 0; i < count; ++i) value.Add(Number(bytes[i]));
  return value;
}

JsonValue& JsonValue::Set(std::string_view key, JsonValue value) {
  members_.emplace_back(std::string(key), std::move(value));
  return members_.back().second;
}

// Every existing member moves back one place; like Set, the reference it returns is invalidated by
// any later member added to this object.
JsonValue& JsonValue::Prepend(std::string_view key, JsonValue value) {
  members_.emplace(members_.begin(), std::string(key), std::move(value));
  return members_.front().second;
}

JsonValue& JsonValue::Add(JsonValue value) {
  items_.push_back(std::move(value));
  return items_.back();
}

std::string JsonValue::Write() const {
  std::string out;
  WriteTo(out, 0);
  return out + "\n";
}

void JsonValue::WriteTo(std::string& out, int indent) const {
  switch (kind_) {
    case Kind::Scalar:
      out += scalar_;
      return;
    case Kind::Object:
      if (members_.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (std::size_t i = 0; i < members_.size(); ++i) {
        Indent(out, indent + 2);
        out += Quoted(members_[i].first) + ": ";
        members_[i].second.WriteTo(out, indent + 2);
        out += i + 1 < members_.size() ? ",\n" : "\n";
      }
      Indent(out, indent);
      out += "}";
      return;
    case Kind::Array: {
      if (items_.empty()) {
        out += "[]";
        return;
      }
      const bool plain = std::all_of(items_.begin(), items_.end(), [](const JsonValue& v) { return v.kind_ == Kind::Scalar; });
      // Up to sixteen scalars go on one line, as [1, 2, 3].
      if (plain && items_.size() <= kItemsPerLine) {
        out += "[";
        for (std::size_t i = 0; i < items_.size(); ++i) out += (i ? ", " : "") + items_[i].scalar_;
        out += "]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < items_.size(); ++i) {
        // With twenty scalars, items 0 to 15 share the first line, a line feed follows item 15,
        // and items 16 to 19 start the second; an array holding any object or array puts each item
        // on its own line.
        const bool lineStart = !plain || i % kItemsPerLine == 0;
        if (lineStart) Indent(out, indent + 2);
        items_[i].WriteTo(out, indent + 2);
        if (i + 1 == items_.size()) {
          out += "\n";
        } else {
          out += ",";
          out += (!plain || (i + 1) % kItemsPerLine == 0) ? "\n" : " ";
        }
      }
      Indent(out, indent);
      out += "]";
      return;
    }
  }
}

bool HoldsAsText(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = LeadOf(byte);
    // The lead byte and all its continuation bytes must be there.
    if (lead.continuations == 0 || bytes.size() - i <= static_cast<std::size_t>(lead.continuations)) return false;
    const auto first = static_cast<unsigned char>(bytes[i + 1]);
    // Only the first continuation byte has the narrowed range; the later ones need just 0x80 to
    // 0xBF.
    if (first < lead.low || first > lead.high) return false;
    for (int k = 2; k <= lead.continuations; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += 1 + static_cast<std::size_t>(lead.continuations);
  }
  return true;
}

std::string HexByte(std::uint8_t byte) {
  char text[3];
  // Two digits and the terminating zero fill the three bytes.
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  // A count of zero gives an empty string; the blank goes before every byte but the first.
  for (std::size_t i = 0; i < count; ++i) out += (i ? " " : "") + HexByte(bytes[i]);
  return out;
}

}  // namespace burnkit::capture
