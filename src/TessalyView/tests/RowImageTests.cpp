// Drawn rows kept as images: the same pixels as rows drawn afresh, a scroll
// that draws only the row it brought in, underlined and struck rows kept
// where their lines stay in the row, and the bound of the cache.
#include <gtest/gtest.h>

#include <QProcess>

#include <cstdlib>

#include "Tessaly/screen/SelectionService.h"
#include "TessalyView/TerminalView.h"
#include "ViewTesting.h"

using namespace TessalyView;
using namespace TessalyViewTesting;

namespace {

void sizeInCells(TerminalView& view, int cols, int rows) {
    view.scroller().hide();
    const auto cell = *view.cellDimension();
    view.resize(static_cast<int>(cell.width() * cols), static_cast<int>(cell.height() * rows));
    view.show();
}

// Where the image first differs from the view drawn without kept rows.
std::string firstDifferenceFromFresh(TerminalView& view, const QImage& image) {
    view.setCachesRowImages(false);
    const QImage fresh = view.renderImage();
    view.setCachesRowImages(true);
    if (image.size() != fresh.size()) return "size";
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != fresh.pixel(x, y)) return std::to_string(x) + "," + std::to_string(y);
    return "none";
}

}  // namespace

TEST(RowImages, KeptRowsDrawEveryPixelAsRowsDrawnAfresh) {
    app();
    struct Case {
        const char* name;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"colours and attributes",
         "\x1b[31mred \x1b[42;30mon green\x1b[0m \x1b[1mbold\x1b[0m \x1b[3mitalic\x1b[0m \x1b[2mdim\x1b[0m\r\n"
         "\x1b[38;2;255;128;0;48;2;0;0;80mtrue colour\x1b[0m \x1b[7minverse\x1b[0m \x1b[5mblinking\x1b[0m"},
        {"decorations", "\x1b[4msingle\x1b[0m \x1b[4:2mdouble\x1b[0m \x1b[4:3mcurly\x1b[0m\r\n"
                        "\x1b[4:4mdotted\x1b[0m \x1b[4:5mdashed\x1b[0m \x1b[9mstrike\x1b[0m\r\n"
                        "\x1b[4;58;2;255;0;0mred line\x1b[0m ___ |||"},
        // Diagonals and colour emoji reach into the rows beside them.
        {"ink beyond the row", "\u2571\u2572\u2573 ab\r\n\U0001F600\U0001F44D\u2764\uFE0F cd\r\n\u2573\u2573ef\r\ngh"},
        {"wide and combining", "\u6f22\u5b57 e\u0301 a\u0308 o\u0308\u0301\r\n\u250c\u2500\u2510\u256d\u256e\u2580\u2588"},
        {"powerline", "\x1b[44;37m main \x1b[34;42m\ue0b0\x1b[30m work \x1b[32;49m\ue0b0\x1b[0m"},
        {"double-sized lines", "plain above\r\n\x1b#6wide\r\n\x1b#3Tall\r\n\x1b#4Tall\r\nplain below"},
        {"reverse video", "\x1b[?5hreversed screen\r\n\x1b[41mred\x1b[0m"},
    };
    for (const auto& c : cases) {
        VelmarPlatform::ManualExecutor executor;
        TerminalView view(executor);
        sizeInCells(view, 24, 6);
        view.feed("\x1b[?25l" + c.output);
        executor.advance(0.05);
        const QImage cold = view.renderImage();
        EXPECT_GT(view.rowImageCache().count(), 0u) << c.name;
        EXPECT_EQ(firstDifferenceFromFresh(view, cold), "none") << c.name << ", cold";
        EXPECT_EQ(firstDifferenceFromFresh(view, view.renderImage()), "none") << c.name << ", warm";
    }
}

TEST(RowImages, AScrollDrawsOnlyTheRowItBroughtIn) {
    app();
    VelmarPlatform::ManualExecutor executor;
    TerminalView view(executor);
    sizeInCells(view, 20, 6);
    view.feed("\x1b[?25l\x1b[33mline 0\x1b[0m");
    for (int i = 1; i < 6; ++i) view.feed("\r\n\x1b[3" + std::to_string(i) + "mline " + std::to_string(i) + "\x1b[0m");
    executor.advance(0.05);
    (void)view.renderImage();
    EXPECT_EQ(view.rowImageCache().count(), 6u);

    view.feed("\r\nline 6");
    executor.advance(0.05);
    const QImage scrolled = view.renderImage();
    EXPECT_EQ(view.rowImageCache().count(), 7u) << "the five rows that moved were found again";
    EXPECT_EQ(firstDifferenceFromFresh(view, scrolled), "none");

    // A selection draws its rows again, and only those.
    view.selection().setSelection({0, 2}, {4, 3});
    executor.advance(0.05);
    const QImage selected = view.renderImage();
    EXPECT_EQ(view.rowImageCache().count(), 9u);
    EXPECT_EQ(firstDifferenceFromFresh(view, selected), "none");

    // Scrolled back into the history, the rows are found again where they moved to.
    view.scrollUp(1);
    executor.advance(0.05);
    const QImage back = view.renderImage();
    EXPECT_EQ(view.rowImageCache().count(), 9u) << "line 0 was drawn before it left";
    EXPECT_EQ(firstDifferenceFromFresh(view, back), "none");

    // A hidden view keeps no rows.
    view.hide();
    EXPECT_EQ(view.rowImageCache().count(), 0u);
}

// Every style of underline and strike, at the device-pixel ratio of this run.
// In the usual size their lines stay within the row, so the row and its
// neighbours are kept; a line drawn past its reckoned reach would be clipped
// by the kept image and differ from the row drawn afresh.
TEST(RowImages, UnderlinedAndStruckRowsAreKeptAndDrawAsAfresh) {
    app();
    struct Case {
        const char* name;
        std::string text;
        bool link = false;
        double fontSize = 13;
        // Rows kept at ratio 1 and 2: a row whose lines leave it is drawn
        // afresh, and so is the row its lines fall on.
        size_t kept1 = 4, kept2 = 4;
    };
    const std::vector<Case> cases = {
        {"single", "\x1b[4msingle gjpqy\x1b[0m"},
        {"double", "\x1b[4:2mdouble gjpqy\x1b[0m"},
        {"curly", "\x1b[4:3mcurly gjpqy\x1b[0m"},
        {"dotted", "\x1b[4:4mdotted gjpqy\x1b[0m"},
        {"dashed", "\x1b[4:5mdashed gjpqy\x1b[0m"},
        {"coloured and bold", "\x1b[1;4;58;2;255;0;0mred line\x1b[0m \x1b[3;4:3;58;5;40mitalic\x1b[0m"},
        {"strikethrough", "\x1b[9mstruck\x1b[0m \x1b[1;9mbold\x1b[0m \x1b[3;9mitalic\x1b[0m"},
        {"struck and underlined", "\x1b[4:2;9mboth\x1b[0m \x1b[4:3;9mwavy\x1b[0m"},
        {"wide cells", "\x1b[4m\u6f22\u5b57\x1b[0m \x1b[4:3m\u6f22\x1b[0m \x1b[9m\u5b57\x1b[0m"},
        {"link", "see \x1b]8;;https://example.com/\x1b\\the link\x1b]8;;\x1b\\ here", true},
        // Small fonts: the lower lines come near the row's edge, and in a
        // tiny one cross it.
        {"small double", "\x1b[4:2mtwo lines\x1b[0m", false, 8},
        {"small curly", "\x1b[4:3mwave\x1b[0m", false, 8},
        {"tiny double", "\x1b[4:2mooo\x1b[0m", false, 4.2, 2, 2},
        {"tiny curly", "\x1b[4:3mooo\x1b[0m", false, 4.2, 2, 2},
        {"tiny single", "\x1b[4mooo\x1b[0m", false, 4.2},
    };
    const double ratio = qApp->devicePixelRatio();
    if (const char* expected = std::getenv("VELMAR_TEST_EXPECT_RATIO")) {
        ASSERT_EQ(ratio, std::atof(expected));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at ratio " + std::to_string(ratio));
        VelmarPlatform::ManualExecutor executor;
        TerminalView view(executor);
        if (c.link) view.setLinkHighlightMode(LinkHighlightMode::always);
        view.setTerminalFont({"monospace", c.fontSize});
        sizeInCells(view, 24, 4);
        // The decorated row between plain ones: ink it pushed out would land on them.
        view.feed("\x1b[?25labove\r\n" + c.text + "\r\nbelow\r\nlast");
        executor.advance(0.05);
        const size_t kept = ratio == 2 ? c.kept2 : c.kept1;
        const QImage first = view.renderImage();
        EXPECT_EQ(view.rowImageCache().count(), kept);
        EXPECT_EQ(firstDifferenceFromFresh(view, first), "none") << "first frame";
        const QImage second = view.renderImage();
        EXPECT_EQ(view.rowImageCache().count(), kept);
        EXPECT_EQ(firstDifferenceFromFresh(view, second), "none") << "frame blitted from the kept rows";
    }
}

// The same at two device pixels per point: the scale factor is fixed when the
// application starts, so the case runs in a second run of this program.
TEST(RowImages, UnderlinedAndStruckRowsAtTwoDevicePixelsPerPoint) {
    if (std::getenv("VELMAR_TEST_EXPECT_RATIO")) GTEST_SKIP() << "the run at ratio 2 itself";
    app();
    QProcess run;
    run.setProgram(QCoreApplication::applicationFilePath());
    run.setArguments({"--gtest_filter=RowImages.UnderlinedAndStruckRowsAreKeptAndDrawAsAfresh"});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_SCALE_FACTOR", "2");
    environment.insert("VELMAR_TEST_EXPECT_RATIO", "2");
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start();
    ASSERT_TRUE(run.waitForFinished(240'000));
    const QString output = QString::fromUtf8(run.readAll());
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(RowImages, TheLeastRecentlyUsedLeaveFirstPastTheBound) {
    app();
    RowImageCache cache;
    cache.setLimit(0);
    EXPECT_EQ(cache.limit(), RowImageCache::kMinimumBytes);
    // Four of these fit the bound, five do not.
    auto image = [] { return QImage(1000, 1000, QImage::Format_RGB32); };
    for (const char* key : {"a", "b", "c", "d"}) cache.insert(key, image());
    EXPECT_EQ(cache.count(), 4u);
    EXPECT_TRUE(cache.find("a"));  // now the most recently used
    cache.insert("e", image());
    EXPECT_EQ(cache.count(), 4u);
    EXPECT_FALSE(cache.find("b"));
    EXPECT_TRUE(cache.find("a"));
    EXPECT_TRUE(cache.find("e"));
    EXPECT_LE(cache.bytes(), cache.limit());
    // One image larger than the whole bound is not kept at all.
    cache.insert("huge", QImage(3000, 2000, QImage::Format_RGB32));
    EXPECT_FALSE(cache.find("huge"));
    EXPECT_EQ(cache.count(), 4u);
    cache.clear();
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
}
