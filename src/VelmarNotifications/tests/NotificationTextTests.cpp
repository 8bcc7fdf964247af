/*
 * Runs a table of texts through the summary and both forms of the body, comparing each result with
 * the expected plain or markup text.
 */
#include <gtest/gtest.h>

#include "VelmarNotifications/NotificationText.h"

// An ampersand is escaped even where it already begins an entity, so "&amp;" becomes "&amp;amp;"
// in markup. Quotes and newlines pass unchanged in both forms, and escape is marked by name, not
// by code point.
TEST(NotificationText, OnlyAMarkupBodyIsEscapedAndHiddenCharactersAreAlwaysMarked) {
    struct Case {
        std::string text, plain, markup;
    } cases[] = {
        {"Atlas", "Atlas", "Atlas"},
        {"Hostile <b>A&B</b>", "Hostile <b>A&B</b>", "Hostile &lt;b&gt;A&amp;B&lt;/b&gt;"},
        {"&amp; stays literal", "&amp; stays literal", "&amp;amp; stays literal"},
        {"\u202Eon", "\u27E8U+202E\u27E9on", "\u27E8U+202E\u27E9on"},
        {"bell\x07 esc\x1b[31m", "bell\u27E8U+0007\u27E9 esc\u27E8ESC\u27E9[31m",
         "bell\u27E8U+0007\u27E9 esc\u27E8ESC\u27E9[31m"},
        {"quotes \"'\" stay", "quotes \"'\" stay", "quotes \"'\" stay"},
        {"two\nlines", "two\nlines", "two\nlines"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VelmarNotifications::desktopNotificationSummary(c.text), c.plain) << c.text;
        EXPECT_EQ(VelmarNotifications::desktopNotificationBody(c.text, false), c.plain) << c.text;
        EXPECT_EQ(VelmarNotifications::desktopNotificationBody(c.text, true), c.markup) << c.text;
    }
}
