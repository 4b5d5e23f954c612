// The settings as the host saves them into its scripts, the script function
// that restores them, and the short description in the host's filter list.

#include <cstring>

#include "core/shift_settings.h"
#include "host/callbacks.h"
#include "script/config_form.h"

namespace kelbrin::host {
namespace {

// Config(startShifted, engageThreshold, revertThreshold, writeScript). The
// thresholds are taken as they come; the flags are normalised to 0 or 1.
void __cdecl scriptConfig(IScriptInterpreter*, void* fa, CScriptValue* argv, int) {
  ShiftSettings& settings = settingsOf(fa);
  settings.startShifted = argv[0].asInt() != 0 ? 1 : 0;
  settings.engageThreshold = argv[1].asInt();
  settings.revertThreshold = argv[2].asInt();
  settings.writeScript = argv[3].asInt() != 0 ? 1 : 0;
}

const ScriptFunctionDef scriptFunctions[] = {
    {scriptConfig, "Config", "0iiii"},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const CScriptObject scriptObject = {nullptr, scriptFunctions, nullptr};

bool __cdecl fssProc(FilterActivation* fa, const FilterFunctions*, char* buf, int buflen) {
  const ShiftSettings& settings = settingsOf(fa);
  char form[kConfigFormSize];
  const int length =
      formatConfig(form, sizeof form, settings.startShifted, settings.engageThreshold,
                   settings.revertThreshold, settings.writeScript);
  if (buflen > 0 && length > 0 && length < buflen) {
    std::memcpy(buf, form, static_cast<size_t>(length) + 1);
    return true;
  }
  // A cut-off call would be saved into the user's script and break loading
  // it: say so instead.
  if (buflen > 0) buf[0] = '\0';
  return false;
}

void __cdecl stringProc(const FilterActivation* fa, const FilterFunctions*, char* buf) {
  const ShiftSettings& settings = settingsOf(fa);
  std::strcpy(buf, settings.startShifted ? " (start swapped" : " (start norm");
  std::strcat(buf, settings.showState ? ",& show)" : ")");
}

}  // namespace kelbrin::host
