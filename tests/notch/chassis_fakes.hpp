/*
 * Stands in for the platform and the host so the chassis can be driven without a display or real
 * time. Desk holds every observable value: FakePlatform reads its inputs (screens, pointer,
 * buttons, motion setting, clocks) from the Desk and writes each panel and popover call back into
 * it, while FakeHost appends each host call as a string to HostLog. Time moves only when a test
 * calls Desk::advance, which fires the timers registered through FakePlatform::after and every in
 * order of due time. Both fakes hold references, so the Desk and HostLog must outlive them.
 */
#pragma once
// A scripted desk for the notch chassis: fake screens, pointer and clocks,
// main-loop timers run by advancing the clock, and a recording host.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "notch/chassis.hpp"

namespace tessel::notch::testing {

struct Desk {
    // time
    double clock = 0;
    // wall() is this fixed base plus the scripted clock in whole milliseconds, so wall time moves
    // in step with clock; clock 1.5 gives wall_base + 1500.
    std::int64_t wall_base = 1'700'000'000'000;
    std::int64_t wall() const { return wall_base + static_cast<std::int64_t>(clock * 1000); }
    // A one-shot timer has every == 0; a repeating one has every equal to its period and gets its
    // due time pushed forward each time it fires.
    struct Timer {
        TimerId id = 0;
        double due = 0;
        double every = 0;
        std::function<void()> fn;
        // Cleared by cancel or once a one-shot fires; entries are never erased, so an id is never
        // handed out twice.
        bool alive = true;
    };
    std::vector<Timer> timers;
    // Ids start at 1 and only grow, so no issued id equals the default 0 in Timer.
    TimerId next_id = 1;
    // the desk
    std::vector<Screen> screens;
    std::uint64_t presentation = 0;
    bool reduce_motion = false;
    Point pointer;
    bool buttons = false;
    std::uint64_t drag_count = 0;
    // the panel
    bool visible = false;
    Geometry geometry;
    // Counts set_geometry calls, so a test can check that a render wrote no new geometry.
    int geometry_sets = 0;
    double alpha = 1;
    bool raised = false;
    ViewState view;
    // Indexed by LabelId cast to int, as set_label does.
    Label labels[4];
    std::string name;
    bool watching_pointer = false;
    bool watching_clicks = false;
    int haptics = 0;
    // the popover
    std::optional<Rect> popover_frame;
    bool popover_shadow = true;
    int popover_level = 0;
    bool attached = false;

    // Runs every timer that falls due within the next `seconds`, in order.
    void advance(double seconds) {
        // The target is fixed up front, so a timer added by a callback and due before it still
        // fires within this same call.
        const double target = clock + seconds;
        for (;;) {
            Timer* due = nullptr;
            // Picks the earliest live timer due by the target; the 1e-9 slack lets a timer due
            // exactly at the target fire despite float sums such as 0.29 + 0.01, and ties go to
            // the earlier-added timer because the comparison is strict.
            for (auto& t : timers)
                if (t.alive && t.due <= target + 1e-9 && (due == nullptr || t.due < due->due)) due = &t;
            if (due == nullptr) break;
            // The clock never moves backwards, and while a callback runs it reads the firing
            // timer's due time, which is what add() measures new delays from.
            clock = std::max(clock, due->due);
            // The callback is copied before it runs because it may add timers, which can grow the
            // vector and leave `due` dangling.
            std::function<void()> fn = due->fn;
            // Rescheduling happens before the call, so a callback that cancels its own id stays
            // cancelled; a 30-second repeat fires 120 times over advance(3600).
            if (due->every > 0)
                due->due += due->every;
            else
                due->alive = false;
            fn();
        }
        // The clock lands on the target even when no timer was due.
        clock = target;
    }
    std::size_t live_timers() const {
        return static_cast<std::size_t>(std::count_if(timers.begin(), timers.end(), [](const Timer& t) { return t.alive; }));
    }
};

class FakePlatform final : public Platform {
public:
    explicit FakePlatform(Desk& desk) : d(desk) {}
    bool visible() const override { return d.visible; }
    void set_geometry(const Geometry& g) override {
        d.geometry = g;
        ++d.geometry_sets;
    }
    void set_alpha(double alpha) override { d.alpha = alpha; }
    void order_front() override { d.visible = true; }
    void order_out() override { d.visible = false; }
    void set_raised(bool raised) override { d.raised = raised; }
    void set_view(const ViewState& view) override { d.view = view; }
    // LabelId values index the four-slot labels array directly.
    void set_label(LabelId id, const Label& label) override { d.labels[static_cast<int>(id)] = label; }
    void set_accessible_name(const std::string& name) override { d.name = name; }
    bool popover_shadow(NativeWindow) override { return d.popover_shadow; }
    void set_popover_shadow(NativeWindow, bool shadow) override { d.popover_shadow = shadow; }
    void set_popover_frame(NativeWindow, const Rect& frame) override { d.popover_frame = frame; }
    void attach_popover(NativeWindow) override { d.attached = true; }
    void detach_popover(NativeWindow) override { d.attached = false; }
    void set_popover_level(NativeWindow, int level) override { d.popover_level = level; }
    std::vector<Screen> screens() override { return d.screens; }
    std::uint64_t presentation() override { return d.presentation; }
    bool reduce_motion() override { return d.reduce_motion; }
    Point pointer() override { return d.pointer; }
    bool buttons_pressed() override { return d.buttons; }
    std::uint64_t drag_change_count() override { return d.drag_count; }
    void watch_pointer(bool on) override { d.watching_pointer = on; }
    void watch_clicks(bool on) override { d.watching_clicks = on; }
    void haptic_alignment() override { ++d.haptics; }
    std::int64_t wall_ms() override { return d.wall(); }
    double seconds() override { return d.clock; }
    // One-shot: every is 0, so advance marks it dead after one run.
    TimerId after(double seconds, std::function<void()> fn) override { return add(seconds, 0, std::move(fn)); }
    // The first run comes one full period from now, not immediately.
    TimerId every(double seconds, std::function<void()> fn) override { return add(seconds, seconds, std::move(fn)); }
    // Marks matching entries dead; an unknown or already finished id changes nothing.
    void cancel(TimerId id) override {
        for (auto& t : d.timers)
            if (t.id == id) t.alive = false;
    }

private:
    TimerId add(double delay, double every, std::function<void()> fn) {
        // The due time is relative to the current clock, which during advance is the firing
        // timer's due time.
        d.timers.push_back({d.next_id, d.clock + delay, every, std::move(fn), true});
        return d.next_id++;
    }
    Desk& d;
};

// calls keeps host calls in order so tests can check sequences; on_home_changed lets a test run
// code from inside the host's home_changed callback.
struct HostLog {
    PersonaPrefs prefs;
    bool has_popover = true;
    std::vector<std::string> calls;
    std::function<void()> on_home_changed;
};

class FakeHost final : public Host {
public:
    explicit FakeHost(HostLog& log) : h(log) {}
    PersonaPrefs prefs() override { return h.prefs; }
    void set_orb(bool on) override { h.calls.push_back(on ? "orb on" : "orb off"); }
    // The handle only wraps the log's address; FakePlatform ignores the handle it is given.
    std::optional<NativeWindow> popover() override {
        if (!h.has_popover) return std::nullopt;
        return NativeWindow{&h};
    }
    void show_popover() override { h.calls.push_back("show popover"); }
    void hide_popover() override { h.calls.push_back("hide popover"); }
    void dock(bool docked) override { h.calls.push_back(docked ? "dock" : "undock"); }
    void dropped(const Held& held) override { h.calls.push_back("dropped " + held.name); }
    void intent(const Json& value) override { h.calls.push_back("intent " + value.dump()); }
    void show_main() override { h.calls.push_back("show main"); }
    void file(const std::filesystem::path& path, const std::optional<std::string>& unit) override {
        // Only the file name and the unit, or "-" when there is none, are recorded.
        h.calls.push_back("file " + path.filename().string() + " " + unit.value_or("-"));
    }
    void popover_under(double x, double y, double width, double height) override {
        // Each value is truncated to an int so the recorded text stays short and exact.
        h.calls.push_back("popover under " + std::to_string(static_cast<int>(x)) + "," +
                          std::to_string(static_cast<int>(y)) + "," + std::to_string(static_cast<int>(width)) + "," +
                          std::to_string(static_cast<int>(height)));
    }
    void home_changed() override {
        h.calls.push_back("home changed");
        if (h.on_home_changed) h.on_home_changed();
    }
    void said(const std::string& text, bool bad) override {
        h.calls.push_back(std::string("said ") + (bad ? "bad " : "") + text);
    }

private:
    HostLog& h;
};

}  // namespace tessel::notch::testing
