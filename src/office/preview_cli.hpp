#pragma once
// The preview tool's command line, "-p -o <output folder> -- <source>". The
// program runs it as `tessel --preview-tool ...`, so an update that replaces
// the one program file replaces the tool with it.
namespace tessel::office::preview_tool {

inline constexpr const char* FLAG = "--preview-tool";

// `argv` holds the arguments after the program name (and after FLAG).
// Leaves one "<name>.qlpreview" folder in the output folder and returns 0, or
// returns 1 with a reason on the error output; 2 for a wrong command line.
int run_cli(int argc, char** argv);

}  // namespace tessel::office::preview_tool
