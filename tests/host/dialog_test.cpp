// The settings dialog driven for real: opened through configProc, its
// controls read and pressed from a second thread while it runs modally.

#include <gtest/gtest.h>
#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>

#include <functional>
#include <string>
#include <thread>

#include "fake_host.h"

namespace host_test {
namespace {

// Text beyond 255 characters is cut off; a missing window leaves the zeroed buffer, so the result
// is empty.
std::string textOf(HWND window) {
  char text[256] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// Presses the upper or lower arrow of an up-down control with the mouse.
void pressArrow(HWND spin, bool up) {
  RECT r;
  GetClientRect(spin, &r);
  // The arrows share the control's height, so the click goes to the middle of one half: at height
  // 20, y is 5 for up and 15 for down.
  const LPARAM at = MAKELPARAM(r.right / 2, up ? r.bottom / 4 : r.bottom * 3 / 4);
  // SendMessage returns once the dialog's thread has handled the message, so the step is done when
  // the caller reads the result. The release follows at once to make it one step, not a held
  // arrow.
  SendMessageA(spin, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageA(spin, WM_LBUTTONUP, 0, at);
}

// Goes through the button's own click handling, so a check box toggles and the dialog gets its
// usual command; ids 1 and 2 are the standard OK and Cancel.
void click(HWND dialog, int id) {
  SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

bool checked(HWND dialog, int id) {
  return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

// With no success flag asked for, a field that is missing or not a number reads as 0, which fails
// the comparisons with the thresholds.
int number(HWND dialog, int id) {
  return static_cast<int>(GetDlgItemInt(dialog, id, nullptr, FALSE));
}

// Saves the dialog as Wine draws it, with ImageMagick's import on the X display.
void screenshot(HWND dialog) {
  if (std::string(KELBRIN_SCREENSHOT).empty()) return;
  RedrawWindow(dialog, nullptr, nullptr,
               RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(300);  // let the dialog's own thread finish painting
  RECT r;
  GetWindowRect(dialog, &r);
  char command[1024];
  // The geometry is width x height + left + top: a window from (300, 300) to (500, 400) gives
  // 200x100+300+300.
  std::snprintf(command, sizeof command,
                "/usr/bin/import -window root -crop %ldx%ld+%ld+%ld +repage %s", r.right - r.left,
                r.bottom - r.top, r.left, r.top, KELBRIN_SCREENSHOT);
  // Wine maps drive Z: to the Unix root, so the Win32 calls need this form of the path that import
  // gets without the prefix.
  const std::string windowsPath = "Z:" + std::string(KELBRIN_SCREENSHOT);
  // A picture left by an earlier run would end the wait below at once.
  DeleteFileA(windowsPath.c_str());
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // Wine starts a Unix program directly; its handle does not wait for it, so
  // wait for the file instead.
  if (!CreateProcessA("Z:\\usr\\bin\\import", command, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start import";
    return;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Waits at most 100 times 100 ms, about 10 seconds.
  for (int i = 0; i < 100 && GetFileAttributesA(windowsPath.c_str()) == INVALID_FILE_ATTRIBUTES;
       ++i) {
    Sleep(100);
  }
  // The file exists before import has finished writing it, so leave time for the rest.
  Sleep(500);
  EXPECT_NE(GetFileAttributesA(windowsPath.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Each test gets a freshly loaded module, an instance initialised by the module's own initProc and
// a hidden window as the dialog's parent.
class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCommonControls();  // the host registers the up-down class, not the module
    ASSERT_EQ(host.load(), 0);
    // Needs load first, which fills the definition that initProc is taken from.
    host.callback<InitProc>(fd::initProc)(instance.activation.bytes, host.functions.bytes);
    parent = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 300, 300, 200, 100, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
  }
  void TearDown() override { DestroyWindow(parent); }

  // Opens the dialog; `drive` runs on another thread once it shows and must
  // end it. Returns configProc's result.
  int open(const std::function<void(HWND)>& drive) {
    bool found = false;
    // configProc does not return while the dialog is open, so the search and the key presses need
    // their own thread, started before the call.
    std::thread driver([&] {
      for (int i = 0; i < 200 && !found; ++i) {
        // "#32770" is the system's window class for dialogs. The process check below passes over a
        // dialog of the same title in another process.
        HWND dialog = FindWindowA("#32770", "Filter: Kelbrin");
        DWORD pid = 0;
        if (dialog) GetWindowThreadProcessId(dialog, &pid);
        if (dialog && pid == GetCurrentProcessId() && IsWindowVisible(dialog)) {
          found = true;
          drive(dialog);
        } else {
          Sleep(50);
        }
      }
    });
    const int result = host.callback<ConfigProc>(fd::configProc)(instance.activation.bytes,
                                                                 host.functions.bytes, parent);
    // The join comes before anything the driver wrote is read, here and in the tests, so those
    // plain variables need no lock.
    driver.join();
    EXPECT_TRUE(found) << "the dialog never showed";
    return result;
  }

  FakeHost host;
  // Declared after host, because its constructor takes addresses inside host.
  Instance instance{host};
  HWND parent = nullptr;
};

TEST_F(Dialog, ShowsTheSettingsAndCancelKeepsArrowMoves) {
  std::string texts[11];
  // Start as true, the opposite of what is expected, so boxes that were not read fail the test.
  bool boxes[3] = {true, true, true};
  int engage = 0, revert = 0, engageAfterPress = 0, shownAfterPress = 0;
  HWND owner = nullptr, focus = nullptr, firstEdit = nullptr;
  const int result = open([&](HWND dialog) {
    screenshot(dialog);
    owner = GetWindow(dialog, GW_OWNER);
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    // GetFocus would report only the calling thread's focus, and the dialog belongs to the other
    // thread.
    GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &gui);
    focus = gui.hwndFocus;
    firstEdit = GetDlgItem(dialog, 1004);
    const int ids[] = {1003, 1000, 1, 2, 1001, 1006, 1007};
    for (int i = 0; i < 7; ++i) texts[i] = textOf(GetDlgItem(dialog, ids[i]));
    int k = 7;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      // Labels share the id -1, which may come back as 0xFFFF, so they are found by walking the
      // children and stored from texts[7] on.
      if (GetDlgCtrlID(c) == 0xFFFF || GetDlgCtrlID(c) == -1) texts[k++] = textOf(c);
    }
    boxes[0] = checked(dialog, 1000);
    boxes[1] = checked(dialog, 1001);
    boxes[2] = checked(dialog, 1007);
    engage = number(dialog, 1004);
    revert = number(dialog, 1005);
    pressArrow(GetDlgItem(dialog, 1003), true);
    // Read while the dialog is still open, to show that the arrow writes to the instance without
    // waiting for OK.
    engageAfterPress = instance.int32(inst::engageThreshold);
    shownAfterPress = number(dialog, 1004);
    click(dialog, 1000);
    click(dialog, 2);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(owner, parent);
  EXPECT_EQ(focus, firstEdit);
  EXPECT_EQ(engage, 175);
  EXPECT_EQ(revert, 175);
  EXPECT_FALSE(boxes[0] || boxes[1] || boxes[2]);
  EXPECT_EQ(texts[0], "Spin1");
  EXPECT_EQ(texts[1], "&Start with processing applied");
  EXPECT_EQ(texts[2], "OK");
  EXPECT_EQ(texts[3], "Cancel");
  EXPECT_EQ(texts[4], "Show field shift state (Red=Shifted, Green=Normal)");
  EXPECT_EQ(texts[5], "Spin1");
  EXPECT_EQ(texts[6], "Generate Avisynth Script");
  EXPECT_EQ(texts[7], "Threshold (to engage swap and shift processing)");
  EXPECT_EQ(texts[8], "Threshold (to revert to no processing)");
  // One press stores 176 at once; Cancel keeps it and drops the box.
  EXPECT_EQ(engageAfterPress, 176);
  EXPECT_EQ(shownAfterPress, 176);
  EXPECT_EQ(instance.int32(inst::engageThreshold), 176);
  EXPECT_EQ(instance.byte(inst::startShifted), 0);
}

TEST_F(Dialog, OkStoresTheBoxesAndResetsTheState) {
  // Set opposite to the result expected, so the 1 found later must come from OK.
  instance.block.put<uint8_t>(inst::shifted, 0);
  instance.block.put<uint8_t>(inst::showState, 1);
  bool shownChecked = false;
  const int result = open([&](HWND dialog) {
    shownChecked = checked(dialog, 1001);
    click(dialog, 1000);
    click(dialog, 1001);
    click(dialog, 1007);
    click(dialog, 1);
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(shownChecked);
  EXPECT_EQ(instance.byte(inst::startShifted), 1);
  EXPECT_EQ(instance.byte(inst::shifted), 1);
  EXPECT_EQ(instance.byte(inst::showState), 0);
  EXPECT_EQ(instance.byte(inst::writeScript), 1);
  EXPECT_EQ(instance.int32(inst::engageThreshold), 175);
}

// Three presses from one step short of each limit: 254 goes to 255 and stays, 101 goes to 100 and
// stays.
TEST_F(Dialog, ArrowsStopAt100And255) {
  instance.block.put<int32_t>(inst::engageThreshold, 254);
  instance.block.put<int32_t>(inst::revertThreshold, 101);
  int shown[2] = {};
  const int result = open([&](HWND dialog) {
    for (int i = 0; i < 3; ++i) pressArrow(GetDlgItem(dialog, 1003), true);
    for (int i = 0; i < 3; ++i) pressArrow(GetDlgItem(dialog, 1006), false);
    shown[0] = number(dialog, 1004);
    shown[1] = number(dialog, 1005);
    click(dialog, 2);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(instance.int32(inst::engageThreshold), 255);
  EXPECT_EQ(instance.int32(inst::revertThreshold), 100);
  EXPECT_EQ(shown[0], 255);
  EXPECT_EQ(shown[1], 100);
}

TEST_F(Dialog, OpensFromItsOwnResourcesWithoutAModuleRecord) {
  // The activation record points at this definition, so the module sees the null when configProc
  // runs.
  host.registered.put(fd::module, static_cast<void*>(nullptr));
  const int result = open([&](HWND dialog) { click(dialog, 2); });
  EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace host_test
