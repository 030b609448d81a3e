#pragma once
// How the mods subsystem reaches coverage capture: the engine-owned package's
// "capture" feature switches it, and the launcher asks whether it runs and
// whether its package is shown. Coverage capture registers these at start-up;
// until it does, capture never runs and the engine-owned package stays hidden
// and disabled.
struct ModCoverageLink {
    void (*set_mod)(bool on) = nullptr;            // the feature's switch
    bool (*enabled)() = nullptr;                   // capture really runs
    bool (*exposed)() = nullptr;                   // the package is shown and its switch offered
    const char* (*status_text)() = nullptr;        // what decided, for the feature's status
};

void mods_link_coverage(const ModCoverageLink& link);

void coverage_link_set_mod(bool on);
bool coverage_link_enabled();
bool coverage_link_exposed();
const char* coverage_link_status_text();
