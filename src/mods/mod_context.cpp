/*
 * Manages installed mod packages for one SNES game target. scan_catalog reads
 * packages/<id>/<version>/manifest.toml into a catalog and adds the built-in diagnostics package.
 * read_state loads the user's choices from state.toml into per-package and per-feature state and
 * into shared resource paths. resolve_features joins catalog and state into a Resolution of
 * diagnostics and plugin activations, and apply_to_runtime registers the variants of each selected
 * package. mods_initialize runs scan, read, resolve and apply in that order; the setters only
 * change state and re-resolve, and nothing is saved until mods_commit writes state.toml and
 * publishes the MSU-1 pack path.
 */
#include "mods/mod_context.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "guest/module_registry.h"
#include "mods/coverage_link.h"
#include "mods/msu1_pack.h"
#include "mods/mod_text.h"
#include "mods/package_install.h"
#include "mods/rom_digest.h"
#include "mods/trusted_plugins.h"
#include "persist/read_whole_stream.h"
#include "persist/write_file_atomic.h"
#include "report/rom_verify.h"

namespace fs = std::filesystem;

// The process-wide context; mods_committed_msu1_pack reads its committed pack path.
ModContext g_mods;

namespace {

// Builds the diagnostics package in memory on each scan; it has no install_dir, so
// apply_to_runtime finds no patch files for it.
InstalledPackage engine_owned_package(const ModContext& context) {
    InstalledPackage package;
    package.engine_owned = true;
    Manifest& m = package.manifest;
    m.format_version = 1;
    m.id = kEngineOwnedPackageId;
    m.version = "1.0.0";
    m.name = "Developer diagnostics";
    m.author = "corvane";
    m.description = "Local diagnostics shared by every SNES game.";
    // Targets exactly the context's own game id and ROM digest, so the target check in
    // resolve_features passes for it when those fields are set. After mods_open both are empty
    // strings.
    m.targets.push_back({context.game_id, context.rom_sha256});
    ManifestFeature capture;
    capture.id = kEngineOwnedFeatureId;
    capture.name = "Coverage Capture";
    capture.group = "Developer";
    capture.description =
        "Record interpreted code and AOT candidates to local files. Checkpoints are saved automatically during play "
        "and on exit.";
    m.features.push_back(capture);
    return package;
}

// Returns null when either the package or the feature has no stored entry. Callers then fall back
// to manifest defaults or to empty paths.
const FeatureState* stored_feature(const ModContext& context, const std::string& package_id,
                                   const std::string& feature_id) {
    const auto package = context.state.find(package_id);
    if (package == context.state.end()) return nullptr;
    const auto feature = package->second.features.find(feature_id);
    return feature == package->second.features.end() ? nullptr : &feature->second;
}

bool stat_file(const std::string& path, struct stat& info) { return stat(path.c_str(), &info) == 0; }

// Explanations are cached per path. A cached text is reused only while both the expected digest
// and the ROM catalog generation still match, so a catalog reload forces a fresh verify_rom call.
std::string explain_wrong_rom(ModContext& context, const std::string& path, const std::string& expected) {
    auto cached = context.explanations.find(path);
    if (cached != context.explanations.end() && cached->second.expected == expected &&
        cached->second.catalog_generation == g_mod_rom_catalog.generation)
        return cached->second.text;
    std::string message;
    const std::vector<RomIdentity>& known = g_mod_rom_catalog.entries;
    verify_rom(path.c_str(), known.data(), int(known.size()), expected.c_str(), "", kDefaultRomHelpText, &message);
    // verify_rom can leave the message empty, and a generic text stands in so the status line is
    // never blank.
    if (message.empty()) message = "Wrong ROM: select the original supported version";
    context.explanations[path] = {expected, g_mod_rom_catalog.generation, message};
    return message;
}

// The normalized digest of a file, hashed once while its size and time hold.
bool cached_rom_digest(ModContext& context, const std::string& path, const struct stat& info, std::string& sha256) {
    // Packs the modification time into nanoseconds: 2 s and 5 ns give 2000000005. A cached digest
    // is reused only while both this value and the size are unchanged.
    const int64_t mtime = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    auto cached = context.digests.find(path);
    if (cached != context.digests.end() && cached->second.size == uint64_t(info.st_size) &&
        cached->second.mtime_ns == mtime) {
        sha256 = cached->second.sha256;
        return true;
    }
    std::string error;
    // A failed hash stores nothing, so the next call tries to read the file again.
    if (!normalized_rom_sha256(path, sha256, error)) return false;
    context.digests[path] = {uint64_t(info.st_size), mtime, sha256};
    return true;
}

void reset_context(ModContext& context) {
    // The ROM catalog lives outside the context and survives a reset.
    context = ModContext{};
}

// True as soon as any plugin id appears in both lists; a feature with no plugins never shares.
bool shares_plugin(const ManifestFeature& a, const ManifestFeature& b) {
    for (const std::string& plugin : a.plugins)
        for (const std::string& other : b.plugins)
            if (plugin == other) return true;
    return false;
}

// snprintf truncates to size-1 bytes and terminates the fixed-size record field.
void copy_field(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

// Lets callers set the message and return false in a single statement.
bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

}  // namespace

std::string mods_packages_dir(const ModContext& context) { return (fs::path(context.root) / "packages").string(); }
std::string mods_state_file(const ModContext& context) { return (fs::path(context.root) / "state.toml").string(); }

// The version recorded in state wins if it is still installed. Otherwise the newest by
// version_less is used: state "1.2.0" with "1.0.0" and "2.0.0" installed selects "2.0.0". Returns
// null for an unknown id or an empty version map.
const InstalledPackage* selected_package(const ModContext& context, const std::string& package_id) {
    const auto versions = context.catalog.find(package_id);
    if (versions == context.catalog.end() || versions->second.empty()) return nullptr;
    const auto chosen = context.state.find(package_id);
    if (chosen != context.state.end()) {
        const auto installed = versions->second.find(chosen->second.version);
        if (installed != versions->second.end()) return &installed->second;
    }
    const InstalledPackage* newest = nullptr;
    for (const auto& [version, package] : versions->second)
        if (!newest || version_less(newest->manifest.version, version)) newest = &package;
    return newest;
}

// A stored value counts only when enabled_set is true; otherwise the manifest's default_enabled
// decides.
bool feature_enabled(const ModContext& context, const std::string& package_id, const ManifestFeature& feature) {
    const FeatureState* stored = stored_feature(context, package_id, feature.id);
    return stored && stored->enabled_set ? stored->enabled : feature.default_enabled;
}

// A stored value is returned as it was read from state.toml, with no type check here. Without one,
// the manifest default applies.
std::string effective_option_value(const ModContext& context, const std::string& package_id,
                                   const ManifestOption& option) {
    const FeatureState* stored = stored_feature(context, package_id, option.feature);
    if (stored) {
        const auto value = stored->values.find(option.id);
        if (value != stored->values.end()) return value->second;
    }
    return option.default_value;
}

// Unshared resources come only from their own feature state. Shared ones come from the
// shared_resources map, or else from the first non-empty path on any selected package's resource
// with the same shared_key, in catalog order.
std::string effective_resource_path(ModContext& context, const std::string& package_id,
                                    const ManifestResource& resource) {
    if (resource.shared_key.empty()) {
        const FeatureState* stored = stored_feature(context, package_id, resource.feature);
        if (!stored) return {};
        const auto path = stored->resources.find(resource.id);
        return path == stored->resources.end() ? std::string() : path->second;
    }
    const auto shared = context.shared_resources.find(resource.shared_key);
    if (shared != context.shared_resources.end()) return shared->second;
    for (const auto& [id, versions] : context.catalog) {
        const InstalledPackage* package = selected_package(context, id);
        if (!package) continue;
        for (const ManifestResource& other : package->manifest.resources) {
            if (other.shared_key != resource.shared_key) continue;
            const FeatureState* stored = stored_feature(context, id, other.feature);
            if (!stored) continue;
            const auto path = stored->resources.find(other.id);
            if (path != stored->resources.end() && !path->second.empty()) {
                // Caches the found path, which is why the context is not const. The cached entry
                // is written out with the next state file.
                context.shared_resources[resource.shared_key] = path->second;
                return path->second;
            }
        }
    }
    return {};
}

// The catalog is emptied first and replaced only on success, so any failure leaves it empty. The
// first bad manifest aborts the whole scan with that manifest's error.
bool scan_catalog(ModContext& context, std::string& error) {
    context.catalog.clear();
    const fs::path packages = mods_packages_dir(context);
    std::error_code code;
    fs::create_directories(packages, code);
    if (code) return fail(error, "cannot create mods directory: " + code.message());
    ModCatalog catalog;
    // Both loops share one error_code. An error in either loop ends the scan and is reported after
    // it.
    for (fs::directory_iterator d(packages, code), end; !code && d != end; d.increment(code)) {
        // Links are not followed: a package is a real directory under packages/.
        if (d->symlink_status(code).type() != fs::file_type::directory) continue;
        // Only second-level directories are versions; loose files and links at either level are
        // skipped.
        for (fs::directory_iterator v(d->path(), code); !code && v != end; v.increment(code)) {
            if (v->symlink_status(code).type() != fs::file_type::directory) continue;
            const fs::path manifest_path = v->path() / "manifest.toml";
            const fs::file_status status = fs::symlink_status(manifest_path, code);
            // A missing manifest.toml is not an error: the status error is cleared and the
            // directory is skipped.
            code.clear();
            if (status.type() != fs::file_type::regular) continue;
            InstalledPackage package;
            if (!parse_manifest(manifest_path.string(), package.manifest, error)) return false;
            const Manifest& m = package.manifest;
            // packages/foo/1.0.0 must declare id "foo" and version "1.0.0". mods_remove depends on
            // this when it deletes by install_dir.
            if (d->path().filename() != m.id || v->path().filename() != m.version)
                return fail(error, "package directory does not match manifest: " + manifest_path.string());
            // The diagnostics package id is reserved, so a package on disk cannot shadow the
            // built-in one.
            if (m.id == kEngineOwnedPackageId)
                return fail(error, "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
            package.install_dir = v->path().string();
            catalog[m.id][m.version] = std::move(package);
        }
    }
    if (code) return fail(error, "cannot scan mods directory: " + code.message());
    // Added after the scan so the diagnostics package is present whenever the scan succeeds.
    InstalledPackage engine = engine_owned_package(context);
    catalog[kEngineOwnedPackageId][engine.manifest.version] = std::move(engine);
    context.catalog = std::move(catalog);
    return true;
}

// Lenient reader for the text that state_text writes. Unknown lines, lines without '=', and keys
// in the wrong section or with unquoted values are skipped without error. Each [[...]] header
// clears the current package, feature and resource, so keys never carry over from one block to the
// next.
void read_state_text(ModContext& context, const std::string& text) {
    context.state.clear();
    context.shared_resources.clear();
    enum class Section { kNone, kPackage, kFeature, kValues, kResource, kShared } section = Section::kNone;
    std::string package, feature, resource, key;
    bool have_package = false, have_feature = false, have_resource = false, have_key = false;
    // Indexing creates the package and feature entries when they are missing, so naming a feature
    // is enough to record it.
    auto feature_state = [&]() -> FeatureState& { return context.state[package].features[feature]; };

    size_t start = 0;
    // The <= bound still visits a last line that has no newline. For "a\n" it reads "a" and then
    // an empty line that is skipped.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = trim_space(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        if (line == "[[package]]" || line == "[[feature]]" || line == "[[resource]]") {
            section = line == "[[package]]" ? Section::kPackage
                      : line == "[[feature]]" ? Section::kFeature
                                              : Section::kResource;
            have_package = have_feature = have_resource = false;
            continue;
        }
        // Keeps the package and feature from the preceding [[feature]] block, so its values land
        // on that feature.
        if (line == "[feature.values]") {
            section = Section::kValues;
            continue;
        }
        // This header clears only have_key; the package, feature and resource flags keep their
        // values.
        if (line == "[[shared_resource]]") {
            section = Section::kShared;
            have_key = false;
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string name(trim_space(line.substr(0, equals)));
        const std::string_view raw = trim_space(line.substr(equals + 1));
        std::string value;
        // quoted reports whether raw was a quoted string. Only enabled accepts a bare value, and
        // only the words true or false.
        const bool quoted = parse_quoted(raw, value);
        switch (section) {
        case Section::kNone: break;
        case Section::kPackage:
            if (name == "id" && quoted) {
                package = value;
                have_package = true;
                // Records the package even when no version line follows; its version then stays
                // empty until resolve_features fills it.
                context.state[package];
            } else if (name == "version" && quoted && have_package) {
                context.state[package].version = value;
            }
            break;
        case Section::kFeature:
            if (name == "package_id" && quoted) {
                package = value;
                have_package = true;
            } else if (name == "id" && quoted && have_package) {
                feature = value;
                have_feature = true;
                feature_state();
            } else if (name == "enabled" && have_package && have_feature && (raw == "true" || raw == "false")) {
                feature_state().enabled = raw == "true";
                feature_state().enabled_set = true;
            }
            break;
        case Section::kValues:
            // Any key name is accepted as an option id here. Validation happens only in
            // mods_set_option.
            if (quoted && have_package && have_feature) feature_state().values[name] = value;
            break;
        case Section::kResource:
            if (name == "package_id" && quoted) {
                package = value;
                have_package = true;
            } else if (name == "feature_id" && quoted) {
                feature = value;
                have_feature = true;
            } else if (name == "id" && quoted && have_package) {
                resource = value;
                have_resource = true;
                // A resource with no feature_id takes the feature of the same-id resource in the
                // selected manifest. This needs the catalog scanned first; if no match is found,
                // the path line that follows is ignored.
                if (!have_feature) {
                    if (const InstalledPackage* selected = selected_package(context, package)) {
                        for (const ManifestResource& r : selected->manifest.resources) {
                            if (r.id == resource) {
                                feature = r.feature;
                                have_feature = true;
                                break;
                            }
                        }
                    }
                }
            } else if (name == "path" && quoted && have_package && have_feature && have_resource) {
                feature_state().resources[resource] = value;
            }
            break;
        case Section::kShared:
            if (name == "id" && quoted) {
                key = value;
                have_key = true;
            } else if (name == "path" && quoted && have_key) {
                context.shared_resources[key] = value;
            }
            break;
        }
    }
}

// State is cleared before reading, so a failed read leaves it empty. A missing state.toml is a
// first run and counts as success; fopen sets errno on failure.
bool read_state(ModContext& context, std::string& error) {
    context.state.clear();
    context.shared_resources.clear();
    const std::string path = mods_state_file(context);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (errno == ENOENT) return true;
        return fail(error, "cannot read mod state");
    }
    std::string text;
    read_whole_stream(file, text);
    std::fclose(file);
    read_state_text(context, text);
    return true;
}

// Writes shared resources, then package versions, then features with their values and resources,
// in the layout read_state_text expects. The enabled line is written for every stored feature, so
// after a reload each of them has enabled_set true.
std::string state_text(const ModContext& context) {
    std::string out = "format_version = 1\n";
    for (const auto& [key, path] : context.shared_resources)
        out += "\n[[shared_resource]]\nid = " + quote_text(key) + "\npath = " + quote_text(path) + "\n";
    for (const auto& [id, package] : context.state)
        out += "\n[[package]]\nid = " + quote_text(id) + "\nversion = " + quote_text(package.version) + "\n";
    for (const auto& [id, package] : context.state) {
        for (const auto& [feature_id, feature] : package.features) {
            out += "\n[[feature]]\npackage_id = " + quote_text(id) + "\nid = " + quote_text(feature_id) +
                   "\nenabled = " + (feature.enabled ? "true" : "false") + "\n";
            // [feature.values] must come right after its [[feature]] block, because the reader
            // attaches the values to the most recent feature.
            if (!feature.values.empty()) {
                out += "\n[feature.values]\n";
                for (const auto& [option, value] : feature.values) out += option + " = " + quote_text(value) + "\n";
            }
            for (const auto& [resource, path] : feature.resources) {
                // Empty paths are left out. On reload such a resource reads back as having no
                // entry, which the getters treat the same way.
                if (path.empty()) continue;
                out += "\n[[resource]]\npackage_id = " + quote_text(id) + "\nfeature_id = " + quote_text(feature_id) +
                       "\nid = " + quote_text(resource) + "\npath = " + quote_text(path) + "\n";
            }
        }
    }
    return out;
}

// Creates the mods root first so that the first commit works on a new install.
bool write_state(ModContext& context, std::string& error) {
    std::error_code code;
    fs::create_directories(context.root, code);
    if (code) return fail(error, "cannot write mod state");
    const std::string text = state_text(context);
    // Written beside and renamed over the old file: a failure at any point
    // leaves the previous state.toml (or its .bak) whole.
    if (!write_file_atomic(mods_state_file(context).c_str(), text.data(), text.size()))
        return fail(error, "cannot publish mod state: " + std::generic_category().message(errno));
    return true;
}

// Returns true when the path is usable and always fills status with a line for the UI. Checks run
// in order: selection, existence and kind, exact size when size > 0, then the normalized digest. A
// declared size of 1048576 against a 1048064-byte file stops at "File size does not match".
bool resource_status(ModContext& context, const ManifestResource& resource, const std::string& path,
                     std::string& status) {
    if (path.empty()) {
        // An optional resource with no path is acceptable; a required one is not.
        if (!resource.required) {
            status = "Not selected";
            return true;
        }
        status = resource.is_folder() ? "Required: select a folder" : "Required: select a file";
        return false;
    }
    struct stat info;
    const bool exists = stat_file(path, info);
    if (resource.is_folder()) {
        if (!exists || !S_ISDIR(info.st_mode)) {
            status = "Folder not found";
            return false;
        }
    } else {
        if (!exists || !S_ISREG(info.st_mode)) {
            status = "File not found";
            return false;
        }
        if (resource.size > 0 && int64_t(info.st_size) != resource.size) {
            status = "File size does not match";
            return false;
        }
        if (!resource.normalized_sha256.empty()) {
            // The size cap is checked before hashing, so an oversized file is never read in full.
            if (uint64_t(info.st_size) > kModRomMaxBytes) {
                status = "ROM size is invalid";
                return false;
            }
            std::string sha256;
            if (!cached_rom_digest(context, path, info, sha256)) {
                status = "Cannot read ROM";
                return false;
            }
            if (sha256 == resource.normalized_sha256) {
                status = "ROM verified";
                return true;
            }
            status = explain_wrong_rom(context, path, resource.normalized_sha256);
            return false;
        }
    }
    // normalized_sha1 is not checked here. A file that only declares it passes on existence and
    // size alone.
    status = resource.normalized_sha1.empty() ? "Selected" : "Selected; identity verified at launch";
    return true;
}

// Also writes into state: each selected package gets its version and an entry for each of its
// features, and unset features take the manifest default without setting enabled_set. Any reported
// problem makes resolution.ok false, and mods_commit then refuses.
Resolution resolve_features(ModContext& context) {
    Resolution resolution;
    std::map<std::string, std::string> claimed;   // plugin id -> claiming feature
    for (const auto& entry : context.catalog) {
        const std::string& package_id = entry.first;
        const InstalledPackage* package = selected_package(context, package_id);
        if (!package) continue;
        const Manifest& m = package->manifest;
        PackageState& state = context.state[package_id];
        if (state.version.empty()) state.version = m.version;
        for (const ManifestFeature& feature : m.features) {
            // fs shadows the filesystem namespace alias inside this loop; here it is the feature's
            // state.
            FeatureState& fs = state.features[feature.id];
            if (!fs.enabled_set) fs.enabled = feature.default_enabled;
            // The diagnostics feature is passed to the coverage link, and its enabled flag is then
            // taken back from the link. The link's answer decides, whatever the stored value was.
            if (package->engine_owned) {
                coverage_link_set_mod(fs.enabled);
                fs.enabled = coverage_link_enabled();
            }
            if (!fs.enabled) continue;
            auto report = [&](std::string subject, std::string message) {
                resolution.ok = false;
                resolution.diagnostics.push_back({package_id, feature.id, std::move(subject), std::move(message)});
            };
            bool target_matches = false;
            // Matches when any target has both the context's game id and its exact ROM digest.
            for (const ManifestTarget& target : m.targets)
                target_matches = target_matches ||
                                 (target.game_id == context.game_id && target.rom_sha256 == context.rom_sha256);
            if (!target_matches)
                report("target:" + context.game_id, "This feature does not support the selected stock ROM.");
            for (const ManifestResource& resource : m.resources) {
                // Optional resources are not checked here, even when a path is set.
                if (resource.feature != feature.id || !resource.required) continue;
                std::string status;
                if (!resource_status(context, resource, effective_resource_path(context, package_id, resource), status))
                    report("resource:" + resource.id, status);
            }
            for (const std::string& plugin_id : feature.plugins) {
                const TrustedPlugin* plugin = find_trusted_plugin(plugin_id.c_str());
                if (!plugin) {
                    report("plugin:" + plugin_id, "The executable does not provide this trusted plugin.");
                } else if (!claimed.emplace(plugin_id, package_id + "/" + feature.id).second) {
                    report("plugin:" + plugin_id, "Two enabled features claim the same trusted plugin.");
                } else {
                    resolution.activations.push_back({plugin_id, package_id, feature.id, plugin});
                }
            }
        }
    }
    return resolution;
}

// Drops every registered variant and registers the variants of every selected package again. A
// variant is registered whether or not its feature is enabled.
void apply_to_runtime(ModContext& context) {
    variant_drop_packages();
    for (const auto& [package_id, versions] : context.catalog) {
        const InstalledPackage* package = selected_package(context, package_id);
        if (!package) continue;
        const Manifest& m = package->manifest;
        for (const ManifestVariant& v : m.variants) {
            VariantRecord record = {};
            copy_field(record.id, sizeof record.id, v.id);
            copy_field(record.display_name, sizeof record.display_name, v.display_name);
            copy_field(record.module, sizeof record.module, v.module);
            copy_field(record.save_namespace, sizeof record.save_namespace, v.save_namespace);
            copy_field(record.selector_group, sizeof record.selector_group, v.selector_group);
            record.selector_order = v.selector_order;
            record.selector_wram_set = v.selector_wram_set;
            record.selector_wram_address = v.selector_wram_address;
            record.selector_wram_value = v.selector_wram_value;
            copy_field(record.package, sizeof record.package, package_id);
            copy_field(record.feature, sizeof record.feature, v.feature);
            copy_field(record.source_rom, sizeof record.source_rom, v.source_rom);
            // The source ROM digest is marked known only when the named resource declares a valid
            // sha256 hex string.
            if (const ManifestResource* source = m.find_resource(v.feature, v.source_rom);
                source && is_sha256_hex(source->sha256)) {
                parse_sha256_hex(source->sha256.c_str(), record.source_rom_sha256);
                record.source_rom_sha256_known = 1;
            }
            copy_field(record.patch_id, sizeof record.patch_id, v.patch);
            // Resolves the patch file against the package's install directory. If several patches
            // match the feature and id, the last one in the manifest wins.
            for (const ManifestPatch& p : m.patches) {
                if (p.feature != v.feature || p.id != v.patch) continue;
                copy_field(record.patch_path, sizeof record.patch_path,
                           (fs::path(package->install_dir) / p.file).string());
                if (is_sha256_hex(p.target_sha256)) {
                    parse_sha256_hex(p.target_sha256.c_str(), record.patch_target_sha256);
                    record.patch_target_sha256_known = 1;
                }
            }
            for (const ManifestPoke& poke : v.boot_pokes) {
                // The record holds at most 8 boot pokes; later ones are dropped without notice.
                if (record.boot_poke_count == 8) break;
                record.boot_pokes[record.boot_poke_count++] = {poke.address, poke.value};
            }
            record.boot_entry = v.boot_entry;
            variant_register_package(record);
        }
    }
}

// Opens the catalog and state for browsing without a target identity, so nothing is resolved or
// applied and initialized stays false.
bool mods_open(ModContext& context, const std::string& root, std::string& error) {
    reset_context(context);
    context.root = root;
    return scan_catalog(context, error) && read_state(context, error);
}

bool mods_initialize(ModContext& context, const std::string& root, const std::string& game_id,
                     const std::string& rom_sha256, std::string& error) {
    reset_context(context);
    context.root = root;
    context.game_id = game_id;
    context.rom_sha256 = rom_sha256;
    // root and the target are already stored when this check fails, but initialized stays false
    // after the reset, so mods_commit does nothing.
    if (game_id.empty() || !is_sha256_hex(rom_sha256)) return fail(error, "invalid SNES mod target identity");
    if (!scan_catalog(context, error) || !read_state(context, error)) return false;
    context.current = resolve_features(context);
    apply_to_runtime(context);
    context.initialized = true;
    context.last_error.clear();
    return true;
}

// Before mods_initialize succeeds this is a no-op that reports success. A given ROM path must hash
// to the target digest before anything is saved.
bool mods_commit(ModContext& context, const char* rom_path, std::string& error) {
    if (!context.initialized) return true;
    if (rom_path) {
        std::string sha256;
        if (!normalized_rom_sha256(rom_path, sha256, error)) return false;
        if (sha256 != context.rom_sha256) return fail(error, "The selected ROM does not match this mod catalog target.");
    }
    context.current = resolve_features(context);
    if (!context.current.ok) return fail(error, "Resolve the highlighted mod conflicts before Play.");
    // State is saved before committed is updated and before the pack hand-over. If the hand-over
    // fails, the new state.toml stays on disk but the runtime is not re-applied.
    if (!write_state(context, error)) return false;
    context.committed = context.current;
    if (!mods_hand_over_msu1_pack(context, error)) return false;
    apply_to_runtime(context);
    context.last_error.clear();
    return true;
}

// Selects the newly installed version in memory only; it is saved on the next commit.
bool mods_install(ModContext& context, const std::string& archive_path, std::string& package_id,
                  std::string& version, std::string& error) {
    if (!install_package(context.root, archive_path, package_id, version, error)) return false;
    if (!scan_catalog(context, error)) return false;
    context.state[package_id].version = version;
    context.current = resolve_features(context);
    return true;
}

bool mods_remove(ModContext& context, const std::string& package_id, const std::string& version,
                 std::string& error) {
    if (package_id == kEngineOwnedPackageId)
        return fail(error, "Coverage Capture is an engine-owned mod; it cannot be removed.");
    // Only what the scan found is removed: the directory comes from the
    // catalog, never from the id and version as given.
    const auto versions = context.catalog.find(package_id);
    if (versions == context.catalog.end() || !versions->second.count(version))
        return fail(error, "Unknown package version.");
    const InstalledPackage& package = versions->second.at(version);
    // Only the selected version is guarded: removing it while any of its features is enabled is
    // refused, and other versions can always be removed. Once a version is gone, selected_package
    // falls back to the newest remaining one.
    if (selected_package(context, package_id) == &package) {
        for (const ManifestFeature& feature : package.manifest.features)
            if (feature_enabled(context, package_id, feature))
                return fail(error, "Disable this package's features before removing it.");
    }
    std::error_code code;
    fs::remove_all(package.install_dir, code);
    if (code) return fail(error, "Cannot remove package version.");
    std::error_code ignored;
    // fs::remove deletes a directory only when it is empty. Its failure on a non-empty package
    // directory is ignored on purpose.
    fs::remove(fs::path(package.install_dir).parent_path(), ignored);   // only when now empty
    if (!scan_catalog(context, error)) return false;
    context.current = resolve_features(context);
    return true;
}

// Changes only which version is selected. The feature state kept under the package id is reused
// for the new version.
bool mods_select(ModContext& context, const std::string& package_id, const std::string& version,
                 std::string& error) {
    const auto versions = context.catalog.find(package_id);
    if (versions == context.catalog.end() || !versions->second.count(version))
        return fail(error, "Unknown package version.");
    context.state[package_id].version = version;
    context.current = resolve_features(context);
    return true;
}

// Validates against the selected version's manifest. Turning a feature off leaves other features
// alone and does not re-enable features that were turned off earlier.
bool mods_enable_feature(ModContext& context, const std::string& package_id, const std::string& feature_id, bool on,
                         std::string& error) {
    const InstalledPackage* package = selected_package(context, package_id);
    const ManifestFeature* feature = package ? package->manifest.find_feature(feature_id) : nullptr;
    if (!feature) return fail(error, "Unknown package feature.");
    FeatureState& state = context.state[package_id].features[feature_id];
    state.enabled = on;
    state.enabled_set = true;
    // The coverage link follows the toggle at once instead of waiting for resolve_features.
    if (package->engine_owned) coverage_link_set_mod(on);
    if (on && !feature->plugins.empty()) {
        // Two features that claim one plugin never meet in a plan built here.
        for (const auto& [other_id, versions] : context.catalog) {
            const InstalledPackage* other = selected_package(context, other_id);
            if (!other) continue;
            for (const ManifestFeature& f : other->manifest.features) {
                if ((other_id == package_id && f.id == feature_id) || !shares_plugin(*feature, f) ||
                    !feature_enabled(context, other_id, f))
                    continue;
                FeatureState& off = context.state[other_id].features[f.id];
                off.enabled = false;
                off.enabled_set = true;
            }
        }
    }
    context.current = resolve_features(context);
    return true;
}

bool mods_set_option(ModContext& context, const std::string& package_id, const std::string& feature_id,
                     const std::string& option_id, const std::string& value, std::string& error) {
    const InstalledPackage* package = selected_package(context, package_id);
    const ManifestOption* option = package ? package->manifest.find_option(feature_id, option_id) : nullptr;
    if (!option) return fail(error, "Unknown feature option.");
    // On a type mismatch, validate_option_value fills error and nothing is stored.
    if (!validate_option_value(*option, value, error)) return false;
    context.state[package_id].features[feature_id].values[option_id] = value;
    context.current = resolve_features(context);
    return true;
}

bool mods_set_resource_path(ModContext& context, const std::string& package_id, const std::string& feature_id,
                            const std::string& resource_id, const std::string& path, std::string& error) {
    const InstalledPackage* package = selected_package(context, package_id);
    const ManifestResource* resource = package ? package->manifest.find_resource(feature_id, resource_id) : nullptr;
    if (!resource) return fail(error, "Unknown feature resource.");
    // A shared path is stored by its key, so every package using that key sees it. The path is not
    // checked here; resolve_features reports it when required.
    if (!resource->shared_key.empty()) context.shared_resources[resource->shared_key] = path;
    else context.state[package_id].features[feature_id].resources[resource_id] = path;
    context.current = resolve_features(context);
    return true;
}

// Returns the first usable MSU-1 pack path in catalog order. Any enabled pack resource whose
// status fails aborts the search, but an optional one with no path passes as "Not selected" and
// leaves path empty.
bool find_msu1_pack(ModContext& context, std::string& path, std::string& error) {
    path.clear();
    for (const auto& [package_id, versions] : context.catalog) {
        const InstalledPackage* package = selected_package(context, package_id);
        if (!package) continue;
        for (const ManifestFeature& feature : package->manifest.features) {
            bool enabled = feature_enabled(context, package_id, feature);
            // Mirrors resolve_features so the diagnostics feature's enabled state comes from the
            // coverage link here too.
            if (package->engine_owned) {
                coverage_link_set_mod(enabled);
                enabled = coverage_link_enabled();
            }
            if (!enabled) continue;
            for (const ManifestResource& resource : package->manifest.resources) {
                if (resource.feature != feature.id || resource.identity != kMsu1PackIdentity) continue;
                const std::string candidate = effective_resource_path(context, package_id, resource);
                std::string status;
                if (!resource_status(context, resource, candidate, status)) return fail(error, status);
                if (path.empty()) path = candidate;
            }
        }
    }
    return true;
}

bool mods_hand_over_msu1_pack(ModContext& context, std::string& error) {
    std::string chosen;
    if (!find_msu1_pack(context, chosen, error)) return false;
    // When no pack is found, the variable is set to an empty string rather than removed. This
    // overwrites any value set before.
    if (setenv("CORVANE_MSU1", chosen.c_str(), 1) != 0)
        return fail(error, chosen.empty() ? "cannot clear MSU-1 resource environment"
                                          : "cannot set MSU-1 resource environment");
    context.committed_msu1_pack = chosen;
    return true;
}

// The pointer stays valid only until the next successful hand-over replaces the committed path.
const char* mods_committed_msu1_pack() { return g_mods.committed_msu1_pack.c_str(); }
