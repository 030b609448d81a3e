/*
 * Implements the launcher's provider table over the single g_mods context. Read entry points
 * rebuild the listed-package view from the catalog on every call and index into it. A count and
 * the matching get therefore line up only while no edit or coverage-link change happens between
 * them. Every entry point runs inside mods_guarded, so an exception yields 0 and is reported.
 * Edits go through edit(), which sets or clears last_error for provider_error to return. Text is
 * copied into the fixed char arrays of the info structs and truncated to fit.
 */
#include "mods/mod_provider.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mods/coverage_link.h"
#include "mods/mod_context.h"
#include "mods/mod_guard.h"
#include "mods/package_install.h"

namespace {

// snprintf with "%s" writes at most N-1 characters and always terminates the array. For example,
// with N = 8, "abcdefghij" is stored as "abcdefg".
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// A null pointer from the caller becomes an empty id, so a lookup with it finds nothing instead of
// dereferencing null.
std::string text_of(const char* text) { return text ? text : ""; }

// An ordinary package is always listed. The engine-owned package is listed only while the coverage
// link is enabled or exposed.
bool listed(const InstalledPackage& package) {
    return !package.engine_owned || coverage_link_enabled() || coverage_link_exposed();
}

// Listed packages in catalog order, each with its selected manifest.
std::vector<std::pair<std::string, const InstalledPackage*>> listed_packages() {
    // The view is rebuilt on each call, so an index handed out earlier refers to this same order
    // only while the catalog and the coverage link are unchanged.
    std::vector<std::pair<std::string, const InstalledPackage*>> out;
    for (const auto& [id, versions] : g_mods.catalog) {
        const InstalledPackage* package = selected_package(g_mods, id);
        if (package && listed(*package)) out.emplace_back(id, package);
    }
    return out;
}

// Returns null both for an unknown id and for a package that is currently hidden.
const InstalledPackage* listed_package(const char* package_id) {
    const std::string id = text_of(package_id);
    const InstalledPackage* package = selected_package(g_mods, id);
    return package && listed(*package) ? package : nullptr;
}

// The package is stored in package_out before the feature lookup, so a non-null feature result
// always comes with a non-null package for the caller.
const ManifestFeature* listed_feature(const char* package_id, const char* feature_id,
                                      const InstalledPackage** package_out = nullptr) {
    const InstalledPackage* package = listed_package(package_id);
    if (package_out) *package_out = package;
    return package ? package->manifest.find_feature(text_of(feature_id)) : nullptr;
}

// Matches mod_plan_text's rule: the engine-owned package follows the coverage link, and others use
// the stored flag or the manifest default.
bool enabled_now(const std::string& package_id, const InstalledPackage& package, const ManifestFeature& feature) {
    return package.engine_owned ? coverage_link_enabled() : feature_enabled(g_mods, package_id, feature);
}

// A null feature_id matches a problem on any feature of the package, which gives the package-level
// needs_attention flag.
bool has_diagnostic(const std::string& package_id, const std::string* feature_id) {
    for (const ModDiagnostic& d : g_mods.current.diagnostics)
        if (d.package_id == package_id && (!feature_id || d.feature_id == *feature_id)) return true;
    return false;
}

// Both ids must match exactly, with null treated as empty. The returned pointers point into
// g_mods.current.diagnostics and hold only until a new resolution replaces that vector.
std::vector<const ModDiagnostic*> diagnostics_for(const char* package_id, const char* feature_id) {
    std::vector<const ModDiagnostic*> out;
    for (const ModDiagnostic& d : g_mods.current.diagnostics)
        if (d.package_id == text_of(package_id) && d.feature_id == text_of(feature_id)) out.push_back(&d);
    return out;
}

// Keeps manifest order. An index passed to the resource getters is a position in this filtered
// list, not in the manifest's full list.
std::vector<const ManifestResource*> resources_of(const InstalledPackage& package, const std::string& feature_id) {
    std::vector<const ManifestResource*> out;
    for (const ManifestResource& r : package.manifest.resources)
        if (r.feature == feature_id) out.push_back(&r);
    return out;
}

// As with resources_of, option indexes count only the options that belong to the given feature.
std::vector<const ManifestOption*> options_of(const InstalledPackage& package, const std::string& feature_id) {
    std::vector<const ManifestOption*> out;
    for (const ManifestOption& o : package.manifest.options)
        if (o.feature == feature_id) out.push_back(&o);
    return out;
}

// An edit: success clears the last error, failure keeps its message.
template <typename Body>
int edit(const char* name, Body&& body) {
    // An exception thrown by body also ends in 0, with its text reported by mods_guarded.
    return mods_guarded(name, 0, [&] {
        std::string error;
        if (!body(error)) {
            g_mods.last_error = error;
            return 0;
        }
        g_mods.last_error.clear();
        return 1;
    });
}

void fill_option(const std::string& package_id, const ManifestOption& o, OptionInfo* out) {
    // Zeroing first leaves every field that is not written below empty or zero.
    std::memset(out, 0, sizeof *out);
    put(out->id, o.id);
    put(out->label, o.label);
    put(out->description, o.description);
    put(out->group, o.group);
    put(out->current_value, effective_option_value(g_mods, package_id, o));
    put(out->default_value, o.default_value);
    // Boolean maps to 0, choice maps to 1, and every other option type maps to 2.
    out->type = o.type == OptionType::kBoolean ? 0 : o.type == OptionType::kChoice ? 1 : 2;
    out->min = o.min;
    out->max = o.max;
    out->step = o.step;
    // Only the number of choices is given here. Each choice is fetched through
    // provider_feature_choice_get.
    out->choice_count = int64_t(o.choices.size());
}

}  // namespace

int provider_package_count() {
    // Counts listed packages only, so a hidden engine-owned package is not counted.
    return mods_guarded("provider_package_count", 0, [] { return int(listed_packages().size()); });
}

int provider_package_get(int index, PackageInfo* out) {
    return mods_guarded("provider_package_get", 0, [&] {
        const auto packages = listed_packages();
        if (!out || index < 0 || size_t(index) >= packages.size()) return 0;
        const auto& [id, package] = packages[size_t(index)];
        const Manifest& m = package->manifest;
        std::memset(out, 0, sizeof *out);
        put(out->id, id);
        put(out->version, m.version);
        put(out->name, m.name);
        put(out->author, m.author);
        put(out->description, m.description);
        put(out->license, m.license);
        // The flag ends up 1 if any feature of the package is enabled, and 0 for a package with no
        // features.
        for (const ManifestFeature& f : m.features) out->any_feature_enabled |= enabled_now(id, *package, f) ? 1 : 0;
        // Counts every option in the manifest, across all of its features.
        out->option_count = int(m.options.size());
        out->removable = package->engine_owned ? 0 : 1;
        out->needs_attention = has_diagnostic(id, nullptr) ? 1 : 0;
        // Precedence is problems, then enabled, then plain installed.
        put(out->status, out->needs_attention ? "Needs attention" : out->any_feature_enabled ? "Enabled" : "Installed");
        return 1;
    });
}

int provider_option_get(const char*, int, OptionInfo*) { return 0; }
int provider_choice_get(const char*, const char*, int, ChoiceInfo*) { return 0; }

int provider_version_count(const char* package_id) {
    return mods_guarded("provider_version_count", 0, [&] {
        // Reads the catalog directly without the listed filter, so this also counts the versions
        // of a hidden engine-owned package.
        const auto versions = g_mods.catalog.find(text_of(package_id));
        return versions == g_mods.catalog.end() ? 0 : int(versions->second.size());
    });
}

int provider_version_get(const char* package_id, int index, VersionInfo* out) {
    return mods_guarded("provider_version_get", 0, [&] {
        const std::string id = text_of(package_id);
        const auto versions = g_mods.catalog.find(id);
        if (!out || versions == g_mods.catalog.end() || index < 0 || size_t(index) >= versions->second.size())
            return 0;
        // Versions are in byte-wise map order, the same order provider_version_count counted. The
        // advance walks from the start on each call.
        auto it = versions->second.begin();
        std::advance(it, index);
        std::memset(out, 0, sizeof *out);
        put(out->version, it->first);
        // Compared by address: only the catalog entry that selected_package returns is marked
        // selected.
        out->selected = selected_package(g_mods, id) == &it->second ? 1 : 0;
        for (const ManifestFeature& f : it->second.manifest.features)
            out->in_use |= out->selected && enabled_now(id, it->second, f) ? 1 : 0;
        return 1;
    });
}

int provider_install(const char* archive_path) {
    return edit("provider_install", [&](std::string& error) {
        std::string id, version;
        return mods_install(g_mods, text_of(archive_path), id, version, error);
    });
}

int provider_remove(const char* package_id, const char* version) {
    return edit("provider_remove", [&](std::string& error) {
        return mods_remove(g_mods, text_of(package_id), text_of(version), error);
    });
}

int provider_enable(const char* package_id, int on) {
    return edit("provider_enable", [&](std::string& error) {
        const InstalledPackage* package = listed_package(package_id);
        if (!package) {
            error = "Unknown package.";
            return false;
        }
        // The manifest is copied so the loop does not depend on the catalog entry staying in place
        // while mods_enable_feature edits the context.
        const Manifest manifest = package->manifest;
        for (const ManifestFeature& f : manifest.features)
            if (!mods_enable_feature(g_mods, manifest.id, f.id, on != 0, error)) return false;
        return true;
    });
}

int provider_select(const char* package_id, const char* version) {
    return edit("provider_select", [&](std::string& error) {
        return mods_select(g_mods, text_of(package_id), text_of(version), error);
    });
}

int provider_set_option(const char*, const char*, const char*) {
    return mods_guarded("provider_set_option", 0, [] {
        // Always fails. last_error is set directly because this does not go through edit().
        g_mods.last_error = "Package-level options are not used; edit the feature.";
        return 0;
    });
}

int provider_commit(const char* rom_path) {
    // rom_path is passed on as given, including null. mods_commit succeeds at once while the
    // context is not initialized.
    return edit("provider_commit", [&](std::string& error) { return mods_commit(g_mods, rom_path, error); });
}

// The returned pointer holds only until last_error next changes.
const char* provider_error() { return g_mods.last_error.c_str(); }

int provider_feature_count() {
    return mods_guarded("provider_feature_count", 0, [] {
        size_t count = 0;
        // Features of all listed packages form one flat index space, in package order and then
        // manifest order.
        for (const auto& [id, package] : listed_packages()) count += package->manifest.features.size();
        return int(count);
    });
}

int provider_feature_get(int index, FeatureInfo* out) {
    return mods_guarded("provider_feature_get", 0, [&] {
        if (!out || index < 0) return 0;
        // Whole packages are skipped by subtracting their feature counts. For example, with
        // packages of 2 and 3 features, index 3 skips the first package, leaving remaining = 1,
        // and returns the second package's feature[1].
        size_t remaining = size_t(index);
        for (const auto& [id, package] : listed_packages()) {
            const Manifest& m = package->manifest;
            if (remaining >= m.features.size()) {
                remaining -= m.features.size();
                continue;
            }
            const ManifestFeature& f = m.features[remaining];
            std::memset(out, 0, sizeof *out);
            put(out->feature_id, f.id);
            put(out->package_id, id);
            put(out->package_version, m.version);
            put(out->package_name, m.name);
            put(out->feature_name, f.name);
            put(out->package_author, m.author);
            put(out->feature_description, f.description);
            put(out->feature_group, f.group);
            out->enabled = enabled_now(id, *package, f) ? 1 : 0;
            out->option_count = int(options_of(*package, f.id).size());
            out->needs_attention = has_diagnostic(id, &f.id) ? 1 : 0;
            if (package->engine_owned) {
                // The capture feature is marked hidden while the coverage link is not exposed,
                // even when it is listed because capture is enabled.
                out->capture_hidden = coverage_link_exposed() ? 0 : 1;
                put(out->status, std::string(out->enabled ? "Capturing" : "Disabled") + " (" +
                                     coverage_link_status_text() + ")");
            } else {
                put(out->status, out->needs_attention ? "Needs attention" : out->enabled ? "Enabled" : "Disabled");
            }
            return 1;
        }
        // An index past the last feature falls through every package and returns 0.
        return 0;
    });
}

int provider_feature_option_get(const char* package_id, const char* feature_id, int index, OptionInfo* out) {
    return mods_guarded("provider_feature_option_get", 0, [&] {
        const InstalledPackage* package = nullptr;
        if (!out || !listed_feature(package_id, feature_id, &package) || index < 0) return 0;
        const auto options = options_of(*package, text_of(feature_id));
        // The index counts only this feature's options, in manifest order.
        if (size_t(index) >= options.size()) return 0;
        fill_option(text_of(package_id), *options[size_t(index)], out);
        return 1;
    });
}

int provider_feature_choice_get(const char* package_id, const char* feature_id, const char* option_id, int index,
                                ChoiceInfo* out) {
    return mods_guarded("provider_feature_choice_get", 0, [&] {
        const InstalledPackage* package = nullptr;
        if (!out || !listed_feature(package_id, feature_id, &package) || index < 0) return 0;
        // The option is looked up by both feature and option id, matching how options are scoped
        // in fill_option's callers.
        const ManifestOption* option = package->manifest.find_option(text_of(feature_id), text_of(option_id));
        if (!option || size_t(index) >= option->choices.size()) return 0;
        std::memset(out, 0, sizeof *out);
        put(out->value, option->choices[size_t(index)].value);
        put(out->label, option->choices[size_t(index)].label);
        return 1;
    });
}

int provider_feature_enable(const char* package_id, const char* feature_id, int on) {
    return edit("provider_feature_enable", [&](std::string& error) {
        // Unlike provider_enable, this path does not check whether the package is listed.
        return mods_enable_feature(g_mods, text_of(package_id), text_of(feature_id), on != 0, error);
    });
}

int provider_feature_set_option(const char* package_id, const char* feature_id, const char* option_id,
                                const char* value) {
    return edit("provider_feature_set_option", [&](std::string& error) {
        return mods_set_option(g_mods, text_of(package_id), text_of(feature_id), text_of(option_id), text_of(value),
                               error);
    });
}

int provider_diagnostic_count(const char* package_id, const char* feature_id) {
    return mods_guarded("provider_diagnostic_count", 0,
                        [&] { return int(diagnostics_for(package_id, feature_id).size()); });
}

int provider_diagnostic_get(const char* package_id, const char* feature_id, int index, DiagnosticInfo* out) {
    return mods_guarded("provider_diagnostic_get", 0, [&] {
        const auto found = diagnostics_for(package_id, feature_id);
        if (!out || index < 0 || size_t(index) >= found.size()) return 0;
        const ModDiagnostic& d = *found[size_t(index)];
        std::memset(out, 0, sizeof *out);
        // Every diagnostic is reported with severity 2.
        out->severity = 2;
        put(out->subject, d.subject);
        put(out->message, d.message);
        put(out->package_id, d.package_id);
        put(out->feature_id, d.feature_id);
        return 1;
    });
}

int provider_feature_resource_count(const char* package_id, const char* feature_id) {
    return mods_guarded("provider_feature_resource_count", 0, [&] {
        const InstalledPackage* package = nullptr;
        if (!listed_feature(package_id, feature_id, &package)) return 0;
        return int(resources_of(*package, text_of(feature_id)).size());
    });
}

int provider_feature_resource_get(const char* package_id, const char* feature_id, int index, ResourceInfo* out) {
    return mods_guarded("provider_feature_resource_get", 0, [&] {
        const InstalledPackage* package = nullptr;
        if (!out || !listed_feature(package_id, feature_id, &package) || index < 0) return 0;
        const auto resources = resources_of(*package, text_of(feature_id));
        if (size_t(index) >= resources.size()) return 0;
        const ManifestResource& r = *resources[size_t(index)];
        // Reading can change g_mods, because effective_resource_path may copy a path found through
        // a shared key into the shared resources.
        const std::string path = effective_resource_path(g_mods, text_of(package_id), r);
        std::string status;
        // The valid flag and the status text both come from this one check on the effective path.
        const bool valid = resource_status(g_mods, r, path, status);
        std::memset(out, 0, sizeof *out);
        put(out->id, r.id);
        put(out->label, r.label);
        put(out->description, r.description);
        put(out->path, path);
        put(out->status, status);
        put(out->file_patterns, r.file_patterns);
        put(out->file_description, r.file_description);
        put(out->format, r.format);
        out->required = r.required ? 1 : 0;
        out->valid = valid ? 1 : 0;
        return 1;
    });
}

int provider_feature_resource_set_path(const char* package_id, const char* feature_id, const char* resource_id,
                                       const char* path) {
    return edit("provider_feature_resource_set_path", [&](std::string& error) {
        return mods_set_resource_path(g_mods, text_of(package_id), text_of(feature_id), text_of(resource_id),
                                      text_of(path), error);
    });
}

// The table is initialized by position, so the order of these entries must match the field order
// of LauncherProvider.
const LauncherProvider mod_provider_table = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    kModArchiveExtension,
    kModArchiveDescription,
    nullptr,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
};
