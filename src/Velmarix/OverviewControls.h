#pragma once
// The small controls of the overview cards: the tool menu button with its
// entries, the marker that makes a view an overview target (its selection
// outline and its frame for keyboard navigation), the agent status label
// and the glyphs that stand for symbol names.
#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/UUID.h"
#include "Velmarix/OverviewSelection.h"

class QMenu;
class QScrollArea;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

// The descendants of `root` that are a `T`. (These widgets carry no meta
// object of their own, so Qt's findChildren cannot tell them apart.)
template <typename T>
std::vector<T*> descendants(const QObject* root) {
    std::vector<T*> out;
    for (auto* object : root->findChildren<QObject*>())
        if (auto* t = dynamic_cast<T*>(object)) out.push_back(t);
    return out;
}

// Scrolls `area` just far enough to show `child` (or to `value` from the
// top), eased out over `milliseconds`.
void scrollIntoView(QScrollArea* area, QWidget* child, int milliseconds);
void scrollTo(QScrollArea* area, int value, int milliseconds);

// The glyph of a symbol name, with the overview's symbols added to the
// application's own.
QString symbol(const std::string& name);

struct OverviewMenuEntry {
    enum class Kind { action, submenu, separator };
    Kind kind = Kind::separator;
    std::string title;
    std::string symbolName;
    bool enabled = true;
    bool destructive = false;
    std::function<void()> action;
    std::vector<OverviewMenuEntry> entries;

    static OverviewMenuEntry makeAction(std::string title, std::string symbolName, bool enabled, std::function<void()> action,
                                        bool destructive = false) {
        OverviewMenuEntry e;
        e.kind = Kind::action;
        e.title = std::move(title);
        e.symbolName = std::move(symbolName);
        e.enabled = enabled;
        e.action = std::move(action);
        e.destructive = destructive;
        return e;
    }
    static OverviewMenuEntry makeSubmenu(std::string title, std::vector<OverviewMenuEntry> entries) {
        OverviewMenuEntry e;
        e.kind = Kind::submenu;
        e.title = std::move(title);
        e.entries = std::move(entries);
        return e;
    }
    static OverviewMenuEntry separator() { return {}; }
};

// Pops up a menu of `entries` at `at` (global) and returns once it closed.
void popUpMenu(const std::vector<OverviewMenuEntry>& entries, const QPoint& at, QWidget* parent);
// How many menus are open now; views hold their rebuilds meanwhile.
int openMenuCount();

// Coalesces a view's rebuild requests into one on the next turn of the event
// loop, never while a menu is open (its buttons would go with the rebuild).
class DeferredRebuild {
public:
    DeferredRebuild(QObject* owner, std::function<void()> rebuild) : owner_(owner), rebuild_(std::move(rebuild)) {}
    void schedule();
    // Forgets a scheduled rebuild; the owner rebuilds at once instead.
    void cancel();

private:
    QObject* owner_;
    std::function<void()> rebuild_;
    bool pending_ = false;
    std::uint64_t generation_ = 0;
};

// The tool-rail button: a symbol (and the title when asked) that pops up a
// menu built afresh from its entries, on a click or once for each new
// keyboard activation that arrives after the button exists.
class OverviewMenuButton : public QAbstractButton {
public:
    struct Configuration {
        std::string symbol;
        std::string title;
        bool showsTitle = false;
        bool enabled = true;
        std::optional<VelmarCore::UUID> activationID;
        std::vector<OverviewMenuEntry> entries;
        std::function<void()> select;
        std::function<void(bool)> tracking;
    };

    explicit OverviewMenuButton(Configuration configuration, QWidget* parent = nullptr);
    // A new value of the button's fields.
    void update(Configuration configuration);
    const Configuration& configuration() const { return parent_; }
    const std::optional<VelmarCore::UUID>& lastActivationID() const { return lastActivationID_; }

    void openMenu();
    // Builds the menu of the current entries (the action list restarts).
    QMenu* makeMenu();
    void performAction(int tag);
    std::size_t actionCount() const { return actions_.size(); }

    // How an open menu is shown; the default pops it up and returns once it
    // has closed. Tests replace it.
    static std::function<void(QMenu&, const QPoint&)>& presenter();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void fill(QMenu& menu, const std::vector<OverviewMenuEntry>& entries);

    Configuration parent_;
    std::optional<VelmarCore::UUID> lastActivationID_;
    std::vector<std::function<void()>> actions_;
};

// Makes `content` an overview target: an outline in `color` while
// selected, and the frame the overview page reports for keyboard
// navigation.
class OverviewTargetMarker : public QWidget {
public:
    OverviewTargetMarker(OverviewSelection target, QWidget* content, QWidget* parent = nullptr);
    const OverviewSelection& target() const { return target_; }
    bool selected() const { return selected_; }
    void setSelected(bool selected, const QColor& color);
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    OverviewSelection target_;
    QWidget* content_;
    bool selected_ = false;
    QColor color_;
};

// The status of an agent as a small label: symbol and text in its colour.
class AgentStatusIndicator : public QLabel {
public:
    AgentStatusIndicator(VelmarCore::AgentStatus status, const VelmarOnboarding::OnboardingModel& setup,
                         QWidget* parent = nullptr);
    VelmarCore::AgentStatus status() const { return status_; }
    static QColor color(VelmarCore::AgentStatus status);

private:
    VelmarCore::AgentStatus status_;
};

// A flat button with the plain-text label the caller gives, for the
// overview's tiles and rail tools.
class PlainButton : public QAbstractButton {
public:
    PlainButton(QWidget* content, std::function<void()> action, QWidget* parent = nullptr);
    std::function<void(const QPoint&)> contextMenu;
    QWidget* content() const { return content_; }
    QColor hoverColor;
    double radius = 8;
    QColor fill;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QWidget* content_;
    bool hovered_ = false;
};

}  // namespace Velmarix
