#pragma once

namespace tessel::app {

// Builds the shell and hands the main thread to its event loop; returns the
// process exit status when the loop ends (after a restart request it does not
// return: the program starts again).
int run(int argc, char** argv);

}  // namespace tessel::app
