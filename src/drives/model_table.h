// The drive models this program knows by name, in one table: which download
// sequence (family) each takes, and which take the raw image without a
// version check. A model not in the table takes the default sequence, or
// family D's in its loader.
#pragma once

#include <array>
#include <string_view>

namespace burnkit {

enum class Family { A, B, C, D, E, F, Default };

struct ModelRow {
  std::string_view Name;  // compared exactly
  Family Sequence;
  bool RawWithoutVersionCheck;
};

inline constexpr std::array<ModelRow, 21> kModelTable = {{
    {"GWD-209", Family::A, true},
    {"FVQ-211", Family::A, true},
    {"PNV-613", Family::B, true},
    {"JKP-614", Family::B, false},
    {"KHM-614", Family::C, true},
    {"RXN-846", Family::C, false},
    {"RXN-847", Family::C, false},
    {"MHZ-613", Family::C, false},
    {"KHM-615", Family::C, false},
    {"MHZ-614", Family::C, false},
    {"VNL-103", Family::D, false},
    {"VNL-104", Family::D, false},
    {"VNL-207", Family::D, false},
    {"VNL-208", Family::D, false},
    {"VNL-209", Family::D, false},
    {"VNL-105", Family::E, false},
    {"VNL-211", Family::F, false},
    {"VNL-212", Family::F, false},
    // Known only for their raw image: they take the default sequence.
    {"GWD-207", Family::Default, true},
    {"KHM-207", Family::Default, true},
    {"KHM-385", Family::Default, true},
}};

// The model's row; null for a model the table does not name.
constexpr const ModelRow* FindModel(std::string_view model) {
  if (model.empty()) return nullptr;
  for (const ModelRow& row : kModelTable) {
    if (row.Name == model) return &row;
  }
  return nullptr;
}

}  // namespace burnkit
