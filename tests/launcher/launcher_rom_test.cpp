// The ROM the launcher offers when it opens, and its status line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/rom_selection.h"
#include "app/stream_capture.h"
#include "gen/title_descriptor.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_texts.h"
#include "report/rom_identity.h"

namespace {

class LauncherRomTest : public ::testing::Test {
protected:
    // Puts the working directory and the ROM home at a/b, and creates a/ and a folder whose name
    // contains spaces at the temporary root, the places the search tests below use.
    void SetUp() override {
        // Work two levels down so that "../" and "../../" stay inside the temporary tree.
        work_ = dir_ / "a/b";
        mkdir((dir_ / "a").c_str(), 0755);
        mkdir(work_.c_str(), 0755);
        mkdir((dir_ / "roms para recompilar").c_str(), 0755);
        // The previous working directory is saved so that TearDown can return to it; chdir affects
        // the whole test process.
        ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
        ASSERT_EQ(chdir(work_.c_str()), 0);
        set_rom_home_directory(work_.c_str());
        title_.display_name = "Aldmere";
        title_.region = "USA";
        title_.default_rom_name = "Aldmere (ESP).sfc";
    }
    void TearDown() override {
        set_rom_home_directory(nullptr);
        EXPECT_EQ(chdir(previous_), 0);
    }
    // Returns "" when no ROM is found, so a test can compare the result directly with an expected
    // path.
    std::string found(const char* hint) {
        char out[1024];
        return find_launcher_rom(hint, title_, out, sizeof out) ? out : "";
    }
    // Compares canonical paths, since the search may return a relative or differently spelled
    // path; a missing file gives a distinct string that shows in the failure message.
    std::string real(const std::string& path) {
        char resolved[4096];
        return realpath(path.c_str(), resolved) ? resolved : "(missing " + path + ")";
    }

    TempDir dir_;
    std::string work_;
    char previous_[4096];
    TitleDescriptor title_;
};

}  // namespace

TEST_F(LauncherRomTest, HintIsFoundBehindPrefixesAndUnderItsOtherExtensions) {
    write_text(dir_ / "a/game.smc", "x");
    EXPECT_EQ(found("game.smc"), real(dir_ / "a/game.smc"));
    // Asked for as .sfc, kept as .smc one level up.
    EXPECT_EQ(found("game.sfc"), real(dir_ / "a/game.smc"));
    write_text(dir_ / "roms para recompilar/other.SMC", "x");
    // The ROM folder at the root is searched too, and the upper-case .SMC is matched for a .sfc
    // hint.
    EXPECT_EQ(found("other.sfc"), real(dir_ / "roms para recompilar/other.SMC"));
    // A name without a ROM extension is not varied.
    EXPECT_EQ(found("game"), "");
}

TEST_F(LauncherRomTest, RomCfgIsUsedWithoutAHintAndTitleNamesLast) {
    EXPECT_EQ(found(nullptr), "");
    write_text(work_ + "/rom.sfc", "x");
    // With no hint and no rom.cfg, a rom.sfc in the working directory is found.
    EXPECT_EQ(found(nullptr), real(work_ + "/rom.sfc"));
    write_text(dir_ / "Aldmere (USA).smc", "x");
    // A ROM named after the title two levels up is then chosen ahead of rom.sfc.
    EXPECT_EQ(found(nullptr), real(dir_ / "Aldmere (USA).smc"));
    write_text(dir_ / "a/cached.sfc", "x");
    ASSERT_EQ(write_rom_cfg("cached.sfc"), 1);
    // Once rom.cfg names cached.sfc, that file (one level up) wins over both.
    EXPECT_EQ(found(nullptr), real(dir_ / "a/cached.sfc"));
    // The hint comes before rom.cfg; a missing hint falls back to the title's names.
    EXPECT_EQ(found("../../Aldmere (USA).smc"), real(dir_ / "Aldmere (USA).smc"));
    // A hint that is not found falls back to the title-named file rather than to rom.cfg's entry.
    EXPECT_EQ(found("gone.sfc"), real(dir_ / "Aldmere (USA).smc"));
}

TEST_F(LauncherRomTest, StatusLineShowsTheVerdict) {
    // A 32 KiB file of one repeated byte, content that cannot match the made-up hash below.
    write_text(work_ + "/mine.sfc", std::string(32768, '\x5a'));
    RomIdentities any;
    any.expected_sha256 = "";
    any.game_name = "Aldmere";
    any.help_text = "";
    // With no expected hash, the readable file is reported as verified, and the status line names
    // only its file name.
    RomStatus status = check_launcher_rom((work_ + "/mine.sfc").c_str(), any);
    EXPECT_TRUE(status.verified);
    EXPECT_EQ(status.line, "ROM detectada y verificada: mine.sfc [OK]");

    RomIdentities other = any;
    other.expected_sha256 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    // When an expected hash is given that does not match, the file is reported unrecognised, with
    // an explanation.
    status = check_launcher_rom((work_ + "/mine.sfc").c_str(), other);
    EXPECT_FALSE(status.verified);
    EXPECT_EQ(status.line, "Aviso: ROM no reconocida: mine.sfc");
    EXPECT_NE(status.explanation.find("Not a known dump"), std::string::npos) << status.explanation;

    // An empty path gives the launcher's missing-ROM text as the status line.
    status = check_launcher_rom("", other);
    EXPECT_FALSE(status.verified);
    EXPECT_EQ(status.line, kTextRomMissing);
}
