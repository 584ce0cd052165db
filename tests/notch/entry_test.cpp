#include "notch/entry.hpp"

#include <gtest/gtest.h>

#include "notch/shared.hpp"

using namespace tessel::notch;

namespace {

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
    NotchStatus s{Home::Notch, Placement::Pill, false, false, true};
    EXPECT_EQ(to_json(s).dump(), R"({"home":"notch","placement":"pill","notch":false,"offer":false,"docked":true})");
}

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
    said("  Class   starts\nsoon ");
    EXPECT_EQ(panel->calls, (std::vector<std::string>{"said first", "said Class starts soon"}));
    EXPECT_EQ(with_shared([](Shared& s) { return s.pending_line; }), "Class starts soon");
    EXPECT_TRUE(with_shared([](Shared& s) { return s.unseen; }));

    panel->calls.clear();
    apply();
    toggle();
    body_closed(true);
    body_closed(false);
    drop_paths({"/a", "/b"}, DropSide::File);
    filed(std::string("Inbox/a"));
    EXPECT_EQ(panel->calls, (std::vector<std::string>{"apply", "toggle", "closed explicit", "closed", "drop 2",
                                                      "filed Inbox/a"}));
    set_panel(nullptr);
    apply();  // no panel: goes nowhere
    with_shared([](Shared& s) {
        s.placement.reset();
        s.pending_line.reset();
        s.unseen = false;
    });
}
