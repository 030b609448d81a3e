/*
 * Checks verify_rom_bytes and verify_rom. They hash a ROM after skipping a copier header and
 * compare it with an expected digest and a table of known dumps, giving a verdict and a message. A
 * game name selects the long message, which ends with the help text, and an empty name the short
 * one. Header summaries and the checksum are checked separately, on images built by lorom_image or
 * placed on disk by TempFile.
 */
#include "report/rom_verify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kHelp = "Headered (.smc) and headerless (.sfc) copies both work.";

// A 64 KiB LoROM image with a plausible header at $7FC0 and a valid checksum.
std::vector<uint8_t> lorom_image(const char* title = "ALDMERE TEST", uint8_t region = 1, uint8_t version = 0) {
    // A varying pattern makes the checksum and hashes depend on every byte.
    std::vector<uint8_t> rom(0x10000);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = uint8_t(i * 7 + (i >> 8));
    uint8_t* h = rom.data() + 0x7FC0;
    // The 21-byte title is padded with spaces. The map byte, region, version, complement and
    // checksum follow at fixed offsets.
    memset(h, ' ', 21);
    memcpy(h, title, strlen(title));
    h[21] = 0x20;  // LoROM, slow
    h[25] = region;
    h[27] = version;
    // Summing with FFFF and 0000 in place gives the same total the final bytes will: a byte plus
    // its complement is always 0xFF. So the stored checksum stays valid once written.
    h[28] = 0xFF; h[29] = 0xFF; h[30] = 0; h[31] = 0;
    h[60] = 0x00; h[61] = 0x80;  // reset vector $8000
    const uint16_t sum = snes_checksum(rom.data(), rom.size());
    h[28] = uint8_t(~sum); h[29] = uint8_t(~sum >> 8);
    h[30] = uint8_t(sum); h[31] = uint8_t(sum >> 8);
    return rom;
}

std::string sha256_of(const std::vector<uint8_t>& bytes) {
    // No table and an empty expected digest accept any file, so only the computed digest matters
    // here.
    return verify_rom_bytes(bytes.data(), bytes.size(), nullptr, 0, "", "", nullptr, nullptr).sha256;
}

struct Verified {
    RomVerifyResult result;
    std::string message;
};

Verified check(const std::vector<uint8_t>& bytes, const std::string& expected, const char* game = "Aldmere",
               const std::vector<RomIdentity>& known = {}) {
    Verified v;
    v.result = verify_rom_bytes(bytes.data(), bytes.size(), known.data(), int(known.size()), expected.c_str(), game,
                                kHelp, &v.message);
    return v;
}

// Creates a uniquely named file under /tmp holding the bytes and deletes it when destroyed. An
// empty vector leaves a zero-length file.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        char name[] = "/tmp/rom_verify_XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        if (!bytes.empty()) {
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        }
        close(fd);
    }
    ~TempFile() { unlink(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

}  // namespace

// These are the standard digests of the three bytes "abc". The CRC is upper-case hex and the
// digests lower case.
TEST(RomHashes, KnownVectorsAndFormats) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    const RomVerifyResult r = verify_rom_bytes(abc, 3, nullptr, 0, "", "", nullptr, nullptr);
    EXPECT_STREQ(r.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_STREQ(r.sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_STREQ(r.crc32, "352441C2");
    EXPECT_EQ(r.verdict, kRomVerified);  // a title without a digest of its own accepts any file
    EXPECT_EQ(r.known_dump_index, -1);
}

// Both headered sizes here are 512 past a multiple of 1024. In each, the first 512 bytes are
// dropped before hashing, so the two copies hash alike and the headered one verifies silently.
TEST(RomHashes, CopierHeaderIsSkipped) {
    const std::vector<uint8_t> sfc = lorom_image();
    std::vector<uint8_t> smc(512 + sfc.size(), 0xAA);
    memcpy(smc.data() + 512, sfc.data(), sfc.size());
    const Verified plain = check(sfc, sha256_of(sfc));
    const Verified headered = check(smc, sha256_of(sfc));
    EXPECT_EQ(headered.result.verdict, kRomVerified);
    EXPECT_EQ(headered.message, "");
    EXPECT_STREQ(headered.result.sha256, plain.result.sha256);
    EXPECT_STREQ(headered.result.sha1, plain.result.sha1);
    EXPECT_STREQ(headered.result.crc32, plain.result.crc32);

    // 1,536 bytes: the first 512 are a header; 1,024 bytes are not.
    std::vector<uint8_t> small(1536, 0);
    for (size_t i = 512; i < small.size(); i++) small[i] = uint8_t(i);
    const std::vector<uint8_t> body(small.begin() + 512, small.end());
    EXPECT_EQ(sha256_of(small), sha256_of(body));
    // The 1,024-byte body keeps all its bytes, so dropping another 512 changes the digest.
    EXPECT_NE(sha256_of(body), sha256_of(std::vector<uint8_t>(body.begin() + 512, body.end())));
}

TEST(RomVerdicts, ExpectedDigestMatchesCaseInsensitively) {
    const std::vector<uint8_t> rom = lorom_image();
    std::string upper = sha256_of(rom);
    for (char& c : upper) c = char(toupper(c));
    const Verified v = check(rom, upper);
    EXPECT_EQ(v.result.verdict, kRomVerified);
    EXPECT_EQ(v.message, "");
    EXPECT_STREQ(rom_verdict_name(v.result.verdict), "ROM verified");
}

// The second image differs in region and version, so it matches no entry. Region 2 reads as Europe
// and version 1 as v1.1. The long message gives the header, the file's digest, the needed dump and
// the help text.
TEST(RomVerdicts, UnknownDumpDescribesItsHeader) {
    const std::vector<uint8_t> right = lorom_image("ALDMERE", 1);
    const std::vector<uint8_t> other = lorom_image("ALDMERE", 2, 1);
    const std::string expected = sha256_of(right);
    const std::vector<RomIdentity> known = {{"Aldmere (USA)", expected.c_str(), nullptr, nullptr, nullptr}};

    const Verified v = check(other, expected, "Aldmere", known);
    EXPECT_EQ(v.result.verdict, kRomNotRecognised);
    EXPECT_STREQ(rom_verdict_name(v.result.verdict), "ROM not recognized");
    EXPECT_EQ(v.message, "Its header reads \"ALDMERE\" v1.1 (Europe). This file does not match any known dump (its "
                         "SHA-256 is " + sha256_of(other) + "). It may be another revision or region, a hack, a "
                         "translation or a bad dump. Aldmere needs Aldmere (USA) (SHA-256 " + expected + "). " + kHelp);

    const Verified s = check(other, expected, "", known);
    EXPECT_EQ(s.message, "Not a known dump (header \"ALDMERE\" v1.1, Europe). Select Aldmere (USA) (SHA-256 " +
                             expected + ").");

    // Without a table entry for the right dump it is "the original ROM";
    // a patched byte breaks the header checksum.
    std::vector<uint8_t> patched = other;
    // One flipped byte makes the stored checksum stale, which the summary reports. With no table
    // the needed dump is called the original ROM.
    patched[0x1234] ^= 0x40;
    const Verified p = check(patched, expected);
    EXPECT_EQ(p.message.substr(0, 128),
              "Its header reads \"ALDMERE\" v1.1 (Europe), but its checksum no longer matches, so it has been patched "
              "or is a bad dump. This file");
    EXPECT_NE(p.message.find("Aldmere needs the original ROM (SHA-256 " + expected + ")."), std::string::npos);
    const Verified ps = check(patched, expected, "");
    EXPECT_EQ(ps.message, "Not a known dump (header \"ALDMERE\" v1.1, Europe, checksum mismatch). Select the original "
                          "ROM (SHA-256 " + expected + ").");

    // No plausible header: no summary at all.
    const std::vector<uint8_t> noise(4096, 0x11);
    // Constant filler has no header that scores high enough, so the message has no header part.
    EXPECT_EQ(check(noise, expected, "").message, "Not a known dump. Select the original ROM (SHA-256 " + expected + ").");
}

TEST(RomVerdicts, WrongDumpNamesItWithNoteAndHelp) {
    const std::vector<uint8_t> right = lorom_image("ALDMERE", 1);
    const std::vector<uint8_t> europe = lorom_image("ALDMERE", 2);
    const std::string expected = sha256_of(right);
    const std::string europe_sha = sha256_of(europe);
    const std::string europe_crc = check(europe, "").result.crc32;
    const std::vector<RomIdentity> known = {
        {"Aldmere (USA)", expected.c_str(), nullptr, nullptr, nullptr},
        {"Aldmere (Europe)", europe_sha.c_str(), nullptr, europe_crc.c_str(), "The PAL release runs slower."},
        {"", nullptr, nullptr, europe_crc.c_str(), nullptr},
    };
    // Entry 2 matches the same CRC, but the earlier match at index 1 is kept. That yields Wrong
    // ROM, with the entry's note placed before the help text.
    const Verified v = check(europe, expected, "Aldmere", known);
    EXPECT_EQ(v.result.verdict, kRomWrongDump);
    EXPECT_EQ(v.result.known_dump_index, 1);
    EXPECT_STREQ(rom_verdict_name(v.result.verdict), "Wrong ROM");
    EXPECT_EQ(v.message, "This is Aldmere (Europe). Aldmere needs Aldmere (USA) (SHA-256 " + expected +
                             "). The PAL release runs slower. " + kHelp);
    EXPECT_EQ(check(europe, expected, "", known).message,
              "Wrong ROM: this is Aldmere (Europe). Select Aldmere (USA) (SHA-256 " + expected + ").");

    // An entry without a name; a later match replaces the first only when it is the expected dump.
    const std::vector<RomIdentity> unnamed = {{nullptr, nullptr, nullptr, europe_crc.c_str(), nullptr}};
    // A matching entry with no name is described as a different ROM.
    EXPECT_EQ(check(europe, expected, "", unnamed).message,
              "Wrong ROM: this is a different ROM. Select the original ROM (SHA-256 " + expected + ").");
    const std::string right_crc = check(right, "").result.crc32;
    const std::vector<RomIdentity> two = {
        {"By CRC", nullptr, nullptr, right_crc.c_str(), nullptr},
        {"By digest", expected.c_str(), nullptr, nullptr, nullptr},
        {"Also by CRC", nullptr, nullptr, right_crc.c_str(), nullptr},
    };
    // All three entries match the right image. The one with the expected digest wins, so the index
    // is 1 and the verdict is verified.
    const Verified match = check(right, expected, "Aldmere", two);
    EXPECT_EQ(match.result.verdict, kRomVerified);
    EXPECT_EQ(match.result.known_dump_index, 1);
    // An entry listing no hash never matches.
    const std::vector<RomIdentity> empty_entry = {{"Nothing", "", "", "", ""}};
    EXPECT_EQ(check(europe, expected, "", empty_entry).result.known_dump_index, -1);
}

// A signature counts only when all its bytes are present. The truncated ones are plain
// unrecognised files with no archive kind.
TEST(RomVerdicts, ArchivesAreRecognisedByMagic) {
    const std::string expected(64, 'a');
    struct Case {
        std::vector<uint8_t> bytes;
        const char* kind;
    };
    const Case cases[] = {
        {{'P', 'K', 3, 4, 0}, "ZIP"},
        {{'P', 'K', 5, 6}, "ZIP"},
        {{'P', 'K', 7, 8, 9, 9}, "ZIP"},
        {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0}, "7-Zip"},
        {{'R', 'a', 'r', '!', 0x1A, 0x07, 0}, "RAR"},
        {{0x1F, 0x8B}, "gzip"},
        {{'P', 'K', 3}, nullptr},         // too short for a ZIP
        {{0x1F}, nullptr},                 // one byte is no gzip
        {{0x37, 0x7A, 0xBC, 0xAF, 0x27}, nullptr},
    };
    for (const Case& c : cases) {
        const Verified v = check(c.bytes, expected);
        if (!c.kind) {
            EXPECT_EQ(v.result.verdict, kRomNotRecognised);
            EXPECT_EQ(v.result.archive_kind, nullptr);
            continue;
        }
        EXPECT_EQ(v.result.verdict, kRomArchive) << c.kind;
        EXPECT_STREQ(v.result.archive_kind, c.kind);
        EXPECT_STREQ(rom_verdict_name(v.result.verdict), "Archive, not a ROM");
        EXPECT_EQ(v.message, std::string("This is a ") + c.kind +
                                 " archive, not a ROM. Extract it first, then select the .sfc or .smc file that was inside.");
        EXPECT_EQ(check(c.bytes, expected, "").message,
                  std::string("This is a ") + c.kind + " archive: extract the ROM from it first.");
        // A build without a digest of its own refuses archives all the same.
        EXPECT_EQ(check(c.bytes, "").result.verdict, kRomArchive) << c.kind;
    }
    // A known dump is never taken for an archive, whatever its first bytes.
    const std::vector<uint8_t> zip_like = {'P', 'K', 3, 4, 1, 2, 3};
    const std::string zip_sha = sha256_of(zip_like);
    const std::vector<RomIdentity> known = {{"Odd dump", zip_sha.c_str(), nullptr, nullptr, nullptr}};
    // A digest match, through the table or the expected value, outranks the archive signature.
    EXPECT_EQ(check(zip_like, "", "Aldmere", known).result.verdict, kRomVerified);
    EXPECT_EQ(check(zip_like, zip_sha).result.verdict, kRomVerified);
}

TEST(RomVerdicts, UnreadableAndEmptyFiles) {
    const std::string expected(64, 'a');
    std::string message;
    // A missing file, an empty file and a directory are all unreadable, each with its own long and
    // short message.
    RomVerifyResult r = verify_rom("/nonexistent/dir/game.sfc", nullptr, 0, expected.c_str(), "Aldmere", kHelp, &message);
    EXPECT_EQ(r.verdict, kRomUnreadable);
    EXPECT_STREQ(rom_verdict_name(r.verdict), "ROM unreadable");
    EXPECT_EQ(message, "This file could not be read. It may have been moved or deleted.");
    verify_rom("/nonexistent/dir/game.sfc", nullptr, 0, expected.c_str(), "", kHelp, &message);
    EXPECT_EQ(message, "Cannot read this file.");

    TempFile empty({});
    r = verify_rom(empty.path(), nullptr, 0, expected.c_str(), "Aldmere", kHelp, &message);
    EXPECT_EQ(r.verdict, kRomUnreadable);
    EXPECT_EQ(message, "This file is empty.");
    verify_rom(empty.path(), nullptr, 0, "", "", kHelp, &message);
    EXPECT_EQ(message, "Cannot read this file (it is empty).");

    // A directory opens but cannot be read.
    r = verify_rom("/tmp", nullptr, 0, expected.c_str(), "Aldmere", kHelp, &message);
    // Opening /tmp succeeds but reading it fails, which also counts as unreadable.
    EXPECT_EQ(r.verdict, kRomUnreadable);
    // Without a digest to compare with, nothing that cannot be read passes.
    for (const char* path : {"/nonexistent/dir/game.sfc", empty.path(), "/tmp"})
        EXPECT_EQ(verify_rom(path, nullptr, 0, "", "Aldmere", kHelp, &message).verdict, kRomUnreadable) << path;

    // A huge (here sparse) file is refused before anything is read into memory.
    TempFile huge({0});
    // Truncating to 2^36 bytes makes a sparse 64 GiB file. Its size alone gets it refused, so no
    // such memory is needed.
    ASSERT_EQ(truncate(huge.path(), off_t(1) << 36), 0);
    r = verify_rom(huge.path(), nullptr, 0, expected.c_str(), "Aldmere", kHelp, &message);
    EXPECT_EQ(r.verdict, kRomUnreadable);
}

TEST(RomVerdicts, FileOnDiskMatchesBuffer) {
    const std::vector<uint8_t> rom = lorom_image();
    TempFile file(rom);
    // message starts non-empty to show that verifying a file clears it.
    std::string message = "stale";
    const RomVerifyResult r = verify_rom(file.path(), nullptr, 0, sha256_of(rom).c_str(), "Aldmere", kHelp, &message);
    EXPECT_EQ(r.verdict, kRomVerified);
    EXPECT_EQ(message, "");
    // A verdict number without a name of its own falls back to the verified text.
    EXPECT_EQ(rom_verdict_name(99), std::string("ROM verified"));
}

TEST(RomHeaderSummary, ScoresPositionsAndFormats) {
    // HiROM header at $FFC0 with map $21 wins over noise at $7FC0.
    std::vector<uint8_t> hirom(0x10000, 0);
    uint8_t* h = hirom.data() + 0xFFC0;
    memcpy(h, "HI \"QUOTED\" GAME\x01    ", 21);
    h[21] = 0x21;
    h[25] = 18;  // no region name
    h[27] = 3;
    // The complement matches the stored checksum, but the data does not sum to it, hence the
    // mismatch. Quote marks and the control byte come out as spaces, and region 18 prints no name.
    h[28] = 0x34; h[29] = 0x12; h[30] = uint8_t(~0x34); h[31] = uint8_t(~0x12);
    EXPECT_EQ(rom_header_summary(hirom.data(), hirom.size(), false), "header \"HI  QUOTED  GAME\" v1.3, checksum mismatch");
    EXPECT_EQ(rom_header_summary(hirom.data(), hirom.size(), true),
              "Its header reads \"HI  QUOTED  GAME\" v1.3, but its checksum no longer matches, so it has been patched "
              "or is a bad dump.");

    // A map byte that does not fit its position scores too low without a title.
    std::vector<uint8_t> weak(0x10000, 0);
    weak[0x7FC0 + 21] = 0x21;
    weak[0x7FC0 + 28] = 0xFF; weak[0x7FC0 + 29] = 0xFF;
    EXPECT_EQ(rom_header_summary(weak.data(), weak.size(), true), "");
    // Too short for any position.
    EXPECT_EQ(rom_header_summary(weak.data(), 0x7FFF, true), "");

    // Region 0 reads as Japan. With a valid checksum, neither form mentions it.
    const std::vector<uint8_t> good = lorom_image("GOOD GAME", 0, 2);
    EXPECT_EQ(rom_header_summary(good.data(), good.size(), true), "Its header reads \"GOOD GAME\" v1.2 (Japan).");
    EXPECT_EQ(rom_header_summary(good.data(), good.size(), false), "header \"GOOD GAME\" v1.2, Japan");
}

// The sum covers the largest power of two that fits, then repeats the remainder until it fills the
// next power of two. Six bytes count the last two twice, three bytes count 0x80 twice, and 0x30000
// bytes sum as 0x40000, truncated to 16 bits.
TEST(RomHeaderSummary, ChecksumMirrorsTheRemainder) {
    const uint8_t six[] = {1, 2, 3, 4, 10, 20};
    // 1+2+3+4 + (10+20+10+20)
    EXPECT_EQ(snes_checksum(six, 6), 70);
    const uint8_t three[] = {0xFF, 0xFF, 0x80};
    EXPECT_EQ(snes_checksum(three, 3), 0xFF + 0xFF + 0x80 + 0x80);
    std::vector<uint8_t> big(0x30000, 0xFF);
    EXPECT_EQ(snes_checksum(big.data(), big.size()), uint16_t(0xFF * 0x40000));
}
