/*
 * Shows a scrollable legend: cards of hotkey actions with their bound keys, then cards of fixed
 * navigation keys. rebuild() replaces the whole column with one made from the store's bindings and
 * the model's texts, so rows are not updated in place. Changes of overrides, revision, keyboard
 * layout or language, and showing the view, schedule a deferred rebuild, while the constructor and
 * rebuildNow() build directly.
 */
#include "Velmarix/Hotkeys/views/KeyboardShortcutsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Hotkeys/KeyboardLayout.h"
#include "Velmarix/Hotkeys/views/SessionKeyboardLayout.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Kit/views/SharedControls.h"

namespace Velmarix {

namespace {

QLabel* wrapped(const QString& text, const QFont& font, const QColor& color) {
    auto* label = plainLabel(text, font, color);
    label->setWordWrap(true);
    return label;
}

// The left side has stretch 1 and the key cap 0, so spare width goes to the description and the
// caps line up at the right edge.
QWidget* legendRow(QWidget* left, const QString& key) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(left, 1);
    line->addWidget(keyCap(key), 0, Qt::AlignRight | Qt::AlignVCenter);
    return row;
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The first string of a row is shown as it stands; the second, like the title, is a key for the
// model's texts. The group shortcuts.projects, for instance, becomes one card with three rows.
const std::vector<KeyboardShortcutsView::NativeGroup>& KeyboardShortcutsView::nativeGroups() {
    static const std::vector<NativeGroup> groups{
        {"shortcuts.projects",
         {{"Tab / Shift+Tab", "shortcuts.search_mode"},
          {"\u2191 \u2193 \u2190 \u2192", "shortcuts.select_project"},
          {"\u21A9", "shortcuts.open_project"}}},
        // Links open with Ctrl+click too, as Linux terminals do.
        {"shortcuts.terminal_tools", {{"Ctrl+Click / Super+Click", "terminal.link.open"}}},
        {"shortcuts.notes_tools", {{"\u2191 / \u2193 / \u21A9 / Esc", "shortcuts.notes_navigation"}}},
        {"editor.title", {{"\u21A9 / \u2190 / \u2192 / Esc", "editor.tree_hint"}}},
        {"notifications.title", {{"Tab / Shift+Tab / \u21A9 / Esc", "shortcuts.notifications_navigation"}}},
        {"shortcuts.palette",
         {{"\u2191 / \u2193", "shortcuts.result"},
          {"\u21A9", "shortcuts.default_action"},
          {"Alt", "shortcuts.actions"},
          {"Esc", "shortcuts.back"}}},
    };
    return groups;
}

KeyboardShortcutsView::KeyboardShortcutsView(VelmarOnboarding::OnboardingModel& model, HotkeyStore& hotkeys,
                                             QWidget* parent)
    : QWidget(parent), model_(model), hotkeys_(hotkeys), deferred_(this, [this] { rebuild(); }) {
    applyDarkScheme(this);
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The inner widget follows the viewport's width, which makes the wrapped labels break at the
    // visible edge.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    host_ = new QVBoxLayout(inner);
    host_->setContentsMargins(24, 24, 24, 24);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
    // Values passed by the signals are dropped, since rebuild() reads the current language and
    // bindings itself.
    const auto later = [this] { deferred_.schedule(); };
    connections_.push_back(hotkeys_.overridesChanged.connect(later));
    connections_.push_back(hotkeys_.revision.changed.connect([later](std::uint64_t) { later(); }));
    connections_.push_back(keyboardLayoutChanged().connect(later));
    connections_.push_back(model_.languageChanged().connect([later](VelmarOnboarding::AppLanguage) { later(); }));
    rebuild();
}

void KeyboardShortcutsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The labels name what the session's layout types now.
    refreshSessionKeyboardLayout();
    deferred_.schedule();
}

void KeyboardShortcutsView::rebuildNow() {
    // Without the cancel, a rebuild already scheduled would replace the column built here once
    // more.
    deferred_.cancel();
    rebuild();
}

void KeyboardShortcutsView::rebuild() {
    discard(column_);
    column_ = new QWidget;
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    const bool german = model_.language() == VelmarOnboarding::AppLanguage::german;
    const auto text = [&](std::string_view key) { return qs(model_.text(key)); };
    auto* title = plainLabel(QStringLiteral("\u2328 ") + text("shortcuts.title"), textStyleFont(TextStyle::title),
                             Palette::primaryText());
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    column->addWidget(wrapped(text("shortcuts.legend"), textStyleFont(TextStyle::body), Palette::secondaryText()));
    column->addWidget(wrapped(text("hotkeys.help_hint"), textStyleFont(TextStyle::body), Palette::secondaryText()));

    // Adds a panel to the column and returns its inner layout, so the caller can append rows under
    // the heading. The object name identifies the card by its group, such as native.editor.title.
    const auto card = [&](const QString& heading, const QString& name) {
        auto* panel = new RoundedPanel(12, Palette::card());
        panel->setObjectName(name);
        auto* lines = new QVBoxLayout(panel);
        lines->setContentsMargins(16, 14, 16, 14);
        lines->setSpacing(10);
        lines->addWidget(plainLabel(heading, textStyleFont(TextStyle::headline), Palette::accent()));
        column->addWidget(panel);
        return lines;
    };
    const QString spaceKey = text("hotkeys.space_key");
    for (auto category : hotkeyCategories()) {
        const std::string c(category);
        auto* lines = card(text("hotkeys.category." + c), qs("category." + c));
        for (auto action : allHotkeyActions()) {
            // Qualified because the loop variable hides the function of the same name. Each card
            // scans the full action list, so its rows keep that list's order, and an action whose
            // category is not in hotkeyCategories() gets no row.
            if (Velmarix::category(action) != category) continue;
            auto* left = new QWidget;
            auto* two = new QVBoxLayout(left);
            two->setContentsMargins(0, 0, 0, 0);
            two->setSpacing(2);
            two->addWidget(plainLabel(text("hotkeys.action." + std::string(toString(action))),
                                      textStyleFont(TextStyle::body), Palette::primaryText()));
            QStringList scopes;
            for (const auto& key : scopeKeys(action)) scopes << text(key);
            two->addWidget(plainLabel(scopes.join(QStringLiteral(", ")), textStyleFont(TextStyle::caption),
                                      Palette::secondaryText()));
            const auto binding = hotkeys_.binding(action);
            QString label = binding ? qs(binding->label(german)) : text("hotkeys.none");
            // Puts the translated key name into the finished label. The match is case-sensitive
            // and covers each occurrence, so "Space" is replaced while a lowercase "space" inside
            // a longer word stays. The text for an unbound action is left alone.
            if (binding) label.replace(QStringLiteral("Space"), spaceKey);
            auto* row = legendRow(left, label);
            row->setObjectName(qs("action." + std::string(toString(action))));
            lines->addWidget(row);
        }
    }
    column->addWidget(plainLabel(text("hotkeys.native_navigation_hint"), textStyleFont(TextStyle::headline),
                                 Palette::primaryText()));
    for (const auto& group : nativeGroups()) {
        auto* lines = card(text(group.titleKey), qs("native." + group.titleKey));
        for (const auto& [key, description] : group.rows)
            lines->addWidget(legendRow(wrapped(text(description), textStyleFont(TextStyle::body), Palette::primaryText()),
                                       qs(key)));
    }
    column->addWidget(wrapped(text("shortcuts.note"), textStyleFont(TextStyle::body), Palette::secondaryText()));
    // Takes up the spare height, so short contents stay at the top.
    column->addStretch(1);
    host_->addWidget(column_);
}

}  // namespace Velmarix
