#pragma once
// manifest.toml: what a mod package declares. A small line-oriented subset of
// TOML read by our own reader, so that every problem has its own message with
// the line it is on, repeated keys simply overwrite, and nothing outside the
// subset is accepted.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ManifestTarget {
    std::string game_id, rom_sha256;
};

struct ManifestFeature {
    std::string id, name, description, group = "General";
    bool default_enabled = false;
    bool presentation_only = false;
    std::vector<std::string> plugins;
};

struct ManifestChoice {
    std::string value, label;
};

enum class OptionType { kBoolean, kChoice, kInteger };

struct ManifestOption {
    std::string feature, id, label, description, group;
    OptionType type = OptionType::kBoolean;
    std::string default_value = "false";
    int64_t min = 0, max = 1, step = 1;
    std::vector<ManifestChoice> choices;
};

struct ManifestResource {
    std::string feature, id, label, description, format, identity, normalized_sha1, normalized_sha256, shared_key,
        file_patterns, file_description, sha256;
    int64_t size = 0;   // expected bytes; 0 = any
    bool required = true;
    bool is_folder() const { return format == "directory" || format == "folder"; }
};

struct ManifestPoke {
    uint32_t address;
    uint8_t value;
};

struct ManifestVariant {
    std::string feature, id, display_name, module, save_namespace, selector_group;
    int32_t selector_order = 0;
    bool selector_wram_set = false;
    uint32_t selector_wram_address = 0;
    uint8_t selector_wram_value = 0;
    std::string source_rom, patch;
    std::vector<ManifestPoke> boot_pokes;
    uint32_t boot_entry = 0;
};

struct ManifestPatch {
    std::string feature, id, file, target_sha256;
};

struct Manifest {
    int64_t format_version = 0;
    std::string id, version, name, author, description, license;
    std::vector<ManifestTarget> targets;
    std::vector<ManifestFeature> features;
    std::vector<ManifestOption> options;
    std::vector<ManifestResource> resources;
    std::vector<ManifestVariant> variants;
    std::vector<ManifestPatch> patches;

    const ManifestFeature* find_feature(std::string_view feature_id) const;
    const ManifestOption* find_option(std::string_view feature_id, std::string_view option_id) const;
    const ManifestResource* find_resource(std::string_view feature_id, std::string_view resource_id) const;
};

// The resource identity that marks an MSU-1 pack.
constexpr const char* kMsu1PackIdentity = "snes.msu1.pack";

// Reads and validates the file; on failure `error` is the first problem.
bool parse_manifest(const std::string& path, Manifest& out, std::string& error);
// The same on text already in memory (archive checks, fuzzing).
bool parse_manifest_text(std::string_view text, Manifest& out, std::string& error);

// The type check for option defaults and user values.
bool validate_option_value(const ManifestOption& option, std::string_view value, std::string& error);
