// Coverage captures as the code generator reads them: each input as a
// checkpoint and as a journal. A refused capture says why; an accepted one
// merges idempotently (reading it again adds nothing), as the generator
// relies on when several captures of one ROM overlap.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/capture_reader.h"

namespace {

const std::string kRomSha256 = "5b1e0c0ffee5b1e0c0ffee5b1e0c0ffee5b1e0c0ffee5b1e0c0ffee5b1e0c0f5";

void read_as(const char* name, const std::string& text) {
    CaptureFacts facts;
    std::string error;
    if (!read_capture_text(name, text, kRomSha256, facts, error)) {
        if (error.empty()) std::abort();
        return;
    }
    const CaptureFacts first = facts;
    if (!read_capture_text(name, text, kRomSha256, facts, error)) std::abort();
    if (facts.entries != first.entries || facts.executed != first.executed || facts.jump_targets != first.jump_targets)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    read_as("fuzz.json", text);
    read_as("fuzz.jsonl", text);
    return 0;
}
