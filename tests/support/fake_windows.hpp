/*
 * Implements companion::WindowOps over an in-memory map of labelled windows, so placement code can
 * be run and its calls observed afterwards. Queries read the map; move, show and hide change the
 * map and append a line to log, while unminimize and focus only log. Screen, usable area and scale
 * are public so a test can change them, including to nullopt.
 */
#pragma once
// A recording stand-in for the persona's windows: each window has a position,
// a visibility and a screen; every operation is written to a log.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/placement.hpp"

class FakeWindows final : public tessel::companion::WindowOps {
public:
    struct Win {
        tessel::companion::Point at;
        bool visible = false;
        // When false, position() reports nothing for this window even though it exists.
        bool readable_position = true;
    };
    // std::less<> lets find and contains look up a string_view without building a std::string.
    std::map<std::string, Win, std::less<>> windows;
    // monitor() and visible_area() return these two for any label, known or not.
    std::optional<tessel::companion::Rect> screen{{0, 0, 1920, 1080}};
    std::optional<tessel::companion::Rect> usable{{0, 27, 1920, 1053}};
    // Handed out only for labels in the map; an unknown label gets nullopt whatever this holds.
    std::optional<double> scale = 1.0;
    std::vector<std::string> log;

    // Three labels exist from the start, hidden and at a default-constructed point.
    FakeWindows() {
        for (const char* label : {"main", "pim-orb", "pim-popover"}) windows[label] = {};
    }

    bool exists(std::string_view label) const override { return windows.contains(label); }
    bool is_visible(std::string_view label) const override {
        auto it = windows.find(label);
        return it != windows.end() && it->second.visible;
    }
    std::optional<tessel::companion::Point> position(std::string_view label) const override {
        auto it = windows.find(label);
        if (it == windows.end() || !it->second.readable_position) return std::nullopt;
        return it->second.at;
    }
    void move(std::string_view label, tessel::companion::Point to) override {
        if (auto it = windows.find(label); it != windows.end()) it->second.at = to;
        // Logged even when the label is unknown; coordinates are cast to int, so 10.7 is logged as
        // 10.
        log.push_back("move " + std::string(label) + " " + std::to_string(int(to.x)) + "," + std::to_string(int(to.y)));
    }
    void show(std::string_view label) override { set(label, true, "show"); }
    void hide(std::string_view label) override { set(label, false, "hide"); }
    void unminimize(std::string_view label) override { log.push_back("unminimize " + std::string(label)); }
    void focus(std::string_view label) override { log.push_back("focus " + std::string(label)); }
    std::optional<double> scale_factor(std::string_view label) const override {
        return exists(label) ? scale : std::nullopt;
    }
    std::optional<tessel::companion::Rect> monitor(std::string_view) const override { return screen; }
    std::optional<tessel::companion::Rect> visible_area(std::string_view) const override { return usable; }

private:
    // Like move, the log line is written whether or not the label exists.
    void set(std::string_view label, bool visible, const char* what) {
        if (auto it = windows.find(label); it != windows.end()) it->second.visible = visible;
        log.push_back(std::string(what) + " " + std::string(label));
    }
};
