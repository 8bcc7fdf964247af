#pragma once
// The two layouts of the overview: project cards in columns of equal width
// (400 to 560 points) with every row as tall as the tallest card, and one
// card's resource tiles in one to three columns at a fixed row pitch. Both
// are pure functions of their input and keep nothing between passes; the
// Qt layouts at the end apply them to widgets.
#include <QLayout>
#include <QList>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarTerminal/PaneGeometry.h"

namespace Velmarix {

struct LayoutSize {
    double width = 0;
    double height = 0;
    bool operator==(const LayoutSize&) const = default;
};

// A proposed size; an absent dimension is unspecified, and an infinite one
// asks for the ideal size.
struct LayoutProposal {
    std::optional<double> width;
    std::optional<double> height;
};

// Where a child goes: its top-leading corner and the size proposed to it.
struct LayoutPlacement {
    VelmarTerminal::PanePoint origin;
    LayoutSize proposed;
    bool operator==(const LayoutPlacement&) const = default;
};

// One child as a layout sees it: its size for a proposal.
using LayoutSubview = std::function<LayoutSize(const LayoutProposal&)>;

class OverviewResourceLayout {
public:
    static constexpr double minimumTileWidth = 86;
    static constexpr double columnGap = 8;
    static constexpr int maximumColumns = 3;
    static constexpr double tileHeight = 104;
    static constexpr double rowPitch = 108;
    static constexpr double assumedWidth = 300;

    static int columnCount(double width);
    // The proposal's height is never read.
    LayoutSize sizeThatFits(const LayoutProposal& proposal, std::size_t children) const;
    std::vector<LayoutPlacement> placeSubviews(const VelmarTerminal::PaneRect& bounds, std::size_t children) const;
};

class ProjectOverviewLayout {
public:
    static constexpr double minimumCardWidth = 400;
    static constexpr double maximumCardWidth = 560;
    static constexpr double assumedWidth = 400;

    struct Metrics {
        int columns = 1;
        double cardWidth = 0;
        std::vector<double> heights;  // one per row, all the tallest card's
    };

    double spacing = 18;

    // Measures every child once.
    Metrics metrics(double width, const std::vector<LayoutSubview>& subviews) const;
    LayoutSize sizeThatFits(const LayoutProposal& proposal, const std::vector<LayoutSubview>& subviews) const;
    std::vector<LayoutPlacement> placeSubviews(const VelmarTerminal::PaneRect& bounds,
                                               const std::vector<LayoutSubview>& subviews) const;
};

// Each card's resource list frame, by project, in the overview's content
// coordinates (y downwards), as the cards report it.
using OverviewResourceViewports = std::map<VelmarCore::UUID, VelmarTerminal::PaneRect>;

// Merges a later report key by key: the later rectangle wins.
void combine(OverviewResourceViewports& value, const OverviewResourceViewports& next);

// ---- the same layouts over Qt widgets --------------------------------------------------------------

// A Qt layout over a plain list of the items it owns, without margins; the
// layouts below place them.
class OverviewItemsQtLayout : public QLayout {
public:
    explicit OverviewItemsQtLayout(QWidget* parent = nullptr);
    ~OverviewItemsQtLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

protected:
    const QList<QLayoutItem*>& items() const { return items_; }
    QList<QLayoutItem*> items_;
};

// Cards: each item's height for the card width decides its row height
// (heightForWidth when the item has it, else its size hint).
class ProjectOverviewQtLayout : public OverviewItemsQtLayout {
public:
    explicit ProjectOverviewQtLayout(QWidget* parent = nullptr, double spacing = 18);
    ~ProjectOverviewQtLayout() override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

protected:
    // Puts each item where the layout placed it; `rects` are in the
    // coordinates of the layout's widget.
    virtual void placeItems(const std::vector<QRect>& rects, int columns);
    // An item joined at the end: the kept tallest heights take it in, and
    // the layout is asked again without measuring every card anew.
    void appendMeasured(QLayoutItem* item);
    // Some items may measure otherwise now: the kept heights grow to theirs,
    // or are dropped when one of them may have been the tallest and shrunk.
    void remeasure(const std::vector<QLayoutItem*>& changed);

private:
    std::vector<LayoutSubview> subviews() const;
    // The tallest card for a card width, kept until the layout is
    // invalidated: one layout pass asks for it several times, and with
    // thousands of cards every card measured each time adds up.
    int tallest(int width) const;
    ProjectOverviewLayout layout_;
    mutable std::map<int, int> tallest_;
};

// The same grid with its cards in bands of whole rows: each band is a
// plain child of the layout's widget and the parent of its rows' cards, so
// that a card repainting has dozens of siblings for Qt to walk, not
// thousands. The bands follow the column count; the cards' order, and so
// their focus order, stays that of the items.
class BandedProjectOverviewQtLayout : public ProjectOverviewQtLayout {
public:
    static constexpr int rowsPerBand = 16;

    explicit BandedProjectOverviewQtLayout(QWidget* parent = nullptr, double spacing = 18);
    ~BandedProjectOverviewQtLayout() override;
    // Where the next card is to be made, so that it needs no move.
    QWidget* nextParent();
    // A card made in `nextParent()` joins at the end.
    void addCard(QWidget* card);
    // The grid holds these cards now, in this order: cards that stay in
    // their band stay where they are, the others move to their band.
    void rearrange(const std::vector<QWidget*>& cards);
    // How many of the cards would move to another band in that order.
    std::size_t movesFor(const std::vector<QWidget*>& cards) const;
    std::vector<QWidget*> bands() const;

protected:
    void placeItems(const std::vector<QRect>& rects, int columns) override;

private:
    class Band;
    void forget(QObject* card);
    void bandAsks(QWidget* band);
    QWidget* band(std::size_t index);
    std::vector<QPointer<QWidget>> bands_;
    int columns_ = 1;
    bool moving_ = false;
};

// A column of widgets, each as wide as the column and as tall as it asks
// for that width: a box layout would hold the column to Qt's largest
// layout size (about 524,000 px), and what lies below would never show.
class OverviewColumnQtLayout : public OverviewItemsQtLayout {
public:
    explicit OverviewColumnQtLayout(QWidget* parent = nullptr, int spacing = 0);
    ~OverviewColumnQtLayout() override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    // The column holds these children of its widget now, in this order.
    void rearrange(const std::vector<QWidget*>& widgets);

private:
    // The items' sizes one above the other, as `measure` gives them.
    QSize stacked(QSize (QLayoutItem::*measure)() const) const;
    int gap_;
};

class OverviewResourceQtLayout : public OverviewItemsQtLayout {
public:
    explicit OverviewResourceQtLayout(QWidget* parent = nullptr);
    ~OverviewResourceQtLayout() override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    OverviewResourceLayout layout_;
};

}  // namespace Velmarix
