/*
 * Holds one game and version pair, initially "unknown" and "dev"; setting it truncates each to 63
 * characters and logs the stored pair.
 */
#include "report/build_identity.h"

#include <cstdio>

#include "report/host_log.h"

namespace {

BuildIdentity identity = {"unknown", "dev"};

}  // namespace

void set_build_identity(const char* game, const char* version) {
    snprintf(identity.game, sizeof identity.game, "%s", game);
    snprintf(identity.version, sizeof identity.version, "%s", version);
    host_log("host_report: %s %s", identity.game, identity.version);
}

const BuildIdentity& build_identity() { return identity; }
