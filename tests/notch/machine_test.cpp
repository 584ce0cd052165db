/*
 * Checks Machine::step, which takes one Input together with hover and sneak flags. It updates the
 * machine's phase, generation and inside flag in place and returns, in order, the effects the
 * caller must carry out. Most tests build a machine with at, feed it one input, then compare both
 * the effect list and the whole machine afterwards. Timer inputs carry the generation they were
 * armed with, and in these tests a timer older than the machine's current generation yields
 * nothing. A scripted trace then runs a full session through one default machine.
 */
#include "notch/machine.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessel::notch {
namespace {

using E = Effect;
using P = Phase;

// Turns an effect list into readable names for failure output. The names array is indexed by the
// kind's integer value, so it must follow EffectKind's order. Arming effects show their
// generation, and Drop shows whether it asked or filed.
std::string describe(const std::vector<Effect>& fx) {
    static const char* names[] = {"ArmPeek", "ArmClose", "ArmSaid", "OpenBody", "CloseBody", "See", "Drop", "Render"};
    std::string out;
    for (const auto& e : fx) {
        out += names[static_cast<int>(e.kind)];
        if (e.kind == EffectKind::ArmPeek || e.kind == EffectKind::ArmClose || e.kind == EffectKind::ArmSaid)
            out += "(" + std::to_string(e.generation) + ")";
        if (e.kind == EffectKind::Drop) out += e.ask ? "(ask)" : "(file)";
        out += " ";
    }
    return out;
}

// Aggregate order is phase, generation, inside. The default generation 5 makes timer inputs tagged
// 5 current and 4 stale, and any input that bumps the generation leaves 6.
Machine at(Phase phase, bool inside = false, std::uint64_t generation = 5) { return Machine{phase, generation, inside}; }

// One transition: the machine before, the input and the hover and sneak flags handed to step, then
// the machine and exact effects expected after.
struct Row {
    const char* name;
    Machine before;
    Input input;
    bool hover;
    bool sneak;
    Machine after;
    std::vector<Effect> effects;
};

// Every row of the transition table, with the combinations it leaves out.
TEST(NotchMachine, TransitionTable) {
    // Outside hidden, entering and leaving bump the generation; a peek timer is armed only for
    // idle or said with hover on, a close timer only when leaving a peek. A peek timer peeks only
    // when current, pointer inside, from idle or said. Opening ends with See, Render, OpenBody,
    // and closing an open body emits CloseBody before Render. Said collapses whitespace runs to
    // one space and needs sneak on and idle or said; Report ignores sneak but not a drag. Showing
    // from hidden keeps the generation.
    const Row rows[] = {
        // Pointer in and out: always bump, arm only where a timer can matter.
        {"Entered idle, hover", at(P::idle()), Input::entered(), true, true, at(P::idle(), true, 6), {E::arm_peek(6)}},
        {"Entered said, hover", at(P::said("hi")), Input::entered(), true, true, at(P::said("hi"), true, 6), {E::arm_peek(6)}},
        {"Entered idle, hover off", at(P::idle()), Input::entered(), false, true, at(P::idle(), true, 6), {}},
        {"Entered peek", at(P::peek()), Input::entered(), true, true, at(P::peek(), true, 6), {}},
        {"Entered open", at(P::open()), Input::entered(), true, true, at(P::open(), true, 6), {}},
        {"Entered drag", at(P::drag()), Input::entered(), true, true, at(P::drag(), true, 6), {}},
        {"Exited peek", at(P::peek(), true), Input::exited(), true, true, at(P::peek(), false, 6), {E::arm_close(6)}},
        {"Exited idle", at(P::idle(), true), Input::exited(), true, true, at(P::idle(), false, 6), {}},
        {"Exited open", at(P::open(), true), Input::exited(), true, true, at(P::open(), false, 6), {}},
        // Peek timer.
        {"PeekTimer idle", at(P::idle(), true), Input::peek_timer(5), true, true, at(P::peek(), true), {E::see(), E::render()}},
        {"PeekTimer said drops the line", at(P::said("hi"), true), Input::peek_timer(5), true, true, at(P::peek(), true),
         {E::see(), E::render()}},
        {"PeekTimer stale", at(P::idle(), true), Input::peek_timer(4), true, true, at(P::idle(), true), {}},
        {"PeekTimer outside", at(P::idle(), false), Input::peek_timer(5), true, true, at(P::idle(), false), {}},
        {"PeekTimer open", at(P::open(), true), Input::peek_timer(5), true, true, at(P::open(), true), {}},
        {"PeekTimer drag", at(P::drag(), true), Input::peek_timer(5), true, true, at(P::drag(), true), {}},
        // Close timer.
        {"CloseTimer peek", at(P::peek()), Input::close_timer(5), true, true, at(P::idle()), {E::render()}},
        {"CloseTimer pointer back", at(P::peek(), true), Input::close_timer(5), true, true, at(P::peek(), true), {}},
        {"CloseTimer stale", at(P::peek()), Input::close_timer(4), true, true, at(P::peek()), {}},
        {"CloseTimer idle", at(P::idle()), Input::close_timer(5), true, true, at(P::idle()), {}},
        // Click and toggle.
        {"Click open", at(P::open()), Input::click(), true, true, at(P::idle()), {E::close_body(), E::render()}},
        {"Toggle open", at(P::open()), Input::toggle(), true, true, at(P::idle()), {E::close_body(), E::render()}},
        {"Click idle", at(P::idle()), Input::click(), true, true, at(P::open()), {E::see(), E::render(), E::open_body()}},
        {"Click said", at(P::said("hi")), Input::click(), true, true, at(P::open()), {E::see(), E::render(), E::open_body()}},
        {"Click peek", at(P::peek()), Input::click(), true, true, at(P::open()), {E::see(), E::render(), E::open_body()}},
        {"Click drag", at(P::drag(DropSide::Ask)), Input::click(), true, true, at(P::open()),
         {E::see(), E::render(), E::open_body()}},
        {"Toggle idle", at(P::idle()), Input::toggle(), true, true, at(P::open()), {E::see(), E::render(), E::open_body()}},
        {"Toggle drag", at(P::drag()), Input::toggle(), true, true, at(P::open()), {E::see(), E::render(), E::open_body()}},
        // Scroll.
        {"Scroll close said", at(P::said("hi")), Input::scroll(true), true, true, at(P::idle()), {E::render()}},
        {"Scroll close peek", at(P::peek()), Input::scroll(true), true, true, at(P::idle()), {E::render()}},
        {"Scroll close open", at(P::open()), Input::scroll(true), true, true, at(P::idle()), {E::close_body(), E::render()}},
        {"Scroll close idle", at(P::idle()), Input::scroll(true), true, true, at(P::idle()), {}},
        {"Scroll close drag", at(P::drag()), Input::scroll(true), true, true, at(P::drag()), {}},
        {"Scroll open idle", at(P::idle()), Input::scroll(false), true, true, at(P::open()), {E::see(), E::render(), E::open_body()}},
        {"Scroll open said", at(P::said("x")), Input::scroll(false), true, true, at(P::open()), {E::see(), E::render(), E::open_body()}},
        {"Scroll open peek", at(P::peek()), Input::scroll(false), true, true, at(P::open()), {E::see(), E::render(), E::open_body()}},
        {"Scroll open drag", at(P::drag()), Input::scroll(false), true, true, at(P::open()), {E::see(), E::render(), E::open_body()}},
        {"Scroll open open", at(P::open()), Input::scroll(false), true, true, at(P::open()), {}},
        // Dismiss and body closed.
        {"Dismiss said", at(P::said("hi")), Input::dismiss(), true, true, at(P::idle()), {E::render()}},
        {"Dismiss peek", at(P::peek()), Input::dismiss(), true, true, at(P::idle()), {E::render()}},
        {"Dismiss open", at(P::open()), Input::dismiss(), true, true, at(P::idle()), {E::close_body(), E::render()}},
        {"Dismiss idle", at(P::idle()), Input::dismiss(), true, true, at(P::idle()), {}},
        {"Dismiss drag", at(P::drag()), Input::dismiss(), true, true, at(P::drag()), {}},
        {"BodyClosed open", at(P::open()), Input::body_closed(), true, true, at(P::idle()), {E::close_body(), E::render()}},
        {"BodyClosed peek", at(P::peek()), Input::body_closed(), true, true, at(P::peek()), {}},
        // Drags.
        {"DragEntered idle", at(P::idle()), Input::drag_entered(), true, true, at(P::drag()), {E::render()}},
        {"DragEntered said", at(P::said("hi")), Input::drag_entered(), true, true, at(P::drag()), {E::render()}},
        {"DragEntered peek", at(P::peek()), Input::drag_entered(), true, true, at(P::drag()), {E::render()}},
        {"DragEntered drag resets the side", at(P::drag(DropSide::Ask)), Input::drag_entered(), true, true, at(P::drag()),
         {E::render()}},
        {"DragEntered open", at(P::open()), Input::drag_entered(), true, true, at(P::open()), {}},
        {"DragSide first report", at(P::drag()), Input::drag_side(true), true, true, at(P::drag(DropSide::Ask)), {E::render()}},
        {"DragSide same side", at(P::drag(DropSide::Ask)), Input::drag_side(true), true, true, at(P::drag(DropSide::Ask)), {}},
        {"DragSide other side", at(P::drag(DropSide::Ask)), Input::drag_side(false), true, true, at(P::drag(DropSide::File)),
         {E::render()}},
        {"DragSide idle", at(P::idle()), Input::drag_side(true), true, true, at(P::idle()), {}},
        {"DragExited inside", at(P::drag(), true), Input::drag_exited(), true, true, at(P::peek(), true), {E::render()}},
        {"DragExited outside", at(P::drag()), Input::drag_exited(), true, true, at(P::idle()), {E::render()}},
        {"DragExited idle", at(P::idle()), Input::drag_exited(), true, true, at(P::idle()), {}},
        {"Dropped ask", at(P::drag(DropSide::Ask)), Input::dropped(true), true, true, at(P::open()),
         {E::drop(true), E::see(), E::render(), E::open_body()}},
        {"Dropped file", at(P::drag(DropSide::File)), Input::dropped(false), true, true, at(P::idle()),
         {E::drop(false), E::render()}},
        {"Dropped outside a drag", at(P::idle()), Input::dropped(true), true, true, at(P::idle()), {}},
        // Lines and reports.
        {"Said idle", at(P::idle()), Input::said("Quiz\n\tat nine"), true, true, at(P::said("Quiz at nine"), false, 6),
         {E::arm_said(6), E::render()}},
        {"Said replaces a line", at(P::said("old")), Input::said("new"), true, true, at(P::said("new"), false, 6),
         {E::arm_said(6), E::render()}},
        {"Said with sneak off", at(P::idle()), Input::said("hi"), true, false, at(P::idle()), {}},
        {"Said over a peek", at(P::peek()), Input::said("hi"), true, true, at(P::peek()), {}},
        {"Said over an open body", at(P::open()), Input::said("hi"), true, true, at(P::open()), {}},
        {"Said blank", at(P::idle()), Input::said(" \n\u00a0\t "), true, true, at(P::idle()), {}},
        {"Said of control characters only", at(P::idle()), Input::said("\x01\x02"), true, true, at(P::idle()), {}},
        {"Report with sneak off", at(P::idle()), Input::report("Filed in Inbox/a.pdf"), true, false,
         at(P::said("Filed in Inbox/a.pdf"), false, 6), {E::arm_said(6), E::render()}},
        {"Report over a line", at(P::said("hi")), Input::report("Filed"), true, true, at(P::said("Filed"), false, 6),
         {E::arm_said(6), E::render()}},
        {"Report over a drag", at(P::drag()), Input::report("Filed"), true, true, at(P::drag()), {}},
        {"Report blank", at(P::idle()), Input::report(""), true, true, at(P::idle()), {}},
        {"SaidTimer said", at(P::said("hi")), Input::said_timer(5), true, true, at(P::idle()), {E::render()}},
        {"SaidTimer stale", at(P::said("hi")), Input::said_timer(4), true, true, at(P::said("hi")), {}},
        {"SaidTimer idle", at(P::idle()), Input::said_timer(5), true, true, at(P::idle()), {}},
        // Hiding and showing.
        {"Hide open", at(P::open(), true), Input::hide(true), true, true, at(P::hidden(), false, 6),
         {E::close_body(), E::render()}},
        {"Hide idle", at(P::idle(), true), Input::hide(true), true, true, at(P::hidden(), false, 6), {E::render()}},
        {"Hide said", at(P::said("x")), Input::hide(true), true, true, at(P::hidden(), false, 6), {E::render()}},
        {"Hide peek", at(P::peek(), true), Input::hide(true), true, true, at(P::hidden(), false, 6), {E::render()}},
        {"Hide drag", at(P::drag()), Input::hide(true), true, true, at(P::hidden(), false, 6), {E::render()}},
        {"Hide hidden", at(P::hidden()), Input::hide(true), true, true, at(P::hidden()), {}},
        {"Show hidden", at(P::hidden()), Input::hide(false), true, true, at(P::idle()), {E::render()}},
        {"Show idle", at(P::idle()), Input::hide(false), true, true, at(P::idle()), {}},
    };
    // Each row starts from its own copy of before, so no row's result leaks into the next.
    for (const auto& row : rows) {
        Machine m = row.before;
        const auto fx = m.step(row.input, row.hover, row.sneak);
        // Names are compared first so a mismatch prints a readable list; the exact comparison
        // after it catches any difference the names leave out.
        EXPECT_EQ(describe(fx), describe(row.effects)) << row.name;
        EXPECT_EQ(fx, row.effects) << row.name;
        // Compares phase, generation and inside together, so a missing or extra generation bump
        // fails here even when the effects match.
        EXPECT_EQ(m, row.after) << row.name;
        // No transition here yields more than four effects; the longest, a drop on the ask side,
        // yields Drop, See, Render, OpenBody.
        EXPECT_LE(fx.size(), 4u) << row.name;
    }
}

// From hidden, each listed input, hide(true) included, must return nothing and leave the machine
// exactly as it was, generation and inside flag too. The inside flag starts true so that a handled
// exit would show as a change. hide(false) is left out because it moves to idle, as the table
// shows.
TEST(NotchMachine, HiddenIgnoresEverythingButShowing) {
    const Input inputs[] = {
        Input::entered(),     Input::exited(),          Input::peek_timer(5), Input::close_timer(5),
        Input::click(),       Input::scroll(true),      Input::scroll(false), Input::toggle(),
        Input::dismiss(),     Input::body_closed(),     Input::drag_entered(), Input::drag_side(true),
        Input::drag_exited(), Input::dropped(true),     Input::said("hi"),    Input::report("Filed"),
        Input::said_timer(5), Input::hide(true),
    };
    for (const auto& input : inputs) {
        Machine m = at(P::hidden(), true);
        // The input kind is printed as its integer to name the failing input.
        EXPECT_TRUE(m.step(input, true, true).empty()) << static_cast<int>(input.kind);
        EXPECT_EQ(m, at(P::hidden(), true)) << static_cast<int>(input.kind);
    }
}

TEST(NotchMachine, EdgeCases) {
    // An older peek timer after the pointer left and came back does nothing; the newer one peeks.
    Machine m = at(P::idle());
    // Generation 5 becomes 6 on entry and arms a peek timer. Leaving bumps it to 7 with nothing
    // armed in idle. Entering again bumps it to 8, so the timer armed with 6 is stale and only 8
    // peeks.
    EXPECT_EQ(m.step(Input::entered(), true, true), (std::vector{E::arm_peek(6)}));
    EXPECT_TRUE(m.step(Input::exited(), true, true).empty());
    EXPECT_EQ(m.step(Input::entered(), true, true), (std::vector{E::arm_peek(8)}));
    EXPECT_TRUE(m.step(Input::peek_timer(6), true, true).empty());
    // The matching timer peeks with See then Render, the same pair as the table's PeekTimer idle
    // row.
    EXPECT_EQ(m.step(Input::peek_timer(8), true, true), (std::vector{E::see(), E::render()}));

    // A second hide from open yields nothing.
    m = at(P::open());
    // Hiding from open closes the body once; the second hide finds the phase already hidden and
    // returns nothing.
    EXPECT_EQ(m.step(Input::hide(true), true, true), (std::vector{E::close_body(), E::render()}));
    EXPECT_TRUE(m.step(Input::hide(true), true, true).empty());

    // A line whose timer was made stale by the pointer stays until something else changes the phase.
    m = at(P::idle());
    // With hover off, the line arms its timer with 6. Entering bumps the generation to 7 without
    // arming a peek timer, so said_timer(6) is stale and the line remains.
    EXPECT_EQ(m.step(Input::said("hi"), false, true), (std::vector{E::arm_said(6), E::render()}));
    m.step(Input::entered(), false, true);
    EXPECT_TRUE(m.step(Input::said_timer(6), false, true).empty());
    EXPECT_EQ(m.phase, P::said("hi"));
}

// Ninety emoji after an ideographic space. The leading space is trimmed like other whitespace. The
// cap counts characters, not bytes: it keeps 79 four-byte emoji and appends an ellipsis, for 80
// characters in all.
TEST(NotchMachine, LongLinesAreCappedAsTheyEnter) {
    std::string line;
    for (int i = 0; i < 90; ++i) line += "\U0001F600";
    Machine m = at(P::idle());
    m.step(Input::said("\u3000" + line), true, true);
    std::string want;
    for (int i = 0; i < 79; ++i) want += "\U0001F600";
    EXPECT_EQ(m.phase, P::said(want + "\u2026"));
}

// One scripted input; hover and sneak default to true, so the script spells them out only when
// they are off.
struct Step {
    Input input;
    bool hover = true;
    bool sneak = true;
};

// A session of a student's pointer, clicks, drags, timers and lines, checked
// as one stream of effects in order.
TEST(NotchMachine, ScriptedTrace) {
    // The generations in the comments count one per bump from a default start of 0. Entries,
    // exits, hides and accepted lines or reports bump the generation, while showing, drops and
    // timers leave it as it is.
    const Step script[] = {
        {Input::hide(false)},                       // first placement pass: may show
        {Input::entered()},                         // gen 1
        {Input::peek_timer(1)},                     // peek
        {Input::exited()},                          // gen 2
        {Input::entered()},                         // gen 3, pointer came back
        {Input::close_timer(2)},                    // stale
        {Input::exited()},                          // gen 4
        {Input::close_timer(4)},                    // idle
        {Input::said("Quiz  tomorrow\n at 9")},    // gen 5
        {Input::entered()},                         // gen 6
        {Input::said_timer(5)},                     // stale: the line stays
        {Input::peek_timer(6)},                     // peek over the line
        {Input::click()},                           // open
        {Input::drag_entered()},                    // ignored while open
        {Input::body_closed()},                     // idle
        {Input::drag_entered()},
        {Input::drag_side(false)},
        {Input::drag_side(false)},                  // same half: nothing
        {Input::drag_side(true)},
        {Input::dropped(true)},                     // open with the held file
        {Input::scroll(true)},                      // idle
        {Input::said("hello"), true, false},        // sneak off: nothing
        {Input::report("Filed in COMP1010/notes.pdf"), true, false},  // gen 7
        {Input::said_timer(7)},                     // idle
        {Input::exited()},                          // gen 8
        {Input::drag_entered()},
        {Input::drag_side(true)},
        {Input::drag_exited()},                     // outside: idle
        {Input::entered(), false},                  // gen 9, hover off: no peek timer
        {Input::drag_entered()},
        {Input::drag_exited()},                     // inside: peek without See
        {Input::exited()},                          // gen 10
        {Input::scroll(false)},                     // open
        {Input::toggle()},                          // idle
        {Input::hide(true)},                        // gen 11
        {Input::entered()},                         // ignored while hidden
        {Input::said("while hidden")},
        {Input::hide(false)},
        {Input::entered()},                         // gen 12
        {Input::dropped(false)},                    // not dragging: nothing
        {Input::drag_entered()},
        {Input::dropped(false)},                    // filed, back to idle
        {Input::peek_timer(12)},                    // still inside: peek
    };
    // A default machine: its first input, hide(false), yields a Render as showing from hidden does
    // in the table, and the first entry then arms generation 1.
    Machine m;
    std::vector<Effect> got;
    // Effects from every step are appended in order, so inputs that return nothing leave no trace
    // and want is one flat stream.
    for (const auto& s : script) {
        auto fx = m.step(s.input, s.hover, s.sneak);
        got.insert(got.end(), fx.begin(), fx.end());
    }
    // Each line groups the effects of one input that produced any. For example, drop(true), See,
    // Render, OpenBody comes from the ask-side drop. The lone Render after arm_peek(12) comes from
    // the drag_entered between that entry and the filing drop.
    const std::vector<Effect> want = {
        E::render(),
        E::arm_peek(1),
        E::see(), E::render(),
        E::arm_close(2),
        E::arm_close(4),
        E::render(),
        E::arm_said(5), E::render(),
        E::arm_peek(6),
        E::see(), E::render(),
        E::see(), E::render(), E::open_body(),
        E::close_body(), E::render(),
        E::render(),
        E::render(),
        E::render(),
        E::drop(true), E::see(), E::render(), E::open_body(),
        E::close_body(), E::render(),
        E::arm_said(7), E::render(),
        E::render(),
        E::render(),
        E::render(),
        E::render(),
        E::render(),
        E::render(),
        E::arm_close(10),
        E::see(), E::render(), E::open_body(),
        E::close_body(), E::render(),
        E::render(),
        E::render(),
        E::arm_peek(12),
        E::render(),
        E::drop(false), E::render(),
        E::see(), E::render(),
    };
    // describe first, for a readable diff of the whole stream, then the exact comparison.
    EXPECT_EQ(describe(got), describe(want));
    EXPECT_EQ(got, want);
    // The trace ends peeking with generation 12 and the pointer inside: the filing drop and the
    // last peek timer change neither the generation nor the inside flag.
    EXPECT_EQ(m, (Machine{P::peek(), 12, true}));
}

}  // namespace
}  // namespace tessel::notch
