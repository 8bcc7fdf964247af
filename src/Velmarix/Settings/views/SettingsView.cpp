/*
 * Builds the settings window as a fixed frame of sidebar, header, page area and save bar, whose
 * contents are replaced as the state changes. The selected page and its sub-section live in
 * window_; its change signal schedules a deferred rebuild() of the four parts. The page itself is
 * kept as long as its identity string stays the same, so open editors survive. Staged choices in
 * model_ touch only the save bar. While the view exists, an application-wide event filter,
 * installed at the first show, turns modifier and digit keys into page changes.
 */
#include "Velmarix/Settings/views/SettingsView.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>

#include "VelmarQtPlatform/AnyObject.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarQtPlatform/KeyEvent.h"
#include "VelmarTerminal/TerminalSessionController.h"
#include "VelmarTerminal/TerminalWorkspaceController.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Hotkeys/views/HotkeySettingsView.h"
#include "Velmarix/Hotkeys/views/ShortcutRecorderField.h"
#include "Velmarix/Kit/MicrophonePermission.h"
#include "Velmarix/LocalAI/views/LocalAIHealthView.h"
#include "Velmarix/LocalAI/views/LocalAISetupView.h"
#include "Velmarix/LocalAI/views/ModelSelectionView.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Onboarding/views/SetupPages.h"
#include "Velmarix/Overview/ProjectOverviewModel.h"
#include "Velmarix/Settings/views/MicrophoneSettingsView.h"
#include "Velmarix/TextHooks/views/TextHookSettingsView.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

namespace {

using VelmarOnboarding::AppLanguage;
using P = SettingsPage;

// Both limits are inclusive. They bound the stepper's arithmetic and also decide when its buttons
// are disabled.
constexpr int minimumFontSize = 9;
constexpr int maximumFontSize = 30;

QFrame* line(Qt::Orientation orientation) {
    auto* l = new QFrame;
    l->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    if (orientation == Qt::Horizontal) l->setFixedHeight(1);
    else l->setFixedWidth(1);
    l->setStyleSheet(QStringLiteral("background: rgba(255,255,255,26); border: none;"));
    return l;
}

QLabel* wrapped(const QString& text, const QFont& font, const QColor& color) {
    auto* label = plainLabel(text, font, color);
    label->setWordWrap(true);
    return label;
}

// A sidebar row: icon, label and the navigation hint, painted.
class SidebarRow : public QAbstractButton {
public:
    // Painting follows selected_, which is fixed here. A change of selection becomes visible when
    // rebuildSidebar() makes new rows.
    SidebarRow(const QString& icon, const QString& label, const QString& hint, bool selected, QWidget* parent = nullptr)
        : QAbstractButton(parent), icon_(icon), hint_(hint), selected_(selected) {
        setText(label);
        setAccessibleName(label);
        setCheckable(true);
        setChecked(selected);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    const QString& hint() const { return hint_; }
    QSize sizeHint() const override { return {200, QFontMetrics(systemFont(12)).height() + 18}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (selected_) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 8, 8);
            QColor fill = Palette::accent();
            fill.setAlphaF(0.12f);
            painter.fillPath(path, fill);
        }
        const int iconSize = 16;
        const QPixmap pixmap = symbolPixmap(icon_, iconSize, selected_ ? Palette::accent() : Palette::secondaryText(),
                                            devicePixelRatioF());
        painter.drawPixmap(10 + 1, (height() - iconSize) / 2, pixmap);
        // `right` is the free right edge for the label, which starts at x = 38. At width 202
        // without a hint it is 192, leaving 154 pixels; a hint 20 pixels wide moves it to 164 and
        // leaves 126.
        int right = width() - 10;
        if (!hint_.isEmpty()) {
            painter.setFont(systemFont(10));
            painter.setPen(Palette::tertiaryText());
            // Measured with the same font the painter was just given; another size would clip the
            // hint or leave a gap beside the label.
            const int w = QFontMetrics(systemFont(10)).horizontalAdvance(hint_);
            painter.drawText(QRect(right - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight, hint_);
            right -= w + 8;
        }
        painter.setFont(systemFont(12, selected_ ? QFont::DemiBold : QFont::Normal));
        painter.setPen(Palette::primaryText());
        painter.drawText(QRect(10 + 18 + 10, 0, right - 38, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap,
                         text());
    }

private:
    QString icon_;
    QString hint_;
    bool selected_;
};

}  // namespace

// A null `microphone` is replaced by LinuxMicrophonePermission, because the audio page reads the
// permission's status as soon as it is constructed. The frame is laid out once here; the hosts
// sidebarHost_, pageHost_ and saveBarHost_ remain while their contents are exchanged.
SettingsView::SettingsView(VelmarOnboarding::OnboardingModel& model, WorkspaceModel& workspace,
                           std::shared_ptr<MicrophonePermission> microphone, SettingsPageFactories factories,
                           QWidget* parent)
    : QWidget(parent),
      model_(model),
      workspace_(workspace),
      microphone_(microphone ? std::move(microphone) : std::make_shared<LinuxMicrophonePermission>()),
      factories_(std::move(factories)),
      window_(model, workspace.hotkeys()),
      terminalFontSize_(VelmarTerminal::TerminalSessionController::defaultFontSize()),
      optionAsMetaKey_(VelmarTerminal::TerminalSessionController::optionAsMetaKey()),
      deferred_(this, [this] { rebuild(); }) {
    applyDarkScheme(this);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Highlight, Palette::accent());
    setPalette(palette);
    setAutoFillBackground(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = new RoundedPanel(0, Palette::sidebar());
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setFixedWidth(230);
    auto* sideColumn = new QVBoxLayout(sidebar_);
    sideColumn->setContentsMargins(14, 14, 14, 14);
    sideColumn->setSpacing(18);
    auto* brand = new QHBoxLayout;
    brand->setContentsMargins(10, 8, 10, 0);
    auto* brandIcon = new QLabel;
    brandIcon->setPixmap(symbolPixmap(QStringLiteral("slider.horizontal.3"), 18, Palette::accent(), devicePixelRatioF()));
    brand->addWidget(brandIcon);
    auto* brandText = new QVBoxLayout;
    brandText->setSpacing(0);
    brandText->addWidget(plainLabel(QStringLiteral("Velmarix"), systemFont(13, QFont::DemiBold), Palette::primaryText()));
    auto* subtitle = plainLabel({}, systemFont(10), Palette::secondaryText());
    // rebuildSidebar() looks the label up by this name to set its text, so the two strings have to
    // stay equal.
    subtitle->setObjectName(QStringLiteral("settingsTitle"));
    brandText->addWidget(subtitle);
    brand->addLayout(brandText, 1);
    sideColumn->addLayout(brand);
    auto* scroll = new QScrollArea;
    // Lets the group list follow the width of the viewport instead of keeping its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With both bars switched off, a list taller than the window can still be scrolled with the
    // wheel.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* groups = new QWidget;
    groups->setAutoFillBackground(false);
    sidebarHost_ = new QVBoxLayout(groups);
    sidebarHost_->setContentsMargins(0, 0, 0, 0);
    sidebarHost_->setSpacing(18);
    scroll->setWidget(groups);
    sideColumn->addWidget(scroll, 1);
    row->addWidget(sidebar_);
    row->addWidget(line(Qt::Vertical));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget;
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(24, 24, 24, 18);
    headerColumn->setSpacing(7);
    title_ = plainLabel({}, systemFont(25, QFont::Bold), Palette::primaryText());
    title_->setObjectName(QStringLiteral("pageTitle"));
    description_ = wrapped({}, textStyleFont(TextStyle::callout), Palette::secondaryText());
    description_->setObjectName(QStringLiteral("pageDescription"));
    headerColumn->addWidget(title_);
    headerColumn->addWidget(description_);
    column->addWidget(header);
    column->addWidget(line(Qt::Horizontal));
    auto* pageArea = new QWidget;
    pageHost_ = new QVBoxLayout(pageArea);
    pageHost_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(pageArea, 1);
    // An empty host takes the place at the bottom; rebuildSaveBar() puts a bar into it only while
    // there is something to save.
    saveBarHost_ = new QWidget;
    auto* saveColumn = new QVBoxLayout(saveBarHost_);
    saveColumn->setContentsMargins(0, 0, 0, 0);
    saveColumn->setSpacing(0);
    column->addWidget(saveBarHost_);
    row->addWidget(content, 1);

    // A change often starts in the click of a sidebar row or a tab, which a rebuild discards.
    // Scheduling lets that handler finish before its widget is replaced.
    const auto later = [this] { deferred_.schedule(); };
    connections_.push_back(window_.changed.connect(later));
    connections_.push_back(model_.changed.connect([this] {
        // The save bar follows the staged choices; a page stays as it is.
        rebuildSaveBar();
    }));
    // The applets get the new language at once, while the widgets wait for the scheduled rebuild.
    // Without the cleared identity, rebuildPage() would find the same page selected and keep it in
    // the old language.
    connections_.push_back(model_.languageChanged().connect([this, later](AppLanguage) {
        propagateLanguage();
        pageIdentity_.clear();  // the pages' own pairs follow the language
        later();
    }));
    // Clearing the message when the alert closes may come back through here; presentAlert() then
    // returns at its test for an empty message.
    connections_.push_back(model_.errorMessage.changed.connect([this](const std::optional<std::string>&) {
        presentAlert();
    }));
    // Only pages present in the widget tree are found here. A text hook page opened later receives
    // the current list from makePage().
    connections_.push_back(workspace_.overview().changed.connect([this](std::string_view field) {
        if (field != "projects") return;
        // Handed the new list in place: an open editor or search survives.
        for (auto* page : descendants<TextHookSettingsView>(this)) page->setProjects(workspace_.overview().projects());
    }));
    // Built directly rather than scheduled, so the page exists when the constructor returns.
    rebuild();
}

// The pending rebuild and the application's event filter both refer to this object and are
// withdrawn first. disappeared() is called here as well as in hideEvent(), since a view can be
// destroyed without being hidden; one that was hidden before makes the call twice.
SettingsView::~SettingsView() {
    deferred_.cancel();
    if (filtering_) qApp->removeEventFilter(this);
    window_.disappeared();
}

// Drops a scheduled rebuild first, as it would only repeat the work done here.
void SettingsView::rebuildNow() {
    deferred_.cancel();
    rebuild();
}

// filtering_ keeps the filter from being installed again on later shows; hiding leaves it in
// place. The language is handed to the applets on the first show only, because later changes
// arrive through languageChanged(). The alert is tried on every show, to bring up a message that
// came while the window was hidden.
void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!filtering_) {
        qApp->installEventFilter(this);
        filtering_ = true;
    }
    if (!shownOnce_) {
        shownOnce_ = true;
        propagateLanguage();
    }
    presentAlert();
}

void SettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    window_.disappeared();
}

// Anything other than German is passed on as "en".
void SettingsView::propagateLanguage() {
    // The applets speak the interface language too.
    workspace_.applets().language = model_.language() == AppLanguage::german ? "de" : "en";
}

// Shows one box at a time. A message that arrives while the window is invisible stays in
// model_.errorMessage until showEvent() calls this again.
void SettingsView::presentAlert() {
    const auto& message = model_.errorMessage.get();
    if (!message || alert_ || !window()->isVisible()) return;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("pathAlert"));
    box->setIcon(QMessageBox::Warning);
    // The text carries the message taken from the model. Plain format keeps characters such as <
    // in it from being read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(qs(model_.text("Pfad konnte nicht übernommen werden")));
    setPlainMessageText(box, qs(model_.text("Pfad konnte nicht übernommen werden")) + QStringLiteral("\n\n") +
                                 qs(model_.text("invalid_executable", *message)));
    box->setStandardButtons(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    alert_ = box;
    // Dismissing the box clears the message; otherwise the next show would present the same error
    // again.
    connect(box, &QMessageBox::finished, this, [this] { model_.errorMessage.set(std::nullopt); });
    // open() returns at once, so the signal or show event that led here is not held up until the
    // user answers.
    box->open();
}

// Installed on qApp, this sees the events of other windows too, so it first sorts out what
// concerns this one. Qt may offer one key-down several times, as a ShortcutOverride and then as a
// KeyPress, and to more than one object. keyDowns_ ties these offers together so that navigate()
// runs once for them.
VELMAR_ANY_QOBJECT bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::KeyRelease) {
        // Releases are noted wherever they land and are not consumed, since focus can move between
        // pressing and releasing a key.
        keyDowns_.heard(*static_cast<QKeyEvent*>(event));
        return false;
    }
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
    // The type test has to come first: key events also reach objects that are not widgets, such as
    // the native window object, and the cast would be invalid for them. Presses outside this
    // window are noted but left to their receiver.
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != window()) {
        if (type == QEvent::KeyPress) keyDowns_.heard(*static_cast<QKeyEvent*>(event));
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // Taken at the first offer, so no shortcut and no field sees the key;
    // every later offer of the same key-down only gets that answer.
    const bool taken = keyDowns_.once(watched, *key, [&] { return navigate(*key); });
    // An accepted ShortcutOverride tells Qt not to run a matching shortcut. The key then arrives
    // as a normal KeyPress, which is given the same answer and stopped here too.
    if (taken) event->accept();
    return taken;
}

// Returns whether the key was used. Keys that cannot be translated are left alone, and so are
// auto-repeats, so holding a key down does not navigate again and again.
bool SettingsView::navigate(const QKeyEvent& key) {
    const auto translated = VelmarQtPlatform::KeyEventTranslator::translate(key);
    if (!translated || translated->isRepeat) return false;
    // Modifiers outside the mask are ignored. The comparison below is for equality, not for a
    // contained bit, so holding both accepted modifiers together matches neither.
    const auto flags = translated->modifierFlags & HotkeyBinding::modifierMask;
    // Super and a digit, and Alt and a digit for the desktops that keep Super's.
    if (flags != HotkeyBinding::command && flags != HotkeyBinding::option) return false;
    // The position in digitKeyCodes gives the page number: a match at i = 2 calls
    // window_.navigate(3). The result is passed through, so a digit that the window model refuses
    // goes on to the focused widget.
    for (int i = 0; i < 9; ++i)
        if (translated->keyCode == SettingsWindowModel::digitKeyCodes[i]) return window_.navigate(i + 1);
    return false;
}

// The sidebar, header and save bar are refreshed each time; rebuildPage() may decide to keep what
// it has.
void SettingsView::rebuild() {
    rebuildSidebar();
    rebuildHeader();
    rebuildPage();
    rebuildSaveBar();
}

void SettingsView::rebuildSidebar() {
    if (auto* subtitle = findChild<QLabel*>(QStringLiteral("settingsTitle"))) subtitle->setText(qs(model_.text("settings.title")));
    // takeAt() hands the layout item to the caller, so each one is deleted here apart from its
    // widget. The trailing stretch has an item but no widget, hence the test.
    while (auto* item = sidebarHost_->takeAt(0)) {
        if (auto* w = item->widget()) discard(w);
        delete item;
    }
    for (const auto& group : SettingsWindowModel::groups()) {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(3);
        QFont font = systemFont(10, QFont::DemiBold);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        auto* heading = plainLabel(qs(window_.groupTitle(group)).toUpper(), font, Palette::secondaryText());
        heading->setContentsMargins(10, 0, 10, 4);
        column->addWidget(heading);
        for (auto page : group.pages) {
            // The number is optional. A page without one gets an empty hint, and its row gives
            // that space to the label; a page numbered 3 shows the Alt label followed by 3.
            const auto number = SettingsWindowModel::number(page);
            // Super+digit is the page key; Alt+digit does the same where the desktop keeps Super's.
            const QString hint =
                number ? qs(HotkeyBinding::modifierLabel(HotkeyBinding::option, model_.language() == AppLanguage::german)) +
                             QString::number(*number)
                       : QString();
            // The selected state is passed in at construction, which is why the rows are made anew
            // after each change of selection.
            auto* row = new SidebarRow(qs(SettingsWindowModel::icon(page)), qs(window_.sidebarLabel(page)), hint,
                                       page == window_.selected());
            row->setObjectName(qs("page." + std::string(toString(page))));
            connect(row, &QAbstractButton::clicked, this, [this, page] { window_.select(page); });
            column->addWidget(row);
        }
        sidebarHost_->addWidget(box);
    }
    sidebarHost_->addStretch(1);
}

void SettingsView::rebuildHeader() {
    title_->setText(qs(window_.title(window_.selected())));
    description_->setText(qs(window_.description()));
}

// The identity is the page name, extended by the sub-section on the two pages that have tabs.
// Moving the shell page from "shell" to "input" changes the ending from /shell to /input and
// produces a new page. If nothing differs, the present widget stays, along with its typed text and
// scroll position.
void SettingsView::rebuildPage() {
    QString identity = qs(std::string(toString(window_.selected())));
    if (window_.selected() == P::shell) identity += QStringLiteral("/") + qs(window_.shellSection());
    if (window_.selected() == P::localAI) identity += QStringLiteral("/") + qs(window_.aiSection());
    if (identity == pageIdentity_ && page_ != nullptr) return;
    pageIdentity_ = identity;
    discard(page_);
    // The result is dereferenced on the next line, so makePage() must not return null; standIn()
    // covers the cases where there is no real page.
    page_ = makePage();
    page_->setObjectName(qs("content." + std::string(toString(window_.selected()))));
    pageHost_->addWidget(page_);
}

// Runs directly on a model change as well as within rebuild(). The pointer is reset before the
// early return, so that a discarded bar is not discarded a second time on the next call.
void SettingsView::rebuildSaveBar() {
    discard(saveBar_);
    saveBar_ = nullptr;
    if (!window_.needsSave()) return;
    saveBar_ = new QWidget;
    saveBar_->setObjectName(QStringLiteral("saveBar"));
    auto* column = new QVBoxLayout(saveBar_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(line(Qt::Horizontal));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(24, 14, 24, 14);
    // Selects only the mark in front of the status text. Whether the bar appears at all was
    // settled by needsSave() above, and canSave() separately enables the button.
    const bool saved = window_.selectionSaved();
    auto* status = plainLabel((saved ? QStringLiteral("\u2713 ") : QStringLiteral("\u25CC ")) + qs(window_.selectionStatus()),
                              textStyleFont(TextStyle::callout), Palette::secondaryText());
    status->setObjectName(QStringLiteral("selectionStatus"));
    bar->addWidget(status);
    bar->addStretch(1);
    auto* save = new PrimaryButton(qs(model_.text("settings.save")), [this] { window_.save(); });
    save->setObjectName(QStringLiteral("save"));
    save->setEnabled(window_.canSave());
    bar->addWidget(save);
    column->addLayout(bar);
    saveBarHost_->layout()->addWidget(saveBar_);
}

QWidget* SettingsView::standIn() {
    // A page whose feature has not landed: its title above, nothing below.
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("pageStandIn"));
    return empty;
}

// Pages are created without a parent; rebuildPage() adds the result to pageHost_, which gives it
// one.
QWidget* SettingsView::makePage() {
    // Handles both ways an outside page can be absent: an empty factory, which would throw if
    // called, and a factory that returns null.
    const auto placed = [this](const std::function<QWidget*(QWidget*)>& factory) -> QWidget* {
        if (!factory) return standIn();
        QWidget* page = factory(nullptr);
        return page != nullptr ? page : standIn();
    };
    switch (window_.selected()) {
        case P::language: return languagePage();
        case P::appearance: return appearancePage();
        case P::hotkeys:
            // The workspace may have no hotkey store, and the page needs a reference to one, so
            // the pointer is tested before it is dereferenced.
            if (auto* store = workspace_.hotkeys()) return new HotkeySettingsView(model_, *store);
            return standIn();
        case P::notifications: return placed(factories_.notifications);
        case P::updates: return placed(factories_.updates);
        case P::shell: return shellPage();
        case P::harnesses: return new HarnessSettingsView(model_, false);
        case P::audio: {
            // Each visit builds a new microphone view, but all of them share microphone_. They
            // listen to this view's `activated` signal for the moment to read the status again.
            auto* content = new SettingsContent;
            content->contentLayout()->addWidget(
                new MicrophoneSettingsView(model_.language() == AppLanguage::german, microphone_, activated));
            return content;
        }
        case P::localAI: return localAIPage();
        case P::mcp: return placed(factories_.mcp);
        case P::applets: return placed(factories_.applets);
        case P::text_hooks: return new TextHookSettingsView(workspace_.textHooks(), workspace_.overview().projects());
    }
    // Reached only for a value outside the listed pages, since each case above returns.
    return standIn();
}

QWidget* SettingsView::languagePage() {
    const bool german = model_.language() == AppLanguage::german;
    auto* content = new SettingsContent;
    auto* card = new SettingsCard(german ? QStringLiteral("Oberflächensprache") : QStringLiteral("Interface language"));
    card->setObjectName(QStringLiteral("languageCard"));
    auto* pickerRow = new QHBoxLayout;
    pickerRow->addWidget(plainLabel(qs(model_.text("Sprache")), textStyleFont(TextStyle::body), Palette::primaryText()));
    auto* picker = new QComboBox;
    picker->setObjectName(QStringLiteral("languagePicker"));
    picker->setMaximumWidth(360);
    // The order matters: the preselection below and the handler both take index 0 as English and 1
    // as German.
    picker->addItem(QStringLiteral("English"), QStringLiteral("en"));
    picker->addItem(QStringLiteral("Deutsch"), QStringLiteral("de"));
    picker->setCurrentIndex(german ? 1 : 0);
    // `activated` reports choices by the user only, so the setCurrentIndex() call above does not
    // set the language. The choice leads to a rebuild that replaces this combo box, which is
    // safely past its signal only because that rebuild is deferred.
    connect(picker, &QComboBox::activated, this, [this](int index) {
        model_.setLanguage(index == 1 ? AppLanguage::german : AppLanguage::english);
    });
    pickerRow->addWidget(picker, 1);
    card->contentLayout()->addLayout(pickerRow);
    card->contentLayout()->addWidget(
        wrapped(qs(model_.text("settings.language_hint")), textStyleFont(TextStyle::callout), Palette::secondaryText()));
    // The hint is decided when the page is built. A language change builds the page again and so
    // asks anew.
    if (model_.nativeLanguageNeedsRestart()) {
        auto* restart = wrapped(qs(model_.text("settings.language_restart_hint")), textStyleFont(TextStyle::callout),
                                Palette::secondaryText());
        restart->setObjectName(QStringLiteral("restartHint"));
        card->contentLayout()->addWidget(restart);
    }
    content->contentLayout()->addWidget(card);
    return content;
}

QWidget* SettingsView::appearancePage() {
    const bool german = model_.language() == AppLanguage::german;
    auto* content = new SettingsContent;
    auto* text = new SettingsCard(german ? QStringLiteral("Terminal-Schrift") : QStringLiteral("Terminal text"));
    text->setObjectName(QStringLiteral("terminalTextCard"));
    auto* stepper = new QHBoxLayout;
    auto* size = plainLabel({}, textStyleFont(TextStyle::body), Palette::primaryText());
    size->setObjectName(QStringLiteral("fontSizeLabel"));
    auto* minus = new QPushButton(QStringLiteral("\u2212"));
    minus->setObjectName(QStringLiteral("fontSmaller"));
    auto* plus = new QPushButton(QStringLiteral("+"));
    plus->setObjectName(QStringLiteral("fontLarger"));
    for (auto* b : {minus, plus}) b->setFixedWidth(32);
    stepper->addWidget(size, 1);
    stepper->addWidget(minus);
    stepper->addWidget(plus);
    auto* stepperBox = new QWidget;
    stepperBox->setMaximumWidth(380);
    stepperBox->setLayout(stepper);
    text->contentLayout()->addWidget(stepperBox);
    text->contentLayout()->addWidget(
        wrapped(qs(model_.text("terminal.font.hint")), textStyleFont(TextStyle::callout), Palette::secondaryText()));
    auto* preview = new RoundedPanel(8, Palette::background());
    preview->setObjectName(QStringLiteral("fontPreview"));
    auto* previewColumn = new QVBoxLayout(preview);
    previewColumn->setContentsMargins(16, 16, 16, 16);
    auto* previewText = plainLabel(QStringLiteral("Velmarix ~ %\nHello, world."), monospacedFont(14), Palette::primaryText());
    previewText->setObjectName(QStringLiteral("fontPreviewText"));
    previewColumn->addWidget(previewText);
    text->contentLayout()->addWidget(preview);
    // Brings the label, the preview and both buttons in line with terminalFontSize_. It runs once
    // for the first display and again after each step. A fractional size such as 13.5 is shown as
    // 13.
    const auto show = [this, size, previewText, minus, plus] {
        const int whole = static_cast<int>(terminalFontSize_);
        size->setText(qs(model_.text("terminal.font.size", std::to_string(whole))));
        previewText->setFont(monospacedFont(whole));
        // At 9 the minus button is off and at 30 the plus button, so a click normally cannot ask
        // for a size outside the range.
        minus->setEnabled(whole > minimumFontSize);
        plus->setEnabled(whole < maximumFontSize);
    };
    show();
    const auto step = [this, show](int delta) {
        // The fraction is dropped before the step, so 13.5 plus one gives 14. At the limit, 30
        // plus one is clamped back to 30, equals the present size and returns without notifying
        // the terminals.
        const double next = std::clamp(static_cast<int>(terminalFontSize_) + delta, minimumFontSize, maximumFontSize);
        if (next == terminalFontSize_) return;
        terminalFontSize_ = next;
        workspace_.terminals().setDefaultFontSize(next);
        show();
    };
    // The lambda holds plain pointers to the label, the preview and the buttons. Its connection
    // ends when the button is destroyed with the page, so it does not outlive them through the
    // longer-lived context object.
    connect(minus, &QPushButton::clicked, this, [step] { step(-1); });
    connect(plus, &QPushButton::clicked, this, [step] { step(+1); });
    content->contentLayout()->addWidget(text);

    auto* navigation = new SettingsCard(german ? QStringLiteral("Projektnavigation") : QStringLiteral("Project navigation"));
    navigation->setObjectName(QStringLiteral("navigationCard"));
    auto* keep = new SwitchToggle(qs(model_.text("terminal.keep_focus_in_project")),
                                  workspace_.terminals().keepFocusedResourceInProject(), [this](bool on) {
                                      // Stored first, so a reader woken by the controller finds the new value.
                                      (void)workspace_.preferences().set("terminal.keepFocusedResourceInProject", on);
                                      workspace_.terminals().setKeepFocusedResourceInProject(on);
                                  });
    keep->setObjectName(QStringLiteral("keepFocus"));
    navigation->contentLayout()->addWidget(keep);
    navigation->contentLayout()->addWidget(wrapped(qs(model_.text("terminal.keep_focus_in_project_hint")),
                                                   textStyleFont(TextStyle::callout), Palette::secondaryText()));
    content->contentLayout()->addWidget(navigation);
    return content;
}

// Shows one of two sections under a tab strip. Choosing a tab only stores the section in window_;
// the new content comes from the rebuild that follows, where the changed identity replaces this
// whole page.
QWidget* SettingsView::shellPage() {
    const bool german = model_.language() == AppLanguage::german;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The ids "shell" and "input" are the values stored as the section, so the comparison below
    // and the page identity depend on their spelling.
    auto* tabs = new SettingsTabs({{QStringLiteral("shell"), german ? QStringLiteral("Standard-Shell") : QStringLiteral("Default shell")},
                                   {QStringLiteral("input"), german ? QStringLiteral("Tastatureingabe") : QStringLiteral("Keyboard input")}},
                                  qs(window_.shellSection()),
                                  [this](const QString& v) { window_.setShellSection(v.toStdString()); });
    tabs->setObjectName(QStringLiteral("shellTabs"));
    column->addWidget(tabs);
    auto* content = new SettingsContent;
    if (window_.shellSection() == "shell") {
        content->contentLayout()->addWidget(new ShellSelectionView(model_, false));
    } else {
        auto* card = new SettingsCard;
        // The member is updated along with the terminals because the switch takes its initial
        // state from it when the page is built again.
        auto* meta = new SwitchToggle(qs(model_.text("terminal.option_meta")), optionAsMetaKey_, [this](bool on) {
            optionAsMetaKey_ = on;
            workspace_.terminals().setOptionAsMetaKey(on);
        });
        meta->setObjectName(QStringLiteral("optionAsMeta"));
        card->contentLayout()->addWidget(meta);
        card->contentLayout()->addWidget(
            wrapped(qs(model_.text("terminal.option_meta_hint")), textStyleFont(TextStyle::callout), Palette::secondaryText()));
        content->contentLayout()->addWidget(card);
    }
    column->addWidget(content, 1);
    return page;
}

// Works like the shell page, with three sections. The model list is available only if
// model_.canChooseLocalModel() agrees; otherwise that tab explains that an engine is needed and
// offers a way to the engine section.
QWidget* SettingsView::localAIPage() {
    const bool german = model_.language() == AppLanguage::german;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The doubled ampersand in the last label is Qt's way of writing a literal one; a single &
    // would mark the next character as a keyboard mnemonic.
    auto* tabs = new SettingsTabs({{QStringLiteral("engine"), qs(model_.text("settings.engines"))},
                                   {QStringLiteral("models"), qs(model_.text("settings.models"))},
                                   {QStringLiteral("status"), german ? QStringLiteral("Status && Verbindung")
                                                                     : QStringLiteral("Status && connection")}},
                                  qs(window_.aiSection()),
                                  [this](const QString& v) { window_.setAISection(v.toStdString()); });
    tabs->setObjectName(QStringLiteral("aiTabs"));
    column->addWidget(tabs);
    const auto& section = window_.aiSection();
    // The model list goes straight into the column with all the remaining height and returns
    // early, bypassing the SettingsContent wrapper the other sections use.
    if (section == "models" && model_.canChooseLocalModel()) {
        column->addWidget(new ModelSelectionView(model_, true), 1);
        return page;
    }
    auto* content = new SettingsContent;
    if (section == "engine") {
        content->contentLayout()->addWidget(new LocalAISetupView(model_, VelmarOnboarding::LocalSetupStep::engine, false));
    } else if (section == "status") {
        // A new health model is made with every build of this section, so it starts without the
        // state of an earlier visit.
        content->contentLayout()->addWidget(
            new LocalAIHealthView(model_, std::make_shared<LocalAIHealthModel>(model_.executor()), false));
    } else {
        // Taken by "models" when no model can be chosen, and equally by a section name that none
        // of the tests above knows.
        auto* empty = new SettingsEmptyState(
            qs(model_.text("settings.engine_required")),
            german ? QStringLiteral("Wähle zuerst eine installierte Engine aus, um ihre Modelle zu verwalten.")
                   : QStringLiteral("Choose an installed engine first to manage its models."),
            QStringLiteral("cpu"));
        empty->setObjectName(QStringLiteral("engineRequired"));
        content->contentLayout()->addWidget(empty);
        // Takes the same path as clicking the first tab: the section changes in window_, and the
        // following rebuild replaces this page, button included.
        auto* toEngines = new SecondaryButton(qs(model_.text("settings.engines")), [this] { window_.setAISection("engine"); });
        toEngines->setObjectName(QStringLiteral("toEngines"));
        content->contentLayout()->addWidget(toEngines, 0, Qt::AlignLeft);
    }
    column->addWidget(content, 1);
    return page;
}

}  // namespace Velmarix
