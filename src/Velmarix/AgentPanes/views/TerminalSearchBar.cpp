/*
 * Connects a search field and its buttons to a pane's terminal controller, which owns the query
 * and the result. Typing and keys go to the controller; its change signal comes back through
 * refresh(), which brings the field and the no-match line in step. The bar holds the controller
 * and the pane host weakly, so its actions do nothing once they are gone. The field is registered
 * with both on every refresh and whenever it changes parent or is shown, and the host is told to
 * drop it before the bar is destroyed.
 */
#include "Velmarix/AgentPanes/views/TerminalSearchBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarTerminal/TerminalSessionController.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

using VelmarTerminal::TerminalSessionController;

bool MountedSearchField::event(QEvent* event) {
    // The shortcut override of Return and Escape is ours, not the window's.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key to this field as an ordinary key press,
        // which keyPressEvent() then handles, instead of triggering a shortcut.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    }
    // QLineEdit goes first, so the callback finds the field already handled by its base class.
    // Show counts as well as a new parent, because a field may be built inside a window that
    // appears later.
    const bool handled = QLineEdit::event(event);
    if ((event->type() == QEvent::ParentChange || event->type() == QEvent::Show) && window() && onWindowChanged)
        onWindowChanged();
    return handled;
}

void MountedSearchField::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        // These keys stop here and don't reach QLineEdit, so it emits no returnPressed or
        // editingFinished for them. Accepting the event also keeps it from travelling on to the
        // parent.
        if (onKey) onKey(event);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void MountedSearchField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (onFocus) onFocus();
}

namespace {

QToolButton* barButton(const char* symbolName, const QString& title, std::function<void()> action, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setIcon(symbolIcon(QString::fromUtf8(symbolName), 13, Palette::primaryText()));
    b->setAutoRaise(true);
    b->setToolTip(plainTip(title));
    // The button shows an icon and no text, so the title is also what a screen reader gets.
    b->setAccessibleName(title);
    b->setObjectName(QString::fromUtf8(symbolName));
    QObject::connect(b, &QToolButton::clicked, b, std::move(action));
    return b;
}

}  // namespace

TerminalSearchBar::TerminalSearchBar(std::shared_ptr<TerminalSessionController> terminal,
                                     std::shared_ptr<VelmarTerminal::QtTerminalPaneHost> host,
                                     const VelmarOnboarding::OnboardingModel& setup, QWidget* parent)
    : QWidget(parent), terminal_(terminal), host_(host) {
    setObjectName(QStringLiteral("search-bar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    auto* glass = new QLabel(this);
    glass->setPixmap(symbolPixmap(QStringLiteral("magnifyingglass"), 13, Palette::secondaryText()));
    row->addWidget(glass);
    field_ = new MountedSearchField(this);
    field_->setFrame(false);
    field_->setMinimumSize(80, 20);
    field_->setStyleSheet(QStringLiteral("background: transparent;"));
    const auto placeholder = qs(setup.text("terminal.search.placeholder"));
    field_->setPlaceholderText(placeholder);
    field_->setAccessibleName(placeholder);
    row->addWidget(field_, 1);
    noMatch_ = plainLabel(qs(setup.text("terminal.search.no_match")), systemFont(11), Palette::secondaryText(), this);
    row->addWidget(noMatch_);
    std::weak_ptr<TerminalSessionController> weak = terminal;
    auto on = [weak](void (TerminalSessionController::*f)()) {
        return [weak, f] {
            if (auto t = weak.lock()) ((*t).*f)();
        };
    };
    row->addWidget(barButton("chevron.up", qs(setup.text("terminal.search.previous")), on(&TerminalSessionController::findPrevious), this));
    row->addWidget(barButton("chevron.down", qs(setup.text("terminal.search.next")), on(&TerminalSessionController::findNext), this));
    row->addWidget(barButton("xmark", qs(setup.text("terminal.search.close")), on(&TerminalSessionController::closeSearch), this));

    // textEdited reports the user's edits but not setText(), so the text refresh() writes doesn't
    // start another search. The query must be set before findNext(), which would otherwise look
    // for the old text.
    QObject::connect(field_, &QLineEdit::textEdited, this, [weak](const QString& text) {
        if (auto t = weak.lock()) {
            t->setSearchQuery(text.toStdString());
            t->findNext();
        }
    });
    field_->onKey = [weak](QKeyEvent* event) {
        auto t = weak.lock();
        if (!t) return;
        // Escape is tested first, so it closes with or without Shift. Of the remaining keys,
        // Shift+Return goes back and plain Return goes forward.
        if (event->key() == Qt::Key_Escape) t->closeSearch();
        else if (event->modifiers() & Qt::ShiftModifier) t->findPrevious();
        else t->findNext();
    };
    field_->onFocus = [weak] {
        if (auto t = weak.lock()) t->searchFieldDidFocus();
    };
    field_->onWindowChanged = [this] { registerField(); };
    if (terminal) connections_.push_back(terminal->changed.connect([this](std::string_view name) {
        if (name == "searchQuery" || name == "searchFound" || name == "searchFocusRequest") refresh();
    }));
    // Takes over a query the controller already has. It must come last, as it uses both field_ and
    // noMatch_.
    refresh();
}

// The field is a child widget and outlives this body until QWidget's destructor deletes it. Its
// callback captures the bar, so it is cleared first; the host then lets go of the pointer while
// the field still exists.
TerminalSearchBar::~TerminalSearchBar() {
    field_->onWindowChanged = nullptr;
    if (auto host = host_.lock()) host->setSearchField(nullptr);
}

void TerminalSearchBar::registerField() {
    auto t = terminal_.lock();
    auto host = host_.lock();
    // Registration needs both sides; with either gone, neither is told.
    if (!t || !host) return;
    host->setSearchField(field_);
    t->registerSearchField(t->searchFocusRequest());
}

void TerminalSearchBar::refresh() {
    auto t = terminal_.lock();
    if (!t) return;
    const auto query = QString::fromStdString(t->searchQuery());
    // Written only when different, because setText() moves the cursor to the end. Typing "x"
    // inside "ab" gives "axb" in the field and in the query, so the cursor stays after the "x".
    if (field_->text() != query) field_->setText(query);
    // The result has three states: an empty optional and true both hide the line, and just a
    // definite false shows it.
    noMatch_->setVisible(t->searchFound() == std::optional<bool>(false));
    // Registering here too passes on the current focus request number when "searchFocusRequest"
    // was the change.
    registerField();
}

void TerminalSearchBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::card());
}

}  // namespace Velmarix
