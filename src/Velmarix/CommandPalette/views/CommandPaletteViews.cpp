/*
 * Draws the command palette as an overlay on its parent and passes keys, clicks and edits to
 * CommandPaletteModel, which holds the page, query, selection and busy state. The model answers
 * with change signals: opening, closing and page changes call refresh() at once, the others share
 * one refresh on a later turn of the loop. refresh() makes a new header when the page differs and
 * then updates the rows, which on long lists exist as widgets just around the visible part. The
 * surface at the top gives the model access to focus, text and clipboard. What appears on screen
 * is reported to the diagnostics.
 */
#include "Velmarix/CommandPalette/views/CommandPaletteViews.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include <QApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "VelmarQtPlatform/AnyObject.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarQtPlatform/Clipboard.h"
#include "VelmarQtPlatform/KeyEvent.h"
#include "VelmarQtPlatform/KeyRepeats.h"
#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/CommandPalette/views/WorkspacePaletteBridge.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ProjectAvatars.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Workspace/WorkspaceModel.h"
#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"

namespace Velmarix {

using Entry = CommandPaletteModel::Entry;
using Page = CommandPaletteModel::Page;

// ---- the stand-by responder and the surface ------------------------------------------------------

namespace {

// Holds the keyboard while the search field is not ready: it swallows every
// key, so nothing reaches a pane; the palette sees the keys first anyway.
class PaletteInputResponder : public QWidget {
public:
    // It has to be shown to hold the focus, hence one pixel and an empty paintEvent(). With input
    // methods off, a key arriving here cannot start a composition.
    explicit PaletteInputResponder(QWidget* parent) : QWidget(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_InputMethodEnabled, false);
        setFixedSize(1, 1);
    }

protected:
    // Accepting stops Qt from offering the key to the parent widgets in turn.
    void keyPressEvent(QKeyEvent* event) override { event->accept(); }
    void keyReleaseEvent(QKeyEvent* event) override { event->accept(); }
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

// The widgets are held by QPointer because the surface is shared and may outlive them; the methods
// test for null and then report no field, no focus or no window. Being a QObject, it also serves
// as event filter and as the context of posted work.
class QtPaletteSurface final : public QObject, public PaletteInputSurface {
public:
    explicit QtPaletteSurface(QWidget* overlay) : overlay_(overlay), responder_(new PaletteInputResponder(overlay)) {}
    ~QtPaletteSurface() override {
        // At shutdown the application object may already be gone.
        if (qApp) qApp->removeEventFilter(this);
    }

    void setField(PaletteSearchField* field) { field_ = field; }
    // Reinstalled at every opening so that it sees a key before the window's routing does.
    void listen() {
        // Qt asks the filter installed last first, so taking this one out and adding it again
        // moves it to the front.
        qApp->removeEventFilter(this);
        qApp->installEventFilter(this);
    }

    QWidget* window() const { return overlay_ ? overlay_->window() : nullptr; }
    bool windowActive() const override {
        auto* w = window();
        return w && w->isActiveWindow();
    }
    bool hasSheet() const override { return QtWorkspaceFocus::hasSheet(window()); }
    Focus focus() const override {
        QWidget* focused = QApplication::focusWidget();
        // Nothing focused gives `none`, while a focused widget of another window gives
        // `elsewhere`. The tests below can then assume the palette's own window.
        if (!focused || focused->window() != window()) return focused ? Focus::elsewhere : Focus::none;
        if (focused == responder_) return Focus::responder;
        if (field_ && focused == field_) return Focus::field;
        if (focused == window()) return Focus::window;
        return Focus::elsewhere;
    }
    void focusResponder() override {
        if (responder_) responder_->setFocus(Qt::OtherFocusReason);
    }
    // isVisible() is already false when a parent is hidden, so the parents need no check of their
    // own.
    bool fieldShown() const override { return field_ && field_->window() == window() && field_->isVisible(); }
    bool composing() const override { return field_ && field_->composing(); }
    void setFieldText(const std::string& text) override {
        // Setting equal text would still move the caret to the end, so it is skipped. setText()
        // does not emit textEdited, so the change does not come back to the model as typing.
        if (field_ && field_->text() != qs(text)) field_->setText(qs(text));
    }
    void setFieldSelection(int location, int length) override {
        // A length of 0 asks for a bare caret, which is placed explicitly: location 3, length 0
        // puts it after the third UTF-16 unit with nothing selected.
        if (field_) field_->setSelection(location, length);
        if (field_ && length == 0) field_->setCursorPosition(location);
    }
    bool focusField() override {
        // In an inactive window setFocus() merely notes the widget for later, so that case is
        // refused. hasFocus() then gives the real outcome, not the wish.
        if (!field_ || !windowActive()) return false;
        field_->setFocus(Qt::OtherFocusReason);
        return field_->hasFocus();
    }
    std::string keyText() const override { return keyText_; }
    std::optional<std::string> clipboardText() const override { return VelmarQtPlatform::Clipboard::readText(); }
    void setClipboardText(const std::string& text) override { (void)VelmarQtPlatform::Clipboard::writeText(text); }
    void post(std::function<void()> work) override {
        // The surface is the timer's context: if it is destroyed first, the work is dropped
        // instead of running.
        QTimer::singleShot(0, this, [work = std::move(work)] { work(); });
    }

    // Given Alt pressed or released alone; true when the palette took it.
    std::function<bool(const WorkspaceKeyEvent&)> altChanged;

protected:

    VELMAR_ANY_QOBJECT bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        // The filter sits on the whole application and sees the events of all its objects, so all
        // but the three key types leave here at once.
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::KeyRelease) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Qt sends ShortcutOverride before the press itself, so the text is ready for whoever
        // handles the key first. A release leaves the last text in place.
        if (type != QEvent::KeyRelease) keyText_ = key->text().toStdString();
        // Alt alone is the palette's gesture: it reaches the palette as a
        // change of the held modifiers, and the menu bar's Alt navigation
        // never sees it while the palette is shown.
        if (type == QEvent::ShortcutOverride || key->key() != Qt::Key_Alt ||
            VelmarQtPlatform::KeyRepeats::isRepeat(*key) || !altChanged)
            return false;
        // The same key is delivered to the window object before the focused widget, so insisting
        // on a widget handles it once. Keys of dialogs and other windows are left alone.
        if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != window()) return false;
        const auto translated = VelmarQtPlatform::KeyEventTranslator::translate(*key);
        if (!translated) return false;
        auto routed = WorkspaceShortcutWindow::keyEvent(*translated, std::nullopt);
        // The modifier bit is set by hand to match the event: pressing Alt alone yields a change
        // with option held, releasing it yields one with option cleared. Other held modifiers stay
        // as translated.
        routed.type = HotkeyKeyEvent::Type::flagsChanged;
        // X11 reports a release with the modifiers held before it.
        if (type == QEvent::KeyRelease) routed.modifierFlags &= ~std::uint64_t(HotkeyBinding::option);
        else routed.modifierFlags |= HotkeyBinding::option;
        // A true result ends delivery here; with false the key goes on its normal way.
        return altChanged(routed);
    }

private:
    QPointer<QWidget> overlay_;
    QPointer<QWidget> responder_;
    QPointer<PaletteSearchField> field_;
    std::string keyText_;
};

// ---- the search field ---------------------------------------------------------------------------------

PaletteSearchField::PaletteSearchField(std::weak_ptr<CommandPaletteModel> palette, VelmarCore::UUID request,
                                       QWidget* parent)
    : QLineEdit(parent), palette_(std::move(palette)), request_(request) {
    // Construction just keeps the request. The field registers with the model in showEvent() or
    // update().
    setFrame(false);
    setFont(systemFont(19));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }")
                      .arg(Palette::primaryText().name()));
}

// Gives up the registration under the request held last. The model is locked first because it may
// be gone before the field.
PaletteSearchField::~PaletteSearchField() {
    if (const auto p = palette_.lock()) p->unregisterSearchField(request_);
}

// An unchanged request returns early, so a registration in force is not dropped. After a change
// the field is unregistered until update() runs, which refresh() calls straight afterwards.
void PaletteSearchField::setRequest(const VelmarCore::UUID& request) {
    if (request == request_) return;
    if (const auto p = palette_.lock()) p->unregisterSearchField(request_);
    request_ = request;
}

void PaletteSearchField::update(const std::string& query) {
    // While an input method is composing, the text stays untouched, since replacing it would break
    // off the unfinished input. The registration is renewed on each call, composing or not.
    if (!composing_ && text().toStdString() != query) setText(qs(query));
    if (const auto p = palette_.lock()) p->registerSearchField(request_);
}

// The base class goes first, then the field registers, without waiting for the next refresh.
void PaletteSearchField::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    if (const auto p = palette_.lock()) p->registerSearchField(request_);
}

void PaletteSearchField::inputMethodEvent(QInputMethodEvent* event) {
    // Set before the base class handles the event, because that may emit textEdited and its
    // handlers can ask composing(). A commit arrives with an empty preedit, so they see the
    // composition as finished.
    composing_ = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

// ---- the scroll probe -------------------------------------------------------------------------------------

namespace {

PaletteScrollProbe::Rect rectOf(const QRect& r) {
    return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

// The list's scroll area as seen from the probe, in Qt's coordinates.
class ScrollAreaFinder final : public PaletteScrollProbe {
public:
    // Owned by the probe widget through a shared pointer, while the recorder holds it weakly. The
    // QPointer covers the case where someone has locked the finder as the widget goes away.
    explicit ScrollAreaFinder(QWidget* probe) : probe_(probe) {}

    Facts facts() const override {
        Facts facts;
        if (!probe_) return facts;
        // window() of a widget without a parent is the widget itself, so a difference means it
        // sits inside something.
        facts.attachedToWindow = probe_->window() != probe_.data();
        QScrollArea* area = nullptr;
        // Climbs to the window and takes the nearest scroll area on the way. It does not stop
        // there: isHidden() speaks for one widget alone, and a hidden parent above the list must
        // be found too.
        for (QWidget* w = probe_; w; w = w->parentWidget()) {
            if (w->isHidden()) facts.hidden = true;
            if (!area && w != probe_.data()) area = qobject_cast<QScrollArea*>(w);
            if (w->isWindow()) break;
        }
        if (!area) return facts;
        facts.scrollViewFound = true;
        facts.scrollFrame = rectOf(area->geometry());
        const QSize viewport = area->viewport()->size();
        // The origin is the scroll offset: a 698 by 440 viewport scrolled down by 140 gives (0,
        // 140, 698, 440).
        facts.viewportBounds = rectOf(QRect(QPoint(area->horizontalScrollBar()->value(),
                                                   area->verticalScrollBar()->value()),
                                            viewport));
        facts.documentVisibleRect = facts.viewportBounds;
        // The document's frame is relative to the viewport, so scrolled down by 140 its y is -140.
        // Mapping the viewport's corner into the document turns that back into 140. The result is
        // not clipped to the document.
        if (QWidget* document = area->widget()) {
            facts.documentFrame = rectOf(document->geometry());
            facts.documentBounds = rectOf(document->rect());
            facts.documentVisibleRect =
                rectOf(QRect(document->mapFrom(area->viewport(), QPoint(0, 0)), viewport));
        }
        return facts;
    }

private:
    QPointer<QWidget> probe_;
};

}  // namespace

PaletteDiagnosticScrollProbe::PaletteDiagnosticScrollProbe(std::weak_ptr<CommandPaletteModel> palette,
                                                           QWidget* parent)
    : QWidget(parent), palette_(std::move(palette)), finder_(std::make_shared<ScrollAreaFinder>(this)) {
    setObjectName(QStringLiteral("palette-scroll-probe"));
    // placeLines() stretches the probe over the whole rows' host, so it must take neither mouse
    // nor focus and draw no background.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName({});
    attach();
}

PaletteDiagnosticScrollProbe::~PaletteDiagnosticScrollProbe() = default;

// Called here and again at the end of each rebuildRows(), so the recorder's pointer is put back if
// another view's probe has replaced it.
void PaletteDiagnosticScrollProbe::attach() {
    if (const auto p = palette_.lock()) p->diagnosticRecorder().scrollProbe = finder_;
}

// ---- rows -------------------------------------------------------------------------------------------------

namespace {

QColor statusColor(VelmarCore::AgentStatus status) {
    switch (status) {
        case VelmarCore::AgentStatus::idle: return QColor(142, 142, 147);
        case VelmarCore::AgentStatus::working: return QColor(10, 132, 255);
        case VelmarCore::AgentStatus::question: return QColor(255, 159, 10);
        case VelmarCore::AgentStatus::completed: return QColor(48, 209, 88);
        // Leaves the switch for the grey below. There is no default case, so a compiler can warn
        // when a status is added.
        case VelmarCore::AgentStatus::unknown: break;
    }
    return QColor::fromRgbF(0.55f, 0.55f, 0.55f);
}

// The thin bar before a nested row; painted, since a style sheet of its
// own would make every row's widgets slower to set up.
class NestingBar : public QWidget {
public:
    NestingBar(QColor color, QWidget* parent) : QWidget(parent), color_(std::move(color)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawRoundedRect(QRectF(rect()), 1, 1);
    }

private:
    QColor color_;
};

// Entry and selection are fixed at construction and have no setter. When either changes, the view
// makes a new line instead of updating this one.
class PaletteRowButton : public QWidget {
public:
    PaletteRowButton(const Entry& entry, bool selected, const VelmarOnboarding::OnboardingModel& setup,
                     QWidget* parent)
        : QWidget(parent), selected_(selected), projectRow_(entry.projectColor.has_value()) {
        setObjectName(qs("palette-row-" + entry.id));
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        // Depth counts just as nested or not: depth 2 is indented as far as depth 1. An entry
        // without an agent colour gets the fixed one for its bar.
        if (entry.depth >= 1) {
            row->addSpacing(18);
            QColor c = projectColor(entry.agentColor.value_or("3DD6C9"));
            c.setAlphaF(0.25f);
            auto* bar = new NestingBar(c, this);
            bar->setObjectName(QStringLiteral("nesting-bar"));
            bar->setFixedSize(2, 32);
            row->addWidget(bar);
        }
        QWidget* figure = nullptr;
        // The agent figures need both colour and status, and a terminal wins over a persona. An
        // entry with an agent colour but no status falls through to the project's avatar, or to
        // its symbol when it has no project colour.
        if (entry.agentColor && entry.agentStatus) {
            const QColor c = projectColor(*entry.agentColor);
            if (entry.isTerminal) figure = new SymbolView(QStringLiteral("terminal.fill"), 26, c, this);
            else if (!entry.personaTheme) figure = new ProjectAgentAvatar(c, *entry.agentStatus, this);
            else figure = new ProjectPersonaAvatar(c, *entry.agentStatus, entry.inactivePersona, entry.personaTheme, this);
        } else if (entry.projectColor) {
            figure = new ProjectAvatar(projectColor(*entry.projectColor), this);
        } else {
            // These two ids get a red symbol in place of the accent colour.
            const bool ends = entry.id == "kill" || entry.id == "end";
            figure = new SymbolView(qs(entry.icon), 18, ends ? QColor(255, 69, 58) : Palette::accent(), this);
        }
        figure->setObjectName(QStringLiteral("figure"));
        figure->setFixedSize(36, 36);
        row->addWidget(figure);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        auto* titleLine = new QHBoxLayout;
        titleLine->setSpacing(12);
        auto* title = plainLabel(qs(entry.title), systemFont(14, projectRow_ ? QFont::DemiBold : QFont::Medium),
                                 Palette::primaryText(), this);
        title->setObjectName(QStringLiteral("title"));
        // A long title has to give way instead of widening the row. With the minimum and the size
        // hint out of play it takes what is left, and the fixed badge keeps its full width.
        title->setMinimumWidth(0);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        titleLine->addWidget(title, 1);
        titleLine->addSpacing(8);
        // The first match decides the wording: terminal, then dormant persona, then the status's
        // own name after "agent.status.". The colour follows the status in all three cases.
        if (entry.agentStatus) {
            const std::string key = entry.isTerminal        ? "terminal.running"
                                    : entry.inactivePersona ? "persona.dormant"
                                                            : "agent.status." + std::string(toString(*entry.agentStatus));
            auto* badge = plainLabel(qs(setup.text(key)), systemFont(11, QFont::Medium), statusColor(*entry.agentStatus), this);
            badge->setObjectName(QStringLiteral("badge"));
            badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            titleLine->addWidget(badge);
        }
        column->addLayout(titleLine);
        if (!entry.detail.empty()) {
            auto* detail = plainLabel(qs(entry.detail), systemFont(11), Palette::secondaryText(), this);
            detail->setObjectName(QStringLiteral("detail"));
            detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            column->addWidget(detail);
        }
        row->addLayout(column, 1);
        // Present in unselected rows too, but transparent, so the text column is equally wide
        // whether a row is selected or not.
        auto* hint = plainLabel(QStringLiteral("\u21b5"), systemFont(13),
                                selected ? Palette::secondaryText() : QColor(Qt::transparent), this);
        hint->setObjectName(QStringLiteral("return-hint"));
        hint->setFixedWidth(12);
        row->addWidget(hint);
    }

    std::function<void()> clicked;
    bool selected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Half a pixel inwards on each side, so the one-pixel border falls on whole pixels and is
        // not cut off at the edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        QColor fill = Qt::transparent;
        // Selection comes before the project tint: a selected project row shows the accent colour
        // alone.
        if (selected_) {
            fill = Palette::accent();
            fill.setAlphaF(0.13f);
        } else if (projectRow_) {
            fill = Palette::white(0.035);
        }
        p.fillPath(shape, fill);
        if (selected_) {
            QColor border = Palette::accent();
            border.setAlphaF(0.3f);
            p.setPen(QPen(border, 1));
            p.drawPath(shape);
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Counts on release and inside the row, so a press that slides off does nothing. The
        // callback comes last because it can lead to a refresh that discards this row; touch no
        // member after it.
        if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && isEnabled() && clicked) clicked();
    }

private:
    bool selected_;
    bool projectRow_;
};

// Lies under the panel, inside its border and its rounded corners, and is
// opaque there: a repaint within the panel then stops at it instead of
// painting the window's content beneath again. The panel's own opaque
// fill covers whatever it paints.
class PaletteShield : public QWidget {
public:
    explicit PaletteShield(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("palette-shield"));
        // Promises Qt that paintEvent() covers every pixel, so nothing is cleared beforehand. The
        // fill must stay opaque and span the whole rectangle, or old pixels would show.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::sidebar()); }
};

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(Palette::white(0.08).name(QColor::HexArgb)));
    return line;
}

}  // namespace

// ---- the view -----------------------------------------------------------------------------------------

namespace {

// Rows are placed by arithmetic: row i begins at 8 + 70 * i, so row 3 begins at 218, with a gap of
// 4 between rows. Placement, scrolling and the choice of visible rows rely on one height for all.
// listHeight() has the 70 and the 16 written out, so change them together.
constexpr int rowHeight = 66;
constexpr int rowPitch = 70;
constexpr int rowPadding = 8;

PaletteDiagnosticPage diagnosticPage(CommandPaletteModel::Page page) {
    switch (page) {
        case Page::search: return PaletteDiagnosticPage::search;
        case Page::project: return PaletteDiagnosticPage::project;
        case Page::agents: return PaletteDiagnosticPage::agents;
        case Page::terminate: return PaletteDiagnosticPage::terminate;
        case Page::confirm: return PaletteDiagnosticPage::confirm;
        case Page::resource: return PaletteDiagnosticPage::resource;
    }
    return PaletteDiagnosticPage::search;
}

}  // namespace

// One shared empty list, so `entries_` can be dereferenced without a null check before the first
// refresh and after closing.
std::shared_ptr<const CommandPaletteModel::EntryList> CommandPaletteView::noEntries() {
    static const auto none = std::make_shared<const CommandPaletteModel::EntryList>();
    return none;
}

// Grows with the rows up to a cap: 3 rows give 226, 6 give 436, and 7 would give 506 but stop at
// 440.
int CommandPaletteView::listHeight(int count) { return std::min(count * 70 + 16, 440); }

// The full height of the rows, without a gap after the last. Six rows need 432 and fit the list's
// 436; seven need 502 in 440, so scrolling starts there. The zero case avoids a negative gap
// count.
int CommandPaletteView::contentHeight(int count) {
    return count > 0 ? 2 * rowPadding + count * rowHeight + (count - 1) * (rowPitch - rowHeight) : 0;
}

// Builds the lasting frame once; header contents and rows come from refresh(). The signals are
// connected after the widgets they touch exist. The workspace must already be held by a
// shared_ptr, or shared_from_this() throws.
CommandPaletteView::CommandPaletteView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup,
                                       QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      setup_(setup),
      bridge_(std::make_unique<WorkspacePaletteBridge>(workspace.shared_from_this())),
      surface_(std::make_shared<QtPaletteSurface>(this)) {
    setObjectName(QStringLiteral("command-palette"));
    setAttribute(Qt::WA_NoSystemBackground);
    palette()->setInputSurface(surface_);
    // Says taken whenever the palette is shown, even if the model did nothing with the key, so Alt
    // cannot also open the menu bar. While hidden it declines and Alt works as usual.
    surface_->altChanged = [this](const WorkspaceKeyEvent& event) {
        const auto model = palette();
        if (!model->presented()) return false;
        (void)model->handle(event, *bridge_, &setup_);
        return true;
    };
    if (parent) {
        // The overlay follows the parent's size through this filter. The shield is a sibling, not
        // a child, because it must lie beneath the overlay; without a parent there is none, hence
        // the null checks elsewhere.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
        shield_ = new PaletteShield(parent);
        shield_->hide();
    }
    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    // Painted rather than styled: a style sheet here would reach every
    // row's widgets, and setting up each would cost far more.
    panel_ = new RoundedPanel(16, Palette::sidebar(), Palette::white(0.12), this);
    panel_->setObjectName(QStringLiteral("palette-panel"));
    panel_->setFixedWidth(700);
    outer->addWidget(panel_, 0, Qt::AlignCenter);
    panel_->installEventFilter(this);
    panelColumn_ = new QVBoxLayout(panel_);
    // Inside the border: nothing in the panel then reaches the ring that
    // the shield leaves to what lies beneath.
    panelColumn_->setContentsMargins(1, 1, 1, 1);
    panelColumn_->setSpacing(0);

    header_ = new QWidget(panel_);
    headerRow_ = new QHBoxLayout(header_);
    headerRow_->setContentsMargins(20, 20, 20, 20);
    headerRow_->setSpacing(12);
    panelColumn_->addWidget(header_);
    context_ = plainLabel({}, systemFont(12, QFont::DemiBold), Palette::accent(), panel_);
    context_->setObjectName(QStringLiteral("context-line"));
    context_->setContentsMargins(20, 0, 20, 12);
    panelColumn_->addWidget(context_);
    panelColumn_->addWidget(divider(panel_));
    list_ = new QScrollArea(panel_);
    list_->setObjectName(QStringLiteral("palette-list"));
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowsHost_ = new QWidget;
    rowsHost_->setObjectName(QStringLiteral("palette-rows"));
    rowsHost_->installEventFilter(this);
    // A child of the rows' host, so that its climb through the parents meets the list's scroll
    // area.
    probe_ = new PaletteDiagnosticScrollProbe(palette(), rowsHost_);
    list_->setWidget(rowsHost_);
    // The panel's fill shows through the list; set once the rows' host is
    // inside it, so that it is not taken for an opaque window.
    list_->viewport()->setAutoFillBackground(false);
    rowsHost_->setAutoFillBackground(false);
    // Scrolling makes and drops lines without a full refresh, since the entries themselves have
    // not changed.
    QObject::connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { materializeRows(false); });
    panelColumn_->addWidget(list_);
    empty_ = plainLabel(qs(setup_.text("palette.empty")), systemFont(13), Palette::secondaryText(), panel_);
    empty_->setObjectName(QStringLiteral("empty-state"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(36, 36, 36, 36);
    panelColumn_->addWidget(empty_);
    error_ = plainLabel({}, systemFont(11), QColor(255, 69, 58), panel_);
    error_->setObjectName(QStringLiteral("error-line"));
    error_->setContentsMargins(12, 12, 12, 12);
    panelColumn_->addWidget(error_);
    panelColumn_->addWidget(divider(panel_));
    auto* footer = new QWidget(panel_);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 12, 20, 12);
    footerKeys_ = plainLabel(qs(setup_.text("palette.tree_keys")), systemFont(10), Palette::secondaryText(), footer);
    footerRow->addWidget(footerKeys_);
    footerRow->addStretch(1);
    count_ = plainLabel({}, systemFont(10), Palette::secondaryText(), footer);
    count_->setObjectName(QStringLiteral("entry-count"));
    footerRow->addWidget(count_);
    panelColumn_->addWidget(footer);

    auto changed = [this](const auto&...) { schedule(); };
    // A page change skips the queue as well, so the new page's field exists when the signal
    // returns. listen() comes before the refresh, so the key filter is in front by the time the
    // palette appears.
    connections_.push_back(palette()->changed.connect([this](std::string_view field) {
        if (field == "presented" && palette()->presented()) surface_->listen();
        // Shown exactly while presented, and at once, so the field can register.
        if (field == "presented" || field == "page") refresh();
        else schedule();
    }));
    // Only what the rows show: git summaries, starts and errors are not.
    connections_.push_back(workspace_.overview().changed.connect([this](std::string_view name) {
        static const std::set<std::string_view> shown{"projects", "loaded", "statuses", "active", "unavailable", "restarting"};
        if (shown.contains(name)) schedule();
    }));
    connections_.push_back(workspace_.changed.connect(changed));
    if (auto* hotkeys = workspace_.hotkeys()) connections_.push_back(hotkeys->overridesChanged.connect(changed));
    // The header survives a refresh of the same page, so its texts are replaced here. The rows
    // notice the new language themselves in rebuildRows().
    connections_.push_back(setup_.languageChanged().connect([this](const auto&) {
        retranslate();
        schedule();
    }));
    // Starts hidden; the refresh that follows shows the view at once if the palette is already
    // presented.
    setVisible(false);
    refresh();
}

// The shield belongs to the parent widget and would stay behind. If the parent has deleted it
// already, the pointer is null and the delete does nothing.
CommandPaletteView::~CommandPaletteView() { delete shield_.data(); }

std::shared_ptr<CommandPaletteModel> CommandPaletteView::palette() const {
    // The workspace owns the palette for the life of the application.
    return workspace_.palette().shared_from_this();
}

// Joins all requests of one turn: setting the query and then the selection asks twice but
// refreshes once. Destroying the view cancels a pending call.
void CommandPaletteView::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so a change raised during it can queue another.
        scheduled_ = false;
        // From the loop itself no row's handler runs: old lines may go at once.
        deferred_ = true;
        refresh();
        deferred_ = false;
    });
}

// Watches without consuming: the events still reach their widgets. placeLines() does not resize
// the host, so its resize cannot call itself again.
VELMAR_ANY_QOBJECT bool CommandPaletteView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    if (watched == rowsHost_ && event->type() == QEvent::Resize) placeLines();
    if (watched == panel_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) placeShield();
    return QWidget::eventFilter(watched, event);
}

void CommandPaletteView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.38f));
}

void CommandPaletteView::mousePressEvent(QMouseEvent* event) {
    // A press that nothing in the panel accepts can climb up to here too, so the panel test is
    // what keeps it from closing the palette.
    if (event->button() == Qt::LeftButton && !panel_->geometry().contains(event->pos())) palette()->dismiss(*bridge_);
}

// Brings all widgets in line with the model and may be called at any time. `reported_` doubles as
// the mark that the view was shown, so the farewell in viewDisappeared() runs once per closing.
void CommandPaletteView::refresh() {
    const auto model = palette();
    if (!model->presented()) {
        if (reported_) viewDisappeared();
        setVisible(false);
        if (shield_) shield_->hide();
        // Forgetting the page forces a new header, and with it a new field, at the next opening
        // even on the same page.
        headerPage_.reset();
        return;
    }
    if (!isVisible()) {
        setGeometry(parentWidget() ? parentWidget()->rect() : geometry());
        setVisible(true);
        raise();
        // After raise(), so the shield ends directly under the overlay. placeShield() hides it
        // while the view is not visible, so it has to come after setVisible(true).
        if (shield_) {
            shield_->stackUnder(this);
            placeShield();
        }
    }
    // Unchanged pages keep their field with its focus and caret. On an opening `headerPage_` is
    // empty and differs from any page, so `spinner_` exists when the next line uses it.
    if (headerPage_ != model->page()) rebuildHeader();
    spinner_->setVisible(model->busy());
    if (field_) {
        // The request goes first because update() registers the field under whatever request it
        // then holds.
        field_->setRequest(model->inputFocusRequest());
        field_->update(model->query());
    }
    // The context line: the project, and on the actions and confirm pages its session or persona.
    QString context;
    if (model->page() != Page::search && model->projectID()) {
        for (const auto& project : workspace_.overview().projects()) {
            if (project.id() != *model->projectID()) continue;
            // Outside names: marked, so a direction override in one cannot turn the line round.
            context = markedLine(project.name());
            // The model's session ID may name a persona instead, so the sessions are searched
            // first and then the personas. If neither has it, the line shows the project alone.
            if ((model->page() == Page::resource || model->page() == Page::confirm) && model->sessionID()) {
                std::optional<std::string> detail;
                for (const auto& s : project.sessions)
                    if (s.id() == *model->sessionID()) {
                        detail = project.agentName(s);
                        break;
                    }
                if (!detail)
                    for (const auto& persona : project.personas)
                        if (persona.id() == *model->sessionID()) {
                            detail = persona.name();
                            break;
                        }
                if (detail) context += QStringLiteral("  \u203a  ") + markedLine(*detail);
            }
            break;
        }
    }
    context_->setText(context);
    context_->setVisible(!context.isEmpty());
    error_->setText(model->errorKey() ? qs(setup_.text(*model->errorKey())) : QString());
    error_->setVisible(model->errorKey().has_value());
    rebuildRows();
}

void CommandPaletteView::placeShield() {
    if (!shield_) return;
    if (!isVisible()) {
        shield_->hide();
        return;
    }
    // The panel's geometry counts from the overlay, the shield's from the parent, hence the shift
    // by this view's position.
    const QRect r = panel_->geometry().translated(pos());
    // Inside the 1-point border and clear of the corners' 16-point curves.
    constexpr int corner = 16;
    // Two overlapping bars form a cross that leaves the corners open. For a panel of 700 by 500
    // they are 668 by 498 at (16, 1) and 698 by 468 at (1, 16). A panel of 32 or less in either
    // direction gives an empty region, and the shield stays hidden.
    const QRegion inside = r.width() > 2 * corner && r.height() > 2 * corner
                               ? QRegion(corner, 1, r.width() - 2 * corner, r.height() - 2)
                                     .united(QRegion(1, corner, r.width() - 2, r.height() - 2 * corner))
                               : QRegion();
    if (shield_->geometry() != r) shield_->setGeometry(r);
    if (shield_->mask() != inside) shield_->setMask(inside);
    shield_->setVisible(!inside.isEmpty());
}

void CommandPaletteView::rebuildHeader() {
    const auto model = palette();
    headerPage_ = model->page();
    // Taking an item out of a layout does not remove its widget, so both are disposed of. The
    // widget is discarded, not deleted on the spot, because the back button's own click can bring
    // us here.
    while (auto* item = headerRow_->takeAt(0)) {
        if (auto* w = item->widget()) discard(w);
        delete item;
    }
    field_ = nullptr;
    back_ = nullptr;
    confirmTitle_ = nullptr;
    // Discarded widgets may live a little longer, so a QPointer alone would still find the old
    // field. The confirm page makes no new one, and the surface must then report none.
    surface_->setField(nullptr);
    if (model->page() != Page::search) {
        auto* back = new QToolButton(header_);
        back->setObjectName(QStringLiteral("palette-back"));
        back->setAutoRaise(true);
        back->setText(symbolGlyph(QStringLiteral("chevron.left")));
        back->setToolTip(qs(setup_.text("palette.back")));
        QObject::connect(back, &QToolButton::clicked, this, [this] { palette()->back(*bridge_); });
        headerRow_->addWidget(back);
        back_ = back;
    }
    headerRow_->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 16, Palette::secondaryText(), header_));
    if (model->page() == Page::confirm) {
        confirmTitle_ = plainLabel(qs(setup_.text("palette.confirm_title")), systemFont(15, QFont::DemiBold),
                                   Palette::primaryText(), header_);
        headerRow_->addWidget(confirmTitle_, 1);
    } else {
        // A new field for every page; it registers under the request of that moment.
        auto* field = new PaletteSearchField(palette(), model->inputFocusRequest(), header_);
        field->setObjectName(QStringLiteral("palette-search"));
        field->setPlaceholderText(qs(setup_.text("palette.search")));
        field->setFixedHeight(28);
        field->setText(qs(model->query()));
        // textEdited fires for the user's typing, not for setText(), so texts coming from the
        // model do not loop back. The query is set first because the preferred selection depends
        // on the rows it yields.
        QObject::connect(field, &QLineEdit::textEdited, this, [this](const QString& text) {
            const auto m = palette();
            m->setQuery(text.toStdString());
            m->setSelected(m->preferredSelection(*bridge_, &setup_));
        });
        surface_->setField(field);
        field_ = field;
        headerRow_->addWidget(field, 1);
    }
    spinner_ = plainLabel(QStringLiteral("\u25cc"), systemFont(14), Palette::secondaryText(), header_);
    spinner_->setObjectName(QStringLiteral("busy"));
    headerRow_->addWidget(spinner_);
    const QString hint = shortcutHint();
    hint_ = plainLabel(hint, monospacedFont(10), Palette::secondaryText(), header_);
    hint_->setObjectName(QStringLiteral("shortcut-hint"));
    hint_->setVisible(!hint.isEmpty());
    headerRow_->addWidget(hint_);
}

// The key that toggles the palette, as the user bound it.
QString CommandPaletteView::shortcutHint() const {
    QString hint;
    // With a hotkey store, an unbound palette key leaves the hint empty and the header hides it.
    // The built-in default is used just when there is no store at all.
    if (auto* hotkeys = workspace_.hotkeys()) {
        if (const auto binding = hotkeys->binding(HotkeyAction::palette))
            hint = qs(binding->label(setup_.nativeLanguage() == "de"))
                       .replace(QStringLiteral("Space"), qs(setup_.text("hotkeys.space_key")));
    } else if (const auto binding = defaultBinding(HotkeyAction::palette)) {
        hint = qs(binding->label()).replace(QStringLiteral("Space"), qs(setup_.text("hotkeys.space_key")));
    }
    return hint;
}

// The header stays for its page (its field keeps focus and text): its texts are set again in place.
void CommandPaletteView::retranslate() {
    empty_->setText(qs(setup_.text("palette.empty")));
    footerKeys_->setText(qs(setup_.text("palette.tree_keys")));
    // Field, back button and confirm title depend on the page, so any of them may be null.
    if (field_) field_->setPlaceholderText(qs(setup_.text("palette.search")));
    if (back_) back_->setToolTip(qs(setup_.text("palette.back")));
    if (confirmTitle_) confirmTitle_->setText(qs(setup_.text("palette.confirm_title")));
    // After closing, `headerPage_` is empty and the next opening makes a new hint anyway.
    if (hint_ && headerPage_) {
        const QString hint = shortcutHint();
        hint_->setText(hint);
        hint_->setVisible(!hint.isEmpty());
    }
}

// Finds which lines can stay by comparing the new entries with those on screen, then sizes the
// list, reports and fills in what is missing. Steps below depend on each other's order.
void CommandPaletteView::rebuildRows() {
    const auto model = palette();
    auto entries = model->sharedEntries(*bridge_, &setup_);
    // Stays valid after the move further down, since `entries_` then holds this list. `before`
    // refers to the old list and must not be used past that move.
    const auto& now = *entries;
    const auto& before = *entries_;
    // Kept rows come back as the same list; otherwise the ids decide.
    bool sameRows = entries == entries_ || now.size() == before.size();
    for (std::size_t i = 0; sameRows && entries != entries_ && i < now.size(); ++i) sameRows = now.sameID(i, before, i);
    // Leaves before `entries_` is replaced, so the next pass still compares with what is on
    // screen. Selection 5 with 3 new rows is reset to 0; an empty list with selection 0 goes on
    // normally.
    if (!sameRows && model->selected() >= static_cast<int>(now.size()) && model->selected() != 0) {
        model->setSelected(0);  // rebuilds through the change
        return;
    }
    // Both values are taken before `rowsSelected_` is overwritten, as the loop below needs the old
    // and the new selection.
    const bool selectionMoved = model->selected() != rowsSelected_;
    const int wasSelected = rowsSelected_;
    rowsSelected_ = model->selected();
    // The lines' own texts follow the language.
    const bool busyChanged = rowsBusy_ != model->busy() || rowsLanguage_ != static_cast<int>(setup_.language());
    rowsBusy_ = model->busy();
    rowsLanguage_ = static_cast<int>(setup_.language());
    // A line whose row and selection stay as they were is kept: a key often
    // changes none of the visible rows of thousands.
    for (auto it = lines_.begin(); it != lines_.end();) {
        const auto at = static_cast<std::size_t>(it->first);
        const bool kept = !busyChanged && at < now.size() && at < before.size() && (&now[at] == &before[at] || now[at] == before[at]) &&
                          (it->first == wasSelected) == (it->first == rowsSelected_);
        if (kept) {
            ++it;
            continue;
        }
        // Outside a scheduled refresh a handler of this very line may still be running, so
        // immediate deletion is limited to the deferred case.
        deferred_ ? discardNow(it->second) : discard(it->second);
        buttons_.erase(it->first);
        it = lines_.erase(it);
    }
    entries_ = std::move(entries);
    const int count = static_cast<int>(entries_->size());
    count_->setText(QString::number(count));
    list_->setVisible(count > 0);
    empty_->setVisible(count == 0);
    list_->setFixedHeight(listHeight(count));
    rowsHost_->setFixedHeight(contentHeight(count));
    // The scroll range follows at once, so the selection can be centred now.
    if (layout()) layout()->activate();
    panelColumn_->activate();
    rowsHost_->resize(list_->viewport()->width(), contentHeight(count));
    // Reported before the rows are made, so the view's update precedes the appearance of its rows
    // in the records. Scrolling also comes first, so lines are made for the final position.
    reportView();
    if (selectionMoved) scrollToSelection();
    materializeRows(false);
    probe_->attach();
}


// Keeps widgets for the rows in reach of the viewport and drops the others, so a list of thousands
// costs about as much as a short one.
void CommandPaletteView::materializeRows(bool rebuild) {
    const auto model = palette();
    const int count = static_cast<int>(entries_->size());
    int first = 0;
    int last = count - 1;
    // The resource page gets all its rows at once. The count test matters because clamp needs an
    // upper bound not below the lower; with no entries `last` stays -1 and all lines are dropped.
    if (model->page() != Page::resource && count > 0) {
        // The visible part with two rows' reach on either side.
        const int top = list_->verticalScrollBar()->value();
        const int bottom = top + listHeight(count);
        // With 50 rows scrolled to 700, the visible span is 700 to 1140: first is 552 / 70 = 7 and
        // last is 1272 / 70 = 18, while rows 9 to 16 are in sight. At the top the first value
        // turns negative and is clamped to 0.
        first = std::clamp((top - rowPitch * 2 - rowPadding) / rowPitch, 0, count - 1);
        last = std::clamp((bottom + rowPitch * 2 - rowPadding) / rowPitch, 0, count - 1);
    }
    for (auto it = lines_.begin(); it != lines_.end();) {
        if (rebuild || it->first < first || it->first > last) {
            deferred_ ? discardNow(it->second) : discard(it->second);
            buttons_.erase(it->first);
            it = lines_.erase(it);
        } else {
            ++it;
        }
    }
    // Lists kept rows as well as new ones, because reportRows() treats whatever is missing as
    // gone.
    std::vector<std::pair<std::string, int>> shown;
    for (int i = first; i <= last && i < count; ++i) {
        shown.emplace_back((*entries_)[static_cast<std::size_t>(i)].id, i);
        if (lines_.count(i)) continue;
        auto* line = makeLine((*entries_)[static_cast<std::size_t>(i)], i);
        lines_.emplace(i, line);
        // A child added to a parent that is already visible stays hidden until it is shown.
        line->show();
    }
    placeLines();
    reportRows(shown);
}

QWidget* CommandPaletteView::makeLine(const Entry& entry, int index) {
    const auto model = palette();
    auto* line = new QWidget(rowsHost_);
    auto* lineRow = new QHBoxLayout(line);
    lineRow->setContentsMargins(0, 0, 0, 0);
    lineRow->setSpacing(0);
    auto* button = new PaletteRowButton(entry, index == model->selected(), setup_, line);
    // The action is copied because the entry lives in a list that a refresh can replace while this
    // line is still there.
    button->clicked = [this, action = entry.action] { palette()->execute(action, *bridge_, &setup_); };
    lineRow->addWidget(button, 1);
    if (entry.contextAction) {
        auto* more = new QToolButton(line);
        more->setObjectName(QStringLiteral("palette-actions"));
        more->setAutoRaise(true);
        more->setFixedSize(30, 40);
        more->setText(QStringLiteral("\u2026"));
        QPalette colours = more->palette();
        const QColor tint = index == model->selected() ? Palette::accent() : Palette::secondaryText();
        colours.setColor(QPalette::ButtonText, tint);
        colours.setColor(QPalette::WindowText, tint);
        more->setPalette(colours);
        more->setToolTip(qs(setup_.text("palette.actions_hint")));
        more->setAccessibleName(qs(setup_.text("palette.actions_for", entry.title)));
        // showActions() is given no row, so the selection has to be moved to this one first. The
        // captured index holds because a line is replaced when the entry at its index changes.
        QObject::connect(more, &QToolButton::clicked, this, [this, index] {
            palette()->setSelected(index);
            palette()->showActions(*bridge_, &setup_);
        });
        lineRow->addWidget(more);
    }
    // Disabling the line disables its children too, which the row's mouse handler checks, so
    // nothing can be started while busy.
    line->setEnabled(!model->busy());
    // A plain pointer into the line just made; wherever a line leaves `lines_`, its entry here
    // must leave as well.
    buttons_[index] = button;
    return line;
}

void CommandPaletteView::placeLines() {
    const int width = std::max(0, rowsHost_->width() - 2 * rowPadding);
    for (const auto& [index, line] : lines_)
        line->setGeometry(rowPadding, rowPadding + index * rowPitch, width, rowHeight);
    probe_->setGeometry(rowsHost_->rect());
    probe_->lower();
}

// Takes the complete set of present rows and reports the difference from the last call. Going from
// a, b to b, c reports a as disappeared and c as appeared; b just has its place updated.
void CommandPaletteView::reportRows(const std::vector<std::pair<std::string, int>>& shown) {
    const auto model = palette();
    auto& recorder = model->diagnosticRecorder();
    const auto& recording = model->extendedRecording();
    const Page page = model->page();
    auto record = [&](DiagnosticTraceEvent::Kind kind, int index) {
        if (recording) recording->record(kind, index);
    };
    // These views point into `shown`, which outlives them within this call.
    std::set<std::string_view> ids;
    for (const auto& row : shown) ids.insert(row.first);
    for (auto it = shownRows_.begin(); it != shownRows_.end();) {
        if (ids.count(it->first)) {
            ++it;
            continue;
        }
        // Uses the page the row was recorded under, which may differ from the present one; the
        // present page would miss the stored key.
        recorder.appearedRows.erase({diagnosticPage(it->second.page), it->first});
        record(DiagnosticTraceEvent::Kind::rowDisappeared, it->second.index);
        it = shownRows_.erase(it);
    }
    for (const auto& [id, index] : shown) {
        auto found = shownRows_.find(id);
        if (found != shownRows_.end()) {
            // The same row, now in the list of another page.
            if (found->second.page != page) {
                // The recorder keys rows by page and ID, so the old key must go before the new one
                // is added. The move is traced as a disappearance and an appearance, both with the
                // new index.
                recorder.appearedRows.erase({diagnosticPage(found->second.page), id});
                record(DiagnosticTraceEvent::Kind::rowDisappeared, index);
                recorder.appearedRows.insert({diagnosticPage(page), id});
                record(DiagnosticTraceEvent::Kind::rowAppeared, index);
            }
            // A changed index alone is noted without a report: a row moving from 4 to 2 has
            // neither appeared nor disappeared.
            found->second = {page, index};
            continue;
        }
        shownRows_.emplace(id, ShownRow{page, index});
        recorder.appearedRows.insert({diagnosticPage(page), id});
        record(DiagnosticTraceEvent::Kind::rowAppeared, index);
    }
}

void CommandPaletteView::reportView() {
    const auto model = palette();
    auto& recorder = model->diagnosticRecorder();
    const Page page = model->page();
    const int count = static_cast<int>(entries_->size());
    // The recorder's fields are written before the event is recorded, so they already match when
    // viewUpdated enters the trail.
    auto report = [&] {
        recorder.viewPage = diagnosticPage(page);
        recorder.viewEntryCount = count;
        model->recordDiagnosticEvent(PaletteDiagnosticEvent::Kind::viewUpdated);
    };
    if (!reported_) {
        report();  // the view appears
    } else {
        // A page change and a count change are reported each on its own.
        if (reported_->first != page) {
            reported_->first = page;
            report();
        }
        if (reported_->second != count) report();
    }
    reported_ = {page, count};
}

// Notes the farewell in the extended recording while the rows still count as shown, then takes the
// rows away and resets the recorder, and records the event last.
void CommandPaletteView::viewDisappeared() {
    const auto model = palette();
    if (const auto& recording = model->extendedRecording())
        recording->record(DiagnosticTraceEvent::Kind::beforeViewDisappears);
    // Discarded rather than deleted at once, because closing may come from a click on one of these
    // rows.
    for (const auto& [index, line] : lines_) discard(line);
    lines_.clear();
    buttons_.clear();
    reportRows({});
    entries_ = noEntries();
    model->diagnosticRecorder().viewDisappeared();
    model->recordDiagnosticEvent(PaletteDiagnosticEvent::Kind::viewDisappeared);
    reported_.reset();
    // No row has this index, so the next opening counts as a moved selection and scrolls to it.
    rowsSelected_ = -1;
}

void CommandPaletteView::scrollToSelection() {
    const int index = palette()->selected();
    const int count = static_cast<int>(entries_->size());
    if (index < 0 || index >= count) return;
    // For row 10 of 50 the centre is 8 + 700 + 33 = 741, and half the list's 440 taken off gives
    // 521. Row 0 would give -179, which the scroll bar limits to 0.
    const int centre = rowPadding + index * rowPitch + rowHeight / 2;
    list_->verticalScrollBar()->setValue(centre - listHeight(count) / 2);
}

// One slot per entry, null where the row has no widget at present. The indexes fit because
// rebuildRows() drops lines past the end of the new list.
std::vector<QWidget*> CommandPaletteView::rowButtons() const {
    std::vector<QWidget*> out(entries_->size(), nullptr);
    for (const auto& [index, button] : buttons_) out[static_cast<std::size_t>(index)] = button;
    return out;
}

// Visibility is judged relative to this view, so the answer does not depend on the window itself
// being on screen.
QString CommandPaletteView::contextText() const { return context_->isVisibleTo(this) ? context_->text() : QString(); }
QString CommandPaletteView::hintText() const { return hint_ && hint_->isVisibleTo(this) ? hint_->text() : QString(); }
QString CommandPaletteView::errorText() const { return error_->isVisibleTo(this) ? error_->text() : QString(); }
QString CommandPaletteView::countText() const { return count_->text(); }
bool CommandPaletteView::spinnerShown() const { return spinner_ && spinner_->isVisibleTo(this); }
bool CommandPaletteView::backShown() const { return back_ != nullptr; }

QWidget* makeCommandPaletteView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    return new CommandPaletteView(workspace, setup, parent);
}

std::string recordingCountdown(const DiagnosticRecording& recording) {
    const double left = recording.startedUptime() + recording.duration() - recording.uptime();
    // Rounded up, so the last fraction of a second still reads 00:01 and 00:00 means the time is
    // over. With 89.2 seconds left it shows 01:30. Minutes are not folded into hours: 3725 seconds
    // read 62:05.
    const auto seconds = left > 0 ? static_cast<long long>(std::ceil(left)) : 0LL;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

DiagnosticRecordingIndicator::DiagnosticRecordingIndicator(std::shared_ptr<DiagnosticRecording> recording,
                                                           const VelmarOnboarding::OnboardingModel& setup,
                                                           QWidget* parent)
    : QToolButton(parent), recording_(std::move(recording)) {
    setObjectName(QStringLiteral("diagnostic-recording-indicator"));
    setAccessibleName(QStringLiteral("diagnostic-recording-indicator"));
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setText(qs(setup.text("support_recording.indicator")));
    setToolTip(qs(setup.text("support_recording.stop")));
    setFont(systemFont(11));
    const QColor orange(255, 149, 0);
    setIcon(symbolIcon(QStringLiteral("record.circle.fill"), 12, orange));
    setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; background: transparent; }").arg(orange.name()));
    // Ends the recording and leaves the hiding to the status signal, so the button vanishes the
    // same way however the recording ends.
    connect(this, &QToolButton::clicked, this, [this] {
        if (recording_) recording_->finish(DiagnosticRecording::Status::stopped);
    });
    if (recording_) connection_ = recording_->statusChanged.connect([this](DiagnosticRecording::Status) { refresh(); });
    refresh();
}

void DiagnosticRecordingIndicator::refresh() {
    // Without a recording the button stays hidden.
    setVisible(recording_ && recording_->status() == DiagnosticRecording::Status::recording);
}

QWidget* makeDiagnosticRecordingIndicator(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup,
                                          QWidget* parent) {
    // Takes the recording the palette has at this moment; the indicator does not look for a later
    // one.
    return new DiagnosticRecordingIndicator(workspace.palette().extendedRecording(), setup, parent);
}

}  // namespace Velmarix
