/*
 * Reads settings from the environment: the CORVANE_ variable wins, then the variable under the
 * current title's own prefix, and an empty value counts as unset. The numeric form reads decimal,
 * or hexadecimal after 0x, and falls back when the setting is absent or has no digits.
 */
#include "host/env_setting.h"

#include <cstdio>
#include <cstdlib>

#include "gen/current_title.h"

namespace {

constexpr int kEnvNameSize = 96;

const char* non_empty_env(const char* prefix, const char* name) {
    char variable[kEnvNameSize];
    // A name that would not fit the buffer whole yields null rather than a lookup of a truncated
    // variable name; snprintf reporting a length of kEnvNameSize or more means truncation.
    int length = snprintf(variable, sizeof variable, "%s_%s", prefix, name);
    if (length < 0 || length >= kEnvNameSize) return nullptr;
    const char* value = getenv(variable);
    return value && *value ? value : nullptr;
}

}  // namespace

const char* env_setting(const char* name) {
    if (const char* value = non_empty_env("CORVANE", name)) return value;
    const TitleDescriptor* title = g_title.descriptor;
    // The title prefix is consulted only when a descriptor exists and its prefix is non-empty.
    if (title && title->env_prefix && *title->env_prefix) return non_empty_env(title->env_prefix, name);
    return nullptr;
}

uint32_t env_number_setting(const char* name, uint32_t fallback) {
    const char* text = env_setting(name);
    if (!text) return fallback;
    // Decimal, or hexadecimal after 0x: a leading zero is not octal.
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    char* end = nullptr;
    const unsigned long value = strtoul(digits, &end, hex ? 16 : 10);
    // No digits consumed means fallback: "0x" alone or "abc" gives `fallback`, "0x1F" gives 31,
    // "010" gives 10 and "12abc" gives 12.
    return end == digits ? fallback : uint32_t(value);
}
