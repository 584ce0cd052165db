/*
 * `Machine::step` is the notch's state machine. It takes one `Input` together with the hover and
 * sneak flags, sets the next `phase` and returns the `Effect`s for the caller to carry out in
 * order. `generation` stamps each armed timer, and a timer input acts only when its stamp still
 * matches, so any later bump voids earlier timers. `inside` records whether the last Entered or
 * Exited said the pointer is over the notch, and is cleared on hiding. The Hidden phase swallows
 * every input except the one that ends it.
 */
#include "notch/machine.hpp"

#include "notch/text.hpp"

namespace tessel::notch {
namespace {

bool is_one_of(PhaseKind k, std::initializer_list<PhaseKind> kinds) {
    for (PhaseKind x : kinds)
        if (x == k) return true;
    return false;
}

}  // namespace

std::vector<Effect> Machine::step(Input input, bool hover, bool sneak) {
    using P = PhaseKind;
    const P now = phase.kind;
    std::vector<Effect> fx;

    // Hidden waits only for the placement pass to let it show again.
    if (now == P::Hidden) {
        // Only a Hidden input with its flag false leaves this phase, and `inside` and `generation`
        // stay as they were.
        if (input.kind == InputKind::Hidden && !input.flag) {
            phase = Phase::idle();
            fx.push_back(Effect::render());
        }
        return fx;
    }

    // This replaces any effects already collected rather than adding to them.
    auto open_body = [&] {
        phase = Phase::open();
        fx = {Effect::see(), Effect::render(), Effect::open_body()};
    };
    auto dismiss = [&] {
        // Dismiss acts only in Said, Peek and Open; in any other phase it leaves the phase
        // unchanged and returns no effects.
        if (now == P::Said || now == P::Peek) {
            phase = Phase::idle();
            fx = {Effect::render()};
        } else if (now == P::Open) {
            phase = Phase::idle();
            fx = {Effect::close_body(), Effect::render()};
        }
    };
    auto show_line = [&](const std::string& text) {
        // A new line replaces a shown one and re-arms its timer under a new generation, so the
        // older SaidTimer is ignored.
        if (!is_one_of(now, {P::Idle, P::Said})) return;
        // Blankness is judged after cleaning, so a text of nothing but control
        // characters does not put up an empty line.
        std::string line = plain(text);
        if (line.empty()) return;
        phase = Phase::said(std::move(line));
        ++generation;
        fx = {Effect::arm_said(generation), Effect::render()};
    };

    switch (input.kind) {
        case InputKind::Entered:
            inside = true;
            // The bump happens even when nothing is armed, which voids a pending close timer. For
            // example, Entered arms generation 5, Exited bumps it to 6, and the PeekTimer stamped
            // 5 then does nothing.
            ++generation;
            if (hover && is_one_of(now, {P::Idle, P::Said})) fx.push_back(Effect::arm_peek(generation));
            break;
        case InputKind::Exited:
            inside = false;
            ++generation;
            if (now == P::Peek) fx.push_back(Effect::arm_close(generation));
            break;
        case InputKind::PeekTimer:
            if (is_one_of(now, {P::Idle, P::Said}) && input.generation == generation && inside) {
                phase = Phase::peek();
                fx = {Effect::see(), Effect::render()};
            }
            break;
        case InputKind::CloseTimer:
            if (now == P::Peek && input.generation == generation && !inside) {
                phase = Phase::idle();
                fx = {Effect::render()};
            }
            break;
        case InputKind::Click:
        case InputKind::Toggle:
            // Click and Toggle alternate between Open and Idle; from any phase other than Open
            // they open the body.
            if (now == P::Open) {
                phase = Phase::idle();
                fx = {Effect::close_body(), Effect::render()};
            } else {
                open_body();
            }
            break;
        case InputKind::Scroll:
            // A flag of true pushes up to dismiss; false opens the body unless it is already open.
            if (input.flag)
                dismiss();
            else if (now != P::Open)
                open_body();
            break;
        case InputKind::Dismiss:
            dismiss();
            break;
        case InputKind::BodyClosed:
            if (now == P::Open) {
                phase = Phase::idle();
                fx = {Effect::close_body(), Effect::render()};
            }
            break;
        case InputKind::DragEntered:
            // Dragging can start from any phase except Open, since Hidden has already returned
            // above.
            if (now != P::Open) {
                phase = Phase::drag();
                fx = {Effect::render()};
            }
            break;
        case InputKind::DragSide: {
            const DropSide side = input.flag ? DropSide::Ask : DropSide::File;
            // A render is emitted only when the side actually changes.
            if (now == P::Drag && phase.side != side) {
                phase = Phase::drag(side);
                fx = {Effect::render()};
            }
            break;
        }
        case InputKind::DragExited:
            if (now == P::Drag) {
                // When a drag leaves while the pointer is still over the notch, the phase falls
                // back to Peek rather than Idle.
                phase = inside ? Phase::peek() : Phase::idle();
                fx = {Effect::render()};
            }
            break;
        case InputKind::Dropped:
            if (now == P::Drag) {
                if (input.flag) {
                    phase = Phase::open();
                    // The drop effect comes first, then the body opens.
                    fx = {Effect::drop(true), Effect::see(), Effect::render(), Effect::open_body()};
                } else {
                    phase = Phase::idle();
                    fx = {Effect::drop(false), Effect::render()};
                }
            }
            break;
        case InputKind::Said:
            // Pim's lines show only with `sneak`, while Report lines show whenever the phase
            // allows.
            if (sneak) show_line(input.text);
            break;
        case InputKind::Report:
            show_line(input.text);
            break;
        case InputKind::SaidTimer:
            if (now == P::Said && input.generation == generation) {
                phase = Phase::idle();
                fx = {Effect::render()};
            }
            break;
        case InputKind::Hidden:
            // Hiding closes an open body, clears `inside` and bumps `generation` so every armed
            // timer is void. A flag of false outside Hidden does nothing.
            if (input.flag) {
                if (now == P::Open)
                    fx = {Effect::close_body(), Effect::render()};
                else
                    fx = {Effect::render()};
                phase = Phase::hidden();
                inside = false;
                ++generation;
            }
            break;
    }
    return fx;
}

}  // namespace tessel::notch
