/*
 * Installs a mod archive in stages: it checks the extension, reads the whole file and its zip
 * directory, and requires a root manifest entry. It then extracts into a new staging directory
 * under the mods root and parses the manifest from there. The staging directory is renamed to
 * packages/<id>/<version> with no-replace, so an existing install is never overwritten. Each
 * failure after staging exists removes the staging tree first.
 */
#include "mods/package_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "mods/manifest.h"
#include "mods/zip_archive.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifestName = "manifest.toml";

// A directory of our own: created here, never one that already existed.
std::string make_staging_directory(const std::string& mods_root, std::string& error) {
    std::error_code code;
    fs::create_directories(mods_root, code);
    if (code) {
        error = "cannot create staging directory: " + code.message();
        return {};
    }
    // Tries up to 64 names from steady-clock ticks plus the attempt number; mkdir failing with
    // EEXIST means the name is taken, so an existing directory is never reused, while any other
    // error stops at once.
    for (int attempt = 0; attempt < 64; attempt++) {
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count() + attempt;
        const std::string staging = (fs::path(mods_root) / (".staging-" + std::to_string(ticks))).string();
        if (mkdir(staging.c_str(), 0755) == 0) return staging;
        if (errno != EEXIST) {
            error = "cannot create staging directory: " + std::generic_category().message(errno);
            return {};
        }
    }
    error = "cannot create staging directory: " + std::generic_category().message(EEXIST);
    return {};
}

// Moves the staging directory to `target` unless something is already there.
int publish(const std::string& staging, const std::string& target) {
    // RENAME_NOREPLACE makes the move fail rather than overwrite; the result is 0 or the errno.
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    return errno;
}

}  // namespace

void remove_tree(const std::string& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

bool install_package(const std::string& mods_root, const std::string& archive_path, std::string& package_id,
                     std::string& version, std::string& error) {
    if (fs::path(archive_path).extension() != kModArchiveExtension) {
        error = "SNES mod archives must use the .snesmod extension";
        return false;
    }
    std::vector<uint8_t> bytes;
    std::vector<ZipEntry> entries;
    if (!read_archive(archive_path, bytes, error) || !read_zip_directory(bytes, entries, error)) return false;
    bool has_manifest = false;
    // Only a non-directory entry named exactly manifest.toml at the root counts; one inside a
    // subfolder does not.
    for (const ZipEntry& entry : entries) has_manifest = has_manifest || (!entry.is_directory && entry.name == kManifestName);
    if (!has_manifest) {
        error = "archive has no root manifest.toml";
        return false;
    }

    const std::string staging = make_staging_directory(mods_root, error);
    if (staging.empty()) return false;
    Manifest manifest;
    if (!extract_zip(bytes, entries, staging, error) ||
        !parse_manifest((fs::path(staging) / kManifestName).string(), manifest, error)) {
        remove_tree(staging);
        return false;
    }
    // Releases the archive bytes before publishing, as they are no longer needed.
    bytes = {};

    // The id and version come from the parsed manifest, not from the archive's file name.
    const fs::path target = fs::path(mods_root) / "packages" / manifest.id / manifest.version;
    std::error_code code;
    // symlink_status treats a dangling symlink at the target as occupied; a target created after
    // this check is still caught by the no-replace rename.
    if (fs::symlink_status(target, code).type() != fs::file_type::not_found) {
        remove_tree(staging);
        error = manifest.id + " " + manifest.version + " is already installed";
        return false;
    }
    fs::create_directories(target.parent_path(), code);
    const int failure = code ? code.value() : publish(staging, target.string());
    if (failure != 0) {
        remove_tree(staging);
        // Either errno from the rename means the target already has content, reported the same way
        // as the earlier check.
        error = failure == EEXIST || failure == ENOTEMPTY
                    ? manifest.id + " " + manifest.version + " is already installed"
                    : "cannot publish installed package: " + std::generic_category().message(failure);
        return false;
    }
    package_id = manifest.id;
    version = manifest.version;
    return true;
}
