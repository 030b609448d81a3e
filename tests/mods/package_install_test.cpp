// Installing .snesmod archives: every refused archive has its own message and
// leaves the packages tree as it was, no staging directory and nothing
// outside the mods root; archives made by common tools install byte for byte.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mods/manifest.h"
#include "mods/package_install.h"
#include "mods/zip_archive.h"
#include "mods_test_support.h"

namespace fs = std::filesystem;

namespace {

// The manifest version doubles as the directory a package installs into, so varying it lets
// several copies of test.pkg sit side by side.
std::string manifest_text(const std::string& version = "1.0") {
    return test_manifest("test.pkg", version, kTestGameId, kTestSha256);
}

// Method 0 stores the data as it is; the default 8 deflates it.
TestZipEntry entry(const std::string& name, const std::string& data, uint16_t method = 8) {
    TestZipEntry e;
    e.name = name;
    e.data = data;
    e.method = method;
    return e;
}

TestZip single(TestZipEntry e) {
    TestZip zip;
    zip.entries.push_back(std::move(e));
    return zip;
}

// Every archive built here carries a root manifest for version 2.0, the version SetUp has already
// installed. Each refusal built on it therefore expects a message other than already installed,
// which shows the installer reports those problems before it checks for an existing version.
TestZip with_manifest(std::vector<TestZipEntry> more) {
    TestZip zip;
    zip.entries.push_back(entry("manifest.toml", manifest_text("2.0")));
    for (TestZipEntry& e : more) zip.entries.push_back(std::move(e));
    return zip;
}

class PackageInstall : public testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_ / "root";
        // outside sits next to the root, and the link entry's target points into it, so a file
        // written there would show up in world().
        fs::create_directories(tmp_ / "outside");
        // One package is already installed; refused installs must leave it alone.
        const std::string archive = write_archive("first.snesmod", build_zip(with_manifest({entry("data/a.bin", "A")})));
        std::string id, version, error;
        ASSERT_TRUE(install_package(root_, archive, id, version, error)) << error;
    }

    std::string write_archive(const std::string& name, const std::string& bytes) {
        const std::string path = tmp_ / name;
        write_text(path, bytes);
        return path;
    }

    // Everything in the temporary directory except the archives themselves.
    std::map<std::string, std::string> world() {
        auto all = tree_snapshot(tmp_.path());
        for (auto it = all.begin(); it != all.end();)
            it = it->first.find(".snesmod") != std::string::npos ? all.erase(it) : std::next(it);
        return all;
    }

    TempDir tmp_;
    std::string root_;
};

// what labels a case in failure output; message is the exact error text install_package must
// return.
struct Refusal {
    const char* what;
    TestZip zip;
    std::string message;
};

// Takes the archive by value, applies change and returns the copy, so a captureless lambda can
// adjust archive-level fields inline.
TestZip tweak(TestZip zip, void (*change)(TestZip&)) {
    change(zip);
    return zip;
}

std::vector<Refusal> refusals() {
    // 46 bytes, which the size cases below shift by one either way: 47 or 45.
    const std::string data = "0123456789abcdefghijklmnopqrstuvwxyz0123456789";
    // Each case built with one pairs a single entry that breaks one rule with the 2.0 manifest.
    auto one = [&](TestZipEntry e) { return with_manifest({std::move(e)}); };
    TestZipEntry crc_bad = entry("data.bin", data);
    crc_bad.crc = 0x12345678;
    TestZipEntry stored_size = entry("data.bin", data, 0);
    // A stored entry whose declared size is one more than its payload.
    stored_size.uncompressed_size = uint32_t(data.size() + 1);
    TestZipEntry short_inflate = entry("data.bin", data);
    // The deflate stream decodes to 46 bytes while the header claims 47, or 45 in the next case,
    // so inflating cannot end where the header says.
    short_inflate.uncompressed_size = uint32_t(data.size() + 1);
    TestZipEntry long_inflate = entry("data.bin", data);
    long_inflate.uncompressed_size = uint32_t(data.size() - 1);
    TestZipEntry block_type = entry("data.bin", "x");
    block_type.stored_bytes = std::string("\x07", 1);   // final block of type 3
    TestZipEntry far_back = entry("data.bin", "hello world");
    // The stream is compressed against a preset dictionary, so it copies from before its own
    // start; the installer, which has no dictionary, must refuse that distance.
    far_back.stored_bytes = deflate_raw("hello world", "hello world hello world");
    TestZipEntry symlink = entry("link", "../../outside/x", 0);
    // 0120777 puts the link type in the mode; the link's target leads out of the mods root into
    // outside.
    symlink.mode = 0120777;
    TestZipEntry encrypted = entry("data.bin", data);
    // Bit 0 of the general purpose flags marks an encrypted entry.
    encrypted.flags = 1;
    TestZipEntry bzip2 = entry("data.bin", data, 12);
    TestZipEntry zip64 = entry("data.bin", data);
    // 0xFFFFFFFF in a size field is the marker that sends a reader to ZIP64 fields.
    zip64.uncompressed_size = 0xFFFFFFFF;
    TestZipEntry far_local = entry("data.bin", data);
    // An offset this close to 2^32 wraps when the local header length is added to it.
    far_local.local_offset = 0xFFFFFFF0;
    TestZipEntry bomb_a = entry("a.bin", "");
    // Both entries are empty, but their declared sizes, 0x08000000 and 0x08000001, add up to
    // 0x10000001: one byte over 256 MiB. The limit is thus enforced on declared sizes, not on what
    // is actually inflated.
    bomb_a.uncompressed_size = 0x08000000;
    TestZipEntry bomb_b = entry("b.bin", "");
    bomb_b.uncompressed_size = 0x08000001;

    // The expected messages show that backslashes are turned into slashes before the path check
    // (a\..\b is reported as a/../b); the NUL case builds its 20-byte message with an explicit
    // length, so the embedded NUL is kept.
    return {
        {"parent component", one(entry("../x", data)), "unsafe ZIP path: ../x"},
        {"absolute", one(entry("/x", data)), "unsafe ZIP path: /x"},
        {"drive", one(entry("C:x", data)), "unsafe ZIP path: C:x"},
        {"backslash parent", one(entry("a\\..\\b", data)), "unsafe ZIP path: a/../b"},
        {"empty component", one(entry("a//b", data)), "unsafe ZIP path: a//b"},
        {"dot component", one(entry("./b", data)), "unsafe ZIP path: ./b"},
        {"NUL in name", one(entry(std::string("a\0b", 3), data)), std::string("unsafe ZIP path: a\0b", 20)},
        {"symbolic link", one(symlink), "ZIP entry is not a plain file or directory: link"},
        {"duplicate name", with_manifest({entry("x", "1"), entry("x", "2")}), "duplicate ZIP entry: x"},
        {"two manifests", one(entry("manifest.toml", manifest_text("3.0"))), "duplicate ZIP entry: manifest.toml"},
        {"crc mismatch", one(crc_bad), "ZIP entry checksum failed: data.bin"},
        {"stored size mismatch", one(stored_size), "stored ZIP entry has inconsistent size"},
        {"inflate one byte short", one(short_inflate), "cannot inflate ZIP entry: data.bin"},
        {"inflate one byte long", one(long_inflate), "cannot inflate ZIP entry: data.bin"},
        {"block type 3", one(block_type), "cannot inflate ZIP entry: data.bin"},
        {"distance before the start", one(far_back), "cannot inflate ZIP entry: data.bin"},
        {"4097 entries", tweak(with_manifest({}), [](TestZip& z) { z.total = 4097; }),
         "ZIP central directory is invalid"},
        {"directory offset wraps 32 bits",
         tweak(with_manifest({}), [](TestZip& z) { z.directory_offset = 0xFFFFFFF0, z.directory_size = 0x20; }),
         "ZIP central directory is invalid"},
        {"local offset wraps 32 bits", one(far_local), "ZIP local entry is invalid"},
        {"truncated central directory",
         tweak(with_manifest({entry("x", "1")}), [](TestZip& z) { z.drop_directory_records = 1; }),
         "ZIP entry record is invalid"},
        {"encrypted", one(encrypted), "encrypted ZIP entries are not supported"},
        {"bzip2 method", one(bzip2), "ZIP compression method is not supported"},
        {"zip64 sizes", one(zip64), "ZIP64 archives are not supported"},
        {"zip64 end locator", tweak(with_manifest({}), [](TestZip& z) { z.zip64_locator = true; }),
         "ZIP64 archives are not supported"},
        {"bomb declared past 256 MiB", with_manifest({bomb_a, bomb_b}), "expanded archive exceeds the size limit"},
        {"manifest with capital M", single(entry("Manifest.toml", manifest_text())), "archive has no root manifest.toml"},
        {"manifest in a subdirectory", single(entry("pkg/manifest.toml", manifest_text())),
         "archive has no root manifest.toml"},
        {"unsafe version",
         single(entry("manifest.toml", test_manifest("test.pkg", "../../../outside", kTestGameId, kTestSha256))),
         "manifest version must be one plain directory name"},
        {"drive version", single(entry("manifest.toml", test_manifest("test.pkg", "C:", kTestGameId, kTestSha256))),
         "manifest version must be one plain directory name"},
        {"already installed", single(entry("manifest.toml", manifest_text("2.0"))),
         "test.pkg 2.0 is already installed"},
    };
}

// Each case overwrites the same bad.snesmod; world() ignores archive files, so only changes made
// by install_package count.
TEST_F(PackageInstall, RefusedArchivesChangeNothing) {
    const auto before = world();
    // Checking that SetUp's package is in the snapshot means the equality below also proves it
    // survived every refused install.
    ASSERT_TRUE(before.count("root/packages/test.pkg/2.0/data/a.bin"));
    for (const Refusal& refusal : refusals()) {
        const std::string archive = write_archive("bad.snesmod", build_zip(refusal.zip));
        std::string id, version, error;
        EXPECT_FALSE(install_package(root_, archive, id, version, error)) << refusal.what;
        EXPECT_EQ(error, refusal.message) << refusal.what;
        EXPECT_EQ(world(), before) << refusal.what;
    }
}

// These inputs are refused before any entry is read: a wrong extension, a file too short to hold
// an end record, no end record, a missing file and an oversized one.
TEST_F(PackageInstall, RefusedFilesChangeNothing) {
    const auto before = world();
    struct Case {
        std::string name, bytes, message;
    } cases[] = {
        {"plain.zip", build_zip(with_manifest({})), "SNES mod archives must use the .snesmod extension"},
        {"tiny.snesmod", "PK\x05\x06", "not a ZIP archive"},
        {"noend.snesmod", std::string(4096, 'x'), "ZIP end record is missing"},
    };
    for (const Case& c : cases) {
        std::string id, version, error;
        EXPECT_FALSE(install_package(root_, write_archive(c.name, c.bytes), id, version, error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
    std::string id, version, error;
    EXPECT_FALSE(install_package(root_, tmp_ / "missing.snesmod", id, version, error));
    EXPECT_EQ(error, "cannot open " + (tmp_ / "missing.snesmod"));
    // One byte over the limit is refused before anything is read.
    const std::string huge = tmp_ / "huge.snesmod";
    write_text(huge, "");
    // truncate gives a sparse file one byte past kArchiveMaxBytes without writing any data, so the
    // size check must happen before reading.
    ASSERT_EQ(truncate(huge.c_str(), off_t(kArchiveMaxBytes) + 1), 0);
    EXPECT_FALSE(install_package(root_, huge, id, version, error));
    EXPECT_EQ(error, "archive is too large");
    unlink(huge.c_str());
    auto after = world();
    // plain.zip does not end in .snesmod, so world() keeps it; it is removed here, leaving only
    // the installer's own changes to compare.
    after.erase("plain.zip");
    EXPECT_EQ(after, before);
}

TEST_F(PackageInstall, BackslashNamesExtractAsDirectories) {
    // Entry 0 is the manifest, rewritten to version 5.0 so that it does not clash with SetUp's
    // 2.0. The backslash name must come out as nested directories, and the name with a trailing
    // slash as an empty directory.
    TestZip zip = with_manifest({entry("dir\\sub\\file.txt", "inside"), entry("empty/", "", 0)});
    zip.entries[0].data = manifest_text("5.0");
    std::string id, version, error;
    ASSERT_TRUE(install_package(root_, write_archive("ok.snesmod", build_zip(zip)), id, version, error)) << error;
    EXPECT_EQ(id, "test.pkg");
    EXPECT_EQ(version, "5.0");
    EXPECT_EQ(read_whole_file(root_ + "/packages/test.pkg/5.0/dir/sub/file.txt"), "inside");
    EXPECT_TRUE(fs::is_directory(root_ + "/packages/test.pkg/5.0/empty"));
}

// Returns the raw 32-byte digest as a string, which is enough for equality checks.
std::string sha256_of(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

// Archives as players make them: zip (also streamed through a pipe, with data
// descriptors), Python's zipfile and bsdtar.
TEST_F(PackageInstall, ArchivesFromCommonToolsInstallByteForByte) {
    const std::string source = tmp_ / "source";
    fs::create_directories(source + "/music/deep");
    std::string noise;
    uint32_t seed = 7;
    // A linear congruential generator from the fixed seed 7 gives the same 200000 bytes on every
    // run; each byte is bits 16 to 23 of the state, because char keeps only the low 8 bits of the
    // shifted value.
    for (int i = 0; i < 200000; i++) noise += char((seed = seed * 1103515245 + 12345) >> 16);
    const std::map<std::string, std::string> files = {
        {"music/deep/track-1.pcm", noise},
        {"music/readme.txt", std::string(5000, 'r')},
        {"empty.bin", ""},
    };
    for (const auto& [name, bytes] : files) write_text(source + "/" + name, bytes);

    // version names both the archive file and the manifest version, so each tool's archive
    // installs into its own directory.
    struct Tool {
        const char* version;
        std::string command;
    } tools[] = {
        {"zip", "zip -q -r ../zip.snesmod manifest.toml music empty.bin"},
        {"zip-streamed", "zip -q -r - manifest.toml music empty.bin | cat > ../zip-streamed.snesmod"},
        {"python",
         "python3 -c \"import zipfile,os\nwith zipfile.ZipFile('../python.snesmod','w',zipfile.ZIP_DEFLATED) as z:\n"
         " [z.write(os.path.join(d,f)) for d,_,fs in os.walk('.') for f in fs]\""},
        {"bsdtar", "bsdtar --format zip -cf ../bsdtar.snesmod manifest.toml music empty.bin"},
    };
    for (const Tool& tool : tools) {
        write_text(source + "/manifest.toml", manifest_text(tool.version));
        // The commands run in source through the shell, and relative paths place each archive in
        // tmp_ next to source.
        ASSERT_EQ(std::system(("cd '" + source + "' && " + tool.command).c_str()), 0) << tool.command;
        std::string id, version, error;
        ASSERT_TRUE(install_package(root_, tmp_ / (std::string(tool.version) + ".snesmod"), id, version, error))
            << tool.version << ": " << error;
        const std::string installed = root_ + "/packages/test.pkg/" + tool.version;
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(sha256_of(read_whole_file(installed + "/" + name)), sha256_of(bytes)) << tool.version << " " << name;
    }
    // After every install, nothing directly under root may start with .staging-; rfind with start
    // position 0 is a starts-with test.
    for (const auto& item : fs::directory_iterator(root_))
        EXPECT_NE(item.path().filename().string().rfind(".staging-", 0), 0u) << item.path();
}

}  // namespace
