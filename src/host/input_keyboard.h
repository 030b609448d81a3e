#pragma once
// Keyboard commands are part of the input mapping (hotkeys.h for the key
// table, input_commands.h for the command numbers and run_command).
#include "host/input_commands.h"
