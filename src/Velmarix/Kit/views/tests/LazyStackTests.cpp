#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <map>

#include "KitViewsApplication.h"
#include "Velmarix/Kit/views/LazyStack.h"

namespace {

using VelmarixKitTesting::app;
using Velmarix::LazyStack;

constexpr int rowHeight = 40;

std::vector<std::string> keys(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("row" + std::to_string(i));
    return out;
}

// A scroll area 400 high over a stack of fixed-height labels that counts
// what it makes.
struct Rig {
    QScrollArea scroll;
    std::map<std::string, int> made;
    LazyStack* stack = nullptr;

    Rig() {
        scroll.resize(300, 400);
        stack = new LazyStack(
            &scroll,
            [this](const std::string& key) {
                ++made[key];
                auto* label = new QLabel(QString::fromStdString(key));
                label->setFixedHeight(rowHeight);
                return label;
            },
            [](const std::string&) { return rowHeight; });
        stack->setSpacing(10);
        scroll.show();
        QApplication::processEvents();
    }
    int totalMade() const {
        int n = 0;
        for (const auto& [key, count] : made) n += count;
        return n;
    }
    void flush() {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
};

}  // namespace

TEST(LazyStack, MakesTheRowsNearTheViewAndEachRowOnce) {
    app();
    Rig rig;
    rig.stack->setKeys(keys(0, 1000));
    const int viewport = rig.scroll.viewport()->height();
    const int perScreen = viewport / (rowHeight + 10) + 1;
    // The rows in view and at most a screenful more.
    EXPECT_GE(rig.totalMade(), perScreen);
    EXPECT_LE(rig.totalMade(), 2 * perScreen + 1);
    EXPECT_EQ(rig.stack->height(), 1000 * rowHeight + 999 * 10);

    auto* bar = rig.scroll.verticalScrollBar();
    for (int value = 0; value <= bar->maximum(); value += viewport / 2) bar->setValue(value);
    bar->setValue(bar->maximum());
    EXPECT_NE(rig.stack->row("row999"), nullptr);
    EXPECT_EQ(rig.made.size(), 1000u);
    for (const auto& [key, count] : rig.made) EXPECT_EQ(count, 1) << key;
}

TEST(LazyStack, ANewListKeepsTheRowsThatStayAndDropsTheOthers) {
    app();
    Rig rig;
    rig.stack->setKeys(keys(0, 100));
    QPointer<QWidget> first = rig.stack->row("row0");
    QPointer<QWidget> second = rig.stack->row("row1");
    ASSERT_TRUE(first && second);
    const int before = rig.totalMade();

    // row0 leaves, row1 stays in view: kept in place, one new row at the end
    // of the view at most.
    auto next = keys(1, 100);
    rig.stack->setKeys(next);
    rig.flush();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(rig.stack->row("row1"), second.data());
    EXPECT_EQ(second->y(), 0);
    EXPECT_LE(rig.totalMade(), before + 1);
    EXPECT_FALSE(rig.stack->contains("row0"));

    // A filter that leaves a far row first makes only that one.
    rig.stack->setKeys({"row90", "row1"});
    EXPECT_EQ(rig.stack->row("row1"), second.data());
    EXPECT_EQ(rig.made["row90"], 1);
    EXPECT_EQ(rig.stack->madeCount(), 2u);
    EXPECT_EQ(rig.stack->row("row1")->y(), rowHeight + 10);
}

TEST(LazyStack, ARowThatGrowsMovesTheRowsAfterIt) {
    app();
    Rig rig;
    rig.stack->setKeys(keys(0, 20));
    auto* first = rig.stack->row("row0");
    auto* second = rig.stack->row("row1");
    ASSERT_TRUE(first && second);
    first->setFixedHeight(100);
    QApplication::processEvents();
    EXPECT_EQ(first->height(), 100);
    EXPECT_EQ(second->y(), 110);
    EXPECT_EQ(rig.stack->height(), 19 * rowHeight + 100 + 19 * 10);
}

TEST(LazyStack, RevealMakesAFarRowAndScrollsItIntoView) {
    app();
    Rig rig;
    rig.stack->setKeys(keys(0, 500));
    EXPECT_EQ(rig.stack->row("row400"), nullptr);
    EXPECT_FALSE(rig.stack->inViewport("row400"));
    auto* row = rig.stack->reveal("row400", 20);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(rig.stack->inViewport("row400"));
    EXPECT_FALSE(rig.stack->inViewport("row0"));
    EXPECT_EQ(rig.made["row400"], 1);
    // Hidden, nothing is in view and nothing more is made.
    rig.scroll.hide();
    const int made = rig.totalMade();
    rig.stack->setKeys(keys(1000, 1500));
    EXPECT_EQ(rig.totalMade(), made);
    EXPECT_FALSE(rig.stack->inViewport("row1000"));
    rig.scroll.show();
    QApplication::processEvents();
    EXPECT_GT(rig.stack->madeCount(), 0u);
}

TEST(LazyStack, RemakeMakesTheRowAgainWhileInView) {
    app();
    Rig rig;
    rig.stack->setKeys(keys(0, 50));
    rig.stack->remake("row0");
    EXPECT_EQ(rig.made["row0"], 2);
    rig.stack->remakeAll();
    EXPECT_EQ(rig.made["row0"], 3);
    EXPECT_EQ(rig.made["row49"], 0);
}

// Inside a page that scrolls as a whole, below a tall header: the rows near
// the area's view are made, wherever the stack sits in the page.
TEST(LazyStack, InsideAScrolledPageMakesTheRowsNearTheAreasView) {
    app();
    QScrollArea scroll;
    scroll.resize(300, 400);
    scroll.setWidgetResizable(true);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QLabel(QStringLiteral("header"));
    header->setFixedHeight(700);
    column->addWidget(header);
    std::map<std::string, int> made;
    auto* stack = new LazyStack(
        page, &scroll,
        [&made](const std::string& key) {
            ++made[key];
            auto* label = new QLabel(QString::fromStdString(key));
            label->setFixedHeight(rowHeight);
            return label;
        },
        [](const std::string&) { return rowHeight; });
    stack->setSpacing(10);
    column->addWidget(stack);
    column->addStretch(1);
    scroll.setWidget(page);
    stack->setKeys(keys(0, 200));
    scroll.show();
    QApplication::processEvents();
    auto total = [&] {
        int n = 0;
        for (const auto& [key, count] : made) n += count;
        return n;
    };
    // The header fills the view and half a view below it.
    EXPECT_EQ(total(), 0);
    EXPECT_EQ(stack->height(), 200 * rowHeight + 199 * 10);
    EXPECT_EQ(page->height(), 700 + stack->height());
    EXPECT_EQ(stack->width(), scroll.viewport()->width());

    const int viewport = scroll.viewport()->height();
    const int perScreen = viewport / (rowHeight + 10) + 1;
    scroll.verticalScrollBar()->setValue(700 + 50 * (rowHeight + 10));
    QApplication::processEvents();
    EXPECT_TRUE(stack->inViewport("row50"));
    EXPECT_FALSE(stack->inViewport("row49"));
    EXPECT_EQ(made["row50"], 1);
    EXPECT_EQ(made.count("row0"), 0u);
    EXPECT_LE(total(), 2 * perScreen + 1);

    // The header shrinks: the stack moves up under a view that stays put.
    header->setFixedHeight(100);
    QApplication::processEvents();
    EXPECT_FALSE(stack->inViewport("row50"));
    const int top = scroll.verticalScrollBar()->value() - 100;
    const std::string first = "row" + std::to_string(top / (rowHeight + 10));
    EXPECT_TRUE(stack->inViewport(first)) << first;
    EXPECT_NE(stack->row(first), nullptr) << first;
    for (const auto& [key, count] : made) EXPECT_EQ(count, 1) << key;
}

// A new list that names rows to make again: those are made once more, the
// others kept, and a named row not made or not listed is passed over.
TEST(LazyStack, ANewListMakesTheNamedRowsAgainAndKeepsTheRest) {
    app();
    Rig rig;
    rig.stack->setKeys(keys(0, 100));
    QPointer<QWidget> first = rig.stack->row("row0");
    QPointer<QWidget> second = rig.stack->row("row1");
    ASSERT_TRUE(first && second);
    const int before = rig.totalMade();
    rig.stack->setKeys(keys(0, 100), {"row0", "row99", "gone"});
    rig.flush();
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(rig.stack->row("row0"), nullptr);
    EXPECT_EQ(rig.made["row0"], 2);
    EXPECT_EQ(rig.stack->row("row1"), second.data());
    EXPECT_EQ(rig.made["row99"], 0);
    EXPECT_EQ(rig.totalMade(), before + 1);
    EXPECT_FALSE(rig.stack->contains("gone"));
}

// Placed by its owner two levels down a page, the stack finds the area when
// shown; a longer list revealed at once scrolls as far as the page grows.
TEST(LazyStack, InsideAPageFindsItsAreaWhenShownAndRevealsPastTheOldEnd) {
    app();
    std::map<std::string, int> made;
    auto* stack = new LazyStack(
        nullptr, nullptr,
        [&made](const std::string& key) {
            ++made[key];
            auto* label = new QLabel(QString::fromStdString(key));
            label->setFixedHeight(rowHeight);
            return label;
        },
        [](const std::string&) { return rowHeight; });
    stack->setSpacing(10);
    auto* holder = new QWidget;
    auto* inner = new QVBoxLayout(holder);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(new QLabel(QStringLiteral("heading")));
    inner->addWidget(stack);
    inner->addStretch(1);
    stack->setKeys(keys(0, 100));

    QScrollArea scroll;
    scroll.setFrameShape(QFrame::NoFrame);
    scroll.setWidgetResizable(true);
    scroll.resize(300, 400);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(holder);
    scroll.setWidget(page);
    EXPECT_EQ(made.size(), 0u);
    scroll.show();
    QApplication::processEvents();
    EXPECT_TRUE(stack->inViewport("row0"));
    EXPECT_GT(made.size(), 0u);
    EXPECT_LE(made.size(), std::size_t(400 * 3 / 2 / (rowHeight + 10) + 1));

    stack->setKeys(keys(0, 2000));
    ASSERT_NE(stack->reveal("row1999"), nullptr);
    EXPECT_TRUE(stack->inViewport("row1999"));
    auto* bar = scroll.verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    for (const auto& [key, count] : made) EXPECT_EQ(count, 1) << key;
}

// The stack paints nothing of its own: between its rows the area behind it shows.
TEST(LazyStack, TheAreaBehindShowsBetweenTheRows) {
    app();
    Rig rig;
    rig.scroll.viewport()->setAutoFillBackground(true);
    QPalette palette = rig.scroll.viewport()->palette();
    palette.setColor(QPalette::Window, Qt::red);
    rig.scroll.viewport()->setPalette(palette);
    rig.stack->setKeys(keys(0, 20));
    QApplication::processEvents();
    const QImage image = rig.scroll.viewport()->grab().toImage();
    // In the spacing after the first row.
    EXPECT_EQ(image.pixelColor(150, rowHeight + 5), QColor(Qt::red));
}

// A row that goes while it holds the focus leaves the list where it was:
// the focus does not move on to a control below and scroll it into view.
TEST(LazyStack, ARowThatGoesWithTheFocusLeavesTheScrollAlone) {
    app();
    QScrollArea scroll;
    scroll.resize(300, 200);
    auto* stack = new LazyStack(
        &scroll,
        [](const std::string& key) {
            auto* button = new QPushButton(QString::fromStdString(key));
            button->setFocusPolicy(Qt::StrongFocus);
            button->setFixedHeight(150);
            return button;
        },
        [](const std::string&) { return 150; });
    stack->setKeys(keys(0, 20));
    scroll.show();
    scroll.activateWindow();
    QApplication::processEvents();
    auto* first = stack->row("row0");
    ASSERT_NE(first, nullptr);
    first->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(first->hasFocus() || QApplication::focusWidget() == first);
    stack->setKeys(keys(1, 20));
    QApplication::processEvents();
    EXPECT_EQ(scroll.verticalScrollBar()->value(), 0);
    EXPECT_EQ(stack->row("row1")->y(), 0);
}
