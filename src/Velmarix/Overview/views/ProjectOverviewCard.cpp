/*
 * Shows one project as a card and keeps it current. Change signals are compared with a snapshot of
 * what the card last showed, and a real difference puts the card into a shared queue that rebuilds
 * a limited number per turn of the event loop. A rebuild replaces the whole content widget, so
 * pointers into it (markers, scroll area, add button) are good only for that content, and queued
 * rebuilds wait while a control is pressed or a menu is open. Selection, scanning and tool
 * activation instead update the existing widgets. Clicks, menus and drops are passed on to the
 * workspace, the organization or the callbacks.
 */
#include "Velmarix/Overview/views/ProjectOverviewCard.h"
#include "Velmarix/Overview/views/DragHandle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <unordered_set>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarQtPlatform/AnyObject.h"
#include "Velmarix/Git/views/ProjectGitSummary.h"
#include "Velmarix/Organization/OrganizationDragPayload.h"
#include "Velmarix/Organization/ResourceOrganizationDrag.h"
#include "Velmarix/Overview/views/OverviewActions.h"
#include "Velmarix/Overview/views/OverviewLayout.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/SessionAvatar.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ProjectAvatars.h"
#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using VelmarCore::AgentSession;
using VelmarCore::AgentStatus;
using VelmarCore::Persona;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using Entry = OverviewMenuEntry;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// One line of outside text, marked, shortened in the middle to the width it
// is given; the whole text as its tooltip.
class ElidedLabel : public QWidget {
public:
    // Keeps the marked form for painting and measuring, while the tooltip is made from the text as
    // it came.
    ElidedLabel(const QString& text, QFont font, QColor color, QWidget* parent = nullptr)
        : QWidget(parent), text_(markedLine(text)), color_(std::move(color)) {
        setFont(font);
        setToolTip(plainTip(text));
        // Ignored lets the row make the label narrower than its hint, so a long path cannot widen
        // the card; paintEvent then shortens the text to whatever width it got.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // The label has to stay under the pointer's reach, since a widget transparent for mouse
        // events shows no tooltip of its own.
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
    QSize sizeHint() const override {
        // The full width of the unshortened text. With the Ignored policy across, only the height
        // really binds the layout.
        return {textAdvance(font(), text_), fontMetrics().height() + 2};
    }
    QSize minimumSizeHint() const override { return {10, fontMetrics().height() + 2}; }
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Shortened here from the full text, not stored, so a resize needs no extra step: the next
        // paint fits the new width.
        drawMarkedLine(p, rect(), fontMetrics().elidedText(text_, Qt::ElideMiddle, width()), color_,
                       Palette::tertiaryText());
    }

private:
    QString text_;
    QColor color_;
};

// What a tile shows, top to bottom in a centred column (spacing 5): the
// avatar, a status line and the name, each centred. The tile draws them
// itself, where a column of an avatar and two labels would put them.
struct TileFace {
    // Called at each paint with the avatar's rectangle in the tile's coordinates. It may be empty,
    // in which case the tile leaves the place blank.
    std::function<void(QPainter&, const QRect&)> avatar;
    // The status line as a widget of its own (an agent's status, which
    // carries its accessible text), or as text.
    QWidget* line = nullptr;
    // Read only when `line` is null: lineSize and the tile's paintEvent both look at the pointer
    // first.
    QString lineText;
    // A session's line is as wide as it is, centred in the column, its text
    // at its left; a persona's spans the column, its text centred.
    bool lineOwnWidth = false;
    // Held in full. The tile shortens a copy while painting, so size() keeps asking for the width
    // of the whole name.
    QString name;
    // Where a name too long for the tile is shortened.
    Qt::TextElideMode elide = Qt::ElideRight;

    static constexpr int avatarWidth = 48, avatarHeight = 56, spacing = 5;
    // Built at the first call and then shared by all tiles. Measuring and painting both take it
    // from here, so the places computed always fit the text drawn.
    static const QFont& lineFont() {
        static const QFont font = systemFont(10);
        return font;
    }
    static const QFont& nameFont() {
        static const QFont font = systemFont(12, QFont::DemiBold);
        return font;
    }
    // The one source for the line's size, whichever form the line has, so size() and places()
    // cannot disagree.
    QSize lineSize() const { return line ? line->sizeHint() : labelTextSize(lineFont(), lineText); }
    QSize size() const {
        const QSize l = lineSize(), n = labelTextSize(nameFont(), name);
        // As wide as the widest of the three, and as high as all of them with two gaps. With a
        // line of 40 by 12 and a name of 90 by 15 this gives max(48, 40, 90) = 90 wide and 56 + 5
        // + 12 + 5 + 15 = 93 high.
        return {std::max({avatarWidth, l.width(), n.width()}), avatarHeight + spacing + l.height() + spacing + n.height()};
    }
    // Rectangles in the same coordinates as the bounds they were computed from, which for a tile
    // are its own.
    struct Places {
        QRect avatar, line, name;
    };
    // The column at the top of `bounds`, centred across it.
    Places places(const QRect& bounds) const {
        const QSize l = lineSize(), n = labelTextSize(nameFont(), name);
        // A tile narrower than the wish cuts the column's width. Only the width of this is used
        // below: the heights are kept, so a tile that is too low loses the bottom of the column.
        const QSize want = size().boundedTo(bounds.size());
        // Whole-pixel centring. Bounds 104 wide and a column of 90 give x = (104 - 90) / 2 = 7.
        const int x = bounds.x() + (bounds.width() - want.width()) / 2;
        const int y = bounds.y();
        Places out;
        // The avatar is never scaled down. In the 90 wide column at x = 7 it starts at 7 + (90 -
        // 48) / 2 = 28; in a column of 40 the offset is (40 - 48) / 2 = -4, so it overhangs by 4
        // on each side.
        out.avatar = QRect(x + (want.width() - avatarWidth) / 2, y, avatarWidth, avatarHeight);
        // A line of its own width is capped at the column, so that a long status does not stick
        // out of a narrow tile.
        const int lineWidth = lineOwnWidth ? std::min(want.width(), l.width()) : want.width();
        // QRect::bottom() is the last row inside the rectangle, hence the + 1. An avatar at y = 0
        // ends in row 55, so the line starts at 55 + 1 + 5 = 61; 12 high, it ends in row 72 and
        // the name starts at 78.
        out.line = QRect(x + (want.width() - lineWidth) / 2, out.avatar.bottom() + 1 + spacing, lineWidth, l.height());
        out.name = QRect(x, out.line.bottom() + 1 + spacing, want.width(), n.height());
        return out;
    }
};

// A tile that can be dragged by its organization payload and takes a
// dropped resource of the same project.
class ResourceTile : public PlainButton {
public:
    // The base gets no content widget, because the tile paints its face itself. `drop` is told the
    // dropped text and answers whether it took it; it must be callable, for dropEvent calls it
    // without a test.
    ResourceTile(TileFace face, std::function<void()> action, std::string payload,
                 std::function<bool(const std::string&)> drop, QWidget* parent)
        : PlainButton(nullptr, std::move(action), parent), face_(std::move(face)), payload_(std::move(payload)),
          drop_(std::move(drop)) {
        setAcceptDrops(true);
        if (face_.line) {
            // The tile takes the status widget over here, so whoever fills a TileFace may create
            // it without a parent. Transparent for the mouse, it leaves clicks, drags and the
            // context menu to the tile.
            face_.line->setParent(this);
            face_.line->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }
    // Where the avatar is drawn, in the tile's coordinates.
    QRect avatarRect() const { return face_.places(rect()).avatar; }
    // Keeps `overlay` at `inAvatar` of the avatar, wherever the tile puts it.
    void placeOverAvatar(QWidget* overlay, QRect inAvatar) {
        // Only remembered, not adopted: the caller makes the overlay a child of the tile, so that
        // both go together.
        overlay_ = overlay;
        overlayAt_ = inAvatar;
        // From avatar to tile coordinates: with the avatar at (28, 0), a place of (8, 24) becomes
        // (36, 24). resizeEvent repeats this, since centring moves the avatar whenever the width
        // changes.
        overlay_->setGeometry(overlayAt_.translated(avatarRect().topLeft()));
    }
    QSize sizeHint() const override { return face_.size(); }
    // The same as the wish, so a layout that respects minimum sizes does not squeeze the name;
    // shortening is for the tile that gets less all the same.
    QSize minimumSizeHint() const override { return face_.size(); }

protected:
    void paintEvent(QPaintEvent* event) override {
        // The button's own background comes first, so that the face lies on top of it.
        PlainButton::paintEvent(event);
        QPainter p(this);
        const auto at = face_.places(rect());
        if (face_.avatar) {
            // The clip keeps an avatar's drawing out of the status line below. It has to be undone
            // before the texts, which lie outside the avatar's rectangle.
            p.save();
            p.setClipRect(at.avatar);
            face_.avatar(p, at.avatar);
            p.restore();
        }
        // A status widget paints itself as a child, so there is text to draw only without one.
        if (!face_.line)
            drawLabelText(p, *this, at.line, face_.lineText, TileFace::lineFont(), Palette::secondaryText(),
                          face_.lineOwnWidth ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
        const QFont& nameFont = TileFace::nameFont();
        // Font metrics for shortening are made only for a name that does not fit, so the common
        // short name is drawn as it stands.
        const QString name = textAdvance(nameFont, face_.name) > at.name.width()
                                 ? QFontMetrics(nameFont).elidedText(face_.name, face_.elide, at.name.width())
                                 : face_.name;
        drawLabelText(p, *this, at.name, name, nameFont, Palette::primaryText(), Qt::AlignCenter);
    }
    // The status widget and the overlay are in no layout, so the tile has to move them itself
    // whenever its size changes.
    void resizeEvent(QResizeEvent* event) override {
        PlainButton::resizeEvent(event);
        const auto at = face_.places(rect());
        if (face_.line) face_.line->setGeometry(at.line);
        if (overlay_) overlay_->setGeometry(overlayAt_.translated(at.avatar.topLeft()));
    }
    void mousePressEvent(QMouseEvent* event) override {
        // The start point from which mouseMoveEvent measures whether the press has become a drag.
        pressAt_ = event->position().toPoint();
        PlainButton::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Measured as the sum of both directions. With a start distance of 10, a move of 6 right
        // and 4 down begins the drag, one of 5 and 4 does not yet.
        if ((event->buttons() & Qt::LeftButton) &&
            (event->position().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
            // Lifts the button before the drag takes the mouse, so that the press that started the
            // drag does not end as a click that opens the resource.
            setDown(false);
            dragPlainText(this, payload_);
            // The base is left out once a drag has run, or its handling of the move could press
            // the button down again.
            return;
        }
        PlainButton::mouseMoveEvent(event);
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        // Accepts text of every kind; whether it names a resource this tile can take is decided
        // only at the drop, when the text is decoded.
        if (event->mimeData()->hasText()) event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override {
        // The answer of the drop handler becomes the answer to the drag's source: text that was
        // not taken is refused, not silently swallowed.
        if (drop_(event->mimeData()->text().toStdString())) event->acceptProposedAction();
        else event->ignore();
    }

private:
    TileFace face_;
    // Null for most of a tile's uses: only a persona that is being activated gets one.
    QWidget* overlay_ = nullptr;
    // Relative to the avatar's corner, not to the tile's, so it stays valid when the avatar moves.
    QRect overlayAt_;
    // The encoded text handed out by a drag. It names the project and the resource, so the
    // receiving tile needs no pointer to this one.
    std::string payload_;
    std::function<bool(const std::string&)> drop_;
    QPoint pressAt_;
};

// A rail tool: its symbol centred, where a label of the symbol would be.
class GlyphButton : public PlainButton {
public:
    // Made without a parent: the marker wrapped around it and the layout find it one.
    GlyphButton(QString glyph, std::function<void()> action)
        : PlainButton(nullptr, std::move(action)), glyph_(markedText(glyph)) {}
    // Measured as a label of the symbol would be. The rail then gives its cells a fixed size, and
    // the symbol is centred in that.
    QSize sizeHint() const override { return labelTextSize(glyphFont(), glyph_); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override {
        PlainButton::paintEvent(event);
        QPainter p(this);
        drawLabelText(p, *this, rect(), glyph_, glyphFont(), Palette::secondaryText(), Qt::AlignCenter);
    }

private:
    static const QFont& glyphFont() {
        static const QFont font = systemFont(15);
        return font;
    }
    QString glyph_;
};

// The place of a one-point line across a column. Unlike a spacer it counts
// as an item, so that the column's spacing is kept around it.
class DividerItem : public QSpacerItem {
public:
    // No width of its own: the column hands it its full width, and the body reads the resulting
    // geometry() to know where the line goes.
    DividerItem() : QSpacerItem(0, 1, QSizePolicy::Preferred, QSizePolicy::Fixed) {}
    bool isEmpty() const override { return false; }
};

// The card's content: draws the tool rail's background and edge line, the
// footer's divider and the add menu's rounded panel where the layouts put
// them.
class CardBody : public QWidget {
public:
    // The colour is fixed when the body is made; a project with another colour gets a new body
    // through the card's rebuild.
    CardBody(QColor color, QWidget* parent) : QWidget(parent), color_(std::move(color)) {}
    // The three pointers are set by the card while it fills the body, and a null one just skips
    // its part of the painting. They point into the body's own layouts and children, so their
    // geometry is in the body's coordinates and they last as long as the body.
    QLayout* rail = nullptr;
    QLayoutItem* divider = nullptr;
    QWidget* add = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (divider) p.fillRect(divider->geometry(), sheetColor(withOpacity(color_, 0.1)));
        if (rail) {
            const QRect r = rail->geometry();
            // Black at about 12 percent (31 of 255).
            p.fillRect(r, QColor(0, 0, 0, 31));
            // One pixel wide at the rail's left side, over the background just filled, so it has
            // to come after it.
            p.fillRect(QRect(r.x(), r.y(), 1, r.height()), sheetColor(withOpacity(color_, 0.14)));
            // Each tool on its faint rounded cell.
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            // The rail ends with a stretch, an item without a widget, so each item is asked for
            // one before its geometry is used.
            for (int i = 0; i < rail->count(); ++i)
                if (QWidget* cell = rail->itemAt(i)->widget(); cell && cell->isVisible()) {
                    QPainterPath shape;
                    shape.addRoundedRect(QRectF(cell->geometry()), 8, 8);
                    p.fillPath(shape, Palette::white(0.035));
                }
            p.restore();
        }
        if (add && add->isVisible()) {
            // Filled, and its border drawn inside the same rounded rectangle.
            p.setRenderHint(QPainter::Antialiasing);
            // A pen one pixel wide is centred on its path. Moved in by half a pixel, a panel of 94
            // by 28 is stroked along a path of 93 by 27, and the border covers exactly the
            // outermost pixels instead of being blurred over two rows.
            const QRectF r = QRectF(add->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
            p.setPen(QPen(withOpacity(color_, 0.35), 1));
            p.setBrush(withOpacity(color_, 0.08));
            p.drawRoundedRect(r, 8, 8);
        }
    }

private:
    QColor color_;
};

// A real widget with its own layout, for content that must be handed back as one widget, such as
// the empty state; the card's other columns are nested layouts.
QWidget* column(QWidget* parent, int spacing, Qt::Alignment alignment = Qt::AlignLeft) {
    auto* w = new QWidget(parent);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    l->setAlignment(alignment);
    return w;
}

// Installs the layout on `w`, which then owns it. `w` must not have a layout yet, since Qt refuses
// a second one.
QHBoxLayout* row(QWidget* w, int spacing) {
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

// A nested box that shares out a taller card's height the way a group
// widget of it did: such a widget has no largest size of its own.
template <typename Box>
class Group : public Box {
public:
    QSize maximumSize() const override { return QSize(QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX); }
};

// Box layouts nested in `parent` at once, so that the widgets added to
// them join the card in the order they are added (the focus chain's order).
template <typename Box>
Box* nested(QBoxLayout* parent, int spacing, int stretch = 0) {
    auto* l = new Group<Box>;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    // Joined while still empty, and owned by the parent from here on. A widget added later thus
    // finds the body through the chain of layouts and becomes its child at once.
    parent->addLayout(l, stretch);
    return l;
}

// This word goes into object names ("tool:...") and text keys ("overview.tool....").
// deliverActivation and the return of the focus after a rebuild find buttons by that name, so a
// changed word must change everywhere at once.
std::string toolKeyWord(OverviewProjectTool tool) { return OverviewProjectTools::rawValue(tool); }

std::string toolSymbol(OverviewProjectTool tool) {
    // Written without a default, so that a compiler can warn when a new tool has no symbol. The
    // empty text after it covers a value outside the enumeration.
    switch (tool) {
        case OverviewProjectTool::files: return "folder";
        case OverviewProjectTool::notes: return "note.text";
        case OverviewProjectTool::git: return "arrow.triangle.branch";
        case OverviewProjectTool::editor: return "curlybraces";
        case OverviewProjectTool::applets: return "square.grid.2x2";
        case OverviewProjectTool::manage: return "slider.horizontal.3";
        case OverviewProjectTool::add: return "plus";
    }
    return "";
}

}  // namespace


// Cards waiting to show a change, rebuilt a few a turn of the event loop
// behind one posted event, those in view first. A change that every card
// shows (the language) would otherwise rebuild thousands in one pass with
// no paint between, and each event more in the posted queue lengthens the
// search Qt makes through it whenever a widget asks to be laid out again.
class PendingCardRebuilds {
public:
    // One queue for all cards, made at the first call. It has no lock, which is enough as long as
    // it is used from the thread of the widgets.
    static PendingCardRebuilds& shared() {
        static PendingCardRebuilds queue;
        return queue;
    }
    void add(ProjectOverviewCard* card) {
        // A card already waiting keeps its place, however many changes arrive: the rebuild reads
        // the models when it runs, so one is enough for all of them.
        if (!waiting_.insert(card).second) return;
        order_.push_back(card);
        // The new card may be in view, so the next turn has to look for visible cards again.
        inViewChecked_ = false;
        post(0);
    }
    // The card goes or rebuilds itself: its place in the order is skipped.
    void remove(ProjectOverviewCard* card) { waiting_.erase(card); }
    bool contains(const ProjectOverviewCard* card) const {
        // Only the key's type needs the cast; the card is not touched.
        return waiting_.contains(const_cast<ProjectOverviewCard*>(card));
    }
    void rebuildInView() {
        // With a menu open nothing is rebuilt here. The cards keep waiting, and the posted turn
        // comes back to them.
        if (waiting_.empty() || openMenuCount() > 0) return;
        // All visible cards at once, without the limit per turn. The list is a copy because each
        // rebuild takes a card out of `waiting_`, and rebuild() asks again whether a card still
        // waits.
        for (auto* card : inView(waiting_.size())) rebuild(card);
    }
    // A scroll may come inside a handler of a card's own widget (a menu
    // button's click selects its tool, which scrolls it into view), and a
    // rebuild then would delete that widget under its handler. Queued, the
    // rebuild still comes before the paint of what came into view, which
    // Qt posts at a lower priority.
    void rebuildInViewSoon() {
        if (waiting_.empty() || inViewQueued_) return;
        // Many scroll steps within one turn lead to one queued pass.
        inViewQueued_ = true;
        QMetaObject::invokeMethod(
            context(),
            [this] {
                // Cleared before the work, so that a scroll caused by the rebuilds can queue
                // another pass.
                inViewQueued_ = false;
                rebuildInView();
            },
            Qt::QueuedConnection);
    }

private:
    // Whether the card shows in its window: its rectangle clipped by every
    // parent's (a scroll area's viewport among them) is not empty.
    static bool shows(const QWidget* card) {
        // False as well when a parent is hidden, which spares the walk below.
        if (!card->isVisible()) return false;
        QRect r = card->rect();
        // At each step the rectangle is moved into the parent's coordinates and cut to the parent.
        // A card at y = 700 on a page scrolled to -200 lies at 500 in the viewport; with a
        // viewport 600 high, its top 100 rows show. At y = 900 it would lie at 700, the cut would
        // be empty, and the card counts as out of view.
        for (const QWidget* w = card; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
            r.translate(w->pos());
            r &= w->parentWidget()->rect();
            if (r.isEmpty()) return false;
        }
        return true;
    }
    // Visible waiting cards in the order of waiting, at most `most` of them. It changes nothing in
    // the queue, so the caller still has to rebuild them.
    std::vector<ProjectOverviewCard*> inView(std::size_t most) {
        std::vector<ProjectOverviewCard*> out;
        std::unordered_set<ProjectOverviewCard*> seen;
        // Starts at `next_`: places before it were already passed in this round, and those of them
        // that still wait come again in the next.
        for (std::size_t i = next_; i < order_.size() && out.size() < most; ++i) {
            auto* card = order_[i];
            // The order of the tests matters. `order_` may still name a card that is gone, and
            // only membership in `waiting_` allows it to be used; shows() is the first to touch
            // the card itself. `seen` drops a card that has two places.
            if (waiting_.contains(card) && seen.insert(card).second && shows(card)) out.push_back(card);
        }
        return out;
    }
    // Whether the card made new content. A card that holds its rebuild
    // keeps waiting, in its place.
    bool rebuild(ProjectOverviewCard* card) {
        // The card may have been rebuilt, or have gone, since the list it comes from was made.
        if (!waiting_.contains(card)) return false;
        if (card->holdsRebuild()) {
            // Tells turn() that cards are left over because they could not be rebuilt, not because
            // the limit was reached.
            held_ = true;
            return false;
        }
        waiting_.erase(card);
        // False also when the card found nothing new to show, so such a card does not use up the
        // turn's limit.
        return card->rebuild();
    }
    QObject* context() {
        // Made at first use and kept from then on, as the receiver that the timers and queued
        // calls are bound to.
        if (!context_) context_ = new QObject;
        return context_;
    }
    void post(int delayMs) {
        // At most one timer is under way. A card added while a delayed look is pending does not
        // shorten the delay: it waits for that timer, at most 100 milliseconds.
        if (posted_) return;
        posted_ = true;
        QTimer::singleShot(delayMs, context(), [this] {
            // Cleared before the turn, because the turn itself posts the next one.
            posted_ = false;
            turn();
        });
    }
    void turn() {
        // Whatever places are left belong to cards that no longer wait, so the order can be
        // dropped whole.
        if (waiting_.empty()) {
            order_.clear();
            next_ = 0;
            return;
        }
        // An open menu would lose its entries: look again a little later,
        // not on every turn of the loop, which would keep it busy.
        if (openMenuCount() > 0) return post(100);
        held_ = false;
        // Counts the contents really made in this turn, not the cards looked at.
        std::size_t made = 0;
        if (!inViewChecked_) {
            const auto shown = inView(ProjectOverviewCard::rebuildsPerTurn);
            // Fewer than the limit means that no other visible card is waiting, so later turns can
            // skip the search. It is repeated after a new card is added or a new round begins; a
            // card scrolled into view is the business of rebuildInView.
            if (shown.size() < ProjectOverviewCard::rebuildsPerTurn) inViewChecked_ = true;
            for (auto* card : shown) made += rebuild(card);
        }
        // A card whose change left it as it was costs next to nothing.
        while (made < ProjectOverviewCard::rebuildsPerTurn && next_ < order_.size()) made += rebuild(order_[next_++]);
        // The end of the round. Places of finished cards are still in the list and are left out of
        // the new one.
        if (next_ >= order_.size()) {
            // The cards that hold their rebuild start the next round.
            std::vector<ProjectOverviewCard*> held;
            std::unordered_set<ProjectOverviewCard*> seen;
            for (auto* card : order_)
                if (waiting_.contains(card) && seen.insert(card).second) held.push_back(card);
            // Each held card gets one place, in its old order, and the next round begins at the
            // front with a new look for visible cards.
            order_ = std::move(held);
            next_ = 0;
            inViewChecked_ = false;
            // Only held cards left: look again a little later (a release
            // or the queued open comes first), not on every turn.
            if (!order_.empty() && held_ && made == 0) return post(50);
        }
        // Cards remain, so the work goes on in the next turn; paints and input get their chance in
        // between.
        if (!waiting_.empty()) post(0);
    }

    // Decides alone whether a card still needs a rebuild; `order_` only says when its turn comes.
    std::unordered_set<ProjectOverviewCard*> waiting_;
    // May name a card twice, or one that is gone. If A is taken out of A, B and then added again,
    // the list reads A, B, A: the first place rebuilds it, and the second is skipped because A no
    // longer waits. Check `waiting_` before using a pointer from here.
    std::vector<ProjectOverviewCard*> order_;
    // The first place not yet passed in this round; inView also starts its search here.
    std::size_t next_ = 0;
    bool inViewChecked_ = false;
    // Whether a card held its rebuild in this turn.
    bool held_ = false;
    bool posted_ = false;
    bool inViewQueued_ = false;
    QObject* context_ = nullptr;
};

// Keeps references to the workspace and the onboarding model, so both must outlive the card. The
// project is a copy, renewed through setProject.
ProjectOverviewCard::ProjectOverviewCard(VelmarProject project, WorkspaceModel& workspace,
                                         VelmarOnboarding::OnboardingModel& model, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), project_(std::move(project)), workspace_(workspace), model_(model), callbacks_(std::move(callbacks)) {
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Taken over at the start, because the first selection change must know whether this card has
    // a mark to remove.
    if (const auto& selection = workspace_.overviewSelection()) holdsSelection_ = selection->projectID() == project_.id();
    connections_.push_back(workspace_.changed.connect([this](std::string_view name) {
        if (name == "overviewSelection") {
            // Only the cards that held the selection or now hold it redraw.
            const auto& selection = workspace_.overviewSelection();
            // True when the selection is the project itself or something in it: a session, a
            // persona or a tool.
            const bool here = selection && selection->projectID() == project_.id();
            if (!here && !holdsSelection_) return;
            holdsSelection_ = here;
            // The marks first, then the scroll, which looks for the newly selected tile.
            refreshSelection();
            scrollToSelection();
        } else if (name == "overviewToolActivation") {
            deliverActivation();
        }
    }));
    connections_.push_back(workspace_.overview().changed.connect([this](std::string_view name) {
        // A change of another project's part leaves this card as it is.
        const auto& about = workspace_.overview().changedProject();
        // Without a named project the change may concern any card, so the comparison below
        // decides.
        if (about && *about != project_.id()) return;
        if (changesShown(name)) scheduleRebuild();
    }));
    connections_.push_back(workspace_.organization().changed.connect([this](std::string_view name) {
        // Loading can change the workspace and the order just as an edit does, so both names lead
        // to the same comparison.
        if ((name == "value" || name == "loaded") && changesShown("organization")) scheduleRebuild();
    }));
    connections_.push_back(model_.changed.connect([this] {
        // A scan only disables the persona tiles and the add menu meanwhile:
        // no new content for every card at its start and at its end.
        if (body_ && model_.isScanning.get() != scanningShown_) refreshPersonaTiles();
        if (changesShown("setup")) scheduleRebuild();
    }));
    // Built at once, not queued, so that a new card has its content and a true size before the
    // grid first asks for it.
    rebuild();
}

ProjectOverviewCard::~ProjectOverviewCard() {
    // A card can go while one of its buttons is held down; the application must not keep it as an
    // event filter.
    endPress();
    // From here on the queue skips the card's remaining places, which still hold its address.
    PendingCardRebuilds::shared().remove(this);
}

void ProjectOverviewCard::setProject(VelmarProject project) {
    // An equal project costs no rebuild, so the caller may pass every card its project on each
    // change.
    if (project == project_) return;
    // Takes effect before the content does. Until the queued rebuild runs, the tiles show the old
    // project, while actions that read project_ when they run already use the new one.
    project_ = std::move(project);
    scheduleRebuild();
}

void ProjectOverviewCard::scheduleRebuild() { PendingCardRebuilds::shared().add(this); }

bool ProjectOverviewCard::rebuildPending() const { return PendingCardRebuilds::shared().contains(this); }

bool ProjectOverviewCard::holdsRebuild() const {
    // Without content there is no widget a rebuild could take from under the user.
    if (!body_) return false;
    if (pressHeld()) return true;
    // A menu button that has been asked to open but has not opened yet would be deleted before its
    // menu appears.
    for (auto* menu : descendants<OverviewMenuButton>(body_))
        if (menu->openQueued()) return true;
    return false;
}

// Not the button's down state: Qt clears it while the pointer is off the
// button (the press goes on, and a slide back clicks) and keeps it when a
// popup takes the release.
bool ProjectOverviewCard::pressHeld() const {
    // With a popup open the release goes to the popup, so the press no longer protects anything.
    if (!pressedControl_ || QApplication::activePopupWidget()) return false;
    // If the application's own button state showed the press, it is asked again, and a release
    // that never reached the filter still ends the hold. If it did not show it, as with an event
    // sent straight to a widget, the state proves nothing and the hold lasts until endPress.
    return !pressKnown_ || QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
}

void ProjectOverviewCard::endPress() {
    pressedControl_ = nullptr;
    pressKnown_ = false;
    // Takes back only the filter on the application. Those that rebuild() put on the single
    // buttons stay, to notice the next press. qApp is null once the application object is gone.
    if (qApp) qApp->removeEventFilter(this);
}

// While a press lasts it watches the whole application, a web page's objects too.
VELMAR_ANY_QOBJECT bool ProjectOverviewCard::eventFilter(QObject* watched, QEvent* event) {
    // Only watches: every path ends in the base's answer, so no event is swallowed. Presses first
    // arrive through the filter on each button; the release and the popup come through the one on
    // the application.
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // A quick second press arrives as a double click, not as a press, so both kinds lead
            // here.
            auto* control = qobject_cast<QAbstractButton*>(watched);
            // Only an enabled button inside the present content counts. The last test ends the
            // second visit of the same press, which can come through both filters.
            if (!control || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton || !control->isEnabled() ||
                !body_ || !body_->isAncestorOf(control) || pressedControl_ == control)
                break;
            // Compared with other pointers and tested for null only, and forgotten before the
            // content it belongs to is thrown away.
            pressedControl_ = control;
            pressKnown_ = QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
            // To see the release wherever it goes, and a popup that takes it.
            qApp->installEventFilter(this);
            break;
        }
        case QEvent::MouseButtonRelease:
            // The release may reach any object, so `watched` is not asked; only the left button
            // ends the press.
            if (pressedControl_ && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) endPress();
            break;
        case QEvent::Show:
            // A popup takes the mouse: the release goes to it.
            if (pressedControl_ && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() &&
                static_cast<QWidget*>(watched)->windowType() == Qt::Popup)
                endPress();
            break;
        default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void ProjectOverviewCard::rebuildPendingInView() { PendingCardRebuilds::shared().rebuildInView(); }

void ProjectOverviewCard::rebuildPendingInViewSoon() { PendingCardRebuilds::shared().rebuildInViewSoon(); }

void ProjectOverviewCard::rebuildNow() {
    PendingCardRebuilds::shared().remove(this);
    // Without the snapshot, rebuild() cannot find the content unchanged and makes it anew in any
    // case. Neither a held press nor an open menu is asked about here, so this must not be called
    // from a handler of one of the card's own widgets.
    built_.reset();
    rebuild();
}

namespace {
// The named workspace of the project, as the footer shows it.
std::optional<VelmarCore::NamedWorkspace> ownWorkspace(const VelmarCore::WorkspaceOrganization& organization,
                                                       const UUID& workspaceID) {
    // A copy of the first match, or nothing for an id the organization does not know; the footer
    // then has no workspace label.
    for (const auto& named : organization.workspaces)
        if (named.id == workspaceID) return named;
    return std::nullopt;
}
}  // namespace

bool ProjectOverviewCard::changesShown(std::string_view name) const {
    // Nothing has been built to compare with, so every change counts.
    if (!built_) return true;
    // Each name is compared only with its own part of the snapshot, which is cheaper than taking a
    // whole new one for every card at every signal. The comparisons must match shown(): a value
    // shown there but missing here would change without the card noticing.
    const auto& b = *built_;
    auto& overview = workspace_.overview();
    const auto& id = project_.id();
    if (name == "statuses") {
        const auto it = overview.statuses().find(id);
        // A missing entry counts as an empty one, as in shown(), which leaves the part empty then.
        // A project that first gets an empty entry is therefore not rebuilt.
        return it == overview.statuses().end() ? !b.statuses.empty() : it->second != b.statuses;
    }
    if (name == "active") {
        const auto it = overview.active().find(id);
        return it == overview.active().end() ? !b.active.empty() : it->second != b.active;
    }
    if (name == "unavailable") return overview.unavailable().contains(id) != b.unavailable;
    if (name == "starting") return overview.starting().contains(id) != b.starting;
    if (name == "activatingPersonas" || name == "deletingPersonas") {
        // Both sets cover all projects, so only this project's personas are looked up in them; a
        // persona of another project changes nothing here.
        const auto& now = name == "activatingPersonas" ? overview.activatingPersonas() : overview.deletingPersonas();
        const auto& before = name == "activatingPersonas" ? b.activating : b.deleting;
        for (const auto& persona : project_.personas)
            if (now.contains(persona.id()) != before.contains(persona.id())) return true;
        return false;
    }
    if (name == "gitStatuses") {
        const auto it = overview.gitStatuses().find(id);
        // Three ways to differ: the entry went away, it is new, or its value is another.
        return it == overview.gitStatuses().end() ? b.git.has_value() : !b.git || *b.git != it->second;
    }
    if (name == "setup") {
        // Each text on the card depends on the language, so this is asked before the harness.
        if (static_cast<int>(model_.language()) != b.language) return true;
        // The local model's setup shows only on a card of a local harness.
        return project_.harnessID() == "opencode" &&
               (model_.localConfigurationReady() != b.localReady || model_.localSelection.get() != b.local);
    }
    if (name == "organization") {
        const auto& value = workspace_.organization().value();
        const auto workspaceID = value.workspaceID(id);
        // The workspace is compared whole and not only by its id, since the footer shows its name
        // and a renaming keeps the id.
        return workspaceID != b.workspaceID || value.orderedResourceIDs(project_) != b.order ||
               ownWorkspace(value, workspaceID) != b.workspace;
    }
    // The project itself comes through `setProject`; the rest is not shown.
    return false;
}

// Collects everything whose change needs new content. Scanning is left out on purpose: it only
// enables or disables controls, which refreshPersonaTiles does in place.
ProjectOverviewCard::Shown ProjectOverviewCard::shown() const {
    auto& overview = workspace_.overview();
    const auto& id = project_.id();
    Shown s;
    s.project = project_;
    // Looked up with find, so that a missing project leaves the part empty and adds no entry.
    if (auto it = overview.statuses().find(id); it != overview.statuses().end()) s.statuses = it->second;
    if (auto it = overview.active().find(id); it != overview.active().end()) s.active = it->second;
    s.unavailable = overview.unavailable().contains(id);
    s.starting = overview.starting().contains(id);
    // Narrowed to this project's personas, or the work on another project would make two snapshots
    // differ.
    for (const auto& persona : project_.personas) {
        if (overview.activatingPersonas().contains(persona.id())) s.activating.insert(persona.id());
        if (overview.deletingPersonas().contains(persona.id())) s.deleting.insert(persona.id());
    }
    if (auto it = overview.gitStatuses().find(id); it != overview.gitStatuses().end()) s.git = it->second;
    const auto& organization = workspace_.organization();
    s.order = organization.value().orderedResourceIDs(project_);
    s.workspaceID = organization.value().workspaceID(id);
    s.workspace = ownWorkspace(organization.value(), s.workspaceID);
    s.language = static_cast<int>(model_.language());
    // For other harnesses these two keep their defaults, so a change of the local setup does not
    // make the snapshots differ.
    if (project_.harnessID() == "opencode") {
        s.localReady = model_.localConfigurationReady();
        s.local = model_.localSelection.get();
    }
    return s;
}

// Wraps a control so that it can show the selection, and returns the wrapper. It is the wrapper
// that goes into the layout and gets a fixed size, while object names stay on the control inside.
QWidget* ProjectOverviewCard::mark(const OverviewSelection& target, QWidget* content) {
    auto* marker = new OverviewTargetMarker(target, content);
    markers_.push_back(marker);
    // Set at birth, because refreshSelection runs only at a change and a rebuild may happen with
    // the target already selected.
    marker->setSelected(workspace_.overviewSelection() == target, projectColor(project_.colorHex()));
    return marker;
}

void ProjectOverviewCard::activate(const OverviewSelection& target) {
    OverviewActions::activateOverview(workspace_, target, &model_);
}

// True when new content was made. Works from the queue and by direct call alike, and in both cases
// the present content is compared first.
bool ProjectOverviewCard::rebuild() {
    // Whoever calls, the card is up to date afterwards and needs no further turn in the queue.
    PendingCardRebuilds::shared().remove(this);
    auto now = shown();
    // A change may have been taken back before the card's turn came, for example a status that
    // went there and back; then the widgets stay.
    if (body_ && built_ && *built_ == now) return false;
    // Stored before the content is made, because makeFooter reads the workspace from it.
    built_ = std::move(now);
    ++rebuildCount_;
    // The pressed control goes with the content.
    endPress();
    // The value the new persona tiles and the add menu are made with; a later scan signal is
    // compared with it.
    scanningShown_ = model_.isScanning.get();
    // Keep where the tiles were scrolled to across the rebuild.
    const int scrolled = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
    // The keyboard focus stays on the card meanwhile and goes back to the
    // control of the same name. A focused control that goes takes the focus
    // with it; hidden first (inside a nested loop), it hands the focus on to
    // the next control of the chain, which the page's scroll area scrolls
    // into view.
    QString focusedName;
    bool hadFocus = false;
    // Only focus inside the old content matters. Focus elsewhere, or on the card itself, is left
    // where it is.
    if (QWidget* focused = QApplication::focusWidget(); body_ && focused && body_->isAncestorOf(focused)) {
        hadFocus = true;
        focusedName = focused->objectName();
        setFocus(Qt::OtherFocusReason);
    }
    if (body_) discardNow(body_);
    // These pointed into the content just thrown away. The resource view is null until made again,
    // and the scroll area stays null when there are no tiles to scroll.
    markers_.clear();
    scroll_ = nullptr;
    resources_ = nullptr;
    // Thousands of cards: the content is laid out by nested layouts, not by
    // widgets that only group others, and its plain decorations are drawn
    // by the body.
    auto* body = new CardBody(projectColor(project_.colorHex()), this);
    // Set before the parts are made, since they take body_ as the parent of their labels.
    body_ = body;
    auto* bodyRow = row(body_, 0);
    // The stretch of 1 gives the content all the width the rail does not need.
    auto* content = nested<QVBoxLayout>(bodyRow, 12, 1);
    content->setContentsMargins(16, 16, 16, 16);
    makeHeader(content);
    resources_ = makeResources();
    // The same height for the error, the empty state and the tile list, so a card does not jump
    // when one replaces another.
    resources_->setFixedHeight(220);
    content->addWidget(resources_);
    // Only the local harness depends on this setup. changesShown limits its "setup" comparison to
    // the same harness.
    if (project_.harnessID() == "opencode" && !model_.localConfigurationReady()) {
        content->addWidget(oneLineLabel(symbol("exclamationmark.triangle") + " " + q(model_.text("projects.local_ai_incomplete")),
                                        systemFont(11), QColor(255, 159, 10), body_));
    }
    auto* git = makeGitSummary();
    git->setFixedHeight(48);
    content->addWidget(git);
    // The two results are places, not widgets: the body draws the divider and the rail's
    // background there.
    body->divider = makeFooter(content);
    body->rail = makeToolRail(bodyRow);
    // To notice a press on any of the new buttons, which then holds back queued rebuilds.
    for (auto* control : descendants<QAbstractButton>(body_)) control->installEventFilter(this);
    // The body is in no layout of the card, so its geometry is set here and in resizeEvent.
    body_->setGeometry(rect());
    body_->show();
    // If the card no longer has the focus it was given above, someone else took it meanwhile, and
    // it is not taken back.
    if (hadFocus && hasFocus()) {
        // Names such as "session:..." and "tool:..." stay the same across rebuilds, so the control
        // is found although it is a new object. If its resource is gone, the focus is dropped.
        auto* again = focusedName.isEmpty() ? nullptr : body_->findChild<QWidget*>(focusedName);
        if (again && again->isVisible()) again->setFocus(Qt::OtherFocusReason);
        else clearFocus();
    }
    if (scroll_) scroll_->verticalScrollBar()->setValue(scrolled);
    // A new content of the same size leaves the grid as it is: with two
    // thousand cards, laying it out again costs far more than the card.
    keepSize();
    // The card's own background and border depend on the project's colour, which may have changed
    // with it.
    update();
    return true;
}

ProjectOverviewCard::Measure ProjectOverviewCard::measure() const {
    if (!body_) return {};
    // Polishing applies the style and fonts first, or the hints could be those of an unfinished
    // widget.
    body_->ensurePolished();
    const bool hfw = body_->hasHeightForWidth();
    // The height is taken for the card's present width. Content whose height does not depend on
    // the width gets the fixed -1 and 0, so a mere change of width does not make two measures
    // differ.
    return {body_->sizeHint(), body_->minimumSizeHint(), hfw, hfw ? body_->heightForWidth(width()) : -1,
            hfw ? width() : 0};
}

void ProjectOverviewCard::keepSize() {
    auto now = measure();
    // Passes a change on to the grid only when one of the measures is different.
    if (measured_ && *measured_ == now) return;
    measured_ = now;
    updateGeometry();
}

QSize ProjectOverviewCard::sizeHint() const { return body_ ? body_->sizeHint() : QWidget::sizeHint(); }

QSize ProjectOverviewCard::minimumSizeHint() const {
    return body_ ? body_->minimumSizeHint() : QWidget::minimumSizeHint();
}

// From the kept measures: the grid asks every card many times a layout pass.
bool ProjectOverviewCard::hasHeightForWidth() const {
    // Before the first measure the body is asked directly.
    if (measured_) return measured_->heightForWidth;
    return body_ && body_->hasHeightForWidth();
}

// Asked of the body each time: the kept measure holds for one width only, and the caller may try
// others.
int ProjectOverviewCard::heightForWidth(int width) const { return body_ ? body_->heightForWidth(width) : -1; }

void ProjectOverviewCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (body_) body_->setGeometry(rect());
}

bool ProjectOverviewCard::event(QEvent* event) {
    // The content asks for another size (it has no layout to pass it on).
    if (event->type() == QEvent::LayoutRequest) keepSize();
    return QWidget::event(event);
}

// Does in place what a scan changes, and needs an existing body_, which the caller checks. The
// conditions must stay the same as in makePersonaTile and menuTool, or a tile would change its
// state with the next rebuild.
void ProjectOverviewCard::refreshPersonaTiles() {
    scanningShown_ = model_.isScanning.get();
    const auto& overview = workspace_.overview();
    for (const auto& persona : project_.personas)
        if (auto* tile = body_->findChild<QWidget*>(q("persona:" + persona.id().uuidString())))
            tile->setEnabled(!overview.activatingPersonas().contains(persona.id()) &&
                             !overview.deletingPersonas().contains(persona.id()) && !scanningShown_);
    // The add menu follows the scan too, or a card made during one would keep
    // it disabled after the scan.
    if (addButton_) {
        // The button is changed through its whole configuration, so a copy is taken and one value
        // replaced; the entries and handlers stay.
        auto configuration = addButton_->configuration();
        configuration.enabled = !overview.starting().contains(project_.id()) && !scanningShown_;
        // Skipped when nothing changes, so an unrelated refresh does not touch the button.
        if (configuration.enabled != addButton_->isEnabled()) addButton_->update(std::move(configuration));
    }
}

void ProjectOverviewCard::deliverActivation() {
    // To the button that exists: a button made for a pending request would
    // never open for it.
    const auto& activation = workspace_.overviewToolActivation();
    // Ends here for another project, and for a target that is not a tool.
    if (!activation || activation->target.projectID() != project_.id() || !activation->target.projectTool()) return;
    const auto name = QString::fromStdString("tool:" + toolKeyWord(*activation->target.projectTool()));
    // Only the add, applets and manage tools are menu buttons. For the others the loop finds no
    // match, and nothing happens.
    for (auto* button : descendants<OverviewMenuButton>(this)) {
        if (button->objectName() != name) continue;
        // The id travels in the configuration; the button tells a new request from an old one by
        // it.
        auto configuration = button->configuration();
        configuration.activationID = activation->id;
        button->update(std::move(configuration));
    }
}

void ProjectOverviewCard::refreshSelection() {
    const QColor color = projectColor(project_.colorHex());
    // All markers are set, not just the one selected, so the earlier one loses its mark in the
    // same pass.
    for (auto* marker : markers_) marker->setSelected(workspace_.overviewSelection() == marker->target(), color);
    update();
}

void ProjectOverviewCard::scrollToSelection() {
    const auto& selection = workspace_.overviewSelection();
    // `scroll_` is null while the card shows an error or the empty state.
    if (!selection || selection->projectID() != project_.id() || !scroll_) return;
    // Only sessions and personas have tiles inside the scroll area; the name and the tools lie
    // outside it.
    if (selection->kind() != OverviewSelection::Case::session && selection->kind() != OverviewSelection::Case::persona)
        return;
    for (auto* marker : descendants<OverviewTargetMarker>(scroll_))
        if (marker->target() == *selection) scrollIntoView(scroll_, marker, 120);
}

// ---- header ---------------------------------------------------------------------------------------

void ProjectOverviewCard::makeHeader(QVBoxLayout* content) {
    auto* header = nested<QVBoxLayout>(content, 8);
    auto* topRow = nested<QHBoxLayout>(header, 8);
    // One line, ended with "…" where the card cuts it.
    auto* nameLabel = elidingLabel(q(project_.name()), systemFont(18, QFont::DemiBold), Palette::primaryText());
    nameLabel->setContentsMargins(0, 3, 0, 3);
    const auto target = OverviewSelection::project(project_.id());
    auto* nameButton = new PlainButton(nameLabel, [this, target] { activate(target); });
    // With no session there is nothing the name could open, and an unavailable project cannot say
    // what runs.
    nameButton->setEnabled(!workspace_.overviewSessions(project_).empty() &&
                           !workspace_.overview().unavailable().contains(project_.id()));
    const auto help = q(model_.text("terminal.open_project", project_.name()));
    nameButton->setToolTip(plainTip(help));
    nameButton->setAccessibleName(help);
    nameButton->setObjectName("projectName");
    topRow->addWidget(mark(target, nameButton), 1);
    // The text a drag carries; dropProject on the receiving card decodes it and learns only the
    // project's id from it.
    auto* handle = new DragHandle(OrganizationDragPayload::project(project_.id()).encoded(), QSize(22, 26), body_);
    handle->setToolTip(q(model_.text("organization.project_reorder_hint")));
    handle->setAccessibleName(q(model_.text("organization.project_reorder_hint")));
    topRow->addWidget(handle);
    header->addWidget(new ElidedLabel(q(project_.rootPath()), systemFont(11), Palette::secondaryText(), body_));

    const auto sessions = workspace_.overviewSessions(project_);
    // Sessions are sorted by two marks: those with a persona, terminals, and agents, which are
    // neither. Two persona sessions, one plain agent and one terminal read 2, 1, 1.
    const auto personas = std::count_if(sessions.begin(), sessions.end(), [](const auto& s) { return s.personaID().has_value(); });
    const auto agents = std::count_if(sessions.begin(), sessions.end(),
                                      [](const auto& s) { return !s.personaID() && !s.isTerminal(); });
    const auto terminals = std::count_if(sessions.begin(), sessions.end(), [](const auto& s) { return s.isTerminal(); });
    auto* countsRow = nested<QHBoxLayout>(header, 12);
    const auto font = systemFont(10, QFont::Medium);
    for (auto [glyph, number] : {std::pair{"person.crop.square", personas}, std::pair{"cpu", agents},
                                 std::pair{"terminal", terminals}}) {
        auto* label = oneLineLabel(symbol(glyph) + " " + QString::number(number), font, Palette::secondaryText(), body_);
        // Named after the symbol, so that each count can be found among the labels.
        label->setObjectName(QString::fromLatin1(glyph));
        countsRow->addWidget(label);
    }
    countsRow->addStretch(1);
    countsRow->addWidget(oneLineLabel(
        q(model_.text("overview.resources", static_cast<int>(workspace_.overviewResources(project_).size()))), font,
        Palette::secondaryText(), body_));
}

// ---- resources ------------------------------------------------------------------------------------

QWidget* ProjectOverviewCard::makeResources() {
    // Gives back one of three things: an error, an empty state or the scrolling tiles. Only the
    // last sets scroll_, so whoever uses it has to allow for null.
    auto& overview = workspace_.overview();
    const QColor color = projectColor(project_.colorHex());
    const bool starting = overview.starting().contains(project_.id());
    // Asked first: for an unavailable project an empty list would wrongly read as "nothing here".
    if (overview.unavailable().contains(project_.id())) {
        auto* error = plainLabel(symbol("exclamationmark.circle") + " " + q(model_.text("projects.status_error")),
                                 systemFont(12), Palette::secondaryText(), body_);
        error->setAlignment(Qt::AlignCenter);
        error->setObjectName("resourcesError");
        return error;
    }
    const auto resources = workspace_.overviewResources(project_);
    // Dormant personas have tiles too, so the card counts as empty only when it has neither
    // sessions nor personas.
    if (workspace_.overviewSessions(project_).empty() && project_.personas.empty()) {
        auto* empty = column(body_, 12, Qt::AlignCenter);
        empty->setObjectName("resourcesEmpty");
        if (starting) {
            // A progress bar with the range 0 to 0 shows a busy indicator without an end.
            auto* spinner = new QProgressBar(empty);
            spinner->setRange(0, 0);
            spinner->setMaximumWidth(120);
            empty->layout()->addWidget(spinner);
        } else {
            auto* glyph = plainLabel(symbol("terminal"), systemFont(28, QFont::Light), withOpacity(color, 0.7), empty);
            glyph->setAlignment(Qt::AlignCenter);
            empty->layout()->addWidget(glyph);
        }
        auto* text = plainLabel(q(model_.text(starting ? "projects.starting" : "overview.empty_resources")), systemFont(12),
                                Palette::secondaryText(), empty);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        empty->layout()->addWidget(text);
        return empty;
    }
    scroll_ = new QScrollArea(body_);
    scroll_->setObjectName("resourcesList");
    scroll_->setFrameShape(QFrame::NoFrame);
    // The grid takes the viewport's width, so the tiles are arranged for the width the card has;
    // with the horizontal bar off, only the height scrolls.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent by palette, not by style sheet: a sheet would override the
    // tiles' own text colours.
    QPalette clear = scroll_->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    clear.setColor(QPalette::Window, Qt::transparent);
    scroll_->setPalette(clear);
    // The viewport is a widget of its own and needs the clear palette as well.
    scroll_->viewport()->setPalette(clear);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* grid = new QWidget;
    grid->setAutoFillBackground(false);
    auto* layout = new OverviewResourceQtLayout;
    layout->setContentsMargins(2, 2, 2, 2);
    // Installed before the tiles are added, which makes each of them a child of the grid at once;
    // they are created without a parent.
    grid->setLayout(layout);
    for (const auto& resource : resources) {
        // A resource is either a session or a persona, so without a session the persona can be
        // read without a further test.
        if (const auto* session = resource.session()) layout->addWidget(makeSessionTile(*session));
        else layout->addWidget(makePersonaTile(*resource.persona()));
    }
    // A session that is starting has no entry yet; the busy tile at the end holds its place until
    // one appears.
    if (starting) {
        auto* spinner = new QProgressBar;
        spinner->setRange(0, 0);
        spinner->setObjectName("startingTile");
        spinner->setFixedHeight(104);
        layout->addWidget(spinner);
    }
    // The scroll area takes over the grid here, after it is filled.
    scroll_->setWidget(grid);
    return scroll_;
}

QWidget* ProjectOverviewCard::makeSessionTile(const AgentSession& session) {
    const auto& statuses = workspace_.overview().statuses();
    // Stays unknown when the project or the session has no reported status yet.
    AgentStatus status = AgentStatus::unknown;
    if (auto p = statuses.find(project_.id()); p != statuses.end())
        if (auto s = p->second.find(session.tmuxName()); s != p->second.end()) status = s->second;
    const QColor color = projectColor(project_.colorHex());
    TileFace face;
    // Painting happens long after this call, so the project, the session and the status are
    // copied. A new status does not reach this tile: it leads to a new one through the rebuild.
    face.avatar = [project = project_, session, status](QPainter& p, const QRect& area) {
        drawSessionAvatar(p, area, project, session, status);
    };
    if (session.isTerminal()) face.lineText = markedText(q(model_.text("terminal.running")));
    else face.line = new AgentStatusIndicator(status, model_);
    face.lineOwnWidth = true;
    const auto name = project_.agentName(session);
    QString shown = q(name);
    // The mark for a session with a control provenance stands at the end of the name.
    if (session.controlProvenance()) shown += " " + symbol("arrow.turn.down.right");
    face.name = markedText(shown);
    // Shortened in the middle, so that the end of the name, where the mark may stand, stays
    // readable.
    face.elide = Qt::ElideMiddle;
    const auto target = OverviewSelection::session(project_.id(), session.id());
    const auto resourceID = VelmarCore::WorkspaceOrganization::resourceID(session);
    // The same resource id serves both ways: in the payload when this tile is dragged, and as the
    // target when another is dropped on it.
    auto* tile = new ResourceTile(
        std::move(face), [this, target] { activate(target); }, ResourceOrganizationDrag(project_.id(), resourceID).payload(),
        [this, resourceID](const std::string& text) { return dropResource(text, resourceID); }, nullptr);
    tile->hoverColor = color;
    tile->fadeHover(workspace_.mainExecutor());
    tile->radius = 11;
    // The name by which the focus finds this tile again after a rebuild.
    tile->setObjectName(q("session:" + session.tmuxName()));
    const auto help = q(model_.text("terminal.open", name));
    tile->setToolTip(plainTip(help));
    tile->setAccessibleName(help);
    // The menu is made when it is asked for, so its entries reflect the state of that moment and
    // not that of the last rebuild.
    tile->contextMenu = [this, session](const QPoint& at) { popUpMenu(sessionMenu(session), at, this); };
    return mark(target, tile);
}

QWidget* ProjectOverviewCard::makePersonaTile(const Persona& persona) {
    auto& overview = workspace_.overview();
    const QColor color = projectColor(project_.colorHex());
    TileFace face;
    // Copies the colour and the theme only; the tile does not refer to the persona while painting.
    face.avatar = [color, theme = persona.theme()](QPainter& p, const QRect& area) {
        ProjectPersonaAvatar::draw(p, QRectF(area), color, AgentStatus::unknown, true, theme);
    };
    face.lineText = markedText(q(model_.text("persona.dormant")));
    face.name = markedText(q(persona.name()));
    const auto target = OverviewSelection::persona(project_.id(), persona.id());
    auto* tile = new ResourceTile(
        std::move(face), [this, target] { activate(target); }, ResourceOrganizationDrag(project_.id(), persona.id()).payload(),
        [this, id = persona.id()](const std::string& text) { return dropResource(text, id); }, nullptr);
    if (overview.activatingPersonas().contains(persona.id())) {
        // Marks a persona that is being activated. Its rectangle is centred in the avatar: (48 -
        // 32) / 2 = 8 from the left and (56 - 8) / 2 = 24 from the top.
        auto* spinner = new QProgressBar(tile);
        spinner->setRange(0, 0);
        spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Over the avatar's middle, wherever the tile puts the avatar.
        tile->placeOverAvatar(spinner, QRect(8, 24, 32, 8));
    }
    tile->hoverColor = color;
    tile->fadeHover(workspace_.mainExecutor());
    tile->radius = 11;
    tile->setObjectName(q("persona:" + persona.id().uuidString()));
    // No second activation while one runs, none of a persona being deleted, and none during a
    // scan. refreshPersonaTiles applies the same rule later.
    tile->setEnabled(!overview.activatingPersonas().contains(persona.id()) &&
                     !overview.deletingPersonas().contains(persona.id()) && !model_.isScanning.get());
    const auto help = q(model_.text("persona.activate_named", persona.name()));
    tile->setToolTip(plainTip(help));
    tile->setAccessibleName(help);
    tile->contextMenu = [this, persona](const QPoint& at) { popUpMenu(personaMenu(persona), at, this); };
    return mark(target, tile);
}

std::vector<Entry> ProjectOverviewCard::personaPresentationActions(const Persona& persona) const {
    // Just these two harnesses offer the choice between two views; for others the empty list adds
    // nothing to the menus.
    if (persona.harnessID() != "codex" && persona.harnessID() != "claude") return {};
    const bool german = model_.language() == VelmarOnboarding::AppLanguage::german;
    // Makes one action for each view. Each holds its own copy of the persona, so it stays good
    // after the menu's builder has returned.
    auto activateWith = [this, persona](bool assistant) {
        return [this, persona, assistant] {
            OverviewActions::activatePersona(workspace_, persona, project_, model_, assistant);
        };
    };
    return {Entry::makeAction(german ? "Als Assistent öffnen" : "Open as assistant", "bubble.left.and.text.bubble.right",
                              true, activateWith(true)),
            Entry::makeAction(german ? "In Terminalansicht öffnen" : "Open in terminal view", "terminal", true,
                              activateWith(false))};
}

std::vector<Entry> ProjectOverviewCard::resourceOrderActions(const UUID& id) const {
    const auto order = workspace_.organization().value().orderedResourceIDs(project_);
    const auto projectID = project_.id();
    // The actions hold this pointer and plain ids, not the card, so they do not depend on the
    // card's content when they run.
    auto* organization = &workspace_.organization();
    // The first resource cannot move earlier, nor the last one later: in a, b, c the entry
    // "earlier" is off for a and "later" for c. An empty order switches off neither.
    return {Entry::makeAction(model_.text("organization.move_earlier"), "arrow.left", order.empty() || order.front() != id,
                              [organization, projectID, id] { organization->moveResource(projectID, id, -1); }),
            Entry::makeAction(model_.text("organization.move_later"), "arrow.right", order.empty() || order.back() != id,
                              [organization, projectID, id] { organization->moveResource(projectID, id, 1); })};
}

std::vector<Entry> ProjectOverviewCard::sessionMenu(const AgentSession& session) const {
    const auto target = OverviewSelection::session(project_.id(), session.id());
    std::vector<Entry> entries;
    entries.push_back(Entry::makeAction(model_.text("resource.focus"), "arrow.up.left.and.arrow.down.right", true,
                                        [this, target] { OverviewActions::activateOverview(workspace_, target, &model_); }));
    entries.push_back(Entry::makeAction(model_.text("resource.project"), "rectangle.split.2x2", true, [this, session] {
        // The project is opened before its terminals are refreshed with the sessions now active
        // and the id of the chosen one.
        workspace_.openProject(project_);
        const auto& active = workspace_.overview().active();
        const auto it = active.find(project_.id());
        // A project without an entry has no active sessions, which is passed on as an empty set.
        workspace_.terminals().refresh(project_, it == active.end() ? std::set<std::string>{} : it->second, session.id());
    }));
    const auto persona = project_.persona(session);
    // Only a session that belongs to a persona gets the view entries here and the deletion entry
    // at the end.
    if (persona)
        for (auto& e : personaPresentationActions(*persona)) entries.push_back(std::move(e));
    entries.push_back(Entry::separator());
    for (auto& e : resourceOrderActions(VelmarCore::WorkspaceOrganization::resourceID(session))) entries.push_back(std::move(e));
    entries.push_back(Entry::separator());
    // A terminal runs no agent that could be restarted.
    if (!session.isTerminal())
        entries.push_back(Entry::makeAction(model_.text("agent.restart.action"), "arrow.clockwise", true, [this, session] {
            OverviewActions::requestAgentRestart(workspace_, project_.id(), session.id());
        }));
    entries.push_back(Entry::makeAction(
        model_.text("resource.end"), "stop.circle", true,
        [this, session] {
            // The request carries copies of the project and the session, so it stays valid if the
            // card is rebuilt while the receiver asks for confirmation. Without a receiver the
            // entry does nothing.
            if (callbacks_.onEndResource) callbacks_.onEndResource(ResourceTerminationRequest{project_, session});
        },
        true));
    if (persona) {
        entries.push_back(Entry::separator());
        entries.push_back(Entry::makeAction(
            model_.text("persona.delete"), "trash", true,
            [this, id = persona->id()] { OverviewActions::requestPersonaDeletion(workspace_, project_.id(), id); }, true));
    }
    return entries;
}

std::vector<Entry> ProjectOverviewCard::personaMenu(const Persona& persona) const {
    std::vector<Entry> entries;
    // Passes no view, unlike the entries below, which ask for the assistant or the terminal
    // explicitly.
    entries.push_back(Entry::makeAction(model_.text("persona.activate_named", persona.name()), "play.fill", true,
                                        [this, persona] {
                                            OverviewActions::activatePersona(workspace_, persona, project_, model_, std::nullopt);
                                        }));
    for (auto& e : personaPresentationActions(persona)) entries.push_back(std::move(e));
    entries.push_back(Entry::separator());
    for (auto& e : resourceOrderActions(persona.id())) entries.push_back(std::move(e));
    entries.push_back(Entry::separator());
    entries.push_back(Entry::makeAction(
        model_.text("persona.delete"), "trash", true,
        [this, id = persona.id()] { OverviewActions::requestPersonaDeletion(workspace_, project_.id(), id); }, true));
    return entries;
}

bool ProjectOverviewCard::dropResource(const std::string& text, const UUID& targetID) {
    // Made for the target tile; the dropped text names the source. The result goes back through
    // the tile's dropEvent, which refuses the drop when it is false.
    return ResourceOrganizationDrag(project_.id(), targetID)
        .drop({text}, {workspace_.organization(), workspace_.overview().projects(),
                       [this] { workspace_.raiseNavigationRevision(); }});
}

// ---- git and footer -------------------------------------------------------------------------------

QWidget* ProjectOverviewCard::makeGitSummary() {
    const auto& statuses = workspace_.overview().gitStatuses();
    const auto it = statuses.find(project_.id());
    // No status is known for the project: a plain label takes the button's place, with nothing to
    // click.
    if (it == statuses.end()) {
        auto* label = new PanelLabel(QColor(0, 0, 0, 31), 7, body_);
        dressLabel(label, symbol("arrow.triangle.branch") + " " + q(model_.text("overview.git_unavailable")), systemFont(11),
                   Palette::secondaryText());
        label->setObjectName("gitUnavailable");
        label->setContentsMargins(10, 10, 10, 10);
        return label;
    }
    auto* content = new ProjectGitSummary(it->second, model_);
    auto* button = new PlainButton(content, [this] { OverviewActions::openGit(workspace_, project_, true); }, body_);
    button->setObjectName("gitSummary");
    button->fill = QColor::fromRgbF(0, 0, 0, 0.12f);
    button->radius = 7;
    // The summary's own tooltip is put on the button as well, which is the widget that covers the
    // whole line.
    button->setToolTip(plainTip(content->toolTip()));
    return button;
}

std::string ProjectOverviewCard::harnessName() const {
    // With a local model chosen, the parts are joined, so an engine "e" and a model "m" read
    // "OpenCode · e · m". Without a choice, the lookup below applies to this harness too.
    if (project_.harnessID() == "opencode") {
        if (const auto& selection = model_.localSelection.get())
            return "OpenCode \u00B7 " + selection->engineID + " \u00B7 " + selection->modelID;
    }
    for (const auto& tool : model_.tools())
        if (tool.id == project_.harnessID()) return tool.name;
    // For a harness the model does not list, the plain id is still better than an empty footer.
    return project_.harnessID();
}

QLayoutItem* ProjectOverviewCard::makeFooter(QVBoxLayout* content) {
    const QColor color = projectColor(project_.colorHex());
    auto* footer = nested<QVBoxLayout>(content, 10);
    // The divider: a line the body draws here.
    auto* divider = new DividerItem;
    // Owned by the layout. The pointer is returned so that the body can ask it for its place at
    // each paint.
    footer->addItem(divider);
    auto* lineRow = nested<QHBoxLayout>(footer, 6);
    auto* pill = new PanelLabel(withOpacity(color, 0.12), 5, body_);
    dressLabel(pill, q(project_.abbreviation()), systemFont(10, QFont::DemiBold), Palette::secondaryText());
    pill->setContentsMargins(6, 4, 6, 4);
    lineRow->addWidget(pill);
    // Needs the snapshot that rebuild() stores before it makes the content.
    if (const auto& named = built_->workspace) {
        auto* label = oneLineLabel(symbol(named->isGlobal() ? "globe" : "square.stack.3d.up") + " " + q(named->name),
                                   systemFont(10), Palette::secondaryText(), body_);
        label->setObjectName("workspaceLabel");
        label->setToolTip(plainTip(q(named->name)));
        lineRow->addWidget(label);
    }
    auto* harness = new ElidedLabel(q(harnessName()), systemFont(10), Palette::secondaryText(), body_);
    harness->setObjectName("harnessName");
    // The stretch lets the harness name take what the other parts leave over, and it is shortened
    // when that is little.
    lineRow->addWidget(harness, 1);
    lineRow->addSpacing(2);
    auto* add = menuTool(OverviewProjectTool::add, addActions(), true);
    // The size is set on the marker that menuTool returns, and the body draws its rounded panel
    // around the same widget.
    add->setFixedSize(94, 28);
    lineRow->addWidget(add);
    // The cast holds because rebuild() makes body_ a CardBody before it calls the makers.
    static_cast<CardBody*>(body_)->add = add;
    return divider;
}

// ---- tools ----------------------------------------------------------------------------------------

QWidget* ProjectOverviewCard::menuTool(OverviewProjectTool tool, std::vector<Entry> entries, bool showsTitle) {
    const auto target = OverviewSelection::tool(project_.id(), tool);
    OverviewMenuButton::Configuration c;
    c.symbol = toolSymbol(tool);
    c.title = model_.text("overview.tool." + toolKeyWord(tool));
    c.showsTitle = showsTitle;
    // Only the add menu can be off: while something is starting in this project or during a scan.
    // The other menus stay usable.
    c.enabled = tool != OverviewProjectTool::add ||
                (!workspace_.overview().starting().contains(project_.id()) && !model_.isScanning.get());
    const auto& activation = workspace_.overviewToolActivation();
    // A button made while a request stands is given its id from the start and so does not open for
    // it. A rebuild therefore does not open the same menu a second time.
    if (activation && activation->target == target) c.activationID = activation->id;
    // The entries known now; for the three menu tools makeEntries replaces them when the menu
    // opens.
    c.entries = std::move(entries);
    // The menus list what holds when they open (the named workspaces, the
    // enabled applets): a change of those rebuilds no card.
    switch (tool) {
        case OverviewProjectTool::add: c.makeEntries = [this] { return addActions(); }; break;
        case OverviewProjectTool::applets: c.makeEntries = [this] { return appletActions(); }; break;
        case OverviewProjectTool::manage: c.makeEntries = [this] { return manageActions(); }; break;
        default: break;
    }
    c.select = [this, target] {
        workspace_.setProjectSearchFocused(false);
        workspace_.setOverviewSelection(target);
        workspace_.setProjectSearchFocused(false);
    };
    c.tracking = [this](bool open) { workspace_.overviewMenuPresented = open; };
    auto* button = new OverviewMenuButton(std::move(c));
    // A card's tool, unlike a toolbar's, takes the keyboard from a click,
    // and keeps it while its card moves.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setObjectName(q("tool:" + toolKeyWord(tool)));
    // Kept so that a scan can switch the button on and off without new content; this is the button
    // itself, not its marker.
    if (tool == OverviewProjectTool::add) addButton_ = button;
    return mark(target, button);
}

std::vector<Entry> ProjectOverviewCard::addActions() const {
    // Other harnesses need no local setup and count as ready. It affects the first entry only: a
    // terminal, a persona or the configuration can be opened without it.
    const bool agentReady = project_.harnessID() != "opencode" || model_.localConfigurationReady();
    return {
        Entry::makeAction(model_.text("persona.add_agent"), "cpu", agentReady,
                          [this] { OverviewActions::startAgent(workspace_, project_, model_); }),
        Entry::makeAction(model_.text("launch.configure"), "slider.horizontal.3", true,
                          [this] { workspace_.setAgentCreationProject(project_); }),
        Entry::makeAction(model_.text("persona.add_persona"), "person.crop.square", true,
                          [this] { workspace_.setPersonaCreationProject(project_); }),
        Entry::makeAction(model_.text("terminal.add"), "terminal", true,
                          [this] { OverviewActions::startTerminal(workspace_, project_, model_, false); }),
    };
}

std::vector<Entry> ProjectOverviewCard::appletActions() const {
    auto entries = OverviewActions::appletLaunchEntries(workspace_, project_, "play");
    entries.push_back(Entry::separator());
    entries.push_back(Entry::makeAction(model_.text("overview.applet_actions"), "slider.horizontal.3", true, [this] {
        // The callback is optional, and the entry then has no effect.
        if (callbacks_.onAppletSettings) callbacks_.onAppletSettings(project_);
    }));
    return entries;
}

std::vector<Entry> ProjectOverviewCard::manageActions() const {
    auto* organization = &workspace_.organization();
    const auto projectID = project_.id();
    std::vector<Entry> workspaces;
    // Gives the present workspace a check mark, while the others get the workspace symbol.
    const auto current = organization->value().workspaceID(projectID);
    for (const auto& named : organization->value().workspaces)
        workspaces.push_back(Entry::makeAction(named.name, named.id == current ? "checkmark" : "square.stack.3d.up", true,
                                               [organization, projectID, id = named.id] {
                                                   // Before the organization is loaded, a commit would
                                                   // be based on a value that is not yet the stored
                                                   // one, so the choice is ignored.
                                                   if (!organization->loaded()) return;
                                                   // Changed in a copy and handed back whole, so that
                                                   // the assignment goes through commit like any other
                                                   // change of the organization.
                                                   auto copy = organization->value();
                                                   copy.assign(projectID, id);
                                                   organization->commit(std::move(copy));
                                               }));
    return {
        Entry::makeAction(model_.text("projects.edit"), "slider.horizontal.3", true,
                          [this] {
                              if (callbacks_.onEdit) callbacks_.onEdit(project_);
                          }),
        Entry::makeSubmenu(model_.text("organization.move_to_workspace"), std::move(workspaces)),
        Entry::makeAction(model_.text("organization.move_earlier"), "arrow.left", true,
                          [organization, projectID] { organization->moveProject(projectID, -1); }),
        Entry::makeAction(model_.text("organization.move_later"), "arrow.right", true,
                          [organization, projectID] { organization->moveProject(projectID, 1); }),
        Entry::separator(),
        Entry::makeAction(model_.text("projects.delete"), "trash", true,
                          [this] {
                              if (callbacks_.onDelete) callbacks_.onDelete(project_);
                          },
                          true),
    };
}

QLayout* ProjectOverviewCard::makeToolRail(QHBoxLayout* bodyRow) {
    // Its background and edge line are the body's to draw.
    auto* layout = nested<QVBoxLayout>(bodyRow, 10);
    // With cells of 32 and 8 on either side the rail is 48 wide.
    layout->setContentsMargins(8, 16, 8, 16);
    for (auto tool : OverviewProjectTools::allCases()) {
        // The add menu has its place in the footer.
        if (tool == OverviewProjectTool::add) continue;
        QWidget* cell;
        if (tool == OverviewProjectTool::applets) {
            cell = menuTool(tool, appletActions(), false);
        } else if (tool == OverviewProjectTool::manage) {
            cell = menuTool(tool, manageActions(), false);
        } else {
            const auto target = OverviewSelection::tool(project_.id(), tool);
            auto* button = new GlyphButton(symbol(toolSymbol(tool)), [this, target] { activate(target); });
            button->setObjectName(q("tool:" + toolKeyWord(tool)));
            const auto title = q(model_.text("overview.tool." + toolKeyWord(tool)));
            button->setToolTip(plainTip(title));
            button->setAccessibleName(title);
            cell = mark(target, button);
        }
        // Set on the marker, so that the cell the body paints and the button on it have the same
        // size.
        cell->setFixedSize(32, 32);
        layout->addWidget(cell);
    }
    // Keeps the cells together at the top; without it the spare height would be shared out among
    // them.
    layout->addStretch(1);
    return layout;
}

// ---- the card as a whole --------------------------------------------------------------------------

QRect ProjectOverviewCard::resourcesFrame() const {
    // Empty before there is content. Otherwise the place is in the card's coordinates, although
    // the widget lies in the body.
    if (!resources_) return {};
    return QRect(resources_->mapTo(this, QPoint(0, 0)), resources_->size());
}

void ProjectOverviewCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = projectColor(project_.colorHex());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    // The opaque ground comes first, then a wash of the project's colour from 10 percent at one
    // corner to 2 percent at the other, both within the same rounded shape.
    p.fillPath(shape, Palette::sidebar());
    QLinearGradient wash(rect().topLeft(), rect().bottomRight());
    wash.setColorAt(0, withOpacity(color, 0.10));
    wash.setColorAt(1, withOpacity(color, 0.02));
    p.fillPath(shape, wash);
    const bool selected = workspace_.selectedOverviewProjectID() == project_.id();
    const double width = selected ? 2 : 1;
    p.setPen(QPen(selected ? color : withOpacity(color, 0.48), width));
    p.setBrush(Qt::NoBrush);
    // Moved in by half the pen, so the border lies inside the card: by 1 for the selected width of
    // 2, by 0.5 otherwise. Without this the outer half would be cut off at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 16, 16);
}

void ProjectOverviewCard::mousePressEvent(QMouseEvent* event) {
    // Any other button clears the mark, so pressing the right one in the middle of a click cancels
    // it.
    pressed_ = event->button() == Qt::LeftButton;
    // Accepted so that the press goes no further to the page, and the release comes back to this
    // card.
    event->accept();
}

void ProjectOverviewCard::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_ || event->button() != Qt::LeftButton) return;
    pressed_ = false;
    // Letting go outside the card gives the click up, as with a button.
    if (!rect().contains(event->position().toPoint())) return;
    workspace_.setProjectSearchFocused(false);
    activate(OverviewSelection::project(project_.id()));
}

void ProjectOverviewCard::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void ProjectOverviewCard::dropEvent(QDropEvent* event) {
    if (dropProject({event->mimeData()->text().toStdString()})) event->acceptProposedAction();
    else event->ignore();
}

bool ProjectOverviewCard::dropProject(const std::vector<std::string>& texts) {
    // Only the first text is looked at; further ones are ignored.
    if (texts.empty()) return false;
    const auto payload = OrganizationDragPayload::decode(texts.front());
    // A resource's payload is refused here: this drop orders whole projects.
    if (!payload || payload->kind != OrganizationDragPayload::Case::project) return false;
    const UUID dragged = payload->id;
    if (dragged == project_.id()) return false;
    auto& overview = workspace_.overview();
    // The payload is only text and may name a project that has been removed or was never here.
    if (!overview.project(dragged)) return false;
    auto& organization = workspace_.organization();
    // Taken while the organization is not loaded yet, moving nothing: the
    // drop still counts as a navigation.
    if (!organization.loaded()) {
        workspace_.raiseNavigationRevision();
        return true;
    }
    // The workspace of the card dropped on, so a drag from another workspace also moves the
    // project into this one.
    const auto target = organization.value().workspaceID(project_.id());
    // The order of that workspace as it stands before the move. A project from elsewhere is not in
    // it, and `d` is then the end.
    std::vector<UUID> order;
    for (const auto& p : organization.value().orderedProjects(overview.projects(), target)) order.push_back(p.id());
    const auto t = std::find(order.begin(), order.end(), project_.id());
    const auto d = std::find(order.begin(), order.end(), dragged);
    // Dropped from below or from another workspace, the project goes before this card; dragged
    // down from above, it goes after it. In A, B, C, dropping A on B gives "before C", so B, A, C;
    // dropping C on A gives C, A, B. Dropping A on C finds nothing after C, and no successor means
    // the end: B, C, A.
    std::optional<UUID> before = project_.id();
    if (t != order.end() && d != order.end() && d < t)
        before = t + 1 == order.end() ? std::nullopt : std::optional<UUID>(*(t + 1));
    organization.moveProject(dragged, before, target);
    workspace_.raiseNavigationRevision();
    return true;
}

}  // namespace Velmarix
