#pragma once
// Files that must never be left half-written. Both writers put the bytes in
// <path>.tmp, flush them to disk and only then rename the file into place, so
// a crash or a full disk leaves either the old file or the new one.
#include <cstddef>

// Publishes a whole file and keeps the previous one as <path>.bak. Between
// the rotation and the publishing rename only the backup holds the data, so
// readers fall back to <path>.bak when <path> is missing.
bool write_file_atomic(const char* path, const void* data, size_t length);

// Replaces <path> in one rename, keeping no backup: at every moment the
// path names the old file or the new one. `created`, when given, tells
// whether the temporary file could be created at all.
bool replace_file_atomic(const char* path, const void* data, size_t length, bool* created = nullptr);
