/*
 * Turns a line-based package manifest into a checked Manifest. ManifestReader walks the text line
 * by line and strips '#' comments outside quotes. A [[name]] header switches the current section
 * and, except for plugin, appends a fresh record that the following key=value lines fill through
 * per-section setters. A setter that returns false, or a malformed line, throws ModError. validate
 * then checks required fields, ids, hashes, duplicates and cross-references, and fills defaults.
 * parse_manifest_text turns any ModError into an error string and moves the result into out only
 * on success.
 */
#include "mods/manifest.h"

#include <cstdio>
#include <functional>
#include <set>
#include <utility>

#include "mods/mod_text.h"
#include "persist/read_whole_stream.h"

namespace {

// kPackage is the state before the first header; kSections has no entry for it, so package fields
// can only come before any [[...]] header.
enum class Section { kPackage, kTarget, kFeature, kOption, kChoice, kPlugin, kResource, kVariant, kPatch };

struct SectionName {
    std::string_view name;
    Section section;
};

// Header names must match whole; external_rom is a second name for the resource section.
constexpr SectionName kSections[] = {
    {"target", Section::kTarget},     {"feature", Section::kFeature},      {"option", Section::kOption},
    {"option.choice", Section::kChoice}, {"plugin", Section::kPlugin},     {"resource", Section::kResource},
    {"external_rom", Section::kResource}, {"variant", Section::kVariant}, {"patch", Section::kPatch},
};

// One key=value line, with the value forms it may take.
struct Field {
    // The trimmed text after a line's first '='. Each reader reports through its return value
    // whether the text had the wanted form; boolean accepts only bare true or false.
    std::string_view value;

    bool string(std::string& out) const { return parse_quoted(value, out); }
    bool boolean(bool& out) const {
        if (value == "true") return out = true, true;
        if (value == "false") return out = false, true;
        return false;
    }
    bool integer(int64_t& out) const { return parse_int64(value, out); }
};

// ADDRESS=VALUE with an address at most `address_max` and a byte value.
bool parse_poke(std::string_view text, uint32_t address_max, ManifestPoke& out) {
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) return false;
    uint32_t address = 0, value = 0;
    if (!parse_unsigned(trim_space(text.substr(0, equals)), address) ||
        !parse_unsigned(trim_space(text.substr(equals + 1)), value))
        return false;
    if (address > address_max || value > 0xFF) return false;
    out = {address, uint8_t(value)};
    return true;
}

// Pieces between commas are trimmed and empty ones skipped, so in "A,,B," only A and B are parsed,
// and an empty text gives no pokes. One bad piece fails the whole list, leaving out holding the
// pokes read before it. Addresses may use 24 bits.
bool parse_boot_pokes(const std::string& text, std::vector<ManifestPoke>& out) {
    out.clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string_view piece = trim_space(std::string_view(text).substr(start, comma - start));
        if (!piece.empty()) {
            ManifestPoke poke;
            if (!parse_poke(piece, 0xFFFFFF, poke)) return false;
            out.push_back(poke);
        }
        start = comma + 1;
    }
    return true;
}

// Fills one Manifest line by line; section_ says which record the next key=value line writes into,
// always the last one its header appended.
class ManifestReader {
public:
    explicit ManifestReader(Manifest& manifest) : m_(manifest) {}

    // Splits only on '\n' and numbers lines from 1 for error messages; the closing commit_plugin
    // flushes a plugin section that runs to the end of the text.
    void read(std::string_view text) {
        size_t start = 0;
        int line_number = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            line_number++;
            line(text.substr(start, end - start), line_number);
            start = end + 1;
        }
        commit_plugin();
    }

private:
    Manifest& m_;
    Section section_ = Section::kPackage;
    // A plugin header appends nothing: its feature and id gather here, and commit_plugin attaches
    // them at the next header or at the end.
    std::string plugin_feature_, plugin_id_;

    // A '#' starts a comment only outside double quotes; inside them a backslash skips the next
    // character, so an escaped quote does not end the string. Example: name = "a#b" # note keeps
    // name = "a#b".
    static std::string_view strip_comment(std::string_view text) {
        bool quoted = false;
        for (size_t i = 0; i < text.size(); i++) {
            if (quoted && text[i] == '\\') {
                i++;
            } else if (text[i] == '"') {
                quoted = !quoted;
            } else if (text[i] == '#' && !quoted) {
                return text.substr(0, i);
            }
        }
        return text;
    }

    // Blank and comment-only lines are skipped. Only the first '=' splits, so a value may hold
    // more '='. A line with no '=', an unknown key or an unreadable value throws with its line
    // number.
    void line(std::string_view raw, int number) {
        const std::string_view text = trim_space(strip_comment(raw));
        if (text.empty()) return;
        if (text.size() >= 4 && text.substr(0, 2) == "[[" && text.substr(text.size() - 2) == "]]") {
            header(trim_space(text.substr(2, text.size() - 4)));
            return;
        }
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) throw ModError("invalid manifest line " + std::to_string(number));
        const std::string_view key = trim_space(text.substr(0, equals));
        if (!assign(key, Field{trim_space(text.substr(equals + 1))}))
            throw ModError("invalid or unsupported manifest field '" + std::string(key) + "' on line " +
                           std::to_string(number));
    }

    // The pending plugin is committed before section_ changes, since commit_plugin acts only while
    // the section is still kPlugin. option.choice adds to the most recent option and fails when
    // there is none.
    void header(std::string_view name) {
        for (const SectionName& entry : kSections) {
            if (entry.name != name) continue;
            commit_plugin();
            section_ = entry.section;
            switch (section_) {
            case Section::kTarget: m_.targets.emplace_back(); break;
            case Section::kFeature: m_.features.emplace_back(); break;
            case Section::kOption: m_.options.emplace_back(); break;
            case Section::kChoice:
                if (m_.options.empty()) throw ModError("option.choice appears before option");
                m_.options.back().choices.emplace_back();
                break;
            case Section::kPlugin: break;
            case Section::kResource: m_.resources.emplace_back(); break;
            case Section::kVariant: m_.variants.emplace_back(); break;
            case Section::kPatch: m_.patches.emplace_back(); break;
            case Section::kPackage: break;
            }
            return;
        }
        throw ModError("unsupported manifest section [[" + std::string(name) + "]]");
    }

    void commit_plugin() {
        if (section_ != Section::kPlugin) return;
        std::string feature = std::exchange(plugin_feature_, {}), id = std::exchange(plugin_id_, {});
        // An empty plugin section is dropped. Otherwise a feature with that id must already be
        // declared above, and the id must pass is_mod_id; a feature declared later cannot satisfy
        // it.
        if (feature.empty() && id.empty()) return;
        for (ManifestFeature& f : m_.features) {
            if (f.id == feature && is_mod_id(id)) {
                f.plugins.push_back(id);
                return;
            }
        }
        throw ModError("plugin has an invalid feature or id");
    }

    // Each section's keys go to the record its header appended last; a key not listed for the
    // section returns false.
    bool assign(std::string_view key, const Field& f) {
        switch (section_) {
        case Section::kPackage: return package_field(key, f);
        case Section::kTarget: {
            ManifestTarget& t = m_.targets.back();
            if (key == "game_id") return f.string(t.game_id);
            if (key == "rom_sha256") return f.string(t.rom_sha256);
            return false;
        }
        case Section::kFeature: {
            ManifestFeature& x = m_.features.back();
            if (key == "id") return f.string(x.id);
            if (key == "name") return f.string(x.name);
            if (key == "description") return f.string(x.description);
            if (key == "group") return f.string(x.group);
            if (key == "default_enabled") return f.boolean(x.default_enabled);
            if (key == "presentation_only") return f.boolean(x.presentation_only);
            return false;
        }
        case Section::kOption: return option_field(m_.options.back(), key, f);
        case Section::kChoice: {
            ManifestChoice& c = m_.options.back().choices.back();
            if (key == "value") return f.string(c.value);
            if (key == "label") return f.string(c.label);
            return false;
        }
        case Section::kPlugin:
            if (key == "feature") return f.string(plugin_feature_);
            if (key == "id") return f.string(plugin_id_);
            return false;
        case Section::kResource: return resource_field(m_.resources.back(), key, f);
        case Section::kVariant: return variant_field(m_.variants.back(), key, f);
        case Section::kPatch: {
            ManifestPatch& p = m_.patches.back();
            if (key == "feature") return f.string(p.feature);
            if (key == "id") return f.string(p.id);
            if (key == "file") return f.string(p.file);
            if (key == "target_sha256") return f.string(p.target_sha256);
            return false;
        }
        }
        return false;
    }

    bool package_field(std::string_view key, const Field& f) {
        // Only format version 1 is accepted; any other number, or a value that is not an integer,
        // fails the line.
        if (key == "format_version") {
            int64_t version = 0;
            if (!f.integer(version) || version != 1) return false;
            m_.format_version = version;
            return true;
        }
        if (key == "id") return f.string(m_.id);
        if (key == "version") return f.string(m_.version);
        if (key == "name") return f.string(m_.name);
        if (key == "author") return f.string(m_.author);
        if (key == "description") return f.string(m_.description);
        if (key == "license") return f.string(m_.license);
        // resolver must be the string "declarative" and save_compatibility may be any string; both
        // are read and then dropped.
        std::string ignored;
        if (key == "resolver") return f.string(ignored) && ignored == "declarative";
        if (key == "save_compatibility") return f.string(ignored);
        return false;
    }

    static bool option_field(ManifestOption& o, std::string_view key, const Field& f) {
        if (key == "feature") return f.string(o.feature);
        if (key == "id") return f.string(o.id);
        if (key == "label") return f.string(o.label);
        if (key == "description") return f.string(o.description);
        if (key == "group") return f.string(o.group);
        if (key == "type") {
            std::string type;
            if (!f.string(type)) return false;
            if (type == "boolean") o.type = OptionType::kBoolean;
            else if (type == "choice") o.type = OptionType::kChoice;
            else if (type == "integer") o.type = OptionType::kInteger;
            else return false;
            return true;
        }
        // The default may be quoted, bare true or false, or a bare integer, and is kept as text:
        // default = 5 stores "5". Its fit to the option's type is checked later in validate, so
        // the order of the type and default lines does not matter.
        if (key == "default") {
            bool flag;
            int64_t number;
            if (f.string(o.default_value)) return true;
            if (f.boolean(flag)) return o.default_value = flag ? "true" : "false", true;
            if (f.integer(number)) return o.default_value = std::to_string(number), true;
            return false;
        }
        if (key == "min") return f.integer(o.min);
        if (key == "max") return f.integer(o.max);
        if (key == "step") return f.integer(o.step);
        return false;
    }

    static bool resource_field(ManifestResource& r, std::string_view key, const Field& f) {
        const std::pair<std::string_view, std::string*> strings[] = {
            {"feature", &r.feature},
            {"id", &r.id},
            {"label", &r.label},
            {"description", &r.description},
            {"format", &r.format},
            {"identity", &r.identity},
            {"normalized_sha1", &r.normalized_sha1},
            {"normalized_sha256", &r.normalized_sha256},
            {"shared_key", &r.shared_key},
            {"file_patterns", &r.file_patterns},
            {"file_description", &r.file_description},
            {"sha256", &r.sha256},
        };
        for (const auto& [name, target] : strings)
            if (key == name) return f.string(*target);
        if (key == "size") return f.integer(r.size) && r.size >= 0;
        if (key == "required") return f.boolean(r.required);
        return false;
    }

    // selector_order must fit int32_t. selector_wram is a quoted ADDRESS=VALUE whose address stays
    // within the 128 KiB work RAM. boot_pokes is a quoted comma list. boot_entry is read from the
    // bare value and must be below 0x1000000.
    static bool variant_field(ManifestVariant& v, std::string_view key, const Field& f) {
        const std::pair<std::string_view, std::string*> strings[] = {
            {"feature", &v.feature},       {"id", &v.id},
            {"display_name", &v.display_name}, {"module", &v.module},
            {"save_namespace", &v.save_namespace}, {"selector_group", &v.selector_group},
            {"source_rom", &v.source_rom}, {"patch", &v.patch},
        };
        for (const auto& [name, target] : strings)
            if (key == name) return f.string(*target);
        if (key == "selector_order") {
            int64_t order = 0;
            if (!f.integer(order) || order < INT32_MIN || order > INT32_MAX) return false;
            v.selector_order = int32_t(order);
            return true;
        }
        if (key == "selector_wram") {
            std::string text;
            ManifestPoke test;
            if (!f.string(text) || !parse_poke(text, 0x1FFFF, test)) return false;
            v.selector_wram_set = true;
            v.selector_wram_address = test.address;
            v.selector_wram_value = test.value;
            return true;
        }
        if (key == "boot_pokes") {
            std::string text;
            return f.string(text) && parse_boot_pokes(text, v.boot_pokes);
        }
        if (key == "boot_entry") {
            uint32_t entry = 0;
            if (!parse_unsigned(f.value, entry) || entry >= 0x1000000) return false;
            v.boot_entry = entry;
            return true;
        }
        return false;
    }
};

// Accepts only a non-empty relative name. Any '..' (even inside a name), a leading slash or
// backslash, any ':' or an embedded NUL rejects it.
bool safe_patch_file(const std::string& file) {
    return !file.empty() && file.find("..") == std::string::npos && file[0] != '/' && file[0] != '\\' &&
           file.find(':') == std::string::npos && file.find('\0') == std::string::npos;
}

// True when an earlier record has the same key, so the first of two duplicates passes and the
// second is the one reported. Each call scans all earlier records.
template <typename Record, typename Key>
bool seen_before(const std::vector<Record>& records, size_t index, Key key) {
    for (size_t i = 0; i < index; i++)
        if (key(records[i]) == key(records[index])) return true;
    return false;
}

// The n64 defaults are filled first so that the generic "*" fallback only fills what is still
// empty; an n64 resource for which is_folder holds still gets the ROM patterns.
void apply_resource_defaults(ManifestResource& r) {
    if (r.format == "n64") {
        if (r.file_patterns.empty()) r.file_patterns = "*.z64,*.v64,*.n64";
        if (r.file_description.empty()) r.file_description = "Nintendo 64 ROM";
    }
    if (!r.is_folder()) {
        if (r.file_patterns.empty()) r.file_patterns = "*";
        if (r.file_description.empty()) r.file_description = "Owner resource";
    }
}

// Throws ModError on the first failed check. It also fills defaults: resource file patterns, and
// variant display names and save namespaces. Options, resources, patches and variants must each
// name a feature the manifest declares.
void validate(Manifest& m) {
    if (m.format_version != 1 || !is_mod_id(m.id) || m.version.empty() || m.name.empty() || m.targets.empty() ||
        m.features.empty())
        throw ModError("manifest is missing required package fields");
    // The version becomes a directory under packages/<id>/.
    if (!is_safe_version(m.version)) throw ModError("manifest version must be one plain directory name");
    for (const ManifestTarget& t : m.targets)
        if (t.game_id.empty() || !is_sha256_hex(t.rom_sha256)) throw ModError("manifest has an invalid target");
    for (size_t i = 0; i < m.features.size(); i++) {
        const ManifestFeature& f = m.features[i];
        if (!is_mod_id(f.id) || f.name.empty() ||
            seen_before(m.features, i, [](const ManifestFeature& x) { return x.id; }))
            throw ModError("manifest has an invalid or duplicate feature");
    }
    // Option ids need only be unique within their feature, and the same holds for resources and
    // patches below.
    for (size_t i = 0; i < m.options.size(); i++) {
        const ManifestOption& o = m.options[i];
        if (!m.find_feature(o.feature) || !is_mod_id(o.id) || o.label.empty() ||
            seen_before(m.options, i, [](const ManifestOption& x) { return std::make_pair(x.feature, x.id); }))
            throw ModError("manifest has an invalid option");
        // An option with no default keeps an empty default_value, which fails here for boolean
        // options; for choice options it either fails here or meets the empty-value check just
        // below.
        std::string error;
        if (!validate_option_value(o, o.default_value, error)) throw ModError(error);
        if (o.type == OptionType::kChoice) {
            bool valid = !o.choices.empty();
            for (const ManifestChoice& c : o.choices) valid = valid && !c.value.empty() && !c.label.empty();
            if (!valid) throw ModError("choice option has no valid choices");
        }
    }
    for (size_t i = 0; i < m.resources.size(); i++) {
        ManifestResource& r = m.resources[i];
        if ((!r.shared_key.empty() && !is_mod_id(r.shared_key)) ||
            (!r.normalized_sha256.empty() && !is_sha256_hex(r.normalized_sha256)))
            throw ModError("manifest has an invalid shared resource key or sha256");
        if (!m.find_feature(r.feature) || !is_mod_id(r.id) || r.label.empty() ||
            seen_before(m.resources, i, [](const ManifestResource& x) { return std::make_pair(x.feature, x.id); }))
            throw ModError("manifest has an invalid resource");
        if (!r.normalized_sha1.empty() && !is_sha1_hex(r.normalized_sha1))
            throw ModError("manifest has an invalid resource sha1");
        if (!r.sha256.empty() && !is_sha256_hex(r.sha256)) throw ModError("manifest has an invalid resource sha256");
        apply_resource_defaults(r);
    }
    for (size_t i = 0; i < m.patches.size(); i++) {
        const ManifestPatch& p = m.patches[i];
        if (!m.find_feature(p.feature) || !is_mod_id(p.id) || !safe_patch_file(p.file) ||
            seen_before(m.patches, i, [](const ManifestPatch& x) { return std::make_pair(x.feature, x.id); }))
            throw ModError("manifest has an invalid patch");
        if (!p.target_sha256.empty() && !is_sha256_hex(p.target_sha256))
            throw ModError("manifest has an invalid patch target_sha256");
    }
    // Variant ids, unlike option, resource and patch ids, must be unique across the whole package,
    // not per feature.
    for (size_t i = 0; i < m.variants.size(); i++) {
        ManifestVariant& v = m.variants[i];
        // Module and save namespace are copied into fixed registry records:
        // they must fit whole, like the ids.
        if (!m.find_feature(v.feature) || !is_mod_id(v.id) || v.module.empty() || v.module.size() > kModIdMax ||
            v.save_namespace.size() > kModIdMax ||
            seen_before(m.variants, i, [](const ManifestVariant& x) { return x.id; }))
            throw ModError("manifest has an invalid or duplicate variant");
        if (v.display_name.empty()) v.display_name = v.id;
        if (v.save_namespace.empty()) v.save_namespace = v.id;
        // source_rom and patch may only name a resource or a patch of the variant's own feature.
        if (!v.source_rom.empty() && !m.find_resource(v.feature, v.source_rom))
            throw ModError("variant '" + v.id + "' names a source_rom that is not an external_rom of its feature");
        if (!v.patch.empty()) {
            bool declared = false;
            for (const ManifestPatch& p : m.patches) declared = declared || (p.feature == v.feature && p.id == v.patch);
            if (!declared) throw ModError("variant '" + v.id + "' names a patch that is not declared by its feature");
        }
    }
    // Packages with patches still load; the deprecation notice goes to stderr each time such a
    // manifest passes the checks above.
    if (!m.patches.empty()) {
        std::fprintf(stderr,
                     "corvane: package '%s': [[patch]] patched-ROM recompilation is deprecated; reimplement ROM-hack "
                     "behavior as stock-ROM mods. Legacy manifest accepted for compatibility.\n",
                     m.id.c_str());
    }
}

}  // namespace

// Each find_ method returns the first match by linear search, or null; the pointer aims into the
// manifest's own vectors.
const ManifestFeature* Manifest::find_feature(std::string_view feature_id) const {
    for (const ManifestFeature& f : features)
        if (f.id == feature_id) return &f;
    return nullptr;
}

const ManifestOption* Manifest::find_option(std::string_view feature_id, std::string_view option_id) const {
    for (const ManifestOption& o : options)
        if (o.feature == feature_id && o.id == option_id) return &o;
    return nullptr;
}

const ManifestResource* Manifest::find_resource(std::string_view feature_id, std::string_view resource_id) const {
    for (const ManifestResource& r : resources)
        if (r.feature == feature_id && r.id == resource_id) return &r;
    return nullptr;
}

// The manifest is built in a local, so out is left untouched and error is set only when reading or
// validation throws ModError; other exceptions pass through.
bool parse_manifest_text(std::string_view text, Manifest& out, std::string& error) {
    Manifest manifest;
    try {
        ManifestReader(manifest).read(text);
        validate(manifest);
    } catch (const ModError& e) {
        error = e.what();
        return false;
    }
    out = std::move(manifest);
    return true;
}

// The file is read in binary mode and closed whether or not the read succeeded; an open or read
// failure gives one message naming the path.
bool parse_manifest(const std::string& path, Manifest& out, std::string& error) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    const bool read = file && read_whole_stream(file, text);
    if (file) std::fclose(file);
    if (!read) {
        error = "cannot open manifest: " + path;
        return false;
    }
    return parse_manifest_text(text, out, error);
}

// Checks a text value against the option's type and writes error only on failure.
bool validate_option_value(const ManifestOption& option, std::string_view value, std::string& error) {
    switch (option.type) {
    case OptionType::kBoolean:
        if (value == "true" || value == "false") return true;
        error = option.label + " must be true or false";
        return false;
    case OptionType::kChoice:
        for (const ManifestChoice& c : option.choices)
            if (c.value == value) return true;
        error = option.label + " has an unknown choice";
        return false;
    // An integer passes when step is positive, it lies within min..max and its distance from min
    // is a whole number of steps. Example with min -10, max 10, step 5: 5 is 15 from min and
    // passes, while 7 is 17 away and fails.
    case OptionType::kInteger: {
        int64_t v = 0;
        // The distance from min is taken unsigned: it cannot overflow at the
        // ends of the 64-bit range.
        if (parse_int64(value, v) && option.step > 0 && v >= option.min && v <= option.max &&
            (uint64_t(v) - uint64_t(option.min)) % uint64_t(option.step) == 0)
            return true;
        error = option.label + " is outside its allowed range";
        return false;
    }
    }
    // Reached only for a type value outside the enumeration, with error left unchanged.
    return false;
}
