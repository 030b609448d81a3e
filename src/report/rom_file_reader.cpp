#include "report/rom_file_reader.h"

#include <cstdio>

RomReadStatus read_rom_file(const char* path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    FILE* file = path ? fopen(path, "rb") : nullptr;
    if (!file) return kRomReadCannotOpen;
    RomReadStatus status = kRomReadOk;
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0) {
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
