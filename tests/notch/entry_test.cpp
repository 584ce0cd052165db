/*
 * Tests the persona entry points and the status built from preferences and detected hardware.
 * RecordingPanel stands in for the live panel, and set_panel installs it so each entry point's
 * forwarding can be read back as a list of call names. Tray host changes and spoken lines pass
 * through the shared state before reaching the panel, so each test sets the fields it relies on
 * and puts them back afterwards.
 */
#include "notch/entry.hpp"

#include <gtest/gtest.h>

#include "notch/shared.hpp"
#include "platform/fake/tray_host_fake.hpp"

using namespace tessel::notch;

namespace {

// Records each panel call as a short string, including the text of a said input and whether a
// close was explicit.
class RecordingPanel final : public Panel {
public:
    std::vector<std::string> calls;
    void apply() override { calls.push_back("apply"); }
    void input(Input input) override {
        calls.push_back(input.kind == InputKind::Said ? "said " + input.text
                                                       : input.kind == InputKind::Toggle ? "toggle" : "input");
    }
    void closed(bool explicit_close) override { calls.push_back(explicit_close ? "closed explicit" : "closed"); }
    void drop(std::vector<std::filesystem::path> paths, DropSide) override {
        calls.push_back("drop " + std::to_string(paths.size()));
    }
    void filed(tessel::Result<std::string> result) override { calls.push_back(result ? "filed " + *result : "failed"); }
};

}  // namespace

TEST(NotchStatus, BuildsHomePlacementAndOffer) {
    struct Case {
        const char* what;
        Home home;
        NoNotch no_notch;
        bool notch_exists;
        std::string setting;
        bool offer_open;
        NotchStatus expected;
    };
    // notch reflects notch_exists, and the placement follows the home. With no notch, a notch home
    // falls back to the no-notch choice. The offer appears only for an orb home when a notch was
    // found, the offer is open and the setting is still auto.
    const Case cases[] = {
        {"notch home, no notch, pill", Home::Notch, NoNotch::Pill, false, "notch", false,
         {Home::Notch, Placement::Pill, false, false, false}},
        {"notch home, no notch, nothing", Home::Notch, NoNotch::Nothing, false, "auto", true,
         {Home::Notch, Placement::Nothing, false, false, false}},
        {"notch home, no notch, orb", Home::Notch, NoNotch::Orb, false, "auto", false,
         {Home::Notch, Placement::Orb, false, false, false}},
        {"notch home with a notch", Home::Notch, NoNotch::Pill, true, "auto", true,
         {Home::Notch, Placement::Notch, true, false, false}},
        {"orb chosen automatically, offer open, notch found", Home::Orb, NoNotch::Orb, true, "auto", true,
         {Home::Orb, Placement::Orb, true, true, false}},
        {"orb chosen in Settings withdraws the offer", Home::Orb, NoNotch::Orb, true, "orb", true,
         {Home::Orb, Placement::Orb, true, false, false}},
        {"no notched screen: no offer", Home::Orb, NoNotch::Orb, false, "auto", true,
         {Home::Orb, Placement::Orb, false, false, false}},
        {"menu bar only", Home::MenuBar, NoNotch::Orb, true, "menubar", true,
         {Home::MenuBar, Placement::Nothing, true, false, false}},
    };
    for (const auto& c : cases) {
        StatusFacts facts;
        facts.prefs.home = c.home;
        facts.prefs.no_notch = c.no_notch;
        facts.notch_exists = c.notch_exists;
        facts.pim_home_setting = c.setting;
        facts.offer_open = c.offer_open;
        EXPECT_EQ(status_from(facts), c.expected) << c.what;
    }
    // The JSON names are lowercase and carry the docked and tray flags alongside the status.
    NotchStatus s{Home::Notch, Placement::Pill, false, false, true, false};
    EXPECT_EQ(to_json(s).dump(),
              R"({"home":"notch","placement":"pill","notch":false,"offer":false,"docked":true,"tray":false})");
}

TEST(NotchStatus, WithoutATrayHostNothingOnScreenReadsAsTheOrb) {
    struct Case {
        const char* what;
        Home home;
        NoNotch no_notch;
        Placement with_tray;
        Placement without_tray;
    };
    // Without a tray host, a placement of Nothing reads as Orb so something stays on screen; other
    // placements are unchanged and tray mirrors the flag.
    const Case cases[] = {
        {"menu bar only", Home::MenuBar, NoNotch::Orb, Placement::Nothing, Placement::Orb},
        {"notch home, no notch, nothing", Home::Notch, NoNotch::Nothing, Placement::Nothing, Placement::Orb},
        {"notch home, no notch, pill", Home::Notch, NoNotch::Pill, Placement::Pill, Placement::Pill},
        {"orb home", Home::Orb, NoNotch::Orb, Placement::Orb, Placement::Orb},
    };
    for (const auto& c : cases) {
        StatusFacts facts;
        facts.prefs.home = c.home;
        facts.prefs.no_notch = c.no_notch;
        facts.pim_home_setting = "menubar";
        for (const bool tray : {true, false}) {
            facts.tray_host = tray;
            const NotchStatus s = status_from(facts);
            EXPECT_EQ(s.home, c.home) << c.what;
            EXPECT_EQ(s.placement, tray ? c.with_tray : c.without_tray) << c.what << (tray ? " with" : " without");
            EXPECT_EQ(s.tray, tray) << c.what;
        }
    }
}

// The persona is placed again only when the overall answer to whether any tray host exists
// changes, not on each report from each source.
TEST(NotchEntry, ATrayHostComingOrGoingReplacesThePersonaOnce) {
    auto panel = std::make_shared<RecordingPanel>();
    set_panel(panel);
    with_shared([](Shared& s) {
        s.tray_host = true;
        s.tray_status_notifier = s.tray_xembed = false;
    });
    tessel::platform::fake::TrayHost bus;
    // The first finding, no host: the persona is placed again.
    auto watch = bus.watch([](bool present) { tray_host_seen(TraySource::StatusNotifier, present); });
    EXPECT_EQ(panel->calls, (std::vector<std::string>{"apply"}));
    EXPECT_FALSE(with_shared([](Shared& s) { return s.tray_host; }));
    // Status notifier appears: one apply. XEmbed joining and the notifier leaving keep a host
    // present, so neither applies.
    bus.set(true);
    tray_host_seen(TraySource::XEmbed, true);  // a second host changes nothing
    bus.set(false);                            // the XEmbed tray still shows the item
    EXPECT_EQ(panel->calls, (std::vector<std::string>{"apply", "apply"}));
    tray_host_seen(TraySource::XEmbed, false);  // the last host goes: the orb comes back
    EXPECT_EQ(panel->calls, (std::vector<std::string>{"apply", "apply", "apply"}));
    EXPECT_FALSE(with_shared([](Shared& s) { return s.tray_host; }));
    // Restores the tray_host value other tests expect and removes the panel.
    set_panel(nullptr);
    with_shared([](Shared& s) { s.tray_host = true; });
}

// said reaches the panel only while the placement is Notch; before any placement or in the orb,
// the line is neither stored nor marked unseen.
TEST(NotchEntry, LinesReachTheNotchOnlyWhileItIsThePlacement) {
    auto panel = std::make_shared<RecordingPanel>();
    set_panel(panel);
    with_shared([](Shared& s) {
        s.placement.reset();
        s.pending_line.reset();
        s.unseen = false;
    });
    said("before any placement");
    with_shared([](Shared& s) { s.placement = Placement::Orb; });
    said("while in the orb");
    EXPECT_TRUE(panel->calls.empty());
    EXPECT_FALSE(with_shared([](Shared& s) { return s.unseen || s.pending_line.has_value(); }));

    with_shared([](Shared& s) { s.placement = Placement::Notch; });
    said("first");
    // White space runs, newlines included, collapse to single spaces and the ends are trimmed
    // before the line is passed on and kept.
    said("  Class   starts\nsoon ");
    EXPECT_EQ(panel->calls, (std::vector<std::string>{"said first", "said Class starts soon"}));
    // pending_line keeps the latest line, not the first.
    EXPECT_EQ(with_shared([](Shared& s) { return s.pending_line; }), "Class starts soon");
    EXPECT_TRUE(with_shared([](Shared& s) { return s.unseen; }));

    panel->calls.clear();
    // Each entry point forwards to the matching panel method, in call order.
    apply();
    toggle();
    body_closed(true);
    body_closed(false);
    drop_paths({"/a", "/b"}, DropSide::File);
    filed(std::string("Inbox/a"));
    EXPECT_EQ(panel->calls, (std::vector<std::string>{"apply", "toggle", "closed explicit", "closed", "drop 2",
                                                      "filed Inbox/a"}));
    set_panel(nullptr);
    // With no panel set, apply returns without effect instead of failing.
    apply();  // no panel: goes nowhere
    with_shared([](Shared& s) {
        s.placement.reset();
        s.pending_line.reset();
        s.unseen = false;
    });
}
