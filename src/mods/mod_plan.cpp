/*
 * Builds the plan text that lists what the mods context will do for the running title. It walks
 * the catalog in byte-wise package order and takes each package's selected version. The
 * engine-owned package is skipped unless the coverage link is enabled or exposed. Each feature
 * gets a status line, and enabled features also list their effective options, their resources with
 * status, and the current resolution's problems. The text ends with the MSU-1 pack and the plan's
 * verdict. The context is taken as non-const because effective_resource_path may copy a path into
 * the shared resources.
 */
#include "mods/mod_plan.h"

#include "mods/coverage_link.h"
#include "mods/mod_context.h"
#include "mods/msu1_pack.h"

std::string mod_plan_text(ModContext& context) {
    std::string out;
    for (const auto& [package_id, versions] : context.catalog) {
        const InstalledPackage* package = selected_package(context, package_id);
        if (!package) continue;
        const Manifest& m = package->manifest;
        // This is the same visibility rule the provider's listed() applies, so the plan and the
        // launcher show the same packages.
        if (package->engine_owned && !coverage_link_enabled() && !coverage_link_exposed()) continue;
        out += "package " + package_id + " " + m.version + " (installed:";
        // Every installed version is named here in catalog order, not only the selected one.
        for (const auto& [version, installed] : versions) out += " " + version;
        out += ")\n";
        for (const ManifestFeature& feature : m.features) {
            // The engine-owned package's features follow the coverage link, not the stored state
            // or the manifest default.
            const bool enabled = package->engine_owned ? coverage_link_enabled()
                                                       : feature_enabled(context, package_id, feature);
            out += "  feature " + feature.id + ": " + (enabled ? "enabled" : "disabled") + "\n";
            // A disabled feature gets only its status line, with no options, resources or
            // problems.
            if (!enabled) continue;
            for (const ManifestOption& option : m.options)
                if (option.feature == feature.id)
                    out += "    option " + option.id + " = " + effective_option_value(context, package_id, option) +
                           "\n";
            for (const ManifestResource& resource : m.resources) {
                if (resource.feature != feature.id) continue;
                const std::string path = effective_resource_path(context, package_id, resource);
                std::string status;
                // The return value is ignored because the status text is printed whether or not
                // the resource is valid.
                resource_status(context, resource, path, status);
                out += "    resource " + resource.id + " = " + (path.empty() ? "(none)" : path) + " (" + status + ")\n";
            }
            // Problems are read from context.current, so they match the latest resolution rather
            // than the last commit.
            for (const ModDiagnostic& d : context.current.diagnostics)
                if (d.package_id == package_id && d.feature_id == feature.id)
                    out += "    problem " + d.subject + ": " + d.message + "\n";
        }
    }
    std::string pack, error;
    // A successful search with no pack prints "(none)". A failed search prints the search's error
    // text in place of a path.
    if (find_msu1_pack(context, pack, error)) out += "MSU-1 pack: " + (pack.empty() ? "(none)" : pack) + "\n";
    else out += "MSU-1 pack: " + error + "\n";
    out += std::string("plan: ") + (context.current.ok ? "ok" : "rejected") + "\n";
    return out;
}
