#include <cstring>

#include "app/app.hpp"
#include "office/preview_cli.hpp"

int main(int argc, char** argv) {
    // The preview helper is this same program, so it is always the same version.
    if (argc >= 2 && std::strcmp(argv[1], tessel::office::preview_tool::FLAG) == 0)
        return tessel::office::preview_tool::run_cli(argc - 2, argv + 2);
    return tessel::app::run(argc, argv);
}
