// The persona creation sheet on the real store, driven by keys: the name,
// Super+Alt and a digit for the theme, Return to create; a duplicate name, a
// form without a configuration, and a persona kept while its read-back fails.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "OutsideTextChecks.h"
#include "SheetsFixture.h"
#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Sheets/views/PersonaCreationView.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

using namespace VelmarixTesting;
using namespace Velmarix;
using VelmarCore::PersonaTheme;

namespace {

// Opens the sheet on the project as the overview holds it, so the project must be loaded first.
// Store calls run through `inlineWork()` unless the test supplies a runner, in place of the
// default thread per call. It returns after waiting for the initial focus, so that keys sent next
// reach the name field.
std::unique_ptr<PersonaCreationView> open(SheetWorld& s, const UUID& project, ProjectSheetOptions options = {}) {
    if (!options.background) options.background = inlineWork();
    auto sheet = std::make_unique<PersonaCreationView>(*s.w.setup, s.workspace(), s.project(project), std::move(options));
    present(*sheet);
    s.until([&] { return sheet->keyboard().initialFocused(); });
    return sheet;
}

// Clears and types with real key events, because QLineEdit emits `textEdited` for user edits but
// not for `setText`.
void typeName(PersonaCreationView& sheet, const QString& text) {
    auto* field = sheet.nameField();
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    processEvents();
}

// Goes from the opened sheet to the stored persona without a click or a direct call to `create()`.
// The result is checked in the overview and in the stored list.
TEST(PersonaCreationSheet, KeysAloneCreateExactlyOnePersona) {
    SheetWorld s;
    VelmarProject web("Web", "WEB", "3366FF", s.root(), "claude");
    s.load({web});
    auto sheet = open(s, web.id());
    EXPECT_EQ(sheet->size(), QSize(650, 660));
    EXPECT_EQ(QApplication::focusWidget(), sheet->nameField());
    ASSERT_EQ(sheet->themeCards().size(), 5u);
    EXPECT_TRUE(sheet->themeCards()[0]->isChecked());
    // The digit is one more than the card's index: card 2 shows 3, and pressing 3 below picks the
    // documentation theme.
    EXPECT_EQ(sheet->themeCards()[2]->findChild<QLabel*>("shortcut")->text(), "Super+Alt+3");
    EXPECT_FALSE(sheet->createButton()->isEnabled());

    // Sent to whatever holds the focus, not to the name field by name, so it depends on the sheet
    // placing the focus itself. The outer spaces must be gone from the stored name, "Ada".
    QTest::keyClicks(QApplication::focusWidget(), "  Ada ");
    press(*sheet, Qt::Key_3, Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(sheet->theme(), PersonaTheme::documentation);
    EXPECT_TRUE(sheet->themeCards()[2]->isChecked());
    EXPECT_FALSE(sheet->themeCards()[0]->isChecked());
    EXPECT_EQ(sheet->themeCards()[2]->accessibleName().toStdString(), s.w.setup->text("persona.theme.documentation"));
    ASSERT_TRUE(sheet->createButton()->isEnabled());

    press(*sheet, Qt::Key_Return);
    // A second Return straight after the first must not create a second persona; the size check
    // below expects exactly one.
    press(*sheet, Qt::Key_Return);
    ASSERT_TRUE(s.until([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    const auto& personas = s.project(web.id()).personas;
    ASSERT_EQ(personas.size(), 1u);
    EXPECT_EQ(personas[0].name(), "Ada");
    EXPECT_EQ(personas[0].theme(), PersonaTheme::documentation);
    EXPECT_EQ(personas[0].harnessID(), "claude");
    EXPECT_EQ(s.stored()[0]["personas"].size(), 1u);
}

// The name in use belongs to a running session, not to a stored persona, and is typed in lower
// case. Both the source of the name and the comparison without regard to case are therefore
// covered.
TEST(PersonaCreationSheet, ANameTakenByASessionInOtherCaseIsADuplicate) {
    SheetWorld s;
    VelmarProject web("Web", "WEB", "3366FF", s.root(), "claude");
    s.load({web});
    const auto agent = s.start(web.id());
    ASSERT_TRUE(agent);
    const auto taken = s.project(web.id()).agentName(*agent);
    auto sheet = open(s, web.id());
    typeName(*sheet, QString::fromStdString(taken).toLower());
    sheet->create();
    // Waits for the save to end, not for the sheet to close, since a refused name leaves the sheet
    // open with the typed text intact.
    ASSERT_TRUE(s.until([&] { return !sheet->saving(); }));
    EXPECT_EQ(sheet->errorKey(), "persona.duplicate");
    EXPECT_TRUE(sheet->errorLine()->isVisible());
    EXPECT_EQ(sheet->nameField()->text(), QString::fromStdString(taken).toLower());
    EXPECT_TRUE(sheet->isVisible());
    // A new attempt hides the line at once.
    typeName(*sheet, "Ada");
    sheet->create();
    EXPECT_FALSE(sheet->errorLine()->isVisible());
    ASSERT_TRUE(s.until([&] { return !sheet->isVisible(); }));
}

// The sheet's width is fixed: the project's name, as long as a projects
// file may hold it, is cut to it and widens nothing inside it.
TEST(PersonaCreationSheet, AProjectNameOfAnyLengthIsCutToTheSheet) {
    std::optional<int> ordinary;
    // The three-letter name fits and sets the reference width; the names of 180 and 3000 letters
    // must then give the same content width.
    for (const auto& name : {std::string("Web"), std::string(180, 'W'), std::string(3000, 'W')}) {
        SCOPED_TRACE(name.size());
        SheetWorld s;
        VelmarProject web(name, "WEB", "3366FF", s.root(), "claude");
        s.load({web});
        auto sheet = open(s, web.id());
        processEvents();
        const QString whole = QString::fromStdString(name);
        const QLabel* shown = labelShowing(sheet.get(), whole);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->toolTip(), whole);
        // A label narrower than its size hint is cut. For "Web" both sides are false; for the two
        // long names both are true.
        EXPECT_EQ(shown->width() < shown->sizeHint().width(), name.size() > 3);
        // What the sheet's scrolled content spans across.
        const int content = sheet->nameField()->parentWidget()->width();
        if (!ordinary) ordinary = content;
        EXPECT_EQ(content, *ordinary);
    }
}

TEST(PersonaCreationSheet, CreateFollowsTheNameAndNeedsAConfiguration) {
    SheetWorld s;
    VelmarProject web("Web", "WEB", "3366FF", s.root(), "claude");
    // A default harness that is not installed gives no configuration.
    VelmarProject old("Old", "OLD", "3366FF", s.root(), "aider");
    s.load({web, old});
    auto sheet = open(s, web.id());
    // The limit is 40 characters, so 41 disables the button. Whitespace at the ends is ignored,
    // which lets "\tAda\t" through and leaves "   " empty, while a tab inside the name is refused.
    const std::pair<QString, bool> names[] = {
        {QString(40, 'a'), true}, {QString(41, 'a'), false}, {"\tAda\t", true}, {"A\tda", false}, {"   ", false}};
    for (const auto& [name, enabled] : names) {
        sheet->nameField()->setText(name);
        // `setText` does not emit `textEdited`, so the signal is sent by hand. Typing the names is
        // no option, as a Tab key would move the focus instead of entering a tab.
        Q_EMIT sheet->nameField()->textEdited(name);
        EXPECT_EQ(sheet->createButton()->isEnabled(), enabled) << name.toStdString();
    }
    auto other = open(s, old.id());
    // The name is valid, so the missing configuration alone keeps the form invalid. Return must
    // then do nothing, while Escape still closes the sheet.
    typeName(*other, "Ada");
    EXPECT_FALSE(other->valid());
    EXPECT_FALSE(other->createButton()->isEnabled());
    press(*other, Qt::Key_Return);
    EXPECT_TRUE(other->isVisible());
    EXPECT_TRUE(s.project(old.id()).personas.empty());
    press(*other, Qt::Key_Escape);
    EXPECT_FALSE(other->isVisible());
}

// Separates saving from reading back: the persona is stored, but the list cannot be read
// afterwards. That counts as a success for the sheet, which closes so that nobody creates the
// persona again.
TEST(PersonaCreationSheet, APersonaKeptWhileItsReadBackFailsClosesTheSheetAndShowsOnce) {
    SheetWorld s;
    VelmarProject web("Web", "WEB", "3366FF", s.root(), "claude");
    s.load({web});
    ProjectSheetOptions options;
    options.readBack = [](VelmarProjects::ProjectStore&) -> ProjectListResult {
        return std::unexpected(VelmarProjects::ProjectFailure::unavailable);
    };
    auto sheet = open(s, web.id(), options);
    typeName(*sheet, "Ada");
    sheet->create();
    ASSERT_TRUE(s.until([&] { return !sheet->isVisible(); }));
    // The failed read is reported by the overview, as the sheet has already closed.
    EXPECT_EQ(s.overview().errorKey(), "projects.load_error");
    ASSERT_TRUE(s.until([&] { return !s.project(web.id()).personas.empty(); }));
    // Exactly one: the persona must not be listed a second time.
    EXPECT_EQ(s.project(web.id()).personas.size(), 1u);
}

// The modifiers must match exactly, so leaving out `option` or adding `shift` gives no theme. Key
// codes do not follow the order of the digits: 22 lies between the accepted 18 and 23 yet picks
// nothing, so a range check on the code would be wrong.
TEST(PersonaCreationSheet, OnlySuperAltAndADigitPickATheme) {
    using F = HotkeyBinding;
    EXPECT_EQ(PersonaCreationView::themeForKey(18, F::command | F::option), PersonaTheme::coder);
    EXPECT_EQ(PersonaCreationView::themeForKey(23, F::command | F::option), PersonaTheme::planner);
    EXPECT_EQ(PersonaCreationView::themeForKey(22, F::command | F::option), std::nullopt);  // 6
    EXPECT_EQ(PersonaCreationView::themeForKey(18, F::command), std::nullopt);
    EXPECT_EQ(PersonaCreationView::themeForKey(18, F::command | F::option | F::shift), std::nullopt);
}

}  // namespace
