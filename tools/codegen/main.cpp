// corvane-codegen --rom ROM --capture PATH [--capture PATH...] --out DIR
//
// Generates a program module of compiled bodies for ROM from the coverage
// captures of its runs. Every input is checked before anything is written;
// a failure prints one line and leaves DIR as it was. The files written are
// named by the generator alone, inside DIR.
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/capture_reader.h"
#include "gen/codegen.h"
#include "machine/cartridge.h"
#include "report/rom_file_reader.h"

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "corvane-codegen: %s\n", message.c_str());
    return 1;
}

void usage(FILE* out) {
    std::fprintf(out, "usage: corvane-codegen --rom ROM --capture PATH [--capture PATH...] --out DIR\n");
}

bool generated_name(const std::string& name) {
    if (name == "bodies.h" || name == "module.cpp") return true;
    return name.size() == 14 && name.compare(0, 7, "bodies_") == 0 && name.compare(10, 4, ".cpp") == 0;
}

bool write_file(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    std::string rom_path, out_dir;
    std::vector<std::string> captures;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string capture;
        if (arg == "--rom" && value(rom_path)) continue;
        if (arg == "--out" && value(out_dir)) continue;
        if (arg == "--capture" && value(capture)) {
            captures.push_back(capture);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        usage(stderr);
        return 2;
    }
    if (rom_path.empty() || out_dir.empty() || captures.empty()) {
        usage(stderr);
        return 2;
    }

    std::vector<uint8_t> rom;
    if (read_rom_file(rom_path.c_str(), rom) != kRomReadOk) return fail("cannot read the ROM " + rom_path);
    Cartridge cart{};
    if (!load_cartridge(cart, rom.data(), rom.size())) return fail(rom_path + " is refused by the cartridge loader");
    // A header that scores nothing (no reset vector into ROM, no sane map or
    // region) means the file is not a cartridge image the loader understood.
    if (cart.header.score <= 0) return fail(rom_path + " has no valid cartridge header");
    const size_t skip = cart.copier_header_stripped ? kCopierHeaderSize : 0;
    uint8_t digest[32];
    SHA256(rom.data() + skip, std::min<size_t>(cart.file_rom_size, rom.size() - skip), digest);
    char sha[65];
    for (int i = 0; i < 32; i++) std::snprintf(sha + 2 * i, 3, "%02x", digest[i]);

    CaptureInput input;
    std::string error;
    if (!collect_capture_files(captures, input, error)) return fail(error);
    CaptureFacts facts;
    for (const std::string& file : input.files) {
        if (!read_capture_file(file, sha, facts, error)) return fail(error);
    }

    const GeneratedModule module = generate_module(cart, digest, facts);

    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec || !fs::is_directory(out_dir)) return fail("cannot create the output directory " + out_dir);
    std::set<std::string> written;
    for (const GeneratedFile& file : module.files) {
        if (!write_file(fs::path(out_dir) / file.name, file.text)) return fail("cannot write " + file.name + " in " + out_dir);
        written.insert(file.name);
    }
    // Files a larger earlier generation left would be compiled with this one.
    for (const fs::directory_entry& entry : fs::directory_iterator(out_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (generated_name(name) && !written.count(name)) fs::remove(entry.path(), ec);
    }
    std::printf("corvane-codegen: module %s: %u bodies at %u entries from %zu capture file(s), written to %s\n",
                module.id.c_str(), module.body_count, module.entry_count, input.files.size(), out_dir.c_str());
    return 0;
}
