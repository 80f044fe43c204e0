#pragma once

namespace zel {

// Opens the flasher window with the settings of the command line and runs it
// until it closes. With --screenshot FILE the window is saved as a picture once
// it has connected, and the program ends.
int runFlasherApp(int argc, char** argv);

}  // namespace zel
