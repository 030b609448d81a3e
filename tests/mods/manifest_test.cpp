// manifest.toml: every rule's message with its line, the defaults filled in,
// the option value check, ids, and how versions order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mods/manifest.h"
#include "mods/mod_text.h"
#include "mods_test_support.h"

namespace {

// kHead puts this digest in its target's rom_sha256, so every case built on kHead passes the
// target check unless it adds a target of its own.
const std::string kSha = kTestSha256;
const std::string kHead = "format_version = 1\nid = \"pkg\"\nversion = \"1\"\nname = \"P\"\n[[target]]\ngame_id = \"g\"\n"
                          "rom_sha256 = \"" + kSha + "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";   // 10 lines

// Returns "(accepted)" on success, so a case that expects an error but parses cleanly fails with a
// readable value instead of comparing an untouched empty string.
std::string parse_error(const std::string& text) {
    Manifest manifest;
    std::string error;
    if (parse_manifest_text(text, manifest, error)) return "(accepted)";
    return error;
}

TEST(Manifest, EveryRuleHasItsMessage) {
    // Four-line blocks that each attach one entry to kHead's feature "f". Appending a block twice
    // yields a duplicate id, which the cases use to reach the duplicate rules.
    const std::string option = "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"Speed\"\n";
    const std::string resource = "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n";
    const std::string patch = "[[patch]]\nfeature = \"f\"\nid = \"p\"\nfile = \"x.ips\"\n";
    const std::string variant = "[[variant]]\nfeature = \"f\"\nid = \"v\"\nmodule = \"main\"\n";
    const struct {
        std::string text, message;
    } cases[] = {
        {"[target]\n", "invalid manifest line 1"},
        {"\n\n  # only a comment\nname\n", "invalid manifest line 4"},
        {"[[option.choice]]\n", "option.choice appears before option"},
        {"[[options]]\n", "unsupported manifest section [[options]]"},
        {"format_version = 2\n", "invalid or unsupported manifest field 'format_version' on line 1"},
        {"\nname = plain\n", "invalid or unsupported manifest field 'name' on line 2"},
        {"name = \"a\\qb\"\n", "invalid or unsupported manifest field 'name' on line 1"},
        {"name = \"ends in a backslash\\\"\n", "invalid or unsupported manifest field 'name' on line 1"},
        {"colour = \"red\"\n", "invalid or unsupported manifest field 'colour' on line 1"},
        {"resolver = \"imperative\"\n", "invalid or unsupported manifest field 'resolver' on line 1"},
        {kHead + "default_enabled = yes\n", "invalid or unsupported manifest field 'default_enabled' on line 11"},
        {kHead + option + "min = 99999999999999999999\n", "invalid or unsupported manifest field 'min' on line 15"},
        {kHead + option + "type = \"float\"\n", "invalid or unsupported manifest field 'type' on line 15"},
        {kHead + variant + "selector_wram = \"0x20000=1\"\n",
         "invalid or unsupported manifest field 'selector_wram' on line 15"},
        {kHead + variant + "boot_pokes = \"0x7E0000=256\"\n",
         "invalid or unsupported manifest field 'boot_pokes' on line 15"},
        {kHead + variant + "boot_entry = 0x1000000\n", "invalid or unsupported manifest field 'boot_entry' on line 15"},
        {kHead + resource + "size = -1\n", "invalid or unsupported manifest field 'size' on line 15"},
        {kHead + "[[plugin]]\nfeature = \"later\"\nid = \"p\"\n[[feature]]\nid = \"later\"\nname = \"L\"\n",
         "plugin has an invalid feature or id"},
        {kHead + "[[plugin]]\nfeature = \"f\"\nid = \"Bad\"\n", "plugin has an invalid feature or id"},
        {"format_version = 1\nid = \"pkg\"\nname = \"P\"\n", "manifest is missing required package fields"},
        {kHead.substr(0, kHead.find("[[feature]]")), "manifest is missing required package fields"},
        {"format_version = 1\nid = \".pkg\"\nversion = \"1\"\nname = \"P\"\n",
         "manifest is missing required package fields"},
        {kHead + "[[target]]\ngame_id = \"g\"\nrom_sha256 = \"" + std::string(64, 'A') + "\"\n",
         "manifest has an invalid target"},
        {kHead + "[[feature]]\nid = \"f\"\nname = \"Again\"\n", "manifest has an invalid or duplicate feature"},
        {kHead + "[[option]]\nfeature = \"nope\"\nid = \"o\"\nlabel = \"L\"\n", "manifest has an invalid option"},
        {kHead + option + option, "manifest has an invalid option"},
        {kHead + option + "default = 3\n", "Speed must be true or false"},
        {kHead + option + "type = \"choice\"\ndefault = \"x\"\n", "Speed has an unknown choice"},
        {kHead + option + "type = \"choice\"\ndefault = \"x\"\n[[option.choice]]\nvalue = \"x\"\n",
         "choice option has no valid choices"},
        {kHead + option + "type = \"integer\"\ndefault = 4\nmax = 10\nstep = 0\n", "Speed is outside its allowed range"},
        {kHead + resource + "shared_key = \"Shared\"\n", "manifest has an invalid shared resource key or sha256"},
        {kHead + resource + "normalized_sha256 = \"abc\"\n", "manifest has an invalid shared resource key or sha256"},
        {kHead + resource + resource, "manifest has an invalid resource"},
        {kHead + resource + "normalized_sha1 = \"" + std::string(40, 'g') + "\"\n", "manifest has an invalid resource sha1"},
        {kHead + resource + "sha256 = \"" + std::string(63, 'a') + "\"\n", "manifest has an invalid resource sha256"},
        {kHead + "[[patch]]\nfeature = \"f\"\nid = \"p\"\nfile = \"../x.ips\"\n", "manifest has an invalid patch"},
        {kHead + "[[patch]]\nfeature = \"f\"\nid = \"p\"\nfile = \"C:x.ips\"\n", "manifest has an invalid patch"},
        {kHead + patch + "target_sha256 = \"xyz\"\n", "manifest has an invalid patch target_sha256"},
        {kHead + variant + variant, "manifest has an invalid or duplicate variant"},
        {kHead + "[[variant]]\nfeature = \"f\"\nid = \"v\"\n", "manifest has an invalid or duplicate variant"},
        {kHead + variant + "module = \"" + std::string(97, 'm') + "\"\n", "manifest has an invalid or duplicate variant"},
        {kHead + variant + "source_rom = \"r\"\n",
         "variant 'v' names a source_rom that is not an external_rom of its feature"},
        {kHead + variant + "patch = \"p\"\n", "variant 'v' names a patch that is not declared by its feature"},
        {"format_version = 1\nid = \"pkg\"\nversion = \"a/b\"\nname = \"P\"\n" + kHead.substr(kHead.find("[[target]]")),
         "manifest version must be one plain directory name"},
        {"format_version = 1\nid = \"pkg\"\nversion = \"..\"\nname = \"P\"\n" + kHead.substr(kHead.find("[[target]]")),
         "manifest version must be one plain directory name"},
    };
    // The text is streamed on failure so the failing case can be told apart; several cases share
    // one message.
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(Manifest, AcceptedTextGetsItsDefaults) {
    // The name and description lines land in kHead's [[feature]] section, which is still open, so
    // they overwrite its name "F" and add a description.
    const std::string text = kHead +
        "name = \"Name # not a comment\"  # a comment\n"   // still the feature's name
        "description = \"tab\\there \\\"quoted\\\" \\\\ end\"\n"
        "[[plugin]]\nfeature = \"f\"\nid = \"a.b-c_1\"\n"
        "[[option]]\nfeature = \"f\"\nid = \"mix.volume\"\nlabel = \"V\"\ntype = \"integer\"\ndefault = +8\nmin = 0\n"
        "max = 10\nstep = 2\nstep = 4\n"   // a repeated key overwrites
        "[[option]]\nfeature = \"f\"\nid = \"on\"\nlabel = \"On\"\ndefault = true\n"
        "[[resource]]\nfeature = \"f\"\nid = \"rom\"\nlabel = \"ROM\"\nformat = \"n64\"\n"
        "[[external_rom]]\nfeature = \"f\"\nid = \"dir\"\nlabel = \"Dir\"\nformat = \"folder\"\nrequired = false\n"
        "[[patch]]\nfeature = \"f\"\nid = \"p\"\nfile = \"patches/x.ips\"\n"
        "[[variant]]\nfeature = \"f\"\nid = \"v\"\nmodule = \"main\"\nsource_rom = \"rom\"\npatch = \"p\"\n"
        "selector_wram = \"0x1FFFF=255\"\nboot_pokes = \"0x7E0010=1, ,010=0x2\"\nboot_entry = \"0x8000\"\n";
    Manifest m;
    std::string error;
    // Capture starts before the parse because a manifest containing a [[patch]] writes a
    // deprecation warning to stderr while still being accepted; the warning names the package id.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(parse_manifest_text(text, m, error)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "corvane: package 'pkg': [[patch]] patched-ROM recompilation is deprecated; reimplement ROM-hack "
              "behavior as stock-ROM mods. Legacy manifest accepted for compatibility.\n");
    const ManifestFeature& f = m.features[0];
    EXPECT_EQ(f.name, "Name # not a comment");
    EXPECT_EQ(f.description, "tab\there \"quoted\" \\ end");
    // A feature that sets no group is put in "General".
    EXPECT_EQ(f.group, "General");
    EXPECT_EQ(f.plugins, std::vector<std::string>{"a.b-c_1"});
    EXPECT_EQ(m.options[0].default_value, "8");
    EXPECT_EQ(m.options[0].step, 4);
    EXPECT_EQ(m.options[1].default_value, "true");
    // The option "on" gives no type, so it falls back to boolean; that is why its default must be
    // true or false.
    EXPECT_EQ(m.options[1].type, OptionType::kBoolean);
    // Format "n64" fills in both the file patterns and the description. The resource still counts
    // as required because it does not set required.
    EXPECT_EQ(m.resources[0].file_patterns, "*.z64,*.v64,*.n64");
    EXPECT_EQ(m.resources[0].file_description, "Nintendo 64 ROM");
    EXPECT_TRUE(m.resources[0].required);
    // The [[external_rom]] entry is stored as the second resource. A folder format gets no file
    // patterns, and its explicit required = false is kept.
    EXPECT_EQ(m.resources[1].file_patterns, "");
    EXPECT_FALSE(m.resources[1].required);
    const ManifestVariant& v = m.variants[0];
    // With neither field set, the display name and the save namespace both fall back to the
    // variant id.
    EXPECT_EQ(v.display_name, "v");
    EXPECT_EQ(v.save_namespace, "v");
    EXPECT_TRUE(v.selector_wram_set);
    // 0x1FFFF is accepted here, while 0x20000 is rejected in the rule test, so 0x1FFFF is the
    // highest selector address accepted.
    EXPECT_EQ(v.selector_wram_address, 0x1FFFFu);
    EXPECT_EQ(v.selector_wram_value, 255);
    // The empty item between the two commas is skipped, so three comma-separated items give two
    // pokes.
    ASSERT_EQ(v.boot_pokes.size(), 2u);
    EXPECT_EQ(v.boot_pokes[0].address, 0x7E0010u);
    EXPECT_EQ(v.boot_pokes[1].address, 8u);   // "010" is octal
    EXPECT_EQ(v.boot_pokes[1].value, 2);
    // boot_entry is accepted as a quoted hex string; the rule test rejects the bare 0x1000000.
    EXPECT_EQ(v.boot_entry, 0x8000u);
}

// An unreadable path is reported with the path appended to the message.
TEST(Manifest, FileThatCannotBeOpened) {
    Manifest m;
    std::string error;
    EXPECT_FALSE(parse_manifest("/nonexistent/manifest.toml", m, error));
    EXPECT_EQ(error, "cannot open manifest: /nonexistent/manifest.toml");
}

// Options are built directly instead of parsed, so any min, max and step can be used, including
// the ends of the 64-bit range. Every copy keeps the label "Level" that the messages print.
TEST(Manifest, OptionValues) {
    ManifestOption integer;
    integer.label = "Level";
    integer.type = OptionType::kInteger;
    integer.min = 0;
    integer.max = 10;
    integer.step = 2;
    ManifestOption ends = integer;
    // Here max - min is 2^64 - 1, which is 3 × 6148914691236517205, so INT64_MAX lies exactly on a
    // step. INT64_MAX - 1 is one short of a step and is rejected.
    ends.min = INT64_MIN;
    ends.max = INT64_MAX;
    ends.step = 3;
    // With step 1 every value in range passes, so the only way to fail is 2^63, which does not fit
    // in an int64.
    ManifestOption unit = ends;
    unit.step = 1;
    ManifestOption choice;
    choice.label = "Mode";
    choice.type = OptionType::kChoice;
    choice.choices = {{"a", "A"}, {"b", "B"}};
    // No type is set, so this option is boolean, as in the parsed manifest above. "True" is then
    // rejected because the match is case-sensitive.
    ManifestOption boolean;
    boolean.label = "On";
    // "7" is in range but not a multiple of the step 2 from min 0. "4x" and "" are not integers.
    // All three get the same range message.
    const struct {
        const ManifestOption& option;
        const char* value;
        const char* error;   // null: accepted
    } cases[] = {
        {integer, "0", nullptr},
        {integer, "10", nullptr},
        {integer, "7", "Level is outside its allowed range"},
        {integer, "12", "Level is outside its allowed range"},
        {integer, "-2", "Level is outside its allowed range"},
        {integer, "4x", "Level is outside its allowed range"},
        {integer, "", "Level is outside its allowed range"},
        // The distance from min spans the whole 64-bit range without overflow.
        {ends, "-9223372036854775808", nullptr},
        {ends, "9223372036854775807", nullptr},   // 2^64 - 1 steps of 3 from min
        {ends, "9223372036854775806", "Level is outside its allowed range"},
        {unit, "9223372036854775807", nullptr},
        {unit, "9223372036854775808", "Level is outside its allowed range"},
        {choice, "b", nullptr},
        {choice, "c", "Mode has an unknown choice"},
        {boolean, "false", nullptr},
        {boolean, "True", "On must be true or false"},
    };
    // Only the accept/reject result is checked for every case; the message is compared only when
    // the case expects a rejection.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(validate_option_value(c.option, c.value, error), c.error == nullptr) << c.value;
        if (c.error) EXPECT_EQ(error, c.error) << c.value;
    }
}

// Ids take lowercase letters, digits, '.', '-' and '_', must not begin or end with '.', and are
// limited to 96 characters. Digests must be lowercase hex of the exact length.
TEST(Manifest, IdsAndDigests) {
    for (const char* id : {"mod", "a.b-c_1", "9"}) EXPECT_TRUE(is_mod_id(id)) << id;
    for (const char* id : {".a", "a.", "A", "a b", "", "a/b"}) EXPECT_FALSE(is_mod_id(id)) << id;
    EXPECT_TRUE(is_mod_id(std::string(96, 'a')));
    EXPECT_FALSE(is_mod_id(std::string(97, 'a')));
    EXPECT_TRUE(is_sha1_hex(std::string(40, 'f')));
    EXPECT_FALSE(is_sha256_hex(std::string(64, 'F')));
}

// Numeric runs compare by value, so "1.9" < "1.10" and "2" < "10". A version is less than one it
// is a prefix of, as "1.0" is of "1.0.1". Text parts compare as text, so "beta" < "rc".
TEST(Manifest, VersionsOrderByTheirNumbers) {
    EXPECT_TRUE(version_less("1.9", "1.10"));
    EXPECT_FALSE(version_less("1.10", "1.9"));
    EXPECT_TRUE(version_less("1.0", "1.0.1"));
    EXPECT_TRUE(version_less("1.0-beta", "1.0-rc"));
    EXPECT_TRUE(version_less("2", "10"));
    EXPECT_TRUE(version_less("1.01", "1.1"));   // equal numbers: bytes decide, so the order stays total
    // The order is strict, so a version is never less than itself.
    EXPECT_FALSE(version_less("1.1", "1.1"));
}

}  // namespace
