/*
 * Keeps the one ModCoverageLink registered through mods_link_coverage and forwards to it; each
 * wrapper checks its hook first, so an unset hook reads as off, hidden or a fixed status text.
 */
#include "mods/coverage_link.h"

namespace {
ModCoverageLink coverage_link;
}

void mods_link_coverage(const ModCoverageLink& link) { coverage_link = link; }

void coverage_link_set_mod(bool on) {
    if (coverage_link.set_mod) coverage_link.set_mod(on);
}
bool coverage_link_enabled() { return coverage_link.enabled && coverage_link.enabled(); }
bool coverage_link_exposed() { return coverage_link.exposed && coverage_link.exposed(); }
const char* coverage_link_status_text() {
    const char* text = coverage_link.status_text ? coverage_link.status_text() : nullptr;
    return text ? text : "coverage capture is not part of this build";
}
