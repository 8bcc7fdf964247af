/*
 * Checks how the settings controls split state between the user and the calling code. A switch
 * reports what the user does but not what code sets, a segmented row waits for its caller to
 * accept a choice, and a disclosure group shows or hides its content and reports each change.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "KitViewsApplication.h"
#include "Velmarix/Kit/views/SettingsControls.h"

namespace {

using VelmarixKitTesting::app;

}  // namespace

using namespace Velmarix;

TEST(SettingsControls, SwitchReportsOnlyTheUsersToggles) {
    app();
    std::vector<bool> seen;
    SwitchToggle toggle(QStringLiteral("Sound"), true, [&](bool on) { seen.push_back(on); });
    toggle.resize(toggle.sizeHint());
    toggle.setOn(false);  // the model moved: no echo
    EXPECT_FALSE(toggle.isOn());
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.rect().center());
    toggle.setFocus();
    QTest::keyClick(&toggle, Qt::Key_Space);
    // The switch starts on and code turns it off, so the click gives true and the space key false.
    // An echo from setOn would put an extra false in front.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_EQ(toggle.accessibleName(), QStringLiteral("Sound"));
}

TEST(SettingsControls, SegmentedRowLeavesTheSelectionToTheCaller) {
    app();
    QString chosen;
    SettingsSegmentedControl row({{"a", "A"}, {"b", "B"}}, "a", [&](const QString& v) { chosen = v; }, "Scope");
    row.segment("b")->click();
    EXPECT_EQ(chosen, "b");
    // The caller refused: "a" stays shown.
    EXPECT_TRUE(row.segment("a")->isChecked());
    EXPECT_FALSE(row.segment("b")->isChecked());
    row.setSelection("b");
    EXPECT_TRUE(row.segment("b")->isChecked());
    EXPECT_FALSE(row.segment("a")->isChecked());
    EXPECT_EQ(row.accessibleName(), "Scope");
}

TEST(SettingsControls, DisclosureStartsCollapsedAndToggles) {
    app();
    DisclosureChevron group(QStringLiteral("Details"));
    // isVisible() is true only when the parents are shown too, so without this the content would
    // count as hidden even when expanded.
    group.show();
    std::vector<bool> seen;
    group.expansionChanged = [&](bool e) { seen.push_back(e); };
    EXPECT_FALSE(group.content()->isVisible());
    group.header()->click();
    EXPECT_TRUE(group.content()->isVisible());
    group.header()->click();
    EXPECT_FALSE(group.content()->isVisible());
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}
