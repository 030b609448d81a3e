/*
 * Decides whether a ROM file is the dump a title expects and writes the message shown to the user.
 * verify_rom reads the file and hands the bytes to verify_rom_bytes. That function strips a copier
 * header, hashes the image with SHA-256, SHA-1 and CRC-32, and matches the digests against the
 * known-dump table. It then picks a verdict in a fixed order: expected digest, archive, no
 * expected digest, unrecognised, wrong dump. For unrecognised files rom_header_summary scores
 * candidate internal headers and describes the best one. A non-empty game_name selects the long
 * explanatory messages; otherwise short ones are built.
 */
#include "report/rom_verify.h"

#include <openssl/evp.h>
#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "report/rom_file_reader.h"

namespace {

constexpr size_t kCopierHeaderSize = 512;

const char* const kRegionNames[] = {
    "Japan", "North America", "Europe", "Sweden", "Finland", "Denmark", "France", "Netherlands", "Spain",
    "Germany", "Italy", "China", "Indonesia", "South Korea", "International", "Canada", "Brazil", "Australia",
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // Output longer than kRomMessageMax is truncated by vsnprintf; the extra byte holds the
    // terminator.
    char buffer[kRomMessageMax + 1];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

void to_hex(const uint8_t* digest, unsigned size, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned i = 0; i < size; i++) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 15];
    }
    out[2 * size] = '\0';
}

void digest_hex(const EVP_MD* kind, const uint8_t* bytes, size_t length, char* out) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    // On failure the size stays 0, so the hex string comes out empty rather than holding stale
    // bytes.
    if (EVP_Digest(bytes, length, digest, &size, kind, nullptr) != 1) size = 0;
    to_hex(digest, size, out);
}

void hash_image(const uint8_t* bytes, size_t length, RomVerifyResult& result) {
    digest_hex(EVP_sha256(), bytes, length, result.sha256);
    digest_hex(EVP_sha1(), bytes, length, result.sha1);
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes the length in uInt pieces.
    for (size_t done = 0; done < length;) {
        // Pieces of at most 1 GiB fit in uInt even where it is 32 bits wide, and the running CRC
        // carries across pieces.
        const uInt piece = uInt(std::min<size_t>(length - done, 1u << 30));
        crc = crc32(crc, bytes + done, piece);
        done += piece;
    }
    snprintf(result.crc32, sizeof result.crc32, "%08X", unsigned(crc));
}

bool has_text(const char* text) { return text && *text; }

bool same_hex(const char* listed, const char* actual) { return strcasecmp(listed, actual) == 0; }

bool dump_matches(const RomIdentity& entry, const RomVerifyResult& result) {
    const char* listed[] = {entry.sha256, entry.sha1, entry.crc32};
    const char* actual[] = {result.sha256, result.sha1, result.crc32};
    bool any = false;
    // Every digest the entry lists must match and at least one must be listed, so an entry with no
    // digests never matches.
    for (int i = 0; i < 3; i++) {
        if (!has_text(listed[i])) continue;
        if (!same_hex(listed[i], actual[i])) return false;
        any = true;
    }
    return any;
}

const char* archive_kind(const uint8_t* b, size_t n) {
    if (n > 3 && b[0] == 'P' && b[1] == 'K' &&
        ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8)))
        return "ZIP";
    static const uint8_t k7z[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    if (n >= 6 && memcmp(b, k7z, 6) == 0) return "7-Zip";
    if (n >= 6 && memcmp(b, "Rar!\x1A\x07", 6) == 0) return "RAR";
    if (n >= 2 && b[0] == 0x1F && b[1] == 0x8B) return "gzip";
    return nullptr;
}

std::string cut(std::string text) {
    if (text.size() > kRomMessageMax) text.resize(kRomMessageMax);
    return text;
}

int header_score(const uint8_t* h, uint32_t position) {
    int score = 0;
    // These two little-endian words must be bitwise complements for the pair to count.
    const uint16_t complement = uint16_t(h[28] | h[29] << 8);
    const uint16_t checksum = uint16_t(h[30] | h[31] << 8);
    const bool pair_valid = (complement ^ checksum) == 0xFFFF;
    if (pair_valid) score += 4;
    const uint8_t map = h[21];
    const uint8_t mode = map & 0x0F;
    // Position 0xFFC0 accepts mode 1 or 5; every other position accepts mode 0, 2 or 3.
    const bool fits = position == 0xFFC0 ? (mode == 1 || mode == 5) : ((mode & 0x0C) == 0 && mode != 1);
    // This replaces the score rather than adding to it: 6 with a valid pair, 2 without. A valid
    // pair, a fitting map byte, a printable title and a word at offset 60 of 0x8000 or more give 6
    // + 2 + 1 = 9.
    if ((map & 0xE0) == 0x20 && fits) score = pair_valid ? 6 : 2;
    int printable = 0;
    for (int i = 0; i < 21; i++)
        if ((h[i] >= 32 && h[i] <= 126) || (h[i] >= 0xA0 && h[i] <= 0xDF)) printable++;
    if (printable >= 19) score += 2;
    if ((h[60] | h[61] << 8) >= 0x8000) score += 1;
    return score;
}

}  // namespace

const char* rom_verdict_name(int verdict) {
    switch (verdict) {
        case kRomWrongDump: return "Wrong ROM";
        case kRomNotRecognised: return "ROM not recognized";
        case kRomArchive: return "Archive, not a ROM";
        case kRomUnreadable: return "ROM unreadable";
        default: return "ROM verified";
    }
}

uint16_t snes_checksum(const uint8_t* bytes, size_t length) {
    if (length == 0) return 0;
    size_t prefix = 1;
    while (prefix * 2 <= length) prefix *= 2;
    uint32_t sum = 0;
    for (size_t i = 0; i < prefix; i++) sum += bytes[i];
    if (length > prefix) {
        const size_t rest = length - prefix;
        // The remainder repeats to fill a second prefix-sized block. For 1.5 MiB, prefix is 1 MiB,
        // so the first MiB is summed once and the last 512 KiB twice; the sum is kept to 16 bits.
        for (size_t i = 0; i < prefix; i++) sum += bytes[prefix + i % rest];
    }
    return uint16_t(sum);
}

std::string rom_header_summary(const uint8_t* bytes, size_t length, bool long_form) {
    static const uint32_t kPositions[] = {0x7FC0, 0xFFC0, 0x40FFC0, 0x407FC0};
    int best_score = -1;
    const uint8_t* best = nullptr;
    for (uint32_t position : kPositions) {
        // Positions past the end of the image are skipped. The strict comparison below lets an
        // earlier position win a tie.
        if (length < size_t(position) + 64) continue;
        const int score = header_score(bytes + position, position);
        if (score > best_score) {
            best_score = score;
            best = bytes + position;
        }
    }
    // A score of 6 needs a valid pair with either a fitting map byte or a printable title. A
    // fitting map byte without the pair reaches at most 2 + 2 + 1 = 5 and is rejected.
    if (!best || best_score <= 5) return "";

    char title[22];
    // Non-printable bytes and double quotes become spaces so the title can sit inside the quoted
    // message; trailing spaces are trimmed below.
    for (int i = 0; i < 21; i++) title[i] = (best[i] < 32 || best[i] > 126 || best[i] == '"') ? ' ' : char(best[i]);
    int end = 21;
    while (end > 0 && title[end - 1] == ' ') end--;
    title[end] = '\0';
    // Only region codes inside the table name a region; other codes leave it out of the message.
    const char* region = best[25] < std::size(kRegionNames) ? kRegionNames[best[25]] : nullptr;
    const unsigned version = best[27];
    const uint16_t complement = uint16_t(best[28] | best[29] << 8);
    const uint16_t checksum = uint16_t(best[30] | best[31] << 8);
    // The header counts as intact only when the pair is complementary and the checksum equals the
    // sum over the whole image.
    const bool valid = (complement ^ checksum) == 0xFFFF && checksum == snes_checksum(bytes, length);

    std::string text;
    if (long_form) {
        text = format("Its header reads \"%s\" v1.%u", title, version);
        if (region) text += format(" (%s)", region);
        text += valid ? "." : ", but its checksum no longer matches, so it has been patched or is a bad dump.";
    } else {
        text = format("header \"%s\" v1.%u", title, version);
        if (region) text += format(", %s", region);
        if (!valid) text += ", checksum mismatch";
    }
    return text;
}

RomVerifyResult verify_rom_bytes(const uint8_t* bytes, size_t length, const RomIdentity* known_dumps,
                                 int known_count, const char* expected_sha256, const char* game_name,
                                 const char* help_text, std::string* message) {
    RomVerifyResult result = {};
    result.known_dump_index = -1;
    const bool long_form = has_text(game_name);
    std::string text;
    if (length == 0) {
        result.verdict = kRomUnreadable;
        text = long_form ? "This file is empty." : "Cannot read this file (it is empty).";
        if (message) *message = text;
        return result;
    }
    // A size 512 bytes past a multiple of 1024 marks a copier header, which is dropped before
    // hashing: 1,049,088 bytes become 1,048,576.
    if (length % 1024 == kCopierHeaderSize) {
        bytes += kCopierHeaderSize;
        length -= kCopierHeaderSize;
    }
    hash_image(bytes, length, result);

    const char* expected = expected_sha256 ? expected_sha256 : "";
    for (int i = 0; i < known_count; i++) {
        if (!dump_matches(known_dumps[i], result)) continue;
        // The first matching entry is kept unless a later match carries the expected SHA-256,
        // which then takes its place.
        if (result.known_dump_index < 0 ||
            (has_text(known_dumps[i].sha256) && *expected && same_hex(known_dumps[i].sha256, expected)))
            result.known_dump_index = i;
    }

    // An exact match with the expected digest passes even when no table entry matched.
    if (*expected && same_hex(result.sha256, expected)) {
        result.verdict = kRomVerified;
        if (message) message->clear();
        return result;
    }

    // An archive is refused even by a build without a digest to compare
    // with: loaded as a cartridge it would run its compressed bytes as code.
    if (result.known_dump_index < 0) {
        if (const char* kind = archive_kind(bytes, length)) {
            result.verdict = kRomArchive;
            result.archive_kind = kind;
            if (message)
                *message = long_form ? format("This is a %s archive, not a ROM. Extract it first, then select the "
                                              ".sfc or .smc file that was inside.",
                                              kind)
                                     : format("This is a %s archive: extract the ROM from it first.", kind);
            return result;
        }
    }

    // With no expected digest, any non-empty file that is not an archive is accepted.
    if (!*expected) {
        result.verdict = kRomVerified;
        if (message) message->clear();
        return result;
    }

    // The expected dump's name comes from the first table entry that carries its digest and a
    // display name; otherwise the generic phrase is used.
    const char* right_name = "the original ROM";
    for (int i = 0; i < known_count; i++)
        if (has_text(known_dumps[i].sha256) && same_hex(known_dumps[i].sha256, expected) &&
            has_text(known_dumps[i].display_name)) {
            right_name = known_dumps[i].display_name;
            break;
        }
    const std::string right = format("%s (SHA-256 %s)", right_name, expected);
    const std::string help = has_text(help_text) ? format(" %s", help_text) : "";

    if (result.known_dump_index < 0) {
        result.verdict = kRomNotRecognised;
        const std::string summary = rom_header_summary(bytes, length, long_form);
        if (long_form) {
            if (!summary.empty()) text = summary + " ";
            text += format("This file does not match any known dump (its SHA-256 is %s). It may be another "
                           "revision or region, a hack, a translation or a bad dump. %s needs %s.",
                           result.sha256, game_name, right.c_str());
            text += help;
        } else {
            text = "Not a known dump";
            if (!summary.empty()) text += format(" (%s)", summary.c_str());
            text += format(". Select %s.", right.c_str());
        }
    } else {
        result.verdict = kRomWrongDump;
        const RomIdentity& entry = known_dumps[result.known_dump_index];
        const char* name = has_text(entry.display_name) ? entry.display_name : "a different ROM";
        if (long_form) {
            text = format("This is %s. %s needs %s.", name, game_name, right.c_str());
            if (has_text(entry.note)) text += format(" %s", entry.note);
            text += help;
        } else {
            text = format("Wrong ROM: this is %s. Select %s.", name, right.c_str());
        }
    }
    // Several format results joined together can exceed kRomMessageMax, so the text is cut again
    // here.
    if (message) *message = cut(text);
    return result;
}

RomVerifyResult verify_rom(const char* path, const RomIdentity* known_dumps, int known_count,
                           const char* expected_sha256, const char* game_name, const char* help_text,
                           std::string* message) {
    std::vector<uint8_t> bytes;
    const RomReadStatus status = read_rom_file(path, bytes);
    // An empty file is passed on to verify_rom_bytes so that it gets the empty-file message; only
    // open and read failures are answered here.
    if (status == kRomReadCannotOpen || status == kRomReadFailed) {
        RomVerifyResult result = {};
        result.verdict = kRomUnreadable;
        result.known_dump_index = -1;
        if (message)
            *message = has_text(game_name) ? "This file could not be read. It may have been moved or deleted."
                                           : "Cannot read this file.";
        return result;
    }
    return verify_rom_bytes(bytes.data(), bytes.size(), known_dumps, known_count, expected_sha256, game_name,
                            help_text, message);
}
