#include "report/rom_file_reader.h"

#include <sys/stat.h>

#include <cstdio>

namespace {

// Twice the largest image a cartridge takes: a larger file is refused before
// it is read, so a huge or sparse file cannot exhaust memory.
constexpr long kMaxRomReadSize = 128L << 20;

}  // namespace

RomReadStatus read_rom_file(const char* path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    FILE* file = path ? fopen(path, "rb") : nullptr;
    if (!file) return kRomReadCannotOpen;
    RomReadStatus status = kRomReadOk;
    // A directory opens like a file but has no bytes to give.
    struct stat info;
    long size = -1;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    if (size < 0 || size > kMaxRomReadSize || fseek(file, 0, SEEK_SET) != 0) {
        status = kRomReadFailed;
    } else {
        bytes.resize(size_t(size));
        if (size > 0 && fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) status = kRomReadFailed;
        else if (size == 0) status = kRomReadEmpty;
    }
    fclose(file);
    if (status != kRomReadOk) bytes.clear();
    return status;
}
