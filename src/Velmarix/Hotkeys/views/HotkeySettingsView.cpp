/*
 * Draws the hotkey settings from a HotkeySettingsPage and passes clicks, search text and recorded
 * keys back to it. The header and footer are built once and then relabelled, while the list of
 * cards is thrown away and built again on each rebuild. Changes in the page, the store, the
 * keyboard layout or the language schedule a deferred rebuild, so widgets need no updates of their
 * own. The exception is the text of held modifiers, which goes straight to the recorder field of
 * the current list.
 */
#include "Velmarix/Hotkeys/views/HotkeySettingsView.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Hotkeys/KeyboardLayout.h"
#include "Velmarix/Hotkeys/views/SessionKeyboardLayout.h"
#include "Velmarix/Hotkeys/views/ShortcutRecorderField.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

namespace {

using VelmarOnboarding::AppLanguage;

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,26); border: none;"));
    return line;
}

QLabel* wrapped(const QString& text, const QFont& font, const QColor& color) {
    auto* label = plainLabel(text, font, color);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// The page's callbacks refer to setup, and the view keeps references to both arguments, so the
// model and the store must outlive it.
HotkeySettingsView::HotkeySettingsView(VelmarOnboarding::OnboardingModel& setup, HotkeyStore& hotkeys, QWidget* parent)
    : QWidget(parent),
      setup_(setup),
      hotkeys_(hotkeys),
      page_(hotkeys, [&setup](std::string_view key) { return setup.text(key); },
            [&setup] { return setup.language() == AppLanguage::german; }),
      deferred_(this, [this] { rebuild(); }) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(24, 14, 24, 14);
    headerColumn->setSpacing(12);
    search_ = new SettingsSearchField(qs(setup_.text("hotkeys.search")), {},
                                      setup_.language() == AppLanguage::german ? QStringLiteral("de") : QStringLiteral("en"),
                                      [this](const QString& text) { page_.setQuery(text.toStdString()); }, header);
    headerColumn->addWidget(search_);
    auto* pickerLine = new QHBoxLayout;
    picker_ = new QComboBox(header);
    picker_->setEditable(false);
    picker_->setMaximumWidth(300);
    // Each item carries the category's identifier as data and starts without text; relabelHeader()
    // fills in the title. The language can therefore change without touching what is selected. The
    // length is passed along because a string view need not end in a NUL.
    for (auto c : hotkeyCategories())
        picker_->addItem(QString(), QVariant(QString::fromUtf8(c.data(), static_cast<int>(c.size()))));
    // activated fires for a choice by the user and not for setCurrentIndex(). Otherwise
    // relabelling the header would call setCategory() and end a running recording.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        page_.setCategory(picker_->itemData(index).toString().toStdString());
    });
    pickerLine->addWidget(picker_);
    pickerLine->addStretch(1);
    hint_ = plainLabel({}, systemFont(10), Palette::secondaryText());
    pickerLine->addWidget(hint_);
    headerColumn->addLayout(pickerLine);
    column->addWidget(header);

    content_ = new SettingsContent(this);
    column->addWidget(content_, 1);

    column->addWidget(divider());
    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(24, 14, 24, 14);
    footerHint_ = wrapped({}, systemFont(12), Palette::secondaryText());
    footerRow->addWidget(footerHint_, 1);
    footerRow->addSpacing(16);
    auto* resetAll = new QPushButton(footer);
    resetAll->setObjectName(QStringLiteral("resetAll"));
    // The page is told first, because it ends a running recording before the question appears.
    connect(resetAll, &QPushButton::clicked, this, [this] {
        page_.requestResetAll();
        presentResetAll();
    });
    resetAllButton_ = resetAll;
    footerRow->addWidget(resetAll);
    column->addWidget(footer);

    // Rebuilding replaces the rows, and the change may come from a button or recorder inside one
    // of them. Deferring lets that handler return before its widget is discarded.
    const auto later = [this] { deferred_.schedule(); };
    connections_.push_back(page_.changed.connect(later));
    connections_.push_back(page_.heldModifiersChanged.connect([this] {
        if (!recorder_) return;
        const auto& held = page_.heldModifiers();
        recorder_->setDisplayText(held.empty() ? qs(setup_.text("hotkeys.record_hint"))
                                               : qs(held) + QStringLiteral(" \u2026"));
    }));
    connections_.push_back(hotkeys_.overridesChanged.connect(later));
    connections_.push_back(hotkeys_.revision.changed.connect([later](std::uint64_t) { later(); }));
    connections_.push_back(keyboardLayoutChanged().connect(later));
    connections_.push_back(hotkeys_.errorKey.changed.connect([later](const std::optional<std::string>&) { later(); }));
    connections_.push_back(setup_.languageChanged().connect([later](AppLanguage) { later(); }));
    // The first rebuild runs at once, so the view has its texts and rows before it is shown.
    rebuild();
}

// The box is a child of this view and its finished handler uses page_. Deleting it here happens
// while page_ still exists; left to the QWidget destructor, it would go after the members.
HotkeySettingsView::~HotkeySettingsView() {
    deferred_.cancel();
    if (alert_) delete alert_.data();
    // The page's end clears the store's flag; the field's own stop follows.
}

// Drops the pending rebuild first, so the fresh list is not built a second time right afterwards.
void HotkeySettingsView::rebuildNow() {
    deferred_.cancel();
    rebuild();
}

void HotkeySettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The labels name what the session's layout types now.
    refreshSessionKeyboardLayout();
    deferred_.schedule();
}

// Qt can also deliver this event when the window is minimised, so that ends a recording too.
void HotkeySettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaving the page ends a recording.
    page_.endRecording();
}

// Runs on each rebuild but leaves the search text alone, so typing goes on undisturbed while the
// list below changes.
void HotkeySettingsView::relabelHeader() {
    const bool german = setup_.language() == AppLanguage::german;
    search_->field()->setPlaceholderText(qs(setup_.text("hotkeys.search")));
    picker_->setAccessibleName(german ? QStringLiteral("Bereich") : QStringLiteral("Category"));
    picker_->setToolTip(plainTip(picker_->accessibleName()));
    for (int i = 0; i < picker_->count(); ++i)
        picker_->setItemText(i, qs(page_.categoryTitle(picker_->itemData(i).toString().toStdString())));
    // Selects by identifier and not by title, so the choice survives a change of language.
    picker_->setCurrentIndex(picker_->findData(qs(page_.category())));
    // A search covers all categories, so the picker has no effect meanwhile and the hint beside it
    // says why.
    picker_->setEnabled(!page_.searching());
    hint_->setText(german ? QStringLiteral("Suche in allen Bereichen") : QStringLiteral("Searching all categories"));
    hint_->setVisible(page_.searching());
    footerHint_->setText(qs(setup_.text("hotkeys.native_navigation_hint")));
    static_cast<QPushButton*>(resetAllButton_)->setText(qs(setup_.text("hotkeys.reset_all")));
}

void HotkeySettingsView::rebuild() {
    relabelHeader();
    discard(list_);
    // Cleared before the new rows are made, because row() sets it only for the action being
    // recorded. A pointer left over from the discarded list would still receive the held
    // modifiers.
    recorder_ = nullptr;
    list_ = new QWidget;
    auto* column = new QVBoxLayout(list_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    if (page_.showsBanner()) {
        auto* banner = new RoundedPanel(10, Palette::card());
        banner->setObjectName(QStringLiteral("errorBanner"));
        auto* lines = new QVBoxLayout(banner);
        lines->setContentsMargins(14, 14, 14, 14);
        lines->setSpacing(8);
        lines->addWidget(warning(page_.bannerShowsPreviousKept()));
        column->addWidget(banner);
    }
    // Without a search this gives the chosen category; with one it can give several cards, each
    // with its matching actions.
    for (const auto& c : page_.shownCategories()) column->addWidget(card(c));
    if (!page_.anyMatch()) {
        auto* none = wrapped(qs(setup_.text("hotkeys.no_results")), systemFont(13), Palette::secondaryText());
        none->setObjectName(QStringLiteral("noResults"));
        column->addWidget(none);
    }
    // The list is made without a parent and handed over once complete; adding it to the layout
    // gives it its owner.
    content_->contentLayout()->addWidget(list_);
}

// Serves both the banner and the feedback under a row. The error and the conflicting actions are
// read from the store, so the caller decides only whether to add the line about the binding that
// was kept.
QWidget* HotkeySettingsView::warning(bool previousKept) {
    auto* block = new QWidget;
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    const auto& key = hotkeys_.errorKey.get();
    auto* title = wrapped(QStringLiteral("\u26A0 ") + qs(setup_.text(key.value_or(""))), systemFont(10),
                          Palette::systemOrange());
    title->setObjectName(QStringLiteral("warning"));
    lines->addWidget(title);
    // One line for each action that holds the key, with its scope, because the same key may belong
    // to several actions whose scopes do not overlap.
    for (auto action : hotkeys_.conflictingActions.get()) {
        auto* line = wrapped(qs(page_.displayName(action) + " \u00B7 " + page_.scopeLabel(action)), systemFont(10),
                             Palette::secondaryText());
        line->setObjectName(QStringLiteral("conflict"));
        lines->addWidget(line);
    }
    if (previousKept) {
        auto* kept = wrapped(qs(setup_.text("hotkeys.previous_kept")), systemFont(10), Palette::secondaryText());
        kept->setObjectName(QStringLiteral("previousKept"));
        lines->addWidget(kept);
    }
    return block;
}

QWidget* HotkeySettingsView::card(const std::string& category) {
    auto* card = new RoundedPanel(12, Palette::card());
    card->setObjectName(qs("category." + category));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(0);
    column->addWidget(plainLabel(qs(page_.categoryTitle(category)), systemFont(13, QFont::DemiBold), Palette::accent()));
    column->addSpacing(14);
    const auto actions = page_.filteredActions(category);
    for (std::size_t i = 0; i < actions.size(); ++i) {
        // Separators go between rows only: three actions get two lines, and a single action gets
        // none.
        if (i > 0) {
            column->addSpacing(12);
            column->addWidget(divider());
            column->addSpacing(12);
        }
        column->addWidget(row(actions[i]));
    }
    return card;
}

QWidget* HotkeySettingsView::row(HotkeyAction action) {
    auto* row = new QWidget;
    row->setObjectName(qs("action." + std::string(toString(action))));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // While one action records, the key and options buttons of every row are disabled, so no
    // second recording, disable or reset can start from the list. Only the recording row gets the
    // field and the cancel button.
    const bool recordingAny = page_.recording().has_value();
    const bool recordingThis = page_.recording() == action;
    const std::string name = page_.displayName(action);

    auto* main = new QHBoxLayout;
    main->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(plainLabel(qs(name), systemFont(13, QFont::Medium), Palette::primaryText()));
    texts->addWidget(plainLabel(qs(setup_.text("hotkeys.scope", page_.scopeLabel(action))), systemFont(11),
                                Palette::secondaryText()));
    main->addLayout(texts, 1);

    auto* key = new QPushButton(recordingThis ? qs(setup_.text("hotkeys.recording")) : qs(page_.bindingLabel(action)));
    key->setObjectName(QStringLiteral("keyButton"));
    QFont keyFont = monospacedFont(12);
    keyFont.setWeight(QFont::Medium);
    key->setFont(keyFont);
    key->setMinimumWidth(105);
    key->setEnabled(!recordingAny);
    key->setAccessibleName(qs(setup_.text("hotkeys.record_action", name)));
    key->setToolTip(qs(setup_.text("hotkeys.record_hint")));
    // The action is captured by value, because the click comes long after row() has returned.
    connect(key, &QPushButton::clicked, this, [this, action] { page_.startRecording(action); });
    main->addWidget(key);

    auto* options = new QToolButton;
    options->setObjectName(QStringLiteral("options"));
    options->setAutoRaise(true);
    options->setPopupMode(QToolButton::InstantPopup);
    options->setFixedSize(22, 22);
    options->setIcon(symbolIcon(QStringLiteral("ellipsis"), 16, Palette::secondaryText()));
    options->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    options->setEnabled(!recordingAny);
    options->setAccessibleName(qs(setup_.text("hotkeys.action_options", name)));
    // setMenu() does not take ownership, so the button is made the menu's parent and the menu goes
    // away with the row.
    auto* menu = new QMenu(options);
    auto* disable = menu->addAction(qs(setup_.text("hotkeys.disable")));
    // Worked out while the row is built. It stays right because a change of the overrides
    // schedules a rebuild.
    disable->setEnabled(page_.canDisable(action));
    connect(disable, &QAction::triggered, this, [this, action] { page_.disable(action); });
    auto* reset = menu->addAction(qs(setup_.text("hotkeys.reset")));
    reset->setEnabled(page_.canReset(action));
    connect(reset, &QAction::triggered, this, [this, action] { page_.reset(action); });
    options->setMenu(menu);
    main->addWidget(options);
    column->addLayout(main);

    if (recordingThis) {
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        auto* field = new ShortcutRecorderField(hotkeys_, qs(setup_.text("hotkeys.record_hint")));
        field->setObjectName(QStringLiteral("recorder"));
        // The recorder decides nothing about the key: the page accepts or refuses it and ends the
        // recording either way. A cancel from the recorder and the button below both lead to
        // endRecording().
        field->recorder().captured = [this, action](HotkeyBinding binding) { page_.captured(action, binding); };
        field->recorder().cancelled = [this] { page_.endRecording(); };
        field->recorder().modifiersChanged = [this](const std::string& held) { page_.setHeldModifiers(held); };
        field->recorder().germanLabels = setup_.language() == AppLanguage::german;
        // Lets the held modifiers handler reach this field until the next rebuild clears the
        // pointer.
        recorder_ = field;
        line->addWidget(field, 1);
        auto* cancel = new QPushButton(qs(setup_.text("download.cancel")));
        cancel->setObjectName(QStringLiteral("cancelRecording"));
        connect(cancel, &QPushButton::clicked, this, [this] { page_.endRecording(); });
        line->addWidget(cancel);
        column->addLayout(line);
    }
    if (page_.showsFeedback(action)) {
        // Passes true because feedback under a row follows a refused change, after which the
        // action still has its earlier binding.
        auto* feedback = warning(true);
        feedback->setObjectName(QStringLiteral("feedback"));
        column->addWidget(feedback);
    }
    return row;
}

void HotkeySettingsView::presentResetAll() {
    // A box that is still open is kept, so a repeated request does not stack a second one.
    if (alert_) return;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("resetAllAlert"));
    box->setWindowModality(Qt::WindowModal);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(qs(setup_.text("hotkeys.reset_all")));
    box->setText(qs(setup_.text("hotkeys.reset_all")));
    box->setInformativeText(qs(setup_.text("hotkeys.reset_all_hint")));
    auto* cancel = box->addButton(qs(setup_.text("download.cancel")), QMessageBox::RejectRole);
    auto* confirm = box->addButton(qs(setup_.text("hotkeys.reset_all")), QMessageBox::DestructiveRole);
    // Escape and Return both choose cancel, so the reset takes a deliberate click on the other
    // button.
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    alert_ = box;
    // Closing the box by any means ends up here, and anything but the confirm button counts as no.
    // The page thus gets its answer and leaves the resetting state. WA_DeleteOnClose deletes
    // later, so box is still valid in this handler.
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        page_.finishResetAll(box->clickedButton() == confirm);
    });
    // open() returns at once instead of blocking, and the result arrives through the handler
    // above.
    box->open();
}

}  // namespace Velmarix
