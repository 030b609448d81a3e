/*
 * Declares the flat records and the function-pointer table through which a launcher reads and
 * edits installed mod packages, plus the free functions whose signatures match the table's slots
 * one for one. Listing is by position: a count function gives the size and a get function fills
 * one record for an index, while options, choices, versions, diagnostics and resources are
 * addressed by the package id (and feature id) they belong to. Edits such as install, enable,
 * select and set_option take texts and report failure through the error slot.
 */
#pragma once
// The provider table: what a launcher with a mods page calls to list and edit
// packages. Flat signatures only: NUL-terminated UTF-8 texts in, zero-filled
// fixed records out (texts truncated to fit, except ids and versions, whose
// fields hold the longest the manifest rules allow). Operations return 1 for
// success and 0 for failure; the failure text is provider_error().
#include <cstdint>

#include "mods/mod_text.h"

// One package's row on the mods page; id and version use kModIdField, which is kModIdMax + 1 = 97
// bytes, so a 96-byte id and its terminator always fit without truncation.
struct PackageInfo {
    char id[kModIdField];
    char version[kModIdField];
    char name[128];
    char author[96];
    char description[512];
    char license[64];
    char status[256];
    int any_feature_enabled;
    int option_count;
    int removable;
    int needs_attention;
};

// One installed version of a package, fetched by version_get with the package id and an index
// below version_count for that id.
struct VersionInfo {
    char version[kModIdField];
    int selected;
    int in_use;
};

// Repeats the owning package's id, version, name and author, so a flat list from feature_get
// identifies its package without a second lookup.
struct FeatureInfo {
    char feature_id[kModIdField];
    char package_id[kModIdField];
    char package_version[kModIdField];
    char package_name[128];
    char feature_name[128];
    char package_author[96];
    char feature_description[512];
    char feature_group[96];
    char status[256];
    int enabled;
    int option_count;
    int needs_attention;
    int capture_hidden;   // engine-owned feature only: 1 when coverage capture is not exposed
};

// current_value and default_value are texts for every type, matching set_option and
// feature_set_option, which also take the new value as text.
struct OptionInfo {
    char id[kModIdField];
    char label[128];
    char description[512];
    char group[96];
    char current_value[128];
    char default_value[128];
    int type;   // 0 boolean, 1 choice, 2 integer
    int64_t min, max, step;
    int64_t choice_count;
};

struct ChoiceInfo {
    char value[128];
    char label[128];
};

// package_id and feature_id name what the diagnostic concerns, matching the pair of ids that
// diagnostic_count and diagnostic_get take.
struct DiagnosticInfo {
    int severity;   // always 2
    char subject[192];
    char message[512];
    char package_id[kModIdField];
    char feature_id[kModIdField];
};

// A file a feature needs; path is changed through feature_resource_set_path, which names the
// resource by this id.
struct ResourceInfo {
    char id[kModIdField];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char file_patterns[128];
    char file_description[128];
    char format[64];
    int required;
    int valid;
};

// Slots in their fixed order.
struct LauncherProvider {
    void* context;
    int (*package_count)();
    int (*package_get)(int index, PackageInfo* out);
    int (*option_get)(const char* package_id, int index, OptionInfo* out);
    int (*choice_get)(const char* package_id, const char* option_id, int index, ChoiceInfo* out);
    int (*version_count)(const char* package_id);
    int (*version_get)(const char* package_id, int index, VersionInfo* out);
    int (*install)(const char* archive_path);
    int (*remove)(const char* package_id, const char* version);
    int (*enable)(const char* package_id, int on);
    int (*select)(const char* package_id, const char* version);
    int (*set_option)(const char* package_id, const char* option_id, const char* value);
    int (*commit)(const char* rom_path);
    // Returns the text describing the last failed operation.
    const char* (*error)();
    int (*feature_count)();
    int (*feature_get)(int index, FeatureInfo* out);
    int (*feature_option_get)(const char* package_id, const char* feature_id, int index, OptionInfo* out);
    int (*feature_choice_get)(const char* package_id, const char* feature_id, const char* option_id, int index,
                              ChoiceInfo* out);
    int (*feature_enable)(const char* package_id, const char* feature_id, int on);
    int (*feature_set_option)(const char* package_id, const char* feature_id, const char* option_id,
                              const char* value);
    // Diagnostics are scoped by both a package id and a feature id, unlike options, which also
    // have a package-only form.
    int (*diagnostic_count)(const char* package_id, const char* feature_id);
    int (*diagnostic_get)(const char* package_id, const char* feature_id, int index, DiagnosticInfo* out);
    // Plain text slots rather than functions, read directly by the launcher.
    const char* archive_extension;
    const char* archive_description;
    void* reserved;
    // Resource slots come after reserved, so they sit at the end of the table.
    int (*feature_resource_count)(const char* package_id, const char* feature_id);
    int (*feature_resource_get)(const char* package_id, const char* feature_id, int index, ResourceInfo* out);
    int (*feature_resource_set_path)(const char* package_id, const char* feature_id, const char* resource_id,
                                     const char* path);
};

// The single table handed out; snes_mod_runtime_launcher_provider_c returns its address only after
// a successful initialize, and null before.
extern const LauncherProvider mod_provider_table;

// Free functions with the same signatures as the table slots, in the same order.
int provider_package_count();
int provider_package_get(int index, PackageInfo* out);
int provider_option_get(const char* package_id, int index, OptionInfo* out);
int provider_choice_get(const char* package_id, const char* option_id, int index, ChoiceInfo* out);
int provider_version_count(const char* package_id);
int provider_version_get(const char* package_id, int index, VersionInfo* out);
int provider_install(const char* archive_path);
int provider_remove(const char* package_id, const char* version);
int provider_enable(const char* package_id, int on);
int provider_select(const char* package_id, const char* version);
int provider_set_option(const char* package_id, const char* option_id, const char* value);
int provider_commit(const char* rom_path);
const char* provider_error();
int provider_feature_count();
int provider_feature_get(int index, FeatureInfo* out);
int provider_feature_option_get(const char* package_id, const char* feature_id, int index, OptionInfo* out);
int provider_feature_choice_get(const char* package_id, const char* feature_id, const char* option_id, int index,
                                ChoiceInfo* out);
int provider_feature_enable(const char* package_id, const char* feature_id, int on);
int provider_feature_set_option(const char* package_id, const char* feature_id, const char* option_id,
                                const char* value);
int provider_diagnostic_count(const char* package_id, const char* feature_id);
int provider_diagnostic_get(const char* package_id, const char* feature_id, int index, DiagnosticInfo* out);
int provider_feature_resource_count(const char* package_id, const char* feature_id);
int provider_feature_resource_get(const char* package_id, const char* feature_id, int index, ResourceInfo* out);
int provider_feature_resource_set_path(const char* package_id, const char* feature_id, const char* resource_id,
                                       const char* path);
