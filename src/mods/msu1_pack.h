#pragma once
// The MSU-1 pack a mod plan hands to the MSU-1 model.
//
// A commit walks the packages in id order, each package's selected manifest
// and its enabled features in manifest order, and tests every resource of an
// enabled feature whose identity is "snes.msu1.pack" with resource_status. A
// failing test rejects the commit with the status text; the first passing
// resource's effective path is the pack. The commit then sets CORVANE_MSU1 to
// that path (a folder is a pack base that the MSU-1 model's pack detection
// resolves) or clears it when there is none, so that the MSU-1 model, which is
// initialised after the commit, reads the player's choice from the variable.
#include <string>

struct ModContext;

// The pack an enabled feature supplies now ("" when none); false with the
// failing resource's status text.
bool find_msu1_pack(ModContext& context, std::string& path, std::string& error);

// The hand-over the commit runs; false with `error` set when a pack resource
// fails its test or the variable cannot be set or cleared.
bool mods_hand_over_msu1_pack(ModContext& context, std::string& error);

// For the MSU-1 model: the pack path the last successful commit handed over,
// or "" when mods are inactive or no enabled feature supplies a pack. The text
// lives until the next commit.
const char* mods_committed_msu1_pack();
