/*
 * Appends a stream to a string in 4096-byte blocks; ferror tells a failed read from end of file.
 */
#include "persist/read_whole_stream.h"

bool read_whole_stream(FILE* file, std::string& text) {
    char block[4096];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
    return ferror(file) == 0;
}
