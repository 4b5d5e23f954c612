/*
 * Reads a statistics CSV into one row per frame and refuses the whole table at the first line that
 * does not fit. Text in memory and text from a file are both cut into lines and pushed through
 * takeLine, which learns the columns from the first line and checks and stores the rest; finish
 * then makes sure no frame is missing. A Reader carries the position, the columns and the error
 * buffer between these calls. loadStatsEntries adds the allocation and splits the rows into two
 * byte arrays.
 */
#include "core/stats_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelbrin {
namespace {

struct Reader {
  StatsRow* rows;
  int32_t frames;
  char* error;
  size_t errorRoom;
  int64_t line = 0;  // lines read, the header included
  // Rows stored so far, which is also the number the next row must carry.
  int32_t count = 0;
  // Columns count from 0, so -1 matches none: a file without late or kind keeps the defaults for
  // them.
  int32_t frameColumn = -1;
  int32_t stateColumn = -1;
  int32_t lateColumn = -1;
  int32_t kindColumn = -1;
};

bool fail(Reader& r, const char* what) {
  std::snprintf(r.error, r.errorRoom, "line %lld: %s", static_cast<long long>(r.line), what);
  return false;
}

// Fields point into the line and have no terminator, so the length is compared first and memcmp
// stays inside the field.
bool fieldIs(const char* field, size_t length, const char* word) {
  return length == std::strlen(word) && std::memcmp(field, word, length) == 0;
}

// Calls take(column, field, length) for every comma-separated field.
template <class Take>
void splitFields(const char* text, size_t length, Take take) {
  int32_t column = 0;
  size_t start = 0;
  // Runs one step past the text so that the last field is delivered too. "a,,b" gives three
  // fields, the middle one empty.
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || text[i] == ',') {
      take(column++, text + start, i - start);
      start = i + 1;
    }
  }
}

bool takeLine(Reader& r, const char* text, size_t length) {
  ++r.line;
  // Must come before the blank-line test, or an empty line ending in CR LF would be taken for a
  // row.
  if (length > 0 && text[length - 1] == '\r') --length;
  if (r.line == 1) {
    splitFields(text, length, [&](int32_t column, const char* f, size_t n) {
      // The first column of a name wins if the header repeats it.
      if (fieldIs(f, n, "frame") && r.frameColumn < 0) r.frameColumn = column;
      if (fieldIs(f, n, "state") && r.stateColumn < 0) r.stateColumn = column;
      if (fieldIs(f, n, "late") && r.lateColumn < 0) r.lateColumn = column;
      if (fieldIs(f, n, "kind") && r.kindColumn < 0) r.kindColumn = column;
    });
    if (r.frameColumn < 0 || r.stateColumn < 0) {
      return fail(r, "no \"frame\" and \"state\" columns: not the tool's statistics");
    }
    return true;
  }
  if (length == 0) return true;  // a blank line, as at the end
  // Keeps the store below inside the caller's array of r.frames rows.
  if (r.count >= r.frames) return fail(r, "more frames than the clip has");
  // These starting values make a row that ends before its frame or state column fail.
  bool frameOk = false;
  int state = -1, late = 0, kind = 0;  // late: 0 not said, 1 top, 2 bottom, -1 unknown
  splitFields(text, length, [&](int32_t column, const char* f, size_t n) {
    if (column == r.frameColumn) {
      // Compared as text, so only the plain decimal form passes: for frame 7, "7" does and "07"
      // does not.
      char expected[16];
      const int e = std::snprintf(expected, sizeof expected, "%d", r.count);
      frameOk = e > 0 && fieldIs(f, n, expected);
    }
    if (column == r.stateColumn) {
      state = fieldIs(f, n, "Shifted") ? 1 : fieldIs(f, n, "Normal") ? 0 : -1;
    }
    if (column == r.lateColumn) {
      late = n == 0 ? 0 : fieldIs(f, n, "top") ? 1 : fieldIs(f, n, "bottom") ? 2 : -1;
    }
    if (column == r.kindColumn) {
      kind = n == 0 || fieldIs(f, n, "film") ? 0
             : fieldIs(f, n, "video")        ? 1
             : fieldIs(f, n, "3:2")          ? 2
                                             : -1;
    }
  });
  if (!frameOk) return fail(r, "frames are not numbered 0, 1, 2, ... in order");
  if (state < 0) return fail(r, "the state is neither Normal nor Shifted");
  if (late < 0) return fail(r, "the late field is neither top nor bottom");
  if (kind < 0) return fail(r, "the kind is neither film, video nor 3:2");
  if (state == 0 && late != 0) return fail(r, "a Normal frame has a late field");
  // A late top field is repaired with the bottom field of the frame before
  // (choice 2), a late bottom field with its top field (choice 1).
  const uint8_t choice = state == 0 ? 0 : late == 1 ? 2 : late == 2 ? 1 : kStatsShifted;
  // With columns frame, state, late, kind, the row "7,Shifted,bottom,3:2" is stored as choice 1,
  // kind 2.
  r.rows[r.count++] = StatsRow{choice, static_cast<uint8_t>(kind)};
  return true;
}

bool finish(Reader& r) {
  if (r.line == 0) return fail(r, "empty: not the tool's statistics");
  if (r.count < r.frames) {
    std::snprintf(r.error, r.errorRoom, "%d frames, but the clip has %d", r.count, r.frames);
    return false;
  }
  return true;
}

#ifdef _WIN32
// UTF-8 to UTF-16 for _wfopen; false on a malformed name or one too long.
bool widen(const char* s, wchar_t* out, size_t room) {
  size_t n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    uint32_t c = *p++;
    // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot start a
    // character.
    int more = c < 0x80             ? 0
               : (c & 0xE0) == 0xC0 ? 1
               : (c & 0xF0) == 0xE0 ? 2
               : (c & 0xF8) == 0xF0 ? 3
                                    : -1;
    if (more < 0) return false;
    c &= more == 0 ? 0x7F : 0x3F >> more;
    for (int i = 0; i < more; ++i, ++p) {
      // The terminating zero fails this test as well, so a sequence cut short never reads past the
      // end of the name.
      if ((*p & 0xC0) != 0x80) return false;
      c = c << 6 | (*p & 0x3F);
    }
    // Beyond 16 bits a character takes two units: 0x1F600 leaves 0xF600, which gives 0xD83D and
    // 0xDE00. Both room checks keep a place for the final zero.
    if (c >= 0x10000) {
      if (n + 2 >= room) return false;
      c -= 0x10000;
      out[n++] = static_cast<wchar_t>(0xD800 + (c >> 10));
      out[n++] = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      if (n + 1 >= room) return false;
      out[n++] = static_cast<wchar_t>(c);
    }
  }
  out[n] = 0;
  return true;
}

std::FILE* openForReading(const char* path) {
  wchar_t wide[4096];
  return widen(path, wide, sizeof wide / sizeof *wide) ? _wfopen(wide, L"rb") : nullptr;
}
#else
std::FILE* openForReading(const char* path) {
  return std::fopen(path, "rb");
}
#endif

}  // namespace

bool parseStatsTable(const char* text, size_t size, StatsRow* rows, int32_t frames, char* error,
                     size_t errorRoom) {
  Reader r{rows, frames < 0 ? 0 : frames, error, errorRoom};
  size_t start = 0;
  for (size_t i = 0; i < size; ++i) {
    if (text[i] != '\n') continue;
    if (!takeLine(r, text + start, i - start)) return false;
    start = i + 1;
  }
  // The last line may lack its newline.
  if (start < size && !takeLine(r, text + start, size - start)) return false;
  return finish(r);
}

bool loadStatsTable(const char* path, StatsRow* rows, int32_t frames, char* error,
                    size_t errorRoom) {
  std::FILE* file = openForReading(path);
  if (!file) {
    std::snprintf(error, errorRoom, "cannot open %s", path);
    return false;
  }
  Reader r{rows, frames < 0 ? 0 : frames, error, errorRoom};
  // The tool's rows are short; a longer line is not one of them.
  char line[1024];
  size_t length = 0;
  bool ok = true;
  int c;
  while (ok && (c = std::getc(file)) != EOF) {
    if (c == '\n') {
      ok = takeLine(r, line, length);
      length = 0;
    } else if (length < sizeof line) {
      line[length++] = static_cast<char>(c);
    } else {
      // This line never reaches takeLine, so it is counted here for the message to name it.
      ++r.line;
      ok = fail(r, "too long for the tool's statistics");
    }
  }
  // getc returns EOF for a read error too. Checking before the leftover line keeps a half-read row
  // from being judged as a bad one.
  if (ok && std::ferror(file)) {
    std::snprintf(error, errorRoom, "cannot read %s", path);
    ok = false;
  }
  if (ok && length > 0) ok = takeLine(r, line, length);
  std::fclose(file);
  return ok && finish(r);
}

}  // namespace kelbrin

namespace kelbrin {

uint8_t* loadStatsEntries(const char* path, int32_t frames, char* error, size_t errorRoom) {
  const size_t count = static_cast<size_t>(frames > 0 ? frames : 0);
  // At least one byte is requested, because malloc(0) may return null and would look like a lack
  // of memory.
  StatsRow* rows = static_cast<StatsRow*>(std::malloc((count ? count : 1) * sizeof(StatsRow)));
  uint8_t* entries = static_cast<uint8_t*>(std::malloc(count ? 2 * count : 1));
  if (!rows || !entries) {
    std::snprintf(error, errorRoom, "out of memory");
  } else if (loadStatsTable(path, rows, frames, error, errorRoom)) {
    // Success means exactly count rows were filled. With 3 frames, frame 1 has its choice at entry
    // 1 and its kind at entry 4.
    for (size_t k = 0; k < count; ++k) {
      entries[k] = rows[k].choice;
      entries[count + k] = rows[k].kind;
    }
    std::free(rows);
    return entries;
  }
  // Every failure ends here; free accepts null, so it does not matter which allocation failed.
  std::free(rows);
  std::free(entries);
  return nullptr;
}

}  // namespace kelbrin
