/*
 * Checks the compiled permission table that decides which command keys each window label may call.
 * A parameterised table of allowed and refused pairs covers workspace-only plugins, the default
 * set, never-granted commands, foreign labels and the program's own commands. Further tests count
 * the table's entries, inspect the scopes attached to the opener and file-access grants, and
 * exercise the glob label matcher and the plugin-name reader.
 */
#include "manifest/grants.hpp"

#include <gtest/gtest.h>

namespace tessel::manifest {
namespace {

struct Case {
    const char* key;
    const char* window;
    bool allowed;
};

class GrantTable : public ::testing::TestWithParam<Case> {};

TEST_P(GrantTable, DecidesEachWindow) {
    const Case& c = GetParam();
    // The label goes into both of check's label arguments, so each row tests a window whose labels
    // agree. An engaged result counts as allowed.
    EXPECT_EQ(check(grants(), c.key, c.window, c.window).has_value(), c.allowed) << c.key << " from " << c.window;
}

// The "main2" and "MAIN" rows show matching is exact and case-sensitive, with no prefix or folded
// match.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrantTable,
    ::testing::Values(
        // The store, file access, dialogs, opener, updater and dragging are the workspace's alone.
        Case{"plugin:store|get", "pim-popover", false}, Case{"plugin:store|get", "pim-orb", false},
        Case{"plugin:store|get", "main", true}, Case{"plugin:store|save", "main", true},
        // The timetable's own file likewise.
        Case{"plugin:timetable|read", "main", true}, Case{"plugin:timetable|write", "main", true},
        Case{"plugin:timetable|write", "pim-popover", false}, Case{"plugin:timetable|remove", "main", false},
        Case{"plugin:fs|read_text_file", "pim-orb", false}, Case{"plugin:fs|read_text_file", "main", true},
        Case{"plugin:dialog|open", "pim-popover", false}, Case{"plugin:dialog|save", "main", true},
        Case{"plugin:opener|open_url", "pim-popover", false}, Case{"plugin:opener|open_url", "main", true},
        Case{"plugin:updater|check", "main", true}, Case{"plugin:updater|check", "pim-orb", false},
        Case{"plugin:window|start_dragging", "main", true},
        Case{"plugin:window|start_dragging", "pim-orb", false},
        Case{"plugin:window|start_dragging", "pim-popover", false},
        // The default set reaches every window of ours.
        Case{"plugin:event|emit", "pim-orb", true}, Case{"plugin:event|emit_to", "main", true},
        Case{"plugin:window|is_fullscreen", "pim-popover", true},
        Case{"plugin:window|internal_toggle_maximize", "pim-orb", true},
        Case{"plugin:app|version", "pim-popover", true}, Case{"plugin:path|resolve_directory", "main", true},
        // Never granted: changing windows, notifications, shortcuts, other dialogs, file handles.
        Case{"plugin:window|set_position", "main", false}, Case{"plugin:window|close", "main", false},
        Case{"plugin:notification|notify", "main", false}, Case{"plugin:global-shortcut|register", "main", false},
        Case{"plugin:dialog|ask", "main", false}, Case{"plugin:dialog|message", "main", false},
        Case{"plugin:opener|open_path", "main", false}, Case{"plugin:opener|reveal_item_in_dir", "main", false},
        Case{"plugin:fs|copy_file", "main", false}, Case{"plugin:fs|truncate", "main", false},
        Case{"plugin:updater|install", "main", false}, Case{"plugin:log|log", "main", false},
        // A window that is none of ours is granted nothing, and labels match whole.
        Case{"plugin:event|emit", "automation-1", false}, Case{"plugin:store|get", "main2", false},
        Case{"plugin:store|get", "MAIN", false},
        // The program's own commands are not in the table at all.
        Case{"secret_exists", "main", false}, Case{"pim_get_state", "pim-orb", false}));

TEST(Grants, HoldTheCompiledTable) {
    const Grants& g = grants();
    size_t entries = 0;
    // A key can hold several entries, so the entries are summed across every key's list.
    for (const auto& [key, list] : g.allowed) entries += list.size();
    // 92 commands for all windows with two entries each, 37 for the workspace alone.
    EXPECT_EQ(g.allowed.size(), 129u);
    EXPECT_EQ(entries, 221u);
    // The table holds no deny entries, so no refused row above comes from a deny list.
    EXPECT_TRUE(g.denied.empty());
}

TEST(Grants, GiveTheOpenerItsListAndTheFileAccessItsScope) {
    auto opener = check(grants(), "plugin:opener|open_url", "main", "main");
    ASSERT_TRUE(opener);
    ASSERT_EQ(opener->command_scopes.size(), 1u);
    // The opener grant carries one command scope with five allowed url patterns and no denials.
    // The fifth pattern is checked by index.
    EXPECT_EQ(opener->command_scopes[0]->allow.size(), 5u);
    EXPECT_TRUE(opener->command_scopes[0]->deny.empty());
    EXPECT_EQ(opener->command_scopes[0]->allow[4]["url"], "mailto:*");

    auto fs = check(grants(), "plugin:fs|stat", "main", "main");
    ASSERT_TRUE(fs && fs->global_scope != nullptr);
    // File access carries a global scope instead, with six allowed paths and three denied ones,
    // the last a capture-image pattern.
    EXPECT_EQ(fs->global_scope->allow.size(), 6u);
    ASSERT_EQ(fs->global_scope->deny.size(), 3u);
    EXPECT_EQ(fs->global_scope->deny[2]["path"], "$APPDATA/pim-capture-*.png");

    auto store = check(grants(), "plugin:store|get", "main", "main");
    ASSERT_TRUE(store);
    // A plain grant such as the store's has neither a global scope nor command scopes.
    EXPECT_EQ(store->global_scope, nullptr);
    EXPECT_TRUE(store->command_scopes.empty());
}

TEST(Grants, MatchLabelsAsGlobs) {
    // '*' matches any run of characters and '?' exactly one, while a pattern without wildcards
    // must match the whole label.
    EXPECT_TRUE(label_matches("pim-*", "pim-orb"));
    EXPECT_TRUE(label_matches("m?in", "main"));
    EXPECT_FALSE(label_matches("main", "main-2"));
    // plugin_of returns the name between "plugin:" and '|', and an empty string for a key without
    // that prefix.
    EXPECT_EQ(plugin_of("plugin:fs|stat"), "fs");
    EXPECT_EQ(plugin_of("secret_set"), "");
}

}  // namespace
}  // namespace tessel::manifest
