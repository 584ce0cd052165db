#pragma once
// The notch's behaviour as a pure function: the panel turns every pointer, drag,
// timer and application event into one Input, steps the machine and carries
// out the returned effects in order. No window, timer or lock lives here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessel::notch {

// The half of a drop target: the file half files into the notes folder, the
// ask half hands the file to the assistant.
enum class DropSide { File, Ask };

enum class PhaseKind { Hidden, Idle, Said, Peek, Drag, Open };

struct Phase {
    PhaseKind kind = PhaseKind::Hidden;
    std::string line;              // Said only
    std::optional<DropSide> side;  // Drag only; none until the first side report

    static Phase hidden() { return {}; }
    static Phase idle() { return {PhaseKind::Idle, {}, {}}; }
    static Phase said(std::string line) { return {PhaseKind::Said, std::move(line), {}}; }
    static Phase peek() { return {PhaseKind::Peek, {}, {}}; }
    static Phase drag(std::optional<DropSide> side = std::nullopt) { return {PhaseKind::Drag, {}, side}; }
    static Phase open() { return {PhaseKind::Open, {}, {}}; }

    bool operator==(const Phase&) const = default;
};

enum class InputKind {
    Entered,
    Exited,
    PeekTimer,
    CloseTimer,
    Click,
    Scroll,
    Toggle,
    Dismiss,
    BodyClosed,
    DragEntered,
    DragSide,
    DragExited,
    Dropped,
    Said,
    Report,
    SaidTimer,
    Hidden,
};

struct Input {
    InputKind kind = InputKind::Entered;
    std::uint64_t generation = 0;  // the timers
    bool flag = false;             // Scroll: close; DragSide and Dropped: ask; Hidden: hide
    std::string text;              // Said and Report

    static Input entered() { return {InputKind::Entered, 0, false, {}}; }
    static Input exited() { return {InputKind::Exited, 0, false, {}}; }
    static Input peek_timer(std::uint64_t g) { return {InputKind::PeekTimer, g, false, {}}; }
    static Input close_timer(std::uint64_t g) { return {InputKind::CloseTimer, g, false, {}}; }
    static Input click() { return {InputKind::Click, 0, false, {}}; }
    static Input scroll(bool close) { return {InputKind::Scroll, 0, close, {}}; }
    static Input toggle() { return {InputKind::Toggle, 0, false, {}}; }
    static Input dismiss() { return {InputKind::Dismiss, 0, false, {}}; }
    static Input body_closed() { return {InputKind::BodyClosed, 0, false, {}}; }
    static Input drag_entered() { return {InputKind::DragEntered, 0, false, {}}; }
    static Input drag_side(bool ask) { return {InputKind::DragSide, 0, ask, {}}; }
    static Input drag_exited() { return {InputKind::DragExited, 0, false, {}}; }
    static Input dropped(bool ask) { return {InputKind::Dropped, 0, ask, {}}; }
    static Input said(std::string text) { return {InputKind::Said, 0, false, std::move(text)}; }
    static Input report(std::string text) { return {InputKind::Report, 0, false, std::move(text)}; }
    static Input said_timer(std::uint64_t g) { return {InputKind::SaidTimer, g, false, {}}; }
    static Input hide(bool hide) { return {InputKind::Hidden, 0, hide, {}}; }
};

enum class EffectKind { ArmPeek, ArmClose, ArmSaid, OpenBody, CloseBody, See, Drop, Render };

struct Effect {
    EffectKind kind = EffectKind::Render;
    std::uint64_t generation = 0;  // the three Arm effects
    bool ask = false;              // Drop

    static Effect arm_peek(std::uint64_t g) { return {EffectKind::ArmPeek, g, false}; }
    static Effect arm_close(std::uint64_t g) { return {EffectKind::ArmClose, g, false}; }
    static Effect arm_said(std::uint64_t g) { return {EffectKind::ArmSaid, g, false}; }
    static Effect open_body() { return {EffectKind::OpenBody, 0, false}; }
    static Effect close_body() { return {EffectKind::CloseBody, 0, false}; }
    static Effect see() { return {EffectKind::See, 0, false}; }
    static Effect drop(bool ask) { return {EffectKind::Drop, 0, ask}; }
    static Effect render() { return {EffectKind::Render, 0, false}; }

    bool operator==(const Effect&) const = default;
};

// Delays of the timers the three Arm effects ask for.
inline constexpr int PEEK_DELAY_MS = 300;
inline constexpr int CLOSE_DELAY_MS = 150;
inline constexpr int SAID_DELAY_MS = 4000;

struct Machine {
    Phase phase;
    std::uint64_t generation = 0;  // stamp of every armed timer; older stamps are stale
    bool inside = false;           // the pointer is inside the notch

    // hover: peek when the pointer rests on the notch; sneak: let lines from
    // Pim show in the closed notch. At most four effects, to run in order.
    std::vector<Effect> step(Input input, bool hover, bool sneak);

    bool operator==(const Machine&) const = default;
};

}  // namespace tessel::notch
