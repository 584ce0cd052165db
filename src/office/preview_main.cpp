// tessel-preview: the preview tool, called as "tessel-preview -p -o <output
// folder> -- <source>". It leaves one "<name>.qlpreview" folder in the output
// folder, or exits with status 1 and a reason on its error output.
#include <sys/prctl.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "office/preview_tool.hpp"

int main(int argc, char** argv) {
    // Stopped with the program that asked for the preview.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 6 || std::strcmp(argv[1], "-p") != 0 || std::strcmp(argv[2], "-o") != 0 ||
        std::strcmp(argv[4], "--") != 0) {
        std::cerr << "usage: tessel-preview -p -o <output folder> -- <source>\n";
        return 2;
    }
    auto written = tessel::office::preview_tool::write_preview(argv[3], argv[5]);
    if (!written) {
        std::cerr << written.error().message << "\n";
        return 1;
    }
    return 0;
}
