#pragma once
// The program's spine: start-up checks, configuration and the host loop.
#include "gen/title_descriptor.h"

int corvane_desktop_main(const TitleDescriptor* title, int argc, char** argv);
