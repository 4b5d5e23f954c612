/*
 * Turns the rows of a batch's overview into CSV text and back, and fills a row from what a run
 * printed. Writing and reading walk the same column arrays, so a row written by writeTable comes
 * back through readTable with its fields in place. Reading goes from coarse to fine: size, then
 * header, then CSV syntax, which accept or refuse the text as a whole, then column count and field
 * contents, which drop single rows. readSummary stands apart and sets just the fields a summary
 * can tell.
 */
#include "tools/kelbrin/batch/batch_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "tools/kelbrin/base/read_all.h"
#include "tools/kelbrin/base/tool_error.h"
#include "tools/kelbrin/files/pending_file.h"

namespace kelbrin::tool {
namespace {

constexpr size_t kColumns = 10;
// A table of a batch of a million files is smaller; anything larger is no table.
constexpr size_t kLargestTable = 256u << 20;
constexpr size_t kLongestField = 1u << 16;

// The order here must match kNames: index i picks the field for both the header and the cell, in
// writing and in reading. Changing a name or the order changes the header, so tables written
// before then read as kNotTable.
std::string TableRow::*const kFields[kColumns] = {
    &TableRow::input,   &TableRow::outputs, &TableRow::frames, &TableRow::verdict,
    &TableRow::normal,  &TableRow::shifted, &TableRow::unsure, &TableRow::damage,
    &TableRow::seconds, &TableRow::result,
};
const char* const kNames[kColumns] = {"input",   "outputs", "frames", "verdict", "normal",
                                      "shifted", "unsure",  "damage", "seconds", "result"};

// Quotes only where the value would otherwise break the record: say "hi" becomes "say ""hi""",
// while plain text passes unchanged.
std::string csvField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// RFC 4180 records: fields quoted or not, quotes doubled, CRLF or LF. False
// for text that is not such records.
bool parseCsv(const std::string& text, std::vector<std::vector<std::string>>& records) {
  std::vector<std::string> record;
  std::string field;
  // wasQuoted outlives the closing quote until the field ends. It tells a field written as "" from
  // one with nothing in it, and lets text or a second quoted part after the closing quote be
  // refused.
  bool quoted = false, wasQuoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == '"') {
      if (!field.empty() || wasQuoted) return false;
      quoted = wasQuoted = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
      // A carriage return counts as a line end only when a newline follows; alone, it is kept as
      // text.
      wasQuoted = false;
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      record.push_back(std::move(field));
      records.push_back(std::move(record));
      record.clear();
      field.clear();
      wasQuoted = false;
    } else {
      if (wasQuoted) return false;  // text after a closing quote
      field += c;
    }
    // Tested after every character, so a quote that is never closed fails here at 65537 characters
    // instead of swallowing the rest of a large file.
    if (field.size() > kLongestField) return false;
  }
  if (quoted) return false;
  // The last record may lack its newline. wasQuoted covers a final record that is just "", where
  // both field and record are still empty.
  if (!field.empty() || !record.empty() || wasQuoted) {
    record.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return true;
}

// Eighteen digits always fit an int64_t, whose largest value has nineteen. Empty text and signs
// are refused.
bool isCount(const std::string& s) {
  if (s.empty() || s.size() > 18) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Both sides of the dot need digits: 12.5 passes, while .5, 12. and 1.2.3 do not.
bool isSeconds(const std::string& s) {
  const size_t dot = s.find('.');
  if (dot == std::string::npos) return isCount(s);
  return isCount(s.substr(0, dot)) && isCount(s.substr(dot + 1));
}

bool isResult(const std::string& s) {
  return s == "done" || s == "skipped" || s == "pending" || s.rfind("failed: ", 0) == 0;
}

bool hasControl(const std::string& s) {
  for (const char c : s) {
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, and UTF-8
    // text would count as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

// A row as a batch writes it: numbers where numbers go (or nothing, for a
// file that has not run), one line in every text but the names.
bool wellFormed(const TableRow& r) {
  if (r.input.empty() || !isResult(r.result)) return false;
  for (const std::string* count : {&r.frames, &r.normal, &r.shifted}) {
    if (!count->empty() && !isCount(*count)) return false;
  }
  if (!r.seconds.empty() && !isSeconds(r.seconds)) return false;
  for (const std::string* text : {&r.verdict, &r.unsure, &r.damage, &r.result}) {
    if (hasControl(*text)) return false;
  }
  return true;
}

// The caller must have matched the prefix already; a line shorter than it would make substr throw.
std::string rest(const std::string& line, const char* prefix) {
  return line.substr(std::strlen(prefix));
}

}  // namespace

std::string tableHeader() {
  std::string header;
  for (size_t i = 0; i < kColumns; ++i) header += std::string(i ? "," : "") + kNames[i];
  return header;
}

std::string tableText(const std::vector<TableRow>& rows) {
  std::string t = tableHeader() + "\n";
  for (const TableRow& row : rows) {
    for (size_t i = 0; i < kColumns; ++i) t += (i ? "," : "") + csvField(row.*kFields[i]);
    t += "\n";
  }
  return t;
}

TableRead readTable(const std::string& path, std::vector<TableRow>& rows) {
  rows.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return TableRead::kNone;
    throw ToolError(path, std::string("cannot read: ") + std::strerror(errno));
  }
  std::string text;
  bool whole = false;
  try {
    whole = readAtMost(fd, kLargestTable, path, text);
  } catch (const ToolError&) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  if (!whole) return TableRead::kNotTable;
  if (text.empty()) return TableRead::kNone;
  const std::string header = tableHeader();
  // The byte after the header is checked too, so a first line that merely begins like it, such as
  // one ending in "results", is refused. Both LF and CRLF are accepted.
  if (text.compare(0, header.size(), header) != 0 ||
      (text.size() > header.size() && text[header.size()] != '\n' && text[header.size()] != '\r')) {
    return TableRead::kNotTable;
  }
  std::vector<std::vector<std::string>> records;
  // A table cut short (it cannot be, written as it is) or edited into
  // something else keeps none of its rows.
  if (!parseCsv(text, records)) return TableRead::kRead;
  // Record 0 is the header. A bad row is skipped alone and the rows after it are still read.
  for (size_t i = 1; i < records.size(); ++i) {
    if (records[i].size() != kColumns) continue;
    TableRow row;
    for (size_t c = 0; c < kColumns; ++c) row.*kFields[c] = std::move(records[i][c]);
    if (wellFormed(row)) rows.push_back(std::move(row));
  }
  return TableRead::kRead;
}

// Fields whose lines are absent keep what the row held. The verdict may be set even when the
// result is false, since it is taken before the totals line is found.
bool readSummary(const std::string& summary, TableRow& row) {
  bool totals = false;
  size_t lineNumber = 0;
  for (size_t at = 0; at < summary.size(); ++lineNumber) {
    size_t end = summary.find('\n', at);
    if (end == std::string::npos) end = summary.size();
    const std::string line = summary.substr(at, end - at);
    at = end + 1;
    int64_t frames = 0, normal = 0, shifted = 0;
    double seconds = 0, fps = 0;
    int used = 0;
    // sscanf does not count %n, and returns 5 as soon as the last number is read. Only used > 0
    // shows that " Shifted" followed it; "5 Normal, 3 Other" would also give 5 but leave used at
    // 0.
    if (!totals &&
        std::sscanf(line.c_str(),
                    "kelbrin: %" SCNd64 " frames in %lf s (%lf fps): %" SCNd64 " Normal, %" SCNd64
                    " Shifted%n",
                    &frames, &seconds, &fps, &normal, &shifted, &used) == 5 &&
        used > 0 && frames >= 0 && normal >= 0 && shifted >= 0) {
      totals = true;
      row.frames = std::to_string(frames);
      row.normal = std::to_string(normal);
      row.shifted = std::to_string(shifted);
      continue;
    }
    // The verdict is the first line, before the totals.
    if (!totals && lineNumber == 0) row.verdict = line;
    // Heeded only after the totals line; if several such lines follow, the last one stands.
    if (totals && line.rfind("unsure: ", 0) == 0) row.unsure = rest(line, "unsure: ");
    if (totals && line.rfind("damage: ", 0) == 0) row.damage = rest(line, "damage: ");
  }
  return totals;
}

// Rows are not checked here: one that wellFormed refuses is still written, but the next readTable
// leaves it out.
void writeTable(const std::string& path, const std::vector<TableRow>& rows) {
  PendingFile file(path);
  const std::string text = tableText(rows);
  std::FILE* stream = file.stream();
  std::fwrite(text.data(), 1, text.size(), stream);
  file.publish();
  file.syncName();
}

}  // namespace kelbrin::tool
