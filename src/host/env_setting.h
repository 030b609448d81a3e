#pragma once
// Environment lookup for settings: CORVANE_<name>, then the title's own prefix.
#include <cstdint>

// The value when set and non-empty, else null. The pointer stays valid until
// the environment changes.
const char* env_setting(const char* name);

// The setting as a number (decimal, or hexadecimal after 0x); `fallback` when
// unset or not a number.
uint32_t env_number_setting(const char* name, uint32_t fallback);
