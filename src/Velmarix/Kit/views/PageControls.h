#pragma once
// Controls the pages share: the glyphs that stand for symbol names, the
// flat button of tiles and rail tools, and the
// rebuild that waits for open menus.
#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VelmarCore/AgentStatus.h"
#include "VelmarQtPlatform/AnyObject.h"
#include "Velmarix/Kit/views/AgentStatusIndicator.h"
#include "Velmarix/Kit/views/ResourceHover.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

// The widgets under `root` that are a `T`. (These widgets carry no meta
// object of their own, so Qt's findChildren cannot tell them apart; a web
// view's insides are no widgets of ours and are not looked at.)
template <typename T>
std::vector<T*> descendants(const QObject* root) {
    std::vector<T*> out;
    for (QWidget* widget : VelmarQtPlatform::ownWidgets(root))
        if (auto* t = dynamic_cast<T*>(widget)) out.push_back(t);
    return out;
}

// The glyph of a symbol name, with the overview's symbols added to the
// application's own.
QString symbol(const std::string& name);

// How many menus are open now; views hold their rebuilds meanwhile.
int openMenuCount();
// Counts one menu as open for its lifetime.
class OpenMenuScope {
public:
    OpenMenuScope();
    ~OpenMenuScope();
    OpenMenuScope(const OpenMenuScope&) = delete;
    OpenMenuScope& operator=(const OpenMenuScope&) = delete;
};

// Whether `holder`, a part of a long list or grid, may keep `event` from its
// descendants: a window-state change (a sheet opening or closing over the
// window, its activation changing), while no part of the holder is in
// sight. Qt hands those to every widget of the window in one turn, tens of
// thousands with thousands of rows; what is out of sight reads the window's
// state when it is next painted.
bool keepsWindowStateFromChildren(const QWidget& holder, const QEvent& event);

// Coalesces a view's rebuild requests into one on the next turn of the event
// loop, never while a menu is open (its buttons would go with the rebuild).
class DeferredRebuild {
public:
    DeferredRebuild(QObject* owner, std::function<void()> rebuild) : owner_(owner), rebuild_(std::move(rebuild)) {}
    void schedule();
    // Forgets a scheduled rebuild; the owner rebuilds at once instead.
    void cancel();

private:
    void schedule(int delayMs);
    QObject* owner_;
    std::function<void()> rebuild_;
    bool pending_ = false;
    std::uint64_t generation_ = 0;
};

// A flat button with the plain-text label the caller gives, for the
// overview's tiles and rail tools.
// Drags `text` from `source` as plain text, moving; returns once the drop
// or the cancel ended it. The organization's drags all carry their payload
// this way.
void dragPlainText(QWidget* source, const std::string& text);

class PlainButton : public QAbstractButton {
public:
    PlainButton(QWidget* content, std::function<void()> action, QWidget* parent = nullptr);
    std::function<void(const QPoint&)> contextMenu;
    QWidget* content() const { return content_; }
    QColor hoverColor;
    double radius = 8;
    QColor fill;
    // The hover highlight fades in and out on `main`'s ticks instead of
    // showing at once.
    void fadeHover(VelmarPlatform::Executor& main);
    double hoverAmount() const;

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
    std::unique_ptr<HoverFade> fade_;
};

}  // namespace Velmarix
