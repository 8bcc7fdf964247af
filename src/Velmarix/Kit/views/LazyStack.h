#pragma once
// A vertical list inside a scroll area whose rows are made only as they come
// near the view: the rows in view and half a viewport above and below. A
// row not made yet holds its place at an estimated height; a made row is
// kept, by its key, for as long as its key stays in the list, so a change
// of the list costs the rows that changed and the rows in view, never the
// whole list. Rows are placed by the stack itself, without a layout, so a
// thousand places cost a pass over a thousand numbers, not a layout pass
// that asks every row for its height.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QAbstractScrollArea;
class QScrollArea;
class QScrollBar;

namespace Velmarix {

class LazyStack : public QWidget {
public:
    // Makes the row of a key; the stack parents, places and shows it.
    using Make = std::function<QWidget*(const std::string& key)>;
    // The height a row of the key is expected to need before it is made.
    using Estimate = std::function<int(const std::string& key)>;

    // Becomes the widget of `scroll` at the viewport's width (no horizontal
    // scrolling) and the height of its rows.
    LazyStack(QScrollArea* scroll, Make make, Estimate estimate);
    // A stack in a layout of `parent`, somewhere within the content of
    // `scroll` (a page that scrolls as a whole): its width is the one the
    // layout gives, its height follows its rows, and the rows near the
    // area's viewport are made. Without `scroll`, the nearest area around
    // the stack when it is first shown (for a view placed by its owner).
    LazyStack(QWidget* parent, QAbstractScrollArea* scroll, Make make, Estimate estimate);
    ~LazyStack() override;

    void setMargins(int left, int top, int right, int bottom);
    void setSpacing(int spacing);

    // The list in its new order. Made rows of keys that stay are kept and
    // moved, but for those in `remade`, which are made again; the others go.
    // Rows in view are made at once.
    void setKeys(const std::vector<std::string>& keys, const std::vector<std::string>& remade = {});
    const std::vector<std::string>& keys() const { return order_; }
    bool contains(const std::string& key) const { return slots_.contains(key); }

    // The row of a key once made, else nullptr.
    QWidget* row(const std::string& key) const;
    template <typename Row>
    Row* rowAs(const std::string& key) const {
        return dynamic_cast<Row*>(row(key));
    }
    // Every made row, in the list's order.
    std::vector<QWidget*> madeRows() const;
    std::size_t madeCount() const;

    // The row of the key goes and is made again when next near the view.
    void remake(const std::string& key);
    // Every made row goes (a change of what every row shows).
    void remakeAll();

    // Makes the row of the key if need be and scrolls it into view with
    // `margin` pixels around it; returns the row.
    QWidget* reveal(const std::string& key, int margin = 0);
    // Whether some of the key's place is inside the scroll area's viewport
    // while the stack is shown.
    bool inViewport(const std::string& key) const;

    // Told after the rows in view may have changed (a scroll, a resize, a
    // new list), so owners can start or stop the work of the rows in view.
    std::function<void()> viewChanged;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    struct Slot {
        int height = 0;
        int y = 0;
        QWidget* row = nullptr;
        // The width the row's height was measured at; 0 until measured.
        int measuredWidth = 0;
    };

    // Places every row from the heights known; made rows are measured at
    // the stack's width when that changed.
    void place();
    // The rows near the view are made, then whoever watches is told.
    void refresh();
    void measure(Slot& slot);
    void makeNearView();
    void make(const std::string& key, Slot& slot);
    void drop(Slot& slot);
    std::pair<int, int> viewport() const;
    void watch(QAbstractScrollArea* scroll);
    // Inside a page: the widgets between the stack and the viewport, whose
    // moves move the view over the stack.
    void watchAncestors();

    // Kept apart from the area: they are asked while it is being destroyed.
    QPointer<QWidget> viewport_;
    QPointer<QScrollBar> bar_;
    Make make_;
    Estimate estimate_;
    int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0, spacing_ = 0;
    std::vector<std::string> order_;
    std::unordered_map<std::string, Slot> slots_;
    std::unordered_map<const QObject*, std::string> keyOf_;
    bool placing_ = false;
    bool inside_ = false;
    std::vector<QPointer<QWidget>> ancestors_;
};

}  // namespace Velmarix
