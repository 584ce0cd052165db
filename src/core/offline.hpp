#pragma once
// Programs that open documents from anywhere (the office suite above all) run
// cut off from every network: a picture or object that a document links to
// must not let a server learn when and where the document was opened. The cut
// is a network namespace of the program's own (only a loopback device of its
// own inside), made by a tool an ordinary user may run without privileges:
// bubblewrap, else util-linux's unshare with a user namespace. When neither
// works here the program is not run at all; there is no networked fallback.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tessel::offline {

inline constexpr const char* NO_ISOLATION =
    "This file was not opened: Tessel opens office files only with the network cut off, and bubblewrap "
    "could not do that on this computer.";

struct Command {
    std::string program;
    std::vector<std::string> args;
};

// One way to start a program with no network: a tool and the words it needs
// before the program's own.
struct Wrapper {
    std::string program;
    std::vector<std::string> lead;
};

// bubblewrap, then unshare; $TESSEL_BWRAP names the bubblewrap program when set.
std::vector<Wrapper> wrappers();

// The command as run through the first candidate whose trial run shows that a
// program inside sees no network device but a loopback of its own; NO_ISOLATION
// when none does.
Result<Command> isolate(const Command& command, const std::vector<Wrapper>& candidates);

// The same with wrappers(). A wrapper that passed its trial is kept for the life
// of the process; a failure is tried again next time (the student may install
// the tool meanwhile).
Result<Command> isolate(const Command& command);

// True when this process sees no network device but loopback: a program that
// must never run networked checks this before it starts the suite.
bool network_cut_off();

// The interface names in a /proc/net/dev listing.
std::vector<std::string> interfaces(std::string_view listing);

}  // namespace tessel::offline
