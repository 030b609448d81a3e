#pragma once
// The program's spine: descriptor check, process set-up, command line,
// working-directory anchor and configuration, then the game.
#include "gen/title_descriptor.h"

int corvane_desktop_main(const TitleDescriptor* title, int argc, char** argv);
