/*
 * Checks build_rom_identities, which fills the global g_rom_identities from a TitleDescriptor. It
 * sets the known dumps, expected digest, game name, help text and the decoded digest and CRC. The
 * title's own digest is added as a dump unless the identity list already holds it.
 * decode_rom_identity accepts only hex of the exact length.
 */
#include "report/rom_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "gen/title_descriptor.h"

namespace {

const char* const kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

}  // namespace

// With no identity list, the title's digest becomes the single known dump, named with the region
// in parentheses. Its crc32 text comes from rom_id and also decodes to its numeric value.
TEST(RomIdentities, TitleDigestIsAppendedOnce) {
    TitleDescriptor title;
    title.display_name = "Aldmere";
    title.region = "USA";
    title.rom_sha256 = kDigest;
    title.rom_id = "DEADBEEF";
    build_rom_identities(title);
    ASSERT_EQ(g_rom_identities.known_dumps.size(), 1u);
    EXPECT_STREQ(g_rom_identities.known_dumps[0].display_name, "Aldmere (USA)");
    EXPECT_STREQ(g_rom_identities.known_dumps[0].sha256, kDigest);
    EXPECT_STREQ(g_rom_identities.known_dumps[0].crc32, "DEADBEEF");
    EXPECT_STREQ(g_rom_identities.expected_sha256, kDigest);
    EXPECT_STREQ(g_rom_identities.game_name, "Aldmere");
    EXPECT_STREQ(g_rom_identities.help_text, kDefaultRomHelpText);
    EXPECT_TRUE(g_rom_identities.decoded.sha256_present);
    EXPECT_EQ(g_rom_identities.decoded.sha256[0], 0x01);
    EXPECT_EQ(g_rom_identities.decoded.sha256[31], 0xEF);
    EXPECT_TRUE(g_rom_identities.decoded.crc32_present);
    EXPECT_EQ(g_rom_identities.decoded.crc32, 0xDEADBEEFu);

    // Listed already (in upper case): nothing is appended.
    std::string upper = kDigest;
    for (char& c : upper) c = char(toupper(c));
    // The list holds the same digest in upper case, so the comparison ignores case and only the
    // listed entry remains, with rom_hint replacing the default help.
    const RomIdentity list[] = {{"Listed", upper.c_str(), nullptr, nullptr, "note"}};
    title.identity_list = list;
    title.identity_count = 1;
    title.region = nullptr;
    title.rom_hint = "Use the cartridge dump.";
    build_rom_identities(title);
    ASSERT_EQ(g_rom_identities.known_dumps.size(), 1u);
    EXPECT_STREQ(g_rom_identities.known_dumps[0].display_name, "Listed");
    EXPECT_STREQ(g_rom_identities.help_text, "Use the cartridge dump.");

    // Each call rebuilds the table rather than adding to it. With the region cleared, the appended
    // entry carries the display name alone.
    title.identity_list = nullptr;
    title.identity_count = 0;
    build_rom_identities(title);
    EXPECT_STREQ(g_rom_identities.known_dumps[0].display_name, "Aldmere");
}

// An empty display name falls back to "This game". With no digest there is no dump and nothing
// decoded.
TEST(RomIdentities, TitleWithoutDigestHasNoIdentity) {
    TitleDescriptor title;
    title.display_name = "";
    build_rom_identities(title);
    EXPECT_TRUE(g_rom_identities.known_dumps.empty());
    EXPECT_STREQ(g_rom_identities.expected_sha256, "");
    EXPECT_STREQ(g_rom_identities.game_name, "This game");
    EXPECT_FALSE(g_rom_identities.decoded.sha256_present);
    EXPECT_FALSE(g_rom_identities.decoded.crc32_present);
}

// The digest needs 64 hex digits and the CRC eight. A short value, a non-hex character or a null
// fails, and letter case does not matter.
TEST(RomIdentities, DecodingNeedsExactHex) {
    struct Case {
        const char* sha;
        const char* crc;
        bool sha_ok, crc_ok;
    };
    const Case cases[] = {
        {kDigest, "0000abCD", true, true},
        {"0123", "abcd", false, false},
        {"g123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "1234567x", false, false},
        {nullptr, nullptr, false, false},
    };
    for (const Case& c : cases) {
        const DecodedRomIdentity d = decode_rom_identity(c.sha, c.crc);
        EXPECT_EQ(d.sha256_present, c.sha_ok);
        EXPECT_EQ(d.crc32_present, c.crc_ok);
    }
    // The CRC is decoded even when the digest is absent, so "0000abCD" gives 0xABCD.
    EXPECT_EQ(decode_rom_identity(nullptr, "0000abCD").crc32, 0xABCDu);
}

// The descriptor built into the program gets one known dump only when the build supplied a full
// 64-character digest.
TEST(RomIdentities, BuildDigestDecidesTheTitlesIdentity) {
    build_rom_identities(title_descriptor);
    const std::string digest = CORVANE_ROM_SHA256;
    EXPECT_STREQ(g_rom_identities.expected_sha256, digest.c_str());
    EXPECT_EQ(g_rom_identities.known_dumps.size(), digest.size() == 64 ? 1u : 0u);
    EXPECT_EQ(g_rom_identities.decoded.sha256_present, digest.size() == 64);
    EXPECT_STREQ(g_rom_identities.game_name, "Aldmere");
}
