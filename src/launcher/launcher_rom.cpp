/*
 * Finds a ROM for the launcher by trying candidate names behind a list of relative directory
 * prefixes, and reports the verifier's verdict as the status line under the ROM field.
 * find_launcher_rom tries the hint or the path cached in rom.cfg first, then names derived from
 * the title descriptor. search expands each name into its extension variants and returns the first
 * regular file found, made absolute when possible. check_launcher_rom runs verify_rom and fills
 * the status line from the texts in launcher_texts.h.
 */
#include "launcher/launcher_rom.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/rom_selection.h"
#include "app/startup.h"
#include "gen/title_descriptor.h"
#include "host/platform.h"
#include "launcher/launcher_texts.h"
#include "report/rom_identity.h"
#include "report/rom_verify.h"

namespace {

// Tried in this order for every name form; the empty prefix comes first, so a name relative to the
// working directory wins over one in a parent or ROM folder.
const char* const kLauncherPrefixes[] = {
    "",
    "./",
    "../",
    "../../",
    "roms para recompilar/",
    "../roms para recompilar/",
    "../../roms para recompilar/",
    "../../../roms para recompilar/",
};

// The dot counts only when it comes after the last slash: "dir.v2/rom" has no extension. The
// comparison ignores case. *dot is set even when the result is false.
bool has_rom_extension(const std::string& name, size_t* dot) {
    const size_t slash = name.find_last_of('/');
    *dot = name.find_last_of('.');
    if (*dot == std::string::npos || (slash != std::string::npos && *dot < slash)) return false;
    const char* extension = name.c_str() + *dot;
    return strcasecmp(extension, ".sfc") == 0 || strcasecmp(extension, ".smc") == 0;
}

// `name` behind each prefix, then its .sfc/.smc/.SMC forms the same way.
bool search(const std::string& name, char* out, size_t size) {
    // E.g. "game.SFC" gives the forms "game.SFC", "game.sfc", "game.smc", "game.SMC"; a name
    // without a ROM extension is tried only as given.
    std::vector<std::string> forms = {name};
    size_t dot = 0;
    if (has_rom_extension(name, &dot))
        for (const char* extension : {".sfc", ".smc", ".SMC"}) forms.push_back(name.substr(0, dot) + extension);
    for (const std::string& form : forms) {
        // An absolute path has no prefixes to try.
        const bool absolute = !form.empty() && form[0] == '/';
        for (const char* prefix : kLauncherPrefixes) {
            // An absolute form is tried once, then the break below leaves the prefix loop.
            const std::string candidate = absolute ? form : prefix + form;
            if (is_regular_file(candidate)) {
                // The absolute form of the hit is preferred; if it cannot be built, the candidate
                // is copied as found, cut to fit `size`.
                if (!absolute_rom_path(candidate.c_str(), out, size)) snprintf(out, size, "%s", candidate.c_str());
                return true;
            }
            if (absolute) break;
        }
    }
    return false;
}

// The names the title's ROM is usually kept under.
std::vector<std::string> title_rom_names(const TitleDescriptor& title) {
    std::vector<std::string> bases;
    // Base order: default_rom_name, then "Name (Region)", the display name, and its lowercase form
    // when that differs.
    if (title.default_rom_name && *title.default_rom_name) bases.push_back(title.default_rom_name);
    if (title.display_name && *title.display_name) {
        const std::string name = title.display_name;
        if (title.region && *title.region) bases.push_back(name + " (" + title.region + ")");
        bases.push_back(name);
        std::string lower = name;
        // The uint8_t cast keeps tolower defined for bytes above 0x7f.
        for (char& c : lower) c = char(tolower(uint8_t(c)));
        if (lower != name) bases.push_back(lower);
    }
    std::vector<std::string> names;
    for (const std::string& base : bases) {
        size_t dot = 0;
        // A base that already carries a ROM extension is kept as it is; any other base gets .sfc,
        // .smc and .SMC.
        if (has_rom_extension(base, &dot)) names.push_back(base);
        else
            for (const char* extension : {".sfc", ".smc", ".SMC"}) names.push_back(base + extension);
    }
    // The generic names are tried last, after every title-derived name.
    names.push_back("rom.sfc");
    names.push_back("rom.smc");
    return names;
}

}  // namespace

bool find_launcher_rom(const char* hint, const TitleDescriptor& title, char* out, size_t size) {
    // Cleared first so a failed search leaves `out` empty; with `size` 0 nothing is written.
    if (size) out[0] = '\0';
    char cached[kRomPathSize] = "";
    // A non-empty hint wins; otherwise the cached rom.cfg path is used; with neither, only the
    // title names are tried.
    const char* first = hint && *hint ? hint : read_rom_cfg(cached, sizeof cached) ? cached : nullptr;
    if (first && search(first, out, size)) return true;
    for (const std::string& name : title_rom_names(title))
        if (search(name, out, size)) return true;
    if (size) out[0] = '\0';
    return false;
}

RomStatus check_launcher_rom(const char* path, const RomIdentities& ids) {
    RomStatus status;
    // An empty path gives the "missing" text, with verified false and no explanation.
    if (!path || !*path) {
        status.line = kTextRomMissing;
        return status;
    }
    // The short explanations fit under the field.
    const RomVerifyResult result = verify_rom(path, ids.known_dumps.data(), int(ids.known_dumps.size()),
                                              ids.expected_sha256, "", ids.help_text,
                                              &status.explanation);
    status.verified = result.verdict == kRomVerified;
    // Only the part after the last '/' is shown in the line.
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    char line[1200];
    if (status.verified) snprintf(line, sizeof line, kTextRomVerified, name);
    else snprintf(line, sizeof line, kTextRomUnverified, kTextVerdictNames[result.verdict], name);
    status.line = line;
    return status;
}
