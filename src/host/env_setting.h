#pragma once
// Environment lookup for settings: CORVANE_<name>, then the title's own prefix.

// The value when set and non-empty, else null. The pointer stays valid until
// the environment changes.
const char* env_setting(const char* name);
