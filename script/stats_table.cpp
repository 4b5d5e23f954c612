/*
 * Turns the text of a statistics file into one byte per frame, 1 for Shifted and 0 for Normal.
 * Both entry points cut their input at line feeds and hand the lines to takeLine, which reads the
 * header first and then one row per call; finish then checks that the rows reach the clip's
 * length. A Reader carries the counts and column positions between these calls, so lines must
 * arrive in file order. The first failure ends the reading with its reason in the error buffer,
 * while states already stored stay in the caller's array.
 */
#include "script/stats_table.h"

#include <cstdio>
#include <cstring>

namespace kelbrin {
namespace {

// rows is both the number of the next frame and the next free index of states, which needs room
// for frames entries.
struct Reader {
  uint8_t* states;
  int32_t frames;
  char* error;
  size_t errorRoom;
  int64_t line = 0;  // lines read, the header included
  int32_t rows = 0;
  int32_t frameColumn = -1;
  int32_t stateColumn = -1;
};

// The result is false in every case, so a caller can report and give up in one statement.
bool fail(Reader& r, const char* what) {
  std::snprintf(r.error, r.errorRoom, "line %lld: %s", static_cast<long long>(r.line), what);
  return false;
}

bool fieldIs(const char* field, size_t length, const char* word) {
  return length == std::strlen(word) && std::memcmp(field, word, length) == 0;
}

// Calls take(column, field, length) for every comma-separated field.
template <class Take>
void splitFields(const char* text, size_t length, Take take) {
  int32_t column = 0;
  size_t start = 0;
  // i runs up to length itself, so the end of the text closes the last field: "3,Normal" gives "3"
  // and "Normal", and "3," gives "3" and an empty field.
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || text[i] == ',') {
      take(column++, text + start, i - start);
      start = i + 1;
    }
  }
}

bool takeLine(Reader& r, const char* text, size_t length) {
  ++r.line;
  if (length > 0 && text[length - 1] == '\r') --length;
  if (r.line == 1) {
    splitFields(text, length, [&](int32_t column, const char* f, size_t n) {
      if (fieldIs(f, n, "frame") && r.frameColumn < 0) r.frameColumn = column;
      if (fieldIs(f, n, "state") && r.stateColumn < 0) r.stateColumn = column;
    });
    if (r.frameColumn < 0 || r.stateColumn < 0) {
      return fail(r, "no \"frame\" and \"state\" columns: not the tool's statistics");
    }
    return true;
  }
  if (length == 0) return true;  // a blank line, as at the end
  if (r.rows >= r.frames) return fail(r, "more frames than the clip has");
  // A row too short to reach a column leaves these values, and so fails below.
  bool frameOk = false;
  int state = -1;
  splitFields(text, length, [&](int32_t column, const char* f, size_t n) {
    if (column == r.frameColumn) {
      char expected[16];
      // Compared as text, not as a number: row 7 must read "7", and "07" is refused.
      const int e = std::snprintf(expected, sizeof expected, "%d", r.rows);
      frameOk = e > 0 && fieldIs(f, n, expected);
    }
    if (column == r.stateColumn) {
      state = fieldIs(f, n, "Shifted") ? 1 : fieldIs(f, n, "Normal") ? 0 : -1;
    }
  });
  if (!frameOk) return fail(r, "frames are not numbered 0, 1, 2, ... in order");
  if (state < 0) return fail(r, "the state is neither Normal nor Shifted");
  r.states[r.rows++] = static_cast<uint8_t>(state);
  return true;
}

bool finish(Reader& r) {
  if (r.line == 0) return fail(r, "empty: not the tool's statistics");
  if (r.rows < r.frames) {
    std::snprintf(r.error, r.errorRoom, "%d frames, but the clip has %d", r.rows, r.frames);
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
    int more = c < 0x80             ? 0
               : (c & 0xE0) == 0xC0 ? 1
               : (c & 0xF0) == 0xE0 ? 2
               : (c & 0xF8) == 0xF0 ? 3
                                    : -1;
    if (more < 0) return false;
    // 0x3F >> more leaves the lead byte's own bits: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes.
    c &= more == 0 ? 0x7F : 0x3F >> more;
    for (int i = 0; i < more; ++i, ++p) {
      // The terminating zero fails this test too, so a sequence cut short does not read past the
      // end.
      if ((*p & 0xC0) != 0x80) return false;
      c = c << 6 | (*p & 0x3F);
    }
    if (c >= 0x10000) {
      if (n + 2 >= room) return false;
      // U+1F600 leaves 0xF600 here, which splits into 0xD83D and 0xDE00.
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

bool parseStatsStates(const char* text, size_t size, uint8_t* states, int32_t frames, char* error,
                      size_t errorRoom) {
  Reader r{states, frames < 0 ? 0 : frames, error, errorRoom};
  size_t start = 0;
  for (size_t i = 0; i < size; ++i) {
    if (text[i] != '\n') continue;
    if (!takeLine(r, text + start, i - start)) return false;
    start = i + 1;
  }
  if (start < size && !takeLine(r, text + start, size - start)) return false;
  return finish(r);
}

bool loadStatsStates(const char* path, uint8_t* states, int32_t frames, char* error,
                     size_t errorRoom) {
  std::FILE* file = openForReading(path);
  if (!file) {
    std::snprintf(error, errorRoom, "cannot open %s", path);
    return false;
  }
  Reader r{states, frames < 0 ? 0 : frames, error, errorRoom};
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
      // takeLine, which counts the other lines, does not see this one.
      ++r.line;
      ok = fail(r, "too long for the tool's statistics");
    }
  }
  // getc returns EOF for a read error as well as for the end.
  if (ok && std::ferror(file)) {
    std::snprintf(error, errorRoom, "cannot read %s", path);
    ok = false;
  }
  if (ok && length > 0) ok = takeLine(r, line, length);
  std::fclose(file);
  return ok && finish(r);
}

}  // namespace kelbrin
