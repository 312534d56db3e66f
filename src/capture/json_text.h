// A small ordered JSON document, written as a person reads it: keys in the
// order they were added, objects one member a line, arrays of plain values on
// as few lines as fit. The capture writes its simulator configuration with
// it; nothing here reads JSON.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace burnkit::capture {

class JsonValue {
 public:
  static JsonValue Object();
  static JsonValue Array();
  static JsonValue Number(std::uint64_t number);
  static JsonValue Bool(bool value);
  // A text of bytes, each taken as it is. The caller makes sure the bytes are
  // ASCII or well-formed UTF-8 (see HoldsAsText); control bytes and the zero
  // byte are written as \u escapes.
  static JsonValue Text(std::string_view bytes);
  static JsonValue Bytes(const std::uint8_t* bytes, std::size_t count);

  // Object: appends a member (keys are the caller's and never repeat).
  JsonValue& Set(std::string_view key, JsonValue value);
  // Object: puts a member before all others.
  JsonValue& Prepend(std::string_view key, JsonValue value);
  // Array: appends an item.
  JsonValue& Add(JsonValue value);
  bool Empty() const { return members_.empty() && items_.empty(); }

  // The document with two blanks of indentation per level and a final line
  // feed.
  std::string Write() const;

 private:
  enum class Kind : std::uint8_t { Scalar, Object, Array };
  void WriteTo(std::string& out, int indent) const;

  Kind kind_ = Kind::Scalar;
  std::string scalar_;  // already in JSON form
  std::vector<std::pair<std::string, JsonValue>> members_;
  std::vector<JsonValue> items_;
};

// Whether a JSON text can carry these bytes exactly: JSON texts are Unicode,
// so bytes from 0x80 up can only stand in one as part of well-formed UTF-8.
bool HoldsAsText(std::string_view bytes);

// "12 34 AB", upper-case hex with a blank between bytes.
std::string Hex(const std::uint8_t* bytes, std::size_t count);
std::string HexByte(std::uint8_t byte);

}  // namespace burnkit::capture
