#pragma once
// The small text rules the mods files share: identifiers, digests, safe path
// pieces and the value forms of manifest.toml and state.toml.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Failures inside the mods subsystem; the outward functions catch them.
struct ModError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Ids (packages, features, options, plugins, resources, variants, patches,
// shared keys): 1..96 of a-z 0-9 - . _, not starting or ending with '.'.
constexpr size_t kModIdMax = 96;
// Fixed records hold a longest id and its terminator.
constexpr size_t kModIdField = kModIdMax + 1;
bool is_mod_id(std::string_view text);

bool is_sha256_hex(std::string_view text);   // 64 of 0-9 a-f
bool is_sha1_hex(std::string_view text);     // 40 of 0-9 a-f

// A package version names a directory: one plain path component of at most
// kModIdMax bytes (no separators, drive colon, NUL, "." or "..").
bool is_safe_version(std::string_view text);

std::string_view trim_space(std::string_view text);   // space, tab, CR, LF, VT, FF

// A double-quoted value with the escapes \" \\ \n \r \t; false on any other
// escape or a backslash just before the closing quote.
bool parse_quoted(std::string_view value, std::string& out);
// The inverse, as state.toml writes strings.
std::string quote_text(std::string_view text);

// Base-10, optionally signed, consumed whole, fits 64 bits.
bool parse_int64(std::string_view text, int64_t& out);
// Optionally quoted; 0x hexadecimal, leading 0 octal, else decimal; at most $FFFFFFFF.
bool parse_unsigned(std::string_view text, uint32_t& out);

// Ordering of package versions: runs of digits compare as numbers ("1.10"
// after "1.9"), other runs byte-wise; equal-valued texts fall back to bytes.
bool version_less(std::string_view a, std::string_view b);
