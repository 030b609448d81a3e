#pragma once
// Installing a .snesmod archive: extracted into a fresh staging directory
// under the mods root, validated there, then moved into place as
// packages/<id>/<version>. Nothing reaches packages/ before the whole package
// is extracted and its manifest accepted.
#include <string>

constexpr const char* kModArchiveExtension = ".snesmod";
constexpr const char* kModArchiveDescription = "Corvane mod package (.snesmod)";

bool install_package(const std::string& mods_root, const std::string& archive_path, std::string& package_id,
                     std::string& version, std::string& error);

// Removes a directory tree, ignoring errors (staging directories).
void remove_tree(const std::string& path);
