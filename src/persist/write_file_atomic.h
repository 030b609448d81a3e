#pragma once
// Publishes a whole file atomically: <path>.tmp is written and flushed to
// disk, the previous file becomes <path>.bak, then the new one is renamed in.
#include <cstddef>

bool write_file_atomic(const char* path, const void* data, size_t length);
