/*
 * Program entry: starts the desktop host with this build's title descriptor.
 */
#include "app/desktop_main.h"

int main(int argc, char** argv) { return corvane_desktop_main(&title_descriptor, argc, argv); }
