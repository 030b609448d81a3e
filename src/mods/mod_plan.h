#pragma once
// The mod plan as text: every listed package's selected version, its
// features, their effective options and resources, the problems the current
// resolution found and the MSU-1 pack. Start-up prints it after a commit and
// corvane-mod resolve prints the same.
#include <string>

struct ModContext;

std::string mod_plan_text(ModContext& context);
