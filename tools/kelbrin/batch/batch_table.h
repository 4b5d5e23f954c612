#pragma once
// The overview of a batch, one CSV row per file (--table): its input and
// outputs, what its run found (the frames, the verdict, the Normal and
// Shifted counts, where it was unsure, the damage met), how long it took and
// how it ended. The table is rewritten whole, under a temporary name renamed
// into place, each time a file ends, so that it is whole whenever the batch
// is stopped; the rows of files found done are carried over from the table
// of the batch's earlier run.

#include <cstdio>
#include <string>
#include <vector>

namespace kelbrin::tool {

struct TableRow {
  std::string input;
  std::string outputs;  // joined by "; "
  std::string frames;
  std::string verdict;  // the run's first summary line
  std::string normal, shifted;
  std::string unsure;   // where the look-ahead was unsure: the summary's "unsure:" line, without it
  std::string damage;   // the summary's "damage:" line, without it
  std::string seconds;  // the run's time
  std::string result;   // "done", "skipped", "failed: why", "pending"
};

// The first line of every table.
std::string tableHeader();

// The table's text: the header and every row, CSV (RFC 4180).
std::string tableText(const std::vector<TableRow>& rows);

enum class TableRead {
  kRead,      // `rows` has every row that could be read
  kNone,      // no such file, or an empty one
  kNotTable,  // a file that is no batch table: its first line is not the header
};
// Reads a table written before; its rows are checked, and those that do not
// hold what a batch writes (a count that is no number, a result of no kind
// it writes) are left out. Throws ToolError for a file that cannot be read.
TableRead readTable(const std::string& path, std::vector<TableRow>& rows);

// What a run's summary (its standard output) tells for its row: the verdict,
// the counts, the unsure and damage lines. False when it holds no totals line.
bool readSummary(const std::string& summary, TableRow& row);

// Writes the table under a temporary name and renames it into place. Throws
// ToolError naming the table.
void writeTable(const std::string& path, const std::vector<TableRow>& rows);

}  // namespace kelbrin::tool
