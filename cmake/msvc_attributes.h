// Forced into every MSVC compile: the GCC attributes on printf-style
// functions (format checks) mean nothing to MSVC and are dropped.
#pragma once
#define __attribute__(x)
