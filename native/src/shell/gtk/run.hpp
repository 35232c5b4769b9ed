#pragma once

// The whole program: a second start hands over and ends; the first builds the window, the tray and the command
// surface and runs the event loop until the tray's quit item ends it.
[[noreturn]] void run(int argc, char** argv);
