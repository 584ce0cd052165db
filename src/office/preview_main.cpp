// tessel-preview: the preview tool on its own, for the office-suite tests and
// the preview benchmark; the application runs the same code as
// `tessel --preview-tool`.
#include "office/preview_cli.hpp"

int main(int argc, char** argv) { return tessel::office::preview_tool::run_cli(argc - 1, argv + 1); }
