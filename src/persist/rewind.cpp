/*
 * Keeps one global ring of machine-state snapshots. init_rewind sizes it from the configuration
 * and environment, rewind_tick fills a slot every interval frames, and the browsing calls move a
 * cursor back from the newest slot to load one or leave the ring untouched. Slot buffers are
 * allocated on first use, sized from the first measured state, and reused as head wraps around.
 * head is the next slot to write and count the valid snapshots behind it, so slot_back(n) turns "n
 * snapshots ago" into an index. free_rewind resets everything except the configured values.
 */
#include "persist/rewind.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "persist/save_state.h"
#include "persist/state_thumbnail.h"

namespace {

constexpr int kEnvDepthMin = 4, kEnvDepthMax = 240;
constexpr int kEnvIntervalMin = 1, kEnvIntervalMax = 60;

struct RewindSlot {
    std::unique_ptr<uint8_t[]> buffer;   // allocated on first use, reused around the ring
    size_t capacity = 0;
    size_t length = 0;
    std::unique_ptr<uint32_t[]> thumbnail;
    bool has_thumbnail = false;
    bool valid = false;
};

struct RewindRing {
    bool configured_enabled = true;
    int configured_depth = kRewindDefaultDepth;
    int configured_interval = kRewindDefaultInterval;

    bool initialised = false;
    bool enabled = true;     // off after an allocation failure until free_rewind
    int depth = 0;
    int interval = kRewindDefaultInterval;
    std::vector<RewindSlot> slots;
    int head = 0;            // next slot written
    int count = 0;
    int frames = 0;          // guest frames since the last snapshot
    size_t measured = 0;     // bytes of one snapshot; 0 until the first
    bool browsing = false;
    int cursor = 0;
};

RewindRing ring;

// A set, non-empty environment value clamped to [low, high]; `fallback` otherwise.
int env_clamped(const char* name, int low, int high, int fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    return std::clamp(std::atoi(value), low, high);
}

// The second modulo fixes negative remainders: with depth 60, index -1 gives -1 % 60 = -1, then
// 59.
int wrap(int index) { return ((index % ring.depth) + ring.depth) % ring.depth; }

// The slot `steps_back` from the newest snapshot.
int slot_back(int steps_back) { return wrap(ring.head - steps_back - 1); }

// wrap divides by depth, which stays 0 unless init_rewind enables the ring, so indexing calls
// check this first.
bool ring_usable() { return ring.enabled && ring.initialised && !ring.slots.empty(); }

bool ensure_buffer(RewindSlot& slot) {
    if (slot.buffer) return true;
    // This adds 1/8 headroom and 4 KiB to the first measured size: 131072 bytes gives 151552. The
    // capacity never changes afterwards.
    const size_t capacity = ring.measured + ring.measured / 8 + 4096;
    slot.buffer.reset(new (std::nothrow) uint8_t[capacity]);
    slot.thumbnail.reset(new (std::nothrow) uint32_t[kThumbnailPixels]);
    // Buffer and thumbnail are kept or dropped together, so any slot with a buffer also has a
    // thumbnail. rewind_tick's memcpy and rewind_memory_bytes rely on this.
    if (!slot.buffer || !slot.thumbnail) {
        slot.buffer.reset();
        slot.thumbnail.reset();
        return false;
    }
    slot.capacity = capacity;
    return true;
}

}  // namespace

void configure_rewind(bool enabled, int depth, int interval) {
    ring.configured_enabled = enabled;
    // Non-positive values keep the previous setting.
    if (depth > 0) ring.configured_depth = depth;
    if (interval > 0) ring.configured_interval = interval;
}

void init_rewind() {
    if (ring.initialised) return;
    ring.initialised = true;
    const char* off = std::getenv("CORVANE_REWIND");
    // Only the first character is checked, so any value starting with '0' turns rewind off.
    if (!ring.configured_enabled || (off && off[0] == '0')) {
        ring.enabled = false;
        return;
    }
    ring.depth = env_clamped("CORVANE_REWIND_DEPTH", kEnvDepthMin, kEnvDepthMax, ring.configured_depth);
    ring.interval = env_clamped("CORVANE_REWIND_INTERVAL", kEnvIntervalMin, kEnvIntervalMax, ring.configured_interval);
    try {
        // Only the slot records are allocated here; snapshot buffers wait until first use.
        ring.slots.resize(size_t(ring.depth));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "[snes_rewind] could not allocate %d slots; disabled\n", ring.depth);
        ring.slots.clear();
        ring.enabled = false;
        return;
    }
    std::fprintf(stderr, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", ring.depth, ring.interval,
                 double(ring.interval) * ring.depth / 60.0);
}

void free_rewind() {
    // These are saved first because RewindRing{} also resets the configured fields to their
    // defaults.
    const bool enabled = ring.configured_enabled;
    const int depth = ring.configured_depth, interval = ring.configured_interval;
    ring = RewindRing{};
    configure_rewind(enabled, depth, interval);
}

void rewind_tick() {
    if (!ring_usable() || ring.browsing) return;
    // With interval 6, frames 1 to 5 return early, and the sixth takes a snapshot and resets the
    // counter.
    if (++ring.frames < ring.interval) return;
    ring.frames = 0;
    // The state size is measured once; a result of 0 means the attempt is retried one interval
    // later.
    if (ring.measured == 0) {
        ring.measured = state_size();
        if (ring.measured == 0) return;
        std::fprintf(stderr, "[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", ring.measured,
                     double(ring.depth) * double(ring.measured) / 1048576.0);
    }
    RewindSlot& slot = ring.slots[size_t(ring.head)];
    if (!ensure_buffer(slot)) return;
    slot.length = state_to_memory(slot.buffer.get(), slot.capacity);
    // A zero length leaves head in place, so the same slot is tried again next time.
    slot.valid = slot.length != 0;
    if (!slot.valid) return;
    const CurrentThumbnail& picture = current_thumbnail();
    slot.has_thumbnail = picture.present;
    if (picture.present) std::memcpy(slot.thumbnail.get(), picture.pixels, sizeof picture.pixels);
    ring.head = wrap(ring.head + 1);
    // count stops at depth; after that, each new snapshot overwrites the oldest.
    ring.count = std::min(ring.count + 1, ring.depth);
}

bool rewind_open() {
    // At least two snapshots are needed so the cursor has an older one to move to.
    if (!ring_usable() || ring.count < 2) return false;
    ring.browsing = true;
    ring.cursor = 0;
    return true;
}

void rewind_step(int direction) {
    if (!ring.browsing) return;
    // +1 (newer) lowers the cursor. With count 5, stepping -1 from 0 gives 1, and +1 at 0 stays at
    // 0.
    ring.cursor = std::clamp(ring.cursor - direction, 0, ring.count - 1);
}

bool rewind_commit() {
    if (!ring.browsing) return false;
    ring.browsing = false;
    // Browsing ends here whatever the outcome below.
    RewindSlot& slot = ring.slots[size_t(slot_back(ring.cursor))];
    if (!slot.valid) return false;
    if (!load_state_bytes(slot.buffer.get(), slot.length, StateLoadKind::rewind)) {
        std::fprintf(stderr, "[snes_rewind] snapshot %d refused; staying put\n", ring.cursor);
        return false;
    }
    // The loaded snapshot becomes the newest; the ones after it are gone.
    for (int i = 0; i < ring.cursor; ++i) ring.slots[size_t(slot_back(i))].valid = false;
    ring.count -= ring.cursor;
    ring.head = wrap(ring.head - ring.cursor);
    ring.cursor = 0;
    // The next snapshot comes a full interval after the loaded state.
    ring.frames = 0;
    return true;
}

void rewind_cancel() {
    // Nothing is loaded and the ring is left as it was.
    ring.browsing = false;
    ring.cursor = 0;
}

bool rewind_is_browsing() { return ring.browsing; }

bool rewind_enabled() { return ring_usable(); }
int rewind_depth() { return ring.depth; }
int rewind_interval() { return ring.interval; }
int rewind_count() { return ring.count; }
int rewind_cursor() { return ring.cursor; }

const uint32_t* rewind_thumbnail(int steps_back) {
    if (!ring_usable() || steps_back < 0 || steps_back >= ring.count) return nullptr;
    const RewindSlot& slot = ring.slots[size_t(slot_back(steps_back))];
    return slot.valid && slot.has_thumbnail ? slot.thumbnail.get() : nullptr;
}

size_t rewind_memory_bytes() {
    // Counts the slot records plus each allocated buffer and thumbnail; spare vector capacity is
    // not counted.
    size_t bytes = ring.slots.size() * sizeof(RewindSlot);
    for (const RewindSlot& slot : ring.slots)
        if (slot.buffer) bytes += slot.capacity + kThumbnailPixels * sizeof(uint32_t);
    return bytes;
}
