// The settings dialog: copies between its controls and the instance's
// settings, nothing more.

#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>

#include "core/shift_settings.h"
#include "host/callbacks.h"
#include "host/resource.h"

namespace kelbrin::host {
// The dialog's resource names the range by macros; they are the filter's.
static_assert(KELBRIN_THRESHOLD_MIN == kelbrin::kLowestThreshold, "threshold range");
static_assert(KELBRIN_THRESHOLD_MAX == kelbrin::kHighestThreshold, "threshold range");

namespace {

uint8_t checked(HWND dialog, int id) {
  return IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1 : 0;
}

// The range has to be set before the position, because the spin control forces a position into the
// range it has at that moment. UDM_SETRANGE takes the upper limit in the low word and the lower
// limit in the high word.
void initThreshold(HWND dialog, int editId, int spinId, int32_t value) {
  SetDlgItemInt(dialog, editId, static_cast<UINT>(value), FALSE);
  HWND spin = GetDlgItem(dialog, spinId);
  SendMessageA(spin, UDM_SETRANGE, 0, MAKELPARAM(KELBRIN_THRESHOLD_MAX, KELBRIN_THRESHOLD_MIN));
  SendMessageA(spin, UDM_SETPOS, 0, MAKELPARAM(static_cast<WORD>(value), 0));
}

// Thresholds are stored as soon as an arrow moves them, so Cancel keeps them.
void takeThreshold(HWND spin, int32_t& threshold) {
  const LRESULT result = SendMessageA(spin, UDM_GETPOS, 0, 0);
  threshold = static_cast<short>(LOWORD(result));
}

// The settings pointer arrives with WM_INITDIALOG and is kept in DWLP_USER for later messages.
// Messages sent earlier, such as WM_SETFONT, find it null, so only the cases below may use it.
INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* settings = reinterpret_cast<ShiftSettings*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      settings = reinterpret_cast<ShiftSettings*>(lParam);
      CheckDlgButton(dialog, IDC_START_SHIFTED, settings->startShifted ? BST_CHECKED : 0);
      CheckDlgButton(dialog, IDC_SHOW_STATE, settings->showState ? BST_CHECKED : 0);
      CheckDlgButton(dialog, IDC_WRITE_SCRIPT, settings->writeScript ? BST_CHECKED : 0);
      initThreshold(dialog, IDC_ENGAGE, IDC_ENGAGE_SPIN, settings->engageThreshold);
      initThreshold(dialog, IDC_REVERT, IDC_REVERT_SPIN, settings->revertThreshold);
      return TRUE;
    case WM_VSCROLL: {
      // lParam is null when the scroll comes from a window's own scroll bar rather than a control.
      const HWND from = reinterpret_cast<HWND>(lParam);
      if (from && from == GetDlgItem(dialog, IDC_ENGAGE_SPIN)) {
        takeThreshold(from, settings->engageThreshold);
      } else if (from && from == GetDlgItem(dialog, IDC_REVERT_SPIN)) {
        takeThreshold(from, settings->revertThreshold);
      }
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          settings->startShifted = checked(dialog, IDC_START_SHIFTED);
          // The running state follows the new start state at once, without waiting for frame 0.
          settings->shifted = settings->startShifted;
          settings->showState = checked(dialog, IDC_SHOW_STATE);
          settings->writeScript = checked(dialog, IDC_WRITE_SCRIPT);
          // The value given to EndDialog becomes configProc's result: 0 for OK, 1 for Cancel. The
          // check boxes are read only under OK, so Cancel drops their changes.
          EndDialog(dialog, 0);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 1);
          return FALSE;
      }
      return FALSE;
  }
  return FALSE;
}

// The module's own handle, for hosts that leave `module` unset.
HINSTANCE ownModule() {
  HMODULE self = nullptr;
  // Finds the module that contains dialogProc. The reference count is left unchanged, so the
  // handle must not be passed to FreeLibrary.
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&dialogProc), &self);
  return self;
}

// The dialog template is a resource of this module, so the handle must be the module's and not the
// host program's.
HINSTANCE moduleInstance(const FilterActivation* fa) {
  const FilterModule* module = fa->filter ? fa->filter->module : nullptr;
  if (module && module->hInstModule) return module->hInstModule;
  return ownModule();
}

}  // namespace

// The dialog is modal: dialogProc writes straight into the instance's settings until this call
// returns. If the dialog cannot be created, the result is -1.
int __cdecl configProc(FilterActivation* fa, const FilterFunctions*, HWND parent) {
  return static_cast<int>(DialogBoxParamA(moduleInstance(fa),
                                          MAKEINTRESOURCEA(IDD_KELBRIN_SETTINGS), parent,
                                          dialogProc, reinterpret_cast<LPARAM>(&settingsOf(fa))));
}

}  // namespace kelbrin::host
