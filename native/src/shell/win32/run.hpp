#pragma once

// The whole program: a second start hands over and ends; the first builds the window, the tray and the command
// surface and runs the message loop until the tray's quit item (or the end of the Windows session) ends it.
[[noreturn]] void run();
