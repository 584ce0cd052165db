/*
 * Checks the fixed command-line shape, writes one preview through write_preview, and maps the
 * outcome to exit code 0, 1 or 2.
 */
#include "office/preview_cli.hpp"

#include <sys/prctl.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "office/preview_tool.hpp"

namespace tessel::office::preview_tool {

int run_cli(int argc, char** argv) {
    // Stopped with the program that asked for the preview.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // argv[2] is the output folder and argv[4] the source; every other position must hold its
    // exact literal.
    if (argc != 5 || std::strcmp(argv[0], "-p") != 0 || std::strcmp(argv[1], "-o") != 0 ||
        std::strcmp(argv[3], "--") != 0) {
        std::cerr << "usage: tessel " << FLAG << " -p -o <output folder> -- <source>\n";
        return 2;
    }
    auto written = write_preview(argv[2], argv[4]);
    if (!written) {
        std::cerr << written.error().message << "\n";
        return 1;
    }
    return 0;
}

}  // namespace tessel::office::preview_tool
