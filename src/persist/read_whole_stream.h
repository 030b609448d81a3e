#pragma once
// Reading a whole file or pipe into memory.
#include <cstdio>
#include <string>

// Appends everything left in `file` to `text`; false when a read fails.
bool read_whole_stream(FILE* file, std::string& text);
