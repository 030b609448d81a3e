// Start-up's own checks: settings validation and the resolution of the chosen ROM path.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/rom_selection.h"
#include "app/startup.h"
#include "host/config.h"

namespace {

// Checks two start-up steps that work on shared global state. First, validate_host_settings
// rewrites unusable window scale and audio fields in g_settings while leaving usable ones alone.
// Second, resolve_rom_path turns a chosen ROM name into an absolute path, searched from a
// temporary working directory. The settings cases each mix kept and replaced fields, so one
// field's rule cannot hide another's. The path test changes the working directory and must change
// it back before deleting its tree, because later tests depend on the old one.
TEST(HostSettings, ValidationReplacesUnusableValues) {
    struct Case {
        int scale, rate, channels, samples;
        int want_scale, want_rate, want_channels, want_samples;
    } cases[] = {
        {0, 44100, 2, 2048, 2, 44100, 2, 2048},   {25, 48000, 1, 512, 10, 48000, 1, 512},
        {3, 96000, 3, 1000, 3, 44100, 2, 2048},    {10, 11025, 0, 0, 10, 11025, 2, 2048},
        {1, 11024, 2, 4096, 1, 44100, 2, 4096},    {2, 32040, -1, -2048, 2, 32040, 2, 2048},
    };
    // Worked rows: a scale of 0 becomes 2 and 25 becomes 10, while 1, 3 and 10 stay. A rate of
    // 96000 or 11024 becomes 44100, while 11025, 32040 and 48000 stay. Channels of 3, 0 or -1
    // become 2. Samples of 1000, 0 or -2048 become 2048, while 512 and 4096 stay.
    for (const Case& c : cases) {
        g_settings.window_scale = c.scale;
        g_settings.audio_freq = c.rate;
        g_settings.audio_channels = c.channels;
        g_settings.audio_samples = c.samples;
        validate_host_settings();
        EXPECT_EQ(g_settings.window_scale, c.want_scale);
        EXPECT_EQ(g_settings.audio_freq, c.want_rate);
        EXPECT_EQ(g_settings.audio_channels, c.want_channels);
        EXPECT_EQ(g_settings.audio_samples, c.want_samples);
    }
    // g_settings is global, so the defaults are put back for any test that runs after this one.
    settings_restore_defaults(g_settings);
}

TEST(HostSettings, RomPathResolution) {
    // mkdtemp fills in the trailing X characters in place and returns the same buffer, so the
    // directory is unique per run.
    char pattern[] = CORVANE_BUILD_DIR "/rom-resolve-XXXXXX";
    const std::string root = mkdtemp(pattern);
    char real_root[PATH_MAX];
    // The expected paths are built from the canonical root, since the resolver's absolute result
    // is compared against it.
    ASSERT_NE(realpath(root.c_str(), real_root), nullptr);
    // One directory name holds spaces, which is why every path in this shell command is
    // single-quoted.
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/a/b' '" + root + "/roms para recompilar' && touch '" + root +
                           "/up.sfc' '" + root + "/a/b/here.sfc' '" + root + "/roms para recompilar/game.sfc'")
                              .c_str()),
              0);
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // Starting in a/b means here.sfc sits in the working directory and up.sfc lies two levels up.
    ASSERT_EQ(chdir((root + "/a/b").c_str()), 0);
    struct Case {
        const char* chosen;
        std::string want;
    } cases[] = {
        {"here.sfc", std::string(real_root) + "/a/b/here.sfc"},
        {"up.sfc", std::string(real_root) + "/up.sfc"},   // behind "../../"
        {"game.sfc", std::string(real_root) + "/roms para recompilar/game.sfc"},
        {"missing.sfc", "missing.sfc"},
    };
    for (const Case& c : cases) {
        char out[kRomPathSize];
        // A name that is found comes back absolute; missing.sfc comes back exactly as given.
        resolve_rom_path(c.chosen, out, sizeof out);
        EXPECT_EQ(out, c.want) << c.chosen;
    }
    // An absolute form that does not fit is not cut into another path.
    char small[16];
    // Given 16 bytes, the absolute form cannot fit, so the name is kept as given. For up.sfc the
    // 12-character relative form "../../up.sfc" fits and is returned.
    resolve_rom_path("here.sfc", small, sizeof small);
    EXPECT_STREQ(small, "here.sfc");
    resolve_rom_path("up.sfc", small, sizeof small);
    EXPECT_STREQ(small, "../../up.sfc");
    // The working directory is restored before the tree is removed, so later tests do not start
    // inside a deleted directory.
    ASSERT_EQ(chdir(previous), 0);
    std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
