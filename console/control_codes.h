// The control bytes the console acts on or reads, named once.
#pragma once

constexpr unsigned char NUL = 0x00;
constexpr unsigned char CTRL_C = 0x03;
constexpr unsigned char BEL = 0x07;
constexpr unsigned char BACKSPACE = 0x08;
constexpr unsigned char TAB = 0x09;
constexpr unsigned char LINE_FEED = 0x0A;
constexpr unsigned char CARRIAGE_RETURN = 0x0D;
constexpr unsigned char ESC = 0x1B;
constexpr unsigned char DEL = 0x7F;
