#pragma once
// The small controls of the overview cards: the tool menu button with its
// entries and the marker that makes a view an overview target (its selection
// outline and its frame for keyboard navigation).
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
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/TerminalTools.h"
#include "Velmarix/Overview/OverviewSelection.h"

class QMenu;
class QScrollArea;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

// Scrolls `area` just far enough to show `child` (or to `value` from the
// top), eased out over `milliseconds`.
void scrollIntoView(QScrollArea* area, QWidget* child, int milliseconds);
void scrollTo(QScrollArea* area, int value, int milliseconds);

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
// The tool-rail button: a symbol (and the title when asked) that pops up a
// menu built afresh from its entries, on a click or once for each new
// keyboard activation that arrives after the button exists.
class OverviewMenuButton : public TerminalToolSurfaceButton {
public:
    struct Configuration {
        std::string symbol;
        std::string title;
        bool showsTitle = false;
        bool enabled = true;
        std::optional<VelmarCore::UUID> activationID;
        std::vector<OverviewMenuEntry> entries;
        // When set, the entries are made anew each time the menu opens, so
        // that they show what holds then.
        std::function<std::vector<OverviewMenuEntry>()> makeEntries;
        std::function<void()> select;
        std::function<void(bool)> tracking;
    };

    explicit OverviewMenuButton(Configuration configuration, QWidget* parent = nullptr);
    // A new value of the button's fields.
    void update(Configuration configuration);
    const Configuration& configuration() const { return parent_; }
    const std::optional<VelmarCore::UUID>& lastActivationID() const { return lastActivationID_; }
    // Whether a keyboard activation's open waits for its turn: the button
    // must stay until it has run.
    bool openQueued() const { return openQueued_; }

    // The terminal toolbars' menu look: the tool label on the tool surface,
    // which only hovers, fixed at its size, the title as tooltip.
    void useToolbarStyle(QColor tint);
    bool toolbarStyle() const { return toolbarTint_.has_value(); }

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
    bool showsPressed() const override { return false; }

private:
    void fill(QMenu& menu, const std::vector<OverviewMenuEntry>& entries);
    TerminalToolLabel toolLabel() const;

    Configuration parent_;
    std::optional<VelmarCore::UUID> lastActivationID_;
    bool openQueued_ = false;
    std::vector<std::function<void()>> actions_;
    std::optional<QColor> toolbarTint_;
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

}  // namespace Velmarix
