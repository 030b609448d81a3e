#pragma once
// The mods context: the installed catalog, the player's choices (state.toml),
// and the resolution of those choices against the running title. One per
// process (g_mods); the provider table and the runtime hooks are the outward
// surfaces over it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mods/manifest.h"

struct InstalledPackage {
    Manifest manifest;
    std::string install_dir;
    bool engine_owned = false;
};

// package id -> version -> package; both in byte-wise order.
using ModCatalog = std::map<std::string, std::map<std::string, InstalledPackage>>;

struct FeatureState {
    bool enabled = false;
    bool enabled_set = false;   // the player or the file decided; else the manifest default applies
    std::map<std::string, std::string> values;      // option id -> value text
    std::map<std::string, std::string> resources;   // resource id -> path
};

struct PackageState {
    std::string version;   // empty: not chosen
    std::map<std::string, FeatureState> features;
};

struct ModDiagnostic {
    std::string package_id, feature_id, subject, message;
};

struct TrustedPlugin;

struct PluginActivation {
    std::string plugin_id, package_id, feature_id;
    const TrustedPlugin* plugin;
};

struct Resolution {
    bool ok = true;
    std::vector<ModDiagnostic> diagnostics;
    std::vector<PluginActivation> activations;
};

struct ModContext {
    std::string root, game_id, rom_sha256;
    ModCatalog catalog;
    std::map<std::string, PackageState> state;
    std::map<std::string, std::string> shared_resources;   // shared key -> path
    Resolution current, committed;
    std::string committed_msu1_pack;   // the pack path the last commit handed over; empty: none
    std::string last_error;
    bool initialized = false;

    // Normalized ROM digests by path, valid while size and modification time hold.
    struct DigestEntry {
        uint64_t size;
        int64_t mtime_ns;
        std::string sha256;
    };
    std::map<std::string, DigestEntry> digests;
    // ROM explanations by path, valid for one expected digest and catalog generation.
    struct Explanation {
        std::string expected;
        uint64_t catalog_generation;
        std::string text;
    };
    std::map<std::string, Explanation> explanations;
};

extern ModContext g_mods;

// The engine-owned package that stands for coverage capture.
constexpr const char* kEngineOwnedPackageId = "corvane.diagnostics.coverage";
constexpr const char* kEngineOwnedFeatureId = "capture";

// Paths under the mods root.
std::string mods_packages_dir(const ModContext& context);
std::string mods_state_file(const ModContext& context);

// Each returns false with `error` set; the context's state is left as it was
// except where noted.
bool scan_catalog(ModContext& context, std::string& error);
bool read_state(ModContext& context, std::string& error);
void read_state_text(ModContext& context, const std::string& text);
std::string state_text(const ModContext& context);
bool write_state(ModContext& context, std::string& error);
Resolution resolve_features(ModContext& context);
bool resource_status(ModContext& context, const ManifestResource& resource, const std::string& path,
                     std::string& status);

// The selected version of a package: the state's version when installed,
// else the newest installed (version_less); null when not in the catalog.
const InstalledPackage* selected_package(const ModContext& context, const std::string& package_id);
// The stored flag once decided, else the manifest's default.
bool feature_enabled(const ModContext& context, const std::string& package_id, const ManifestFeature& feature);
std::string effective_option_value(const ModContext& context, const std::string& package_id,
                                   const ManifestOption& option);
// May copy a path found through a shared key into the shared resources.
std::string effective_resource_path(ModContext& context, const std::string& package_id,
                                    const ManifestResource& resource);

// Reset, identity check, scan, state, resolution, runtime apply.
bool mods_initialize(ModContext& context, const std::string& root, const std::string& game_id,
                     const std::string& rom_sha256, std::string& error);
// Opens the catalog and state without a running title (the corvane-mod tool's
// list, install and remove): no identity, no resolution.
bool mods_open(ModContext& context, const std::string& root, std::string& error);
// Checks the ROM, resolves, writes state.toml, hands over the MSU-1 pack and
// registers the variants. Succeeds at once when not initialized.
bool mods_commit(ModContext& context, const char* rom_path, std::string& error);
void apply_to_runtime(ModContext& context);

// Edits, each followed by a fresh current resolution.
bool mods_install(ModContext& context, const std::string& archive_path, std::string& package_id,
                  std::string& version, std::string& error);
bool mods_remove(ModContext& context, const std::string& package_id, const std::string& version,
                 std::string& error);
bool mods_select(ModContext& context, const std::string& package_id, const std::string& version,
                 std::string& error);
bool mods_enable_feature(ModContext& context, const std::string& package_id, const std::string& feature_id, bool on,
                         std::string& error);
bool mods_set_option(ModContext& context, const std::string& package_id, const std::string& feature_id,
                     const std::string& option_id, const std::string& value, std::string& error);
bool mods_set_resource_path(ModContext& context, const std::string& package_id, const std::string& feature_id,
                            const std::string& resource_id, const std::string& path, std::string& error);
