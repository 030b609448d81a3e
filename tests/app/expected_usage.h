/*
 * Builds the exact usage text for a program name: the header line carrying the name, then each
 * option with its description starting after column 24, wrapped lines indented to the same column.
 */
#pragma once
// The usage text the program must print, written out by hand so the tests
// check the exact columns rather than the printer's own table.
#include <string>

// The program name follows "usage: "; --coverage-capture=on|off is the only option too wide for
// the column, so its text follows after one space.
inline std::string expected_usage(const std::string& program) {
    return "usage: " + program +
           " [options] [<rom>]\n\n"
           "  <rom>                 ROM to run. Optional: the launcher or a\n"
           "                        cached rom.cfg supplies one otherwise.\n"
           "  --rom <path>          the same thing under a flag, for callers\n"
           "                        that build a command line programmatically.\n"
           "  --no-launcher         boot straight into the game.\n"
           "  --launcher            force the launcher even with a ROM given.\n"
           "  --config <path>       use this config.ini instead of anchoring to\n"
           "                        the executable's directory.\n"
           "  --expose-coverage-mod show the optional Coverage Capture mod.\n"
           "  --coverage-capture=on|off override capture for this run.\n"
           "  --paused              start paused.\n"
           "  --script <path>       run an input script.\n"
           "  --framedump <dir>     write frames to this directory.\n"
           "  --resume-state <path> load this save state before the first frame,\n"
           "                        then delete it (the in-game launcher's restart).\n"
           "  --rebuild             compile this ROM's coverage captures into a new\n"
           "                        program, then start it with the launcher.\n"
           "  --help, -h            this message.\n";
}
