#pragma once
// The game name and version the post-mortem reports.

constexpr int kBuildIdentityFieldSize = 64;

struct BuildIdentity {
    char game[kBuildIdentityFieldSize];
    char version[kBuildIdentityFieldSize];
};

// Stores both and logs "host_report: <game> <version>".
void set_build_identity(const char* game, const char* version);
const BuildIdentity& build_identity();
