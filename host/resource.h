#pragma once
// Resource ids of the settings dialog, shared by the resource script and the
// dialog procedure.

#define IDD_KELBRIN_SETTINGS 101
#define IDC_START_SHIFTED 1000
#define IDC_SHOW_STATE 1001
#define IDC_ENGAGE_SPIN 1003
#define IDC_ENGAGE 1004
#define IDC_REVERT 1005
#define IDC_REVERT_SPIN 1006
#define IDC_WRITE_SCRIPT 1007

#define KELBRIN_THRESHOLD_MIN 100
#define KELBRIN_THRESHOLD_MAX 255

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
