// The texts of the POSIX program.
#pragma once

constexpr const char *SIGNATURE = POSIX_SIGNATURE;
constexpr const char *HELP_TEXT = POSIX_HELP;
constexpr bool SLASH_QUESTION_HELPS = false;   // "/?" is a file name here
// The device the console is opened on, named when it will not open.
constexpr const char *TERMINAL_DEVICE = "/dev/tty";
