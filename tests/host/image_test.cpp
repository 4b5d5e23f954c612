// What Kelbrin.vdf carries as a file: its export and import tables, its
// version information and the template of its settings dialog.

#include <gtest/gtest.h>
#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace host_test {
namespace {

// Maps the module into the test process for each test and finds its headers there. Addresses in
// the headers are relative to the load address, so the tests add them to base; file offsets don't
// apply to this view.
class Image : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryA(KELBRIN_VDF);
    // A failed load stops SetUp before base is dereferenced, and gtest then skips the test body.
    ASSERT_NE(module, nullptr);
    base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  }
  void TearDown() override { FreeLibrary(module); }
  // Takes an IMAGE_DIRECTORY_ENTRY_ index. The VirtualAddress in the result is relative and needs
  // base added before use.
  const IMAGE_DATA_DIRECTORY& directory(int entry) const {
    return nt->OptionalHeader.DataDirectory[entry];
  }
  HMODULE module = nullptr;
  const unsigned char* base = nullptr;
  const IMAGE_NT_HEADERS* nt = nullptr;  // the 32- or 64-bit headers, as the host's own
};

// The module is of the host's own architecture, so the headers above fit it.
TEST_F(Image, BuiltForTheHostsArchitecture) {
#if defined(_WIN64)
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  // The magic tells which optional header layout follows. nt has its layout fixed at compile time,
  // so a mismatch would put DataDirectory in the wrong place.
  EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
#else
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
#endif
  EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
}

// Shipped stripped: no symbols and no debug sections in the file, which only
// names its debug file, found beside it.
TEST_F(Image, StrippedAndNamesItsDebugFile) {
  EXPECT_EQ(nt->FileHeader.NumberOfSymbols, 0u);
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(module, path, MAX_PATH), 0u);
  std::ifstream in(path, std::ios::binary);
  // The symbol and string tables are reached by file offset and aren't part of the mapped image,
  // so the file itself is read, in binary mode to keep the offsets true.
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), nt->FileHeader.PointerToSymbolTable);
  // Names longer than eight characters are "/offset" into the string table
  // after the (empty) symbol table.
  const std::string strings = file.substr(nt->FileHeader.PointerToSymbolTable);
  const auto* section = IMAGE_FIRST_SECTION(nt);
  std::string debuglink;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    // A name of exactly eight characters fills the field with no closing zero, hence the bounded
    // length.
    std::string name(reinterpret_cast<const char*>(section->Name),
                     strnlen(reinterpret_cast<const char*>(section->Name), 8));
    // Offsets count from the start of the string table, whose first four bytes hold its size: "/4"
    // becomes 4 and picks the first string. The copy ends at that string's zero.
    if (name[0] == '/') name = strings.c_str() + std::stoul(name.substr(1));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // ".debug_info" gives 0 and fails, while ".gnu_debuglink" passes.
    EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
    if (name == ".gnu_debuglink") {
      ASSERT_LE(section->PointerToRawData + section->SizeOfRawData, file.size());
      // The section holds a zero-terminated file name, then padding and a checksum. Assigning from
      // a char pointer stops at the zero and leaves the rest out.
      debuglink = file.c_str() + section->PointerToRawData;
    }
  }
  EXPECT_EQ(debuglink, "Kelbrin.vdf.debug");
  const std::string debugFile = std::string(path) + ".debug";
  EXPECT_NE(GetFileAttributesA(debugFile.c_str()), INVALID_FILE_ATTRIBUTES) << debugFile;
}

TEST_F(Image, ExportsExactlyTheTwoEntryPoints) {
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
      base + directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
  // This counts the slots of the address table, so a function exported by ordinal alone would show
  // here though the names below stayed the same.
  EXPECT_EQ(exports->NumberOfFunctions, 2u);
  std::vector<std::string> names;
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    names.push_back(reinterpret_cast<const char*>(base + nameRvas[i]));
  }
  // The name table is kept in sorted order for the loader's binary search, so a fixed order can be
  // expected: "Deinit" before "Init2".
  EXPECT_EQ(names, (std::vector<std::string>{"VirtualdubFilterModuleDeinit",
                                             "VirtualdubFilterModuleInit2"}));
}

TEST_F(Image, ImportsOnlyWhatEveryWindowsHas) {
  std::set<std::string> dlls;
  const auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(
      base + directory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
  // The descriptor array has no count; an entry with a zero Name ends it.
  for (; import->Name; ++import) {
    std::string name = reinterpret_cast<const char*>(base + import->Name);
    // DLL names are case-insensitive and their spelling varies: "KERNEL32.dll" must match
    // "kernel32.dll". The cast to unsigned char keeps tolower within its defined range.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    dlls.insert(name);
  }
  const std::set<std::string> allowed = {"kernel32.dll", "user32.dll", "msvcrt.dll"};
  for (const std::string& dll : dlls) EXPECT_TRUE(allowed.count(dll)) << dll;
  EXPECT_TRUE(dlls.count("kernel32.dll"));
  EXPECT_TRUE(dlls.count("user32.dll"));
}

TEST_F(Image, VersionInformationSaysWhatItIs) {
  char path[MAX_PATH];
  GetModuleFileNameA(module, path, MAX_PATH);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));
  // Looks a key up in one language block of the string table. text starts null, so a key that
  // isn't found reads "(none)" and fails the comparison with a readable value.
  auto value = [&](const char* key) {
    char* text = nullptr;
    UINT length = 0;
    const std::string query = std::string("\\StringFileInfo\\040904B0\\") + key;
    VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length);
    return text ? std::string(text) : std::string("(none)");
  };
  EXPECT_EQ(value("FileDescription"), "Corrects movies transferred to PAL video");
  EXPECT_EQ(value("ProductName"), "Kelbrin");
  EXPECT_EQ(value("FileVersion"), "2.0");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word is the major number and the low word the minor: 0x00020000 is 2 and 0, in step
  // with the "2.0" string above.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
}

// A DIALOG template (not DIALOGEX), read as the dialog manager reads it.
struct Reader {
  // The next unread byte. Each read moves it on, so calls must follow the template's field order.
  const unsigned char* at;
  WORD word() {
    WORD w;
    std::memcpy(&w, at, 2);
    at += 2;
    return w;
  }
  DWORD dword() {
    DWORD d;
    std::memcpy(&d, at, 4);
    at += 4;
    return d;
  }
  // A string or an ordinal (0xFFFF followed by its value).
  std::string text() {
    std::string s;
    WORD w = word();
    // The words 0xFFFF, 129 give "#129", the form the expected list uses for predefined classes.
    if (w == 0xFFFF) return "#" + std::to_string(word());
    // A first word of zero gives an empty string with just that word consumed, which is how an
    // absent menu or class appears.
    for (; w; w = word()) s += static_cast<char>(w);
    return s;
  }
  // Rounds up to a multiple of four counted from the template's start: offset 70 becomes 72, and
  // 72 stays.
  void align(const unsigned char* start) {
    while ((at - start) % 4) ++at;
  }
};

struct Item {
  // Wider than the stored word, so the labels' 0xFFFF compares as 65535 and not as -1.
  int id;
  std::string cls, text;
  short x, y, cx, cy;
  DWORD style;
};

TEST_F(Image, DialogTemplateAsDesigned) {
  HRSRC found = FindResourceExA(module, MAKEINTRESOURCEA(5) /* RT_DIALOG */, MAKEINTRESOURCEA(101),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  ASSERT_NE(found, nullptr) << "dialog 101 in English (United States)";
  const auto* start = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
  Reader r{start};
  const DWORD style = r.dword();
  EXPECT_EQ(r.dword(), 0u) << "extended style";
  const WORD count = r.word();
  // Declarators are initialised from left to right, so the four reads happen in stored order; as
  // arguments of one call they would have no fixed order.
  const short x = r.word(), y = r.word(), cx = r.word(), cy = r.word();
  EXPECT_EQ(style,
            static_cast<DWORD>(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(cx, 242);
  EXPECT_EQ(cy, 135);
  EXPECT_EQ(r.text(), "") << "menu";
  EXPECT_EQ(r.text(), "") << "class";
  EXPECT_EQ(r.text(), "Filter: Kelbrin");
  // Font size and face are stored only because the style has DS_SETFONT; without it the items
  // would follow the title.
  EXPECT_EQ(r.word(), 8) << "font size";
  EXPECT_EQ(r.text(), "MS Sans Serif");

  const DWORD child = WS_CHILD | WS_VISIBLE;
  const DWORD edit = child | WS_BORDER | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL | ES_READONLY;
  // UDS_AUTOBUDDY pairs a spin control with the window created just before it, so each spin entry
  // must directly follow its edit field in the list.
  const DWORD spin = child | UDS_SETBUDDYINT | UDS_AUTOBUDDY | UDS_ARROWKEYS;
  const DWORD box = child | WS_TABSTOP | BS_AUTOCHECKBOX;
  const DWORD tallBox = box | BS_LEFT | BS_MULTILINE;
  const DWORD label = child | WS_GROUP | SS_LEFT;
  const std::vector<Item> expected = {
      {1004, "#129", "", 15, 90, 40, 14, edit},
      {1003, "msctls_updown32", "Spin1", 5, 90, 11, 14, spin},
      {1000, "#128", "&Start with processing applied", 5, 5, 106, 10, box},
      {1, "#128", "OK", 185, 5, 50, 14, child | WS_TABSTOP | BS_DEFPUSHBUTTON},
      {2, "#128", "Cancel", 185, 30, 50, 14, child | WS_TABSTOP | BS_PUSHBUTTON},
      {1001, "#128", "Show field shift state (Red=Shifted, Green=Normal)", 5, 20, 110, 25, tallBox},
      {0xFFFF, "#130", "Threshold (to engage swap and shift processing)", 60, 90, 154, 8, label},
      {1005, "#129", "", 15, 115, 40, 14, edit},
      {1006, "msctls_updown32", "Spin1", 5, 115, 11, 14, spin},
      {0xFFFF, "#130", "Threshold (to revert to no processing)", 60, 115, 130, 15, label},
      {1007, "#128", "Generate Avisynth Script", 5, 50, 110, 25, tallBox},
  };
  // Fatal, because the loop reads one item per expected entry and would run past the last stored
  // one if the template had fewer.
  ASSERT_EQ(count, expected.size());
  for (const Item& want : expected) {
    // Items start on four-byte boundaries, but the strings before them can end on any even offset.
    r.align(start);
    Item got;
    got.style = r.dword();
    EXPECT_EQ(r.dword(), 0u) << "extended style of " << want.id;
    got.x = r.word();
    got.y = r.word();
    got.cx = r.word();
    got.cy = r.word();
    got.id = r.word();
    got.cls = r.text();
    // Window class names are case-insensitive; the resource compiler upper-cases them.
    std::transform(got.cls.begin(), got.cls.end(), got.cls.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    got.text = r.text();
    // The length of the item's creation data is stored even when it is zero, so it must be read
    // before the next align().
    const WORD extra = r.word();
    r.at += extra;
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.cls, want.cls) << want.id;
    EXPECT_EQ(got.text, want.text) << want.id;
    EXPECT_EQ(got.x, want.x) << want.id;
    EXPECT_EQ(got.y, want.y) << want.id;
    EXPECT_EQ(got.cx, want.cx) << want.id;
    EXPECT_EQ(got.cy, want.cy) << want.id;
    EXPECT_EQ(got.style, want.style) << want.id << std::hex << " 0x" << got.style;
  }
}

}  // namespace
}  // namespace host_test
