// Mods end to end on the demo cartridge: a package installed with
// corvane-mod, set up with it, then committed and reported by start-up; a
// plan that cannot be committed ends start-up.
#include <gtest/gtest.h>

#include <string>

#include "host/program_runner.h"
#include "mods/rom_digest.h"
#include "mods_test_support.h"

namespace {

// Both paths are compiled in from the build directory, so the demo cartridge and the corvane-mod
// tool must already be built there.
const std::string kDemo = CORVANE_BUILD_DIR "/demo.sfc";
const std::string kTool = CORVANE_BUILD_DIR "/corvane-mod";

// Passes the tool's own path as argv[0], followed by args, and runs it in cwd; the returned
// ProgramRun carries the exit code and the captured out and err text.
ProgramRun run_tool(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(kTool, argv, cwd);
}

// Takes one package through install, resolve, configuration, a committed start-up, a rejected
// start-up and removal, all against the same mods root inside one temporary directory.
TEST(ModsStartup, InstalledPackageIsCommittedAndItsPackReported) {
    ASSERT_TRUE(path_exists(CORVANE_BUILD_DIR "/corvane")) << "build the corvane target first";
    ASSERT_TRUE(path_exists(kTool)) << "build the corvane-mod target first";
    TempDir tmp(CORVANE_BUILD_DIR);
    // root is where the tool keeps packages and state.toml; pack is an empty folder that later
    // satisfies the folder resource.
    const std::string dir = tmp.path(), root = dir + "/mods/preloaded", pack = dir + "/music";
    mkdir(pack.c_str(), 0755);
    write_text(dir + "/config.ini", "[General]\n");

    // A build without the game's digest: the demo itself is the accepted ROM.
    std::string game_id, sha256, error;
    ASSERT_TRUE(mods_identity_from_rom(kDemo, game_id, sha256, error)) << error;
    TestZip zip;
    TestZipEntry manifest;
    manifest.name = "manifest.toml";
    // The integer option has default 2, max 8 and step 2, so the later value 5 is refused and 6 is
    // accepted; the folder resource stays unresolved until set-path gives it a folder.
    manifest.data = test_manifest("demo.music", "1.0", game_id, sha256,
                                  "default_enabled = true\n"
                                  "[[option]]\nfeature = \"main\"\nid = \"mix.level\"\nlabel = \"Level\"\n"
                                  "type = \"integer\"\ndefault = 2\nmax = 8\nstep = 2\n"
                                  "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Music pack\"\n"
                                  "format = \"folder\"\nidentity = \"snes.msu1.pack\"\n");
    zip.entries.push_back(manifest);
    write_text(dir + "/music.snesmod", build_zip(zip));

    // install prints the id and version read from the manifest, not the archive file name.
    ProgramRun tool = run_tool({"--root", root, "install", dir + "/music.snesmod"}, dir);
    ASSERT_EQ(tool.exit_code, 0) << tool.err;
    EXPECT_EQ(tool.out, "installed demo.music 1.0\n");
    // Resolving before any path is set exits with 1 and lists the required folder resource as a
    // problem.
    tool = run_tool({"--root", root, "--rom", kDemo, "resolve"}, dir);
    EXPECT_EQ(tool.exit_code, 1);
    EXPECT_NE(tool.out.find("    problem resource:pack: Required: select a folder\n"), std::string::npos) << tool.out;
    EXPECT_EQ(run_tool({"--root", root, "set-path", "demo.music", "main", "pack", pack}, dir).exit_code, 0);
    // A refused set-option exits with 1 and names the option by its label, not its id.
    tool = run_tool({"--root", root, "set-option", "demo.music", "main", "mix.level", "5"}, dir);
    EXPECT_EQ(tool.exit_code, 1);
    EXPECT_EQ(tool.err, "corvane-mod: Level is outside its allowed range\n");
    EXPECT_EQ(run_tool({"--root", root, "set-option", "demo.music", "main", "mix.level", "6"}, dir).exit_code, 0);
    tool = run_tool({"--root", root, "list"}, dir);
    // After configuration, list shows the installed version as selected and the feature as
    // enabled, matching default_enabled in the manifest.
    EXPECT_EQ(tool.out, "demo.music: Test demo.music\n  version 1.0 (selected)\n  feature main: enabled\n");

    // The dummy SDL video and audio drivers let the emulator start without a display or sound
    // device.
    const std::vector<std::pair<std::string, std::string>> headless = {
        {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"CORVANE_RUN_FRAMES", "3"}};
    const std::string program = private_program(dir);
    ProgramRun run = run_program_with_env(program, {"--config", dir + "/config.ini", "--no-launcher", kDemo}, dir,
                                          headless);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // The expected report shows the plan with the option value and the selected folder, then the
    // MSU-1 pack that start-up picked up, and ends with plan: ok.
    const std::string plan = "mods: plan committed for " + game_id +
                             "\npackage demo.music 1.0 (installed: 1.0)\n  feature main: enabled\n"
                             "    option mix.level = 6\n    resource pack = " + pack + " (Selected)\n"
                             "MSU-1 pack: " + pack + "\nplan: ok\n";
    EXPECT_NE(run.out.find(plan), std::string::npos) << run.out;
    // The option is stored in state.toml as a quoted string, even though its type is integer.
    EXPECT_NE(read_whole_file(root + "/state.toml").find("mix.level = \"6\"\n"), std::string::npos);

    // Without its pack the feature cannot be committed: start-up ends.
    EXPECT_EQ(run_tool({"--root", root, "set-path", "demo.music", "main", "pack", dir + "/gone"}, dir).exit_code, 0);
    // The program and arguments are the same as in the first run; only the pack path now names a
    // folder that was never created.
    run = run_program_with_env(program, {"--config", dir + "/config.ini", "--no-launcher", kDemo}, dir, headless);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("mods: plan rejected: Resolve the highlighted mod conflicts before Play.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("    problem resource:pack: Folder not found\n"), std::string::npos) << run.out;
    // No "entering main loop" on stderr shows that start-up stopped before emulation began.
    EXPECT_EQ(run.err.find("entering main loop"), std::string::npos);

    // Removing the package needs its feature off first.
    tool = run_tool({"--root", root, "remove", "demo.music", "1.0"}, dir);
    // remove is refused while any feature of the package is enabled; disabling main first lets the
    // same command succeed.
    EXPECT_EQ(tool.err, "corvane-mod: Disable this package's features before removing it.\n");
    EXPECT_EQ(run_tool({"--root", root, "enable", "demo.music", "main", "off"}, dir).exit_code, 0);
    tool = run_tool({"--root", root, "remove", "demo.music", "1.0"}, dir);
    EXPECT_EQ(tool.exit_code, 0) << tool.err;
    EXPECT_FALSE(path_exists(root + "/packages/demo.music"));
}

}  // namespace
