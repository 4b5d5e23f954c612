#pragma once
// A --stats file as the tests read it: the header line, then one row of
// fields a frame. Every comma splits, so a line ending in a comma ends in
// an empty field.

#include <sstream>
#include <string>
#include <vector>

namespace kelbrin::test {

// Columns every --stats file starts with.
constexpr size_t kSourceCombColumn = 1;
constexpr size_t kStateColumn = 4;

inline std::vector<std::string> csvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

struct StatsCsv {
  std::string header;
  std::vector<std::vector<std::string>> rows;
};

inline StatsCsv parseStatsCsv(const std::string& text) {
  StatsCsv csv;
  std::istringstream in(text);
  std::getline(in, csv.header);
  for (std::string line; std::getline(in, line);) csv.rows.push_back(csvFields(line));
  return csv;
}

}  // namespace kelbrin::test
