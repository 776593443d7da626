// win32-input-mode: terminals that can send the Windows console's own key
// records over the terminal (CSI Vk ; Sc ; Uc ; Kd ; Cs ; Rc _: virtual
// key, scan code, the character as a UTF-16 code unit, key down, the
// control-key state, the repeat count). Its records go through the very
// translation the Windows console's key events take, so such a terminal
// gives the keys exactly. Pure.
#pragma once

#include "console/terminal/decode/items.h"

// A CSI ending in _ is a record, whether or not it is a sound one.
bool is_key_record(const sequence &s);

// The item a record gives: a key press (key-down records only), or nothing
// (key-ups, keys with no code, and records that are not sound: a lone
// surrogate, a field over its range, too many fields, anything but digits).
// A sound record also names its key and whether it went down or up.
input_item record_item(const sequence &s);
