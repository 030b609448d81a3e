#pragma once
// Reads coverage captures (checkpoint files, or journals where no complete
// checkpoint exists) into the facts the code generator works from.
#include <string>
#include <vector>

#include "gen/codegen.h"

struct CaptureInput {
    std::vector<std::string> files;  // checkpoints (.json) and journals (.jsonl), sorted
};

// Expands each PATH (a file, or a directory searched recursively) into the
// capture files to read. A directory's journal is used only where no
// checkpoint of the same capture exists. False with `error` set when a path
// cannot be read or holds no capture.
bool collect_capture_files(const std::vector<std::string>& paths, CaptureInput& input, std::string& error);

// Adds one capture file's records to `facts`. False with `error` set when the
// file is damaged or was recorded on a ROM with another SHA-256.
bool read_capture_file(const std::string& path, const std::string& rom_sha256, CaptureFacts& facts,
                       std::string& error);

// The same for a capture already in memory; `path` names it in messages and,
// by its ".jsonl" ending, says whether it is a journal or a checkpoint.
bool read_capture_text(const std::string& path, const std::string& text, const std::string& rom_sha256,
                       CaptureFacts& facts, std::string& error);
