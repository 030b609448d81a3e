// The mods context: catalog scan, state.toml, resolution, commit, the
// provider table and the runtime hooks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "guest/module_registry.h"
#include "mods/mod_context.h"
#include "mods/mod_provider.h"
#include "mods/mod_runtime.h"
#include "mods/msu1_pack.h"
#include "mods/rom_digest.h"
#include "mods/trusted_plugins.h"
#include "mods_test_support.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory holding a mods root and a 32768-byte ROM of 'R'
// bytes. That ROM's digest is the target every package written by add_package declares.
class ModContextTest : public testing::Test {
protected:
    // The digest comes from normalized_rom_sha256 on the ROM file, so the same-sized files filled
    // with 'W' or 'O' later produce a different digest and fail as the wrong ROM.
    void SetUp() override {
        root_ = tmp_ / "mods";
        rom_ = tmp_ / "game.sfc";
        write_text(rom_, std::string(32768, 'R'));
        std::string error;
        ASSERT_TRUE(normalized_rom_sha256(rom_, sha_, error));
        // The tests start with an empty trusted-plugin table, so a [[plugin]] id stays unresolved
        // until a test installs a table of its own.
        set_trusted_plugins(nullptr, 0);
    }
    // g_mods, the trusted-plugin table and CORVANE_MSU1 are all process-wide. A commit writes the
    // environment variable, so each one is reset here to keep one test's state out of the next.
    void TearDown() override {
        g_mods = ModContext{};
        set_trusted_plugins(nullptr, 0);
        unsetenv("CORVANE_MSU1");
    }

    // Writes packages/<directory>/<version>/manifest.toml. The directory defaults to the id;
    // passing another name lets a test place a manifest in a folder that does not match it.
    void add_package(const std::string& id, const std::string& version, const std::string& extra,
                     const std::string& directory = "") {
        const std::string dir = root_ + "/packages/" + (directory.empty() ? id : directory) + "/" + version;
        fs::create_directories(dir);
        write_text(dir + "/manifest.toml", test_manifest(id, version, kGame, sha_, extra));
    }

    // Runs mods_initialize against the fixture's root, game id and digest, and keeps the error in
    // last_ so assertions can print it.
    bool init() {
        std::string error;
        const bool ok = mods_initialize(g_mods, root_, kGame, sha_, error);
        last_ = error;
        return ok;
    }

    static constexpr const char* kGame = "corvane-ABCD0123";
    TempDir tmp_;
    std::string root_, rom_, sha_, last_;
};

// A state file read into g_mods and written back must come out byte for byte the same. This covers
// escaped quotes, backslashes and tabs in paths, a newline escape, the engine-owned package entry
// and per-feature option values.
TEST_F(ModContextTest, StateFileReadsBackToTheSameText) {
    add_package("pkg.a", "1.0",
                "[[option]]\nfeature = \"main\"\nid = \"mix.volume\"\nlabel = \"V\"\ntype = \"integer\"\n"
                "default = 1\nmax = 9\n"
                "[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"R\"\nrequired = false\n");
    ASSERT_TRUE(init()) << last_;
    const std::string text =
        "format_version = 1\n"
        "\n[[shared_resource]]\nid = \"n64.rom\"\npath = \"/roms/a \\\"b\\\"\\\\c\\td\"\n"
        "\n[[package]]\nid = \"corvane.diagnostics.coverage\"\nversion = \"1.0.0\"\n"
        "\n[[package]]\nid = \"pkg.a\"\nversion = \"1.0\"\n"
        "\n[[feature]]\npackage_id = \"corvane.diagnostics.coverage\"\nid = \"capture\"\nenabled = false\n"
        "\n[[feature]]\npackage_id = \"pkg.a\"\nid = \"main\"\nenabled = true\n"
        "\n[feature.values]\nmix.volume = \"7\"\n"
        "\n[[resource]]\npackage_id = \"pkg.a\"\nfeature_id = \"main\"\nid = \"rom\"\npath = \"/x\\ny\"\n";
    // read_state_text replaces the stored state with what it parses; state_text then writes it
    // back in its own fixed layout.
    read_state_text(g_mods, text);
    EXPECT_EQ(state_text(g_mods), text);

    // A resource block without feature_id finds the feature that declares the
    // resource; junk lines, unknown keys and malformed values are ignored.
    read_state_text(g_mods,
                    "version = \"stray\"\n[[package]]\nid = \"pkg.a\"\nversion = 1.0\ncolour = \"red\"\n"
                    "[[resource]]\npackage_id = \"pkg.a\"\nid = \"rom\"\npath = \"/found\"\n"
                    "[[feature]]\nid = \"orphan\"\nenabled = true\n");
    // version = 1.0 without quotes is malformed, so the version is ignored and stays empty.
    EXPECT_EQ(g_mods.state.at("pkg.a").version, "");
    // This resource block names no feature_id, so it is matched to feature "main", which declares
    // "rom".
    EXPECT_EQ(g_mods.state.at("pkg.a").features.at("main").resources.at("rom"), "/found");
    // A feature block without package_id belongs to no package and is dropped.
    EXPECT_EQ(g_mods.state.at("pkg.a").features.count("orphan"), 0u);
}

// Versions are picked with version_less, so "1.10" beats "1.9". Comparing the raw bytes would pick
// "1.9".
TEST_F(ModContextTest, NewestVersionIsSelectedAndDefaultsAreWrittenBack) {
    add_package("pkg.a", "1.9", "default_enabled = true\n");
    add_package("pkg.a", "1.10", "default_enabled = true\n");
    ASSERT_TRUE(init()) << last_;
    EXPECT_EQ(selected_package(g_mods, "pkg.a")->manifest.version, "1.10");
    std::string error;
    // The first commit writes state.toml with the selected version and with the feature enabled,
    // taken from default_enabled.
    ASSERT_TRUE(mods_commit(g_mods, rom_.c_str(), error)) << error;
    const std::string state = read_whole_file(root_ + "/state.toml");
    EXPECT_NE(state.find("[[package]]\nid = \"pkg.a\"\nversion = \"1.10\"\n"), std::string::npos) << state;
    EXPECT_NE(state.find("package_id = \"pkg.a\"\nid = \"main\"\nenabled = true\n"), std::string::npos) << state;
    // The state now names 1.10; choosing 1.9 sticks.
    ASSERT_TRUE(mods_select(g_mods, "pkg.a", "1.9", error));
    // This commit passes no ROM path and still succeeds.
    ASSERT_TRUE(mods_commit(g_mods, nullptr, error)) << error;
    // Re-initializing reads state.toml back, so the commit made the choice of 1.9 stick over the
    // newer 1.10.
    ASSERT_TRUE(init());
    EXPECT_EQ(selected_package(g_mods, "pkg.a")->manifest.version, "1.9");
}

TEST_F(ModContextTest, ScanRefusesMisplacedAndEngineOwnedPackages) {
    // The manifest says pkg.a but sits under pkg.b, so the scan fails and names the manifest's
    // path.
    add_package("pkg.a", "1.0", "", "pkg.b");
    EXPECT_FALSE(init());
    EXPECT_EQ(last_, "package directory does not match manifest: " + root_ + "/packages/pkg.b/1.0/manifest.toml");
    fs::remove_all(root_ + "/packages");
    add_package(kEngineOwnedPackageId, "1.0.0", "");
    EXPECT_FALSE(init());
    EXPECT_EQ(last_, "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
    fs::remove_all(root_ + "/packages");
    // A manifest parse error stops the whole scan, and its message keeps the line number within
    // that manifest.
    add_package("pkg.a", "1.0", "bad line\n");
    EXPECT_FALSE(init());
    EXPECT_EQ(last_, "invalid manifest line 13");
    // A package directory reached through a symbolic link is not scanned.
    fs::remove_all(root_ + "/packages");
    fs::create_directories(tmp_ / "elsewhere/1.0");
    write_text(tmp_ / "elsewhere/1.0/manifest.toml", test_manifest("pkg.c", "1.0", kGame, sha_));
    fs::create_directories(root_ + "/packages");
    // Neither the link to a valid package nor the dangling link is followed, and neither fails the
    // scan.
    fs::create_directory_symlink(tmp_ / "elsewhere", root_ + "/packages/pkg.c");
    fs::create_directory_symlink(tmp_ / "nowhere", root_ + "/packages/dangling");
    ASSERT_TRUE(init()) << last_;
    EXPECT_EQ(g_mods.catalog.count("pkg.c"), 0u);
    // The engine-owned package is in the catalog even though no package directory is left on disk.
    EXPECT_EQ(g_mods.catalog.count(kEngineOwnedPackageId), 1u);
    std::string error;
    // An empty game id is refused before any scan.
    EXPECT_FALSE(mods_initialize(g_mods, root_, "", sha_, error));
    EXPECT_EQ(error, "invalid SNES mod target identity");
}

TEST_F(ModContextTest, ResolutionReportsWhatBlocksTheFeature) {
    // The file is grown to 67108865 bytes, one more than 64 MiB (67108864), so the size check
    // fails before any digest is taken.
    const std::string big = tmp_ / "big.z64";
    write_text(big, "");
    ASSERT_EQ(truncate(big.c_str(), 67108865), 0);
    // This resource only resolves to a file whose normalized digest equals the fixture ROM's.
    const std::string rom_resource = "[[resource]]\nfeature = \"main\"\nid = \"src\"\nlabel = \"Source\"\n"
                                     "normalized_sha256 = \"" + sha_ + "\"\n";
    add_package("pkg.a", "1.0", "[[resource]]\nfeature = \"main\"\nid = \"file\"\nlabel = \"File\"\n" + rom_resource);
    add_package("pkg.b", "1.0", "[[plugin]]\nfeature = \"main\"\nid = \"missing.plugin\"\n");
    ASSERT_TRUE(init()) << last_;
    EXPECT_TRUE(g_mods.current.ok) << "disabled features need nothing";

    std::string error;
    ASSERT_TRUE(mods_enable_feature(g_mods, "pkg.a", "main", true, error));
    ASSERT_TRUE(mods_enable_feature(g_mods, "pkg.b", "main", true, error));
    // Flattens the current diagnostics as "package subject: message", keeping their order.
    auto messages = [] {
        std::vector<std::string> out;
        for (const ModDiagnostic& d : g_mods.current.diagnostics)
            out.push_back(d.package_id + " " + d.subject + ": " + d.message);
        return out;
    };
    EXPECT_FALSE(g_mods.current.ok);
    // Both missing paths of pkg.a come first, in the order the resources were declared, then
    // pkg.b's unprovided plugin.
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "pkg.a resource:file: Required: select a file",
                              "pkg.a resource:src: Required: select a file",
                              "pkg.b plugin:missing.plugin: The executable does not provide this trusted plugin.",
                          }));
    // A missing path reports "File not found"; the oversized file reports an invalid size.
    ASSERT_TRUE(mods_set_resource_path(g_mods, "pkg.a", "main", "file", tmp_ / "nope", error));
    ASSERT_TRUE(mods_set_resource_path(g_mods, "pkg.a", "main", "src", big, error));
    EXPECT_EQ(messages()[0], "pkg.a resource:file: File not found");
    EXPECT_EQ(messages()[1], "pkg.a resource:src: ROM size is invalid");
    const std::string wrong = tmp_ / "wrong.sfc";
    write_text(wrong, std::string(32768, 'W'));
    ASSERT_TRUE(mods_set_resource_path(g_mods, "pkg.a", "main", "file", rom_, error));
    ASSERT_TRUE(mods_set_resource_path(g_mods, "pkg.a", "main", "src", wrong, error));
    // Once "file" resolves, the digest mismatch on src becomes the first diagnostic. rfind at
    // position 0 checks only the message's start, because more text follows it.
    EXPECT_EQ(messages()[0].rfind("pkg.a resource:src: Not a known dump", 0), 0u) << messages()[0];
    ASSERT_TRUE(mods_set_resource_path(g_mods, "pkg.a", "main", "src", rom_, error));
    // Disabling pkg.b removes the last blocker, the unprovided plugin, so resolution succeeds.
    ASSERT_TRUE(mods_enable_feature(g_mods, "pkg.b", "main", false, error));
    EXPECT_TRUE(g_mods.current.ok);
    ManifestResource src = *selected_package(g_mods, "pkg.a")->manifest.find_resource("main", "src");
    std::string status;
    EXPECT_TRUE(resource_status(g_mods, src, rom_, status));
    EXPECT_EQ(status, "ROM verified");

    // Another title's package never resolves.
    ASSERT_TRUE(mods_initialize(g_mods, root_, "corvane-OTHER", sha_, error));
    ASSERT_TRUE(mods_enable_feature(g_mods, "pkg.b", "main", false, error));
    ASSERT_TRUE(mods_enable_feature(g_mods, "pkg.a", "main", true, error));
    EXPECT_EQ(messages()[0], "pkg.a target:corvane-OTHER: This feature does not support the selected stock ROM.");
}

// Two packages declare resources with the same shared_key, so setting the path through one fills
// the other.
TEST_F(ModContextTest, SharedResourceKeysShareOnePath) {
    const std::string shared = "[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"ROM\"\nshared_key = \"n64.rom\"\n";
    add_package("pkg.a", "1.0", "default_enabled = true\n" + shared);
    add_package("pkg.b", "1.0", "default_enabled = true\n" + shared);
    ASSERT_TRUE(init()) << last_;
    std::string error;
    ASSERT_TRUE(mods_set_resource_path(g_mods, "pkg.b", "main", "rom", rom_, error));
    const ManifestResource& a = *selected_package(g_mods, "pkg.a")->manifest.find_resource("main", "rom");
    EXPECT_EQ(effective_resource_path(g_mods, "pkg.a", a), rom_);
    EXPECT_TRUE(g_mods.current.ok);
    ASSERT_TRUE(mods_commit(g_mods, rom_.c_str(), error)) << error;
    const std::string state = read_whole_file(root_ + "/state.toml");
    EXPECT_NE(state.find("[[shared_resource]]\nid = \"n64.rom\"\npath = \"" + rom_ + "\"\n"), std::string::npos);
    // The path is saved once under [[shared_resource]] and never as a per-package [[resource]]
    // block.
    EXPECT_EQ(state.find("[[resource]]"), std::string::npos) << "written once, under the key";
}

TEST_F(ModContextTest, CommitChecksTheRomAndHandsOverTheMsu1Pack) {
    fs::create_directories(tmp_ / "pack");
    add_package("pkg.a", "1.0",
                "default_enabled = true\n[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\n"
                "format = \"folder\"\nidentity = \"snes.msu1.pack\"\n");
    ASSERT_TRUE(init()) << last_;
    // A value set by the player is in the environment before the commit; the checks below decide
    // what replaces it.
    setenv("CORVANE_MSU1", "/player/choice", 1);
    const std::string other = tmp_ / "other.sfc";
    write_text(other, std::string(32768, 'O'));
    std::string error;
    // The ROM check runs first and fails on a ROM with another digest, before anything is written.
    EXPECT_FALSE(mods_commit(g_mods, other.c_str(), error));
    EXPECT_EQ(error, "The selected ROM does not match this mod catalog target.");
    EXPECT_FALSE(fs::exists(root_ + "/state.toml")) << "nothing is written before the checks pass";
    // With the right ROM, the enabled feature's pack folder has no path yet, so resolution fails
    // and blocks the commit.
    EXPECT_FALSE(mods_commit(g_mods, rom_.c_str(), error));
    EXPECT_EQ(error, "Resolve the highlighted mod conflicts before Play.");

    ASSERT_TRUE(mods_set_resource_path(g_mods, "pkg.a", "main", "pack", tmp_ / "pack", error));
    ASSERT_TRUE(mods_commit(g_mods, rom_.c_str(), error)) << error;
    // A successful commit with an enabled MSU-1 pack resource exports the pack's folder both
    // through CORVANE_MSU1 and through mods_committed_msu1_pack.
    EXPECT_STREQ(getenv("CORVANE_MSU1"), (tmp_ / "pack").c_str());
    EXPECT_EQ(std::string(mods_committed_msu1_pack()), tmp_ / "pack");

    // Without an enabled pack the variable is cleared, whatever the player set.
    ASSERT_TRUE(mods_enable_feature(g_mods, "pkg.a", "main", false, error));
    setenv("CORVANE_MSU1", "/player/choice", 1);
    ASSERT_TRUE(mods_commit(g_mods, rom_.c_str(), error)) << error;
    // The variable is set to an empty string rather than removed.
    EXPECT_STREQ(getenv("CORVANE_MSU1"), "");
    EXPECT_STREQ(mods_committed_msu1_pack(), "");
    // The previous state survives beside the new one.
    EXPECT_TRUE(fs::exists(root_ + "/state.toml.bak"));
}

// The id, feature, variant and version are each 96 characters, the longest is_mod_id allows. The
// records and the variant registry must carry them in full.
TEST_F(ModContextTest, LongestIdsSurviveRecordsAndRegistration) {
    const std::string id(96, 'p'), feature(96, 'f'), variant(96, 'v'), version(96, '9');
    const std::string dir = root_ + "/packages/" + id + "/" + version;
    fs::create_directories(dir);
    write_text(dir + "/manifest.toml",
               "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"Long\"\n"
               "[[target]]\ngame_id = \"" + kGame + "\"\nrom_sha256 = \"" + sha_ + "\"\n[[feature]]\nid = \"" +
                   feature + "\"\nname = \"F\"\n[[variant]]\nfeature = \"" + feature + "\"\nid = \"" + variant +
                   "\"\nmodule = \"main\"\n");
    // The registry is emptied first so the single record checked below can only come from this
    // package.
    variant_registry.count = 0;
    ASSERT_TRUE(init()) << last_;
    ASSERT_EQ(snes_mod_runtime_launcher_provider_c(), &mod_provider_table);
    g_mods.initialized = true;
    PackageInfo package;
    // The provider reads from g_mods, and the fields it fills are then passed straight back into
    // enable and select calls.
    ASSERT_EQ(provider_package_get(0, &package), 1);
    EXPECT_EQ(std::string(package.id), id);
    EXPECT_EQ(std::string(package.version), version);
    FeatureInfo info;
    ASSERT_EQ(provider_feature_get(0, &info), 1);
    // What the records hold is good for the next call.
    EXPECT_EQ(provider_feature_enable(info.package_id, info.feature_id, 1), 1) << provider_error();
    // Selecting the package registers its variant. The save namespace defaults to the variant id,
    // so all four record fields hold the full 96 characters.
    EXPECT_EQ(provider_select(package.id, package.version), 1) << provider_error();
    ASSERT_EQ(variant_registry.count, 1u);
    EXPECT_EQ(std::string(variant_registry.records[0].id), variant);
    EXPECT_EQ(std::string(variant_registry.records[0].package), id);
    EXPECT_EQ(std::string(variant_registry.records[0].feature), feature);
    EXPECT_EQ(std::string(variant_registry.records[0].save_namespace), variant);
    // The variant registry is process-wide, so the registered package is dropped before the next
    // test.
    variant_drop_packages();
}

TEST_F(ModContextTest, ProviderEditsAndTheirRefusals) {
    EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr) << "no table before a successful initialize";
    const std::string plugin = "[[plugin]]\nfeature = \"main\"\nid = \"shared.plugin\"\n";
    add_package("pkg.a", "1.0", plugin);
    add_package("pkg.a", "2.0", plugin +
                "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\ndefault = 0\n"
                "max = 10\nstep = 2\n");
    add_package("pkg.b", "1.0", plugin);
    // The plugin is trusted but has no activation function, which is enough for resolution to see
    // it as provided.
    static const TrustedPlugin kPlugins[] = {{"shared.plugin", nullptr}};
    set_trusted_plugins(kPlugins, 1);
    ASSERT_EQ(snes_mod_runtime_initialize_c(root_.c_str(), kGame, sha_.c_str()), 1)
        << snes_mod_runtime_last_error_c();
    const LauncherProvider& p = *snes_mod_runtime_launcher_provider_c();
    EXPECT_STREQ(p.archive_extension, ".snesmod");
    EXPECT_STREQ(p.archive_description, "Corvane mod package (.snesmod)");
    // Two versions of pkg.a still make one package, so the count is 2.
    EXPECT_EQ(p.package_count(), 2) << "the engine-owned package stays hidden without coverage capture";
    OptionInfo option;
    // Options belong to features, so the package-level reads and writes are refused.
    EXPECT_EQ(p.option_get("pkg.a", 0, &option), 0);
    EXPECT_EQ(p.set_option("pkg.a", "level", "2"), 0);
    EXPECT_STREQ(p.error(), "Package-level options are not used; edit the feature.");

    // One plugin, one enabled feature: enabling B switches A off.
    ASSERT_EQ(p.enable("pkg.a", 1), 1);
    ASSERT_EQ(p.feature_enable("pkg.b", "main", 1), 1);
    PackageInfo info;
    ASSERT_EQ(p.package_get(0, &info), 1);
    EXPECT_STREQ(info.id, "pkg.a");
    EXPECT_STREQ(info.status, "Installed");
    ASSERT_EQ(p.package_get(1, &info), 1);
    EXPECT_STREQ(info.status, "Enabled");
    EXPECT_TRUE(g_mods.current.ok);

    // The selected 2.0 has min 0 and step 2, so "7" falls between steps and is refused while "8"
    // is stored. The type is reported as a number, and this integer option reports 2.
    EXPECT_EQ(p.feature_set_option("pkg.a", "main", "level", "7"), 0);
    EXPECT_STREQ(p.error(), "Level is outside its allowed range");
    EXPECT_EQ(p.feature_set_option("pkg.a", "main", "level", "8"), 1);
    ASSERT_EQ(p.feature_option_get("pkg.a", "main", 0, &option), 1);
    EXPECT_STREQ(option.current_value, "8");
    EXPECT_EQ(option.type, 2);

    // Removal: only catalog entries, never the enabled selected version.
    ASSERT_EQ(p.enable("pkg.b", 0), 1);
    ASSERT_EQ(p.enable("pkg.a", 1), 1);
    // The snapshot proves that none of the refused removals below touched the temporary tree.
    const auto before = tree_snapshot(tmp_.path());
    for (const auto& [id, version] : std::vector<std::pair<const char*, const char*>>{
             {"pkg.a", ".."}, {"..", "pkg.a"}, {"pkg.a", "2.0/../1.0"}, {"pkg.c", "1.0"}}) {
        EXPECT_EQ(p.remove(id, version), 0) << id << " " << version;
        EXPECT_STREQ(p.error(), "Unknown package version.");
    }
    // 2.0 is the selected version, and its feature was re-enabled above, so it is refused.
    EXPECT_EQ(p.remove("pkg.a", "2.0"), 0);
    EXPECT_STREQ(p.error(), "Disable this package's features before removing it.");
    EXPECT_EQ(tree_snapshot(tmp_.path()), before);
    // 1.0 is not selected, so its directory is deleted and one version of pkg.a remains.
    EXPECT_EQ(p.remove("pkg.a", "1.0"), 1) << p.error();
    EXPECT_FALSE(fs::exists(root_ + "/packages/pkg.a/1.0"));
    EXPECT_EQ(p.version_count("pkg.a"), 1);
    // The engine-owned package cannot be removed.
    EXPECT_EQ(p.remove(kEngineOwnedPackageId, "1.0.0"), 0);

    // Installing a version that is already there leaves the selection alone.
    const std::string archive = tmp_ / "again.snesmod";
    // The archive holds only a manifest.toml at its root.
    TestZip zip;
    TestZipEntry manifest;
    manifest.name = "manifest.toml";
    manifest.data = test_manifest("pkg.b", "1.0", kGame, sha_);
    zip.entries.push_back(manifest);
    write_text(archive, build_zip(zip));
    // A version already in the catalog is refused and the current selection is left alone.
    EXPECT_EQ(p.install(archive.c_str()), 0);
    EXPECT_STREQ(p.error(), "pkg.b 1.0 is already installed");
    manifest.data = test_manifest("pkg.b", "0.5", kGame, sha_);
    zip.entries[0] = manifest;
    write_text(archive, build_zip(zip));
    // Installing the older 0.5 still succeeds.
    EXPECT_EQ(p.install(archive.c_str()), 1) << p.error();
    VersionInfo version;
    ASSERT_EQ(p.version_get("pkg.b", 0, &version), 1);
    EXPECT_STREQ(version.version, "0.5");
    EXPECT_EQ(version.selected, 1) << "a fresh install is selected";
}

// Counters the test plugin's callbacks raise; the test resets them after committing.
int ticks;
int deactivations;
void count_tick() { ticks++; }
// Registered second of the three ticks, so one tick has already run when it throws.
void throwing_tick() { throw std::runtime_error("boom"); }
// Claims an APU write only when it goes to $2141; the value is not looked at.
int claim_2141(uint16_t address, uint8_t) { return address == 0x2141; }
void count_deactivation() { deactivations++; }
// Registers three frame ticks, one APU filter, one deactivation callback and a synthetic SRAM size
// of 3000, which the runtime reports as 4096.
void activate_test_plugin() {
    mod_plugin_add_frame_tick(count_tick);
    mod_plugin_add_frame_tick(throwing_tick);
    mod_plugin_add_frame_tick(count_tick);
    mod_plugin_add_apu_filter(claim_2141);
    mod_plugin_on_deactivate(count_deactivation);
    mod_plugin_set_synthetic_sram_size(3000);
}

TEST_F(ModContextTest, RuntimeHooksRunWhatThePluginsRegistered) {
    add_package("pkg.a", "1.0", "default_enabled = true\n[[plugin]]\nfeature = \"main\"\nid = \"test.plugin\"\n");
    ASSERT_TRUE(init()) << last_;
    // No trusted table is installed yet, so activating registers nothing: no filter claims $2141
    // and the SRAM size stays 0.
    snes_mod_runtime_activate_plugins_c();
    snes_mod_runtime_frame_tick_c();
    EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2141, 1), 0) << "nothing claims without plugins";
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0u);

    static const TrustedPlugin kPlugins[] = {{"test.plugin", activate_test_plugin}};
    set_trusted_plugins(kPlugins, 1);
    // Initialization and commit are repeated after the table is installed, so the enabled plugin's
    // activation function can run.
    ASSERT_EQ(snes_mod_runtime_initialize_c(root_.c_str(), kGame, sha_.c_str()), 1);
    ASSERT_EQ(snes_mod_runtime_commit_c(rom_.c_str()), 1) << snes_mod_runtime_last_error_c();
    ticks = deactivations = 0;
    snes_mod_runtime_activate_plugins_c();
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 4096u);
    EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2141, 1), 1);
    EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);
    // The exception is caught inside the tick call, written to stderr and kept as the last error.
    // The ticks after it in the list do not run.
    testing::internal::CaptureStderr();
    snes_mod_runtime_frame_tick_c();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "mods: snes_mod_runtime_frame_tick_c failed: boom\n");
    EXPECT_EQ(ticks, 1) << "an exception stops the pass";
    EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Mods are unavailable: boom");
    // Activating again first runs the deactivation callbacks of the plugins activated before, then
    // registers the lists afresh.
    snes_mod_runtime_activate_plugins_c();
    EXPECT_EQ(deactivations, 1);
    EXPECT_EQ(mod_hooks.frame_ticks.count, 3u) << "lists are rebuilt, not appended to";
    // mod_hooks is process-wide, so it is cleared to keep these callbacks out of later tests.
    mod_hooks = {};
}

}  // namespace
