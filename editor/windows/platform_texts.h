// The texts of the Windows program.
#pragma once

constexpr const char *SIGNATURE = WINDOWS_SIGNATURE;
constexpr const char *HELP_TEXT = WINDOWS_HELP;
constexpr bool SLASH_QUESTION_HELPS = true;   // the Windows habit: k3edit /?
// The device the console is opened on, named when it will not open.
constexpr const char *TERMINAL_DEVICE = "CONIN$";
