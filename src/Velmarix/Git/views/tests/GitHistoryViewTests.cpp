// The git tab offscreen over the history model and real repositories: the
// list with its lane graph, the states of the content, the commit text, and
// repository text that tries to pass for markup or to reorder itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

#include <algorithm>
#include <fstream>
#include <functional>

#include "FixedPaintDevice.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/SystemLog.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/GitCommand.h"
#include "Velmarix/Git/GitHistoryModel.h"
#include "Velmarix/Git/views/GitGraphGlyphs.h"
#include "Velmarix/Git/views/GitHistoryView.h"
#include "Velmarix/Git/views/GitText.h"

using namespace Velmarix;
namespace fs = std::filesystem;

namespace {

// One application per test, ended with it.
struct Application {
    int argc = 1;
    char name[6] = "tests";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

std::string git(const fs::path& repo, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", repo.string()});
    auto env = VelmarRuntime::gitEnvironment();
    // git drops "<" and ">" from names: entities stand for the markup.
    env["GIT_AUTHOR_NAME"] = "&lt;b&gt;x & y";
    env["GIT_COMMITTER_NAME"] = "Test";
    env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "t@example.invalid";
    env["GIT_AUTHOR_DATE"] = env["GIT_COMMITTER_DATE"] = "2024-05-06T12:00:00Z";
    auto r = VelmarRuntime::CommandRunner().run("/usr/bin/git", args, env, std::chrono::seconds(60), 1 << 20);
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or("");
}

void commit(const fs::path& repo, const std::string& file, const std::string& text, const std::string& message) {
    std::ofstream(repo / file) << text;
    git(repo, {"add", "--", file});
    git(repo, {"commit", "-q", "-m", message});
}

struct Fixture {
    Application application;
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    VelmarPlatform::ManualExecutor setupExecutor;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
        std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
        VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
        VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, setupExecutor, std::vector<std::string>{"en"},
        std::make_shared<VelmarOnboarding::TextTables>(fs::path(VELMAR_SOURCE_ROOT) / "src/VelmarOnboarding/resources"));
    GitHistoryModel model{{&main, [](std::function<void()> work) { work(); }, nullptr}};
    int closed = 0;
    std::unique_ptr<GitHistoryView> view;

    Fixture() {
        view = std::make_unique<GitHistoryView>(model, *setup, [this] { ++closed; });
        view->resize(1200, 700);
        view->show();
    }
    void settle() {
        while (main.runPending()) {
        }
    }
    // A history with a merge, a branch and a tag.
    fs::path repository() {
        const auto repo = home.root() / "repo";
        fs::create_directories(repo);
        git(repo, {"init", "-q", "-b", "main"});
        commit(repo, "a.txt", "a\n", "first");
        git(repo, {"switch", "-q", "-c", "topic"});
        commit(repo, "b.txt", "b\n", "on topic");
        git(repo, {"switch", "-q", "main"});
        commit(repo, "c.txt", "c\n", "on main");
        git(repo, {"merge", "-q", "--no-ff", "-m", "merge topic", "topic"});
        return repo;
    }
    VelmarCore::VelmarProject project(const fs::path& root, std::string name = "Demo") {
        return VelmarCore::VelmarProject(name, "DM", "3DD6C9", root.string(), "claude");
    }
};

QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

}  // namespace

TEST(GitGraphGlyphs, DrawsLanesAndDotsAtTheirColumns) {
    Application application;
    auto draw = [](const QString& graph, int height) {
        QImage image(48, height, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        GitGraphGlyphs::paint(painter, graph, {0, 0}, height);
        return image;
    };
    const auto& lanes = GitGraphGlyphs::colors();
    auto star = draw("* ", 42);
    EXPECT_EQ(pixel(star, 4, 21).rgb(), lanes[0].rgb()) << "the dot, full colour";
    // A 1.5-point line at 70 %: the two pixels it covers add up to 1.05.
    EXPECT_NEAR(pixel(star, 3, 2).alphaF() + pixel(star, 4, 2).alphaF(), 1.05, 0.1) << "the lane line at 70 %";
    EXPECT_EQ(pixel(star, 12, 21).alpha(), 0) << "a blank draws nothing";

    auto second = draw("| * ", 42);
    EXPECT_EQ(pixel(second, 20, 21).rgb(), lanes[1].rgb()) << "column 2 is lane 1";
    auto slash = draw("|/", 42);
    EXPECT_GT(pixel(slash, 19, 1).alpha(), 0) << "from the upper right";
    EXPECT_GT(pixel(slash, 5, 40).alpha(), 0) << "to the lower left";
    const QColor joined = pixel(slash, 19, 1);
    EXPECT_NEAR(joined.hueF(), lanes[0].hueF(), 0.02) << "column 1 still lane 0";
    auto dash = draw("-", 14);
    EXPECT_GT(pixel(dash, 4, 7).alpha(), 0);
    EXPECT_EQ(pixel(dash, 4, 1).alpha(), 0);
    EXPECT_TRUE(draw("", 14).isNull() == false);
    EXPECT_EQ(GitGraphGlyphs::columns("e\u0301*"), 2) << "a character of two code points is one column";
}

TEST(GitHistoryView, ShowsARealHistoryWithItsGraphAndPatch) {
    Fixture f;
    EXPECT_EQ(f.view->title()->fullText(), "Git");
    EXPECT_EQ(f.view->contentState(), "empty");
    const auto repo = f.repository();
    f.model.open(f.project(repo));
    EXPECT_EQ(f.view->contentState(), "loading");
    EXPECT_FALSE(f.view->refreshButton()->isEnabled());
    f.settle();
    ASSERT_EQ(f.view->contentState(), "history");
    EXPECT_EQ(f.view->title()->fullText(), "Demo");
    EXPECT_TRUE(f.view->refreshButton()->isEnabled());
    EXPECT_FALSE(f.view->moreButton()->isVisible()) << "fewer commits than a page";

    auto* items = f.view->listModel();
    ASSERT_GT(items->rowCount(), 4);
    int graphOnly = 0;
    for (int i = 0; i < items->rowCount(); ++i) {
        const auto index = items->index(i);
        const bool commit = index.data(GitHistoryListModel::hashRole).isValid();
        EXPECT_EQ(f.view->list()->visualRect(index).height(), commit ? GitHistoryDelegate::commitHeight() : 14);
        EXPECT_EQ(bool(items->flags(index) & Qt::ItemIsSelectable), commit);
        graphOnly += !commit;
    }
    EXPECT_GT(graphOnly, 0);
    EXPECT_EQ(f.view->graphWidth(), 8.0 * std::max<int>(3, 4)) << "the widest graph of the merge";

    // The newest commit is selected and its patch shown.
    EXPECT_EQ(f.view->detailsState(), "text");
    EXPECT_TRUE(f.view->diffText()->toPlainText().startsWith("commit "));
    EXPECT_TRUE(f.view->diffText()->toPlainText().contains("merge topic"));

    // Picking another commit selects it; clearing the selection keeps it.
    int target = -1;
    for (int i = 0; i < items->rowCount(); ++i)
        if (items->index(i).data(GitHistoryListModel::subjectRole).toString() == "on topic") target = i;
    ASSERT_GE(target, 0);
    f.view->list()->selectionModel()->select(items->index(target), QItemSelectionModel::ClearAndSelect);
    f.settle();
    EXPECT_TRUE(f.view->diffText()->toPlainText().contains("+b"));
    const auto selected = f.model.selected();
    f.view->list()->selectionModel()->clearSelection();
    EXPECT_EQ(f.model.selected(), selected);
    EXPECT_EQ(f.view->detailsState(), "text");

    // The same text again keeps the scroll position.
    auto* bar = f.view->diffText()->verticalScrollBar();
    bar->setValue(bar->maximum());
    const int scrolled = bar->value();
    f.view->diffText()->display(*f.model.details());
    EXPECT_EQ(bar->value(), scrolled);

    QTest::mouseClick(f.view->findChild<QToolButton*>("gitClose"), Qt::LeftButton);
    EXPECT_EQ(f.closed, 1);

    // A folder that is not a repository: the error state, its sentence
    // alone in either language; git's words go to the log.
    const auto plain = f.home.root() / "plain";
    fs::create_directories(plain);
    VelmarPlatform::LogCapture log;
    f.model.open(f.project(plain));
    f.settle();
    EXPECT_EQ(f.view->contentState(), "error");
    const QString symbol = gitSymbol("exclamationmark.triangle") + "\n";
    EXPECT_EQ(f.view->errorLabel()->text(), symbol + "The history could not be read");
    auto logged = [&] {
        return std::ranges::count_if(log.entries(), [](const auto& e) { return e.category == "GitHistory"; });
    };
    EXPECT_TRUE(log.contains("not a git repository"));
    EXPECT_EQ(logged(), 1);
    f.setup->setLanguage(VelmarOnboarding::AppLanguage::german);
    GitHistoryView german(f.model, *f.setup, [] {});
    EXPECT_EQ(german.contentState(), "error");
    EXPECT_EQ(german.errorLabel()->text(), symbol + "Der Verlauf konnte nicht gelesen werden");
    EXPECT_EQ(logged(), 1) << "logged once, as it came";
}

namespace {

// Keeps every text item a painter draws: its text, its font, where its line
// box lies and the clip it was drawn under, all in device coordinates.
class LineBoxEngine final : public VelmarixTesting::TextPaintEngine {
public:
    struct Item {
        QString text;
        QFont font;
        QRectF line;
        std::optional<QRectF> clip;
    };
    std::vector<Item> items;

    void drawTextItem(const QPointF& at, const QTextItem& item) override {
        const QFontMetricsF metrics(item.font());
        const QTransform to = painter()->worldTransform();
        Item kept{item.text(), item.font(),
                  to.mapRect(QRectF(at.x(), at.y() - metrics.ascent(), item.width(), metrics.ascent() + metrics.descent())),
                  std::nullopt};
        if (painter()->hasClipping()) kept.clip = to.mapRect(painter()->clipBoundingRect());
        items.push_back(std::move(kept));
    }
};

class LineBoxDevice final : public VelmarixTesting::FixedPaintDevice<LineBoxEngine> {
public:
    using FixedPaintDevice::FixedPaintDevice;
    std::vector<LineBoxEngine::Item>& items() { return engine().items; }
};

}  // namespace

// Descenders of "origin", g, p and y: each text of a commit's two lines is
// drawn with its font's whole line box inside its clip and inside its row,
// and a commit's row is as high as both lines need.
TEST(GitHistoryView, ACommitsTwoLinesKeepTheirFontsWholeHeight) {
    Fixture f;
    const auto repo = f.home.root() / "descenders";
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "typography"});
    commit(repo, "a.txt", "a\n", "Jumpy glyphs: gpqy");
    git(repo, {"update-ref", "refs/remotes/origin/gpy", "HEAD"});
    git(repo, {"tag", "yoyo-gp"});
    f.model.open(f.project(repo));
    f.settle();
    ASSERT_EQ(f.view->contentState(), "history");

    const QFontMetricsF metadata(GitHistoryDelegate::metadataFont());
    const QFontMetricsF hash(GitHistoryDelegate::metadataHashFont());
    const QFontMetricsF subject(GitHistoryDelegate::subjectFont());
    EXPECT_EQ(GitHistoryDelegate::metadataFont().pixelSize(), 10);
    EXPECT_EQ(GitHistoryDelegate::subjectFont().pixelSize(), 12);
    EXPECT_GE(GitHistoryDelegate::metadataHeight(), std::max(metadata.height(), hash.height()));
    EXPECT_GE(GitHistoryDelegate::commitHeight(), subject.height() + 5 + GitHistoryDelegate::metadataHeight());
    EXPECT_GE(GitHistoryDelegate::commitHeight(), 42) << "the graph's height at least";

    auto* list = f.view->list();
    const auto index = f.view->listModel()->index(0);
    const QRect row = list->visualRect(index);
    ASSERT_EQ(row.height(), GitHistoryDelegate::commitHeight());
    ASSERT_TRUE(list->viewport()->rect().contains(row));
    for (bool selected : {false, true}) {
        if (selected) list->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        else list->selectionModel()->clearSelection();
        LineBoxDevice device(list->viewport()->size());
        list->viewport()->render(&device, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        QStringList drawn;
        for (const auto& item : device.items()) {
            if (!row.contains(item.line.center().toPoint())) continue;
            drawn << item.text;
            const auto where = item.text.toStdString();
            EXPECT_GE(item.line.top(), row.top()) << where;
            EXPECT_LE(item.line.bottom(), row.bottom() + 1) << where;
            if (item.clip) {
                EXPECT_LE(item.clip->top(), item.line.top() + 0.01) << where << " cut above";
                EXPECT_GE(item.clip->bottom(), item.line.bottom() - 0.01) << where << " cut below";
            }
        }
        const QString all = drawn.join(' ');
        EXPECT_TRUE(all.contains("Jumpy glyphs: gpqy")) << all.toStdString();
        EXPECT_TRUE(all.contains("origin/gpy")) << all.toStdString();
        EXPECT_TRUE(all.contains("yoyo-gp")) << all.toStdString();
        EXPECT_TRUE(all.contains(QString::fromStdString(git(repo, {"rev-parse", "--short=7", "HEAD"})).trimmed()))
            << all.toStdString();
    }
}

TEST(GitHistoryView, RepositoryTextIsShownAsLiteralText) {
    Fixture f;
    const auto repo = f.home.root() / "hostile";
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    git(repo, {"config", "core.quotePath", "false"});
    commit(repo, "evil\u202Etxt.exe", "x\n", "<b>red</b> \x1b[31malert\x1b[0m and \x1b]8;;https://example.invalid\x07link");
    git(repo, {"branch", "b\u202Eranch"});
    f.model.open(f.project(repo, "A & B"));
    f.settle();
    ASSERT_EQ(f.view->contentState(), "history");
    const auto index = f.view->listModel()->index(0);
    const QString subject = index.data(GitHistoryListModel::subjectRole).toString();
    EXPECT_EQ(subject, QString::fromUtf8("<b>red</b> \u27E8ESC\u27E9[31malert\u27E8ESC\u27E9[0m and "
                                         "\u27E8ESC\u27E9]8;;https://example.invalid\u27E8U+0007\u27E9link"));
    EXPECT_EQ(index.data(GitHistoryListModel::authorRole).toString(), QString("&lt;b&gt;x & y"));
    EXPECT_TRUE(index.data(GitHistoryListModel::refsRole).toString().contains(QString::fromUtf8("b\u27E8U+202E\u27E9ranch")));
    const QString tip = index.data(Qt::ToolTipRole).toString();
    EXPECT_FALSE(tip.contains(QChar(0x202E)));
    EXPECT_TRUE(tip.contains("&lt;b&gt;red&lt;/b&gt;")) << "markup is shown, not read: " << tip.toStdString();
    EXPECT_EQ(f.view->title()->toolTip(), "A & B");
    EXPECT_EQ(f.view->title()->fullText(), "A & B");

    const QString patch = f.view->diffText()->toPlainText();
    // The repository's core.quotePath=false is overridden: the name is quoted.
    EXPECT_TRUE(patch.contains("evil\\342\\200\\256txt.exe")) << patch.toStdString();
    EXPECT_FALSE(patch.contains(QChar(0x202E)));
    EXPECT_FALSE(patch.contains(QChar(0x1B)));
    EXPECT_TRUE(patch.contains("&lt;b&gt;x & y"));

    // The list line as drawn: the author's text stays text.
    const QImage shot = f.view->list()->grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

// A broken reference is left out with a note; a repository git refuses
// logs git's reason; a large commit fills in piece by piece from the event
// loop and ends up whole and styled.
TEST(GitHistoryView, NotesSkippedRefsLogsGitsReasonAndFillsLargeCommitsInPieces) {
    Fixture f;
    const auto repo = f.home.root() / "repo";
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + " of a large file\n";
    commit(repo, "big.txt", big, "large");
    std::ofstream(repo / ".git/refs/heads/bel\ax") << git(repo, {"rev-parse", "HEAD"}) << "\n";
    f.model.open(f.project(repo));
    f.settle();
    ASSERT_EQ(f.view->contentState(), "history");
    EXPECT_EQ(f.model.skippedRefs(), 1);
    EXPECT_FALSE(f.view->skippedNote()->isHidden());
    EXPECT_EQ(f.view->skippedNote()->text().toStdString(), f.setup->text("git.refs_skipped", std::int64_t{1}));

    auto* text = f.view->diffText();
    ASSERT_EQ(f.view->detailsState(), "text");
    const QString whole = QString::fromStdString(text->shownText());
    EXPECT_TRUE(text->filling()) << "the first piece only, at first";
    EXPECT_LT(text->toPlainText().size(), whole.size());
    for (int i = 0; i < 100000 && text->filling(); ++i) QApplication::processEvents();
    ASSERT_FALSE(text->filling());
    EXPECT_EQ(text->toPlainText(), whole);
    const auto last = text->document()->find("+line 19999 of a large file");
    ASSERT_FALSE(last.isNull());
    EXPECT_EQ(last.charFormat().foreground().color(), text->document()->find("+line 0 of").charFormat().foreground().color());
    EXPECT_NE(last.charFormat().foreground().color(), text->document()->find("Author:").charFormat().foreground().color());

    // Another commit while one fills: the old pieces stop.
    commit(repo, "small.txt", "small\n", "small");
    f.model.reload(false);
    f.settle();
    f.model.select(*f.model.rows().front().hash);
    f.settle();
    for (int i = 0; i < 100; ++i) QApplication::processEvents();
    EXPECT_TRUE(text->toPlainText().contains("+small"));
    EXPECT_FALSE(text->toPlainText().contains("line 19999"));

    // A bare repository: git's reason in the log, the sentence on screen.
    VelmarPlatform::LogCapture log;
    const auto bare = f.home.root() / "bare.git";
    git(f.home.root(), {"clone", "-q", "--bare", repo.string(), bare.string()});
    f.model.open(f.project(bare));
    f.settle();
    ASSERT_EQ(f.view->contentState(), "error");
    EXPECT_TRUE(log.contains("safe.bareRepository"));
    EXPECT_EQ(f.view->errorLabel()->text(), gitSymbol("exclamationmark.triangle") + "\n" +
                                                QString::fromStdString(f.setup->text("git.history_error")));
}

namespace {

// A mouse drag in the text view: a press at `from`, then a move and a
// release where `to` says once it has run (it may scroll the view first,
// as a drag past the edge would).
void drag(GitDiffText& view, QPointF from, const std::function<QPointF()>& to) {
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    const QPointF end = to();
    send(QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
}

// Ctrl+C; the copied text as UTF-8, so that a difference reads.
std::string copiedWithKeys(GitDiffText& view) {
    QApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    return QApplication::clipboard()->text().toStdString();
}

// The viewport point `x` into the first long line, on its middle.
QPointF onLongLine(const GitDiffText& view, qreal x) {
    const auto object = view.document()->find(QString(QChar::ObjectReplacementCharacter));
    const QTextBlock block = view.document()->findBlock(object.selectionStart());
    const QTextLine line = block.layout()->lineAt(0);
    const QPointF origin = block.layout()->position() + QPointF(line.cursorToX(0), line.y() + line.height() / 2);
    return origin + QPointF(x - view.horizontalScrollBar()->value(), -view.verticalScrollBar()->value());
}

// The viewport point at the start of the block that begins with `text`.
QPointF atLineStart(const GitDiffText& view, const QString& text) {
    const QTextBlock block = view.document()->findBlock(view.document()->find(text).selectionStart());
    const QTextLine line = block.layout()->lineAt(0);
    return block.layout()->position() + QPointF(1 - view.horizontalScrollBar()->value(),
                                                line.y() + line.height() / 2 - view.verticalScrollBar()->value());
}

std::string longLineCommit(const std::string& line) {
    return "commit " + std::string(40, 'a') + "\nAuthor:     A <a@x>\n\n    long\n\n"
           "diff --git a/m.txt b/m.txt\n--- a/m.txt\n+++ b/m.txt\n@@ -0,0 +1 @@\n" + line + "\n+after\n";
}

std::string repeated(const std::string& part, std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += part;
    return s;
}

// Pixels of the selection's colour in a column band of an image.
int highlighted(const QImage& image, const QColor& highlight, int from, int to) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = std::max(0, from); x < std::min(image.width(), to); ++x)
            count += image.pixelColor(x, y).rgb() == highlight.rgb();
    return count;
}

}  // namespace


// Lines longer than the view lays out at once, of text that is not one cell
// a code unit: each piece is drawn where one layout of the whole line puts
// its first character, pieces break between characters, tab stops count
// from the line's start, the line is as wide as its text, and a drag inside
// it selects and copies the characters under the pointer. Then a patch of
// one 2 MB line (a minified file): no text block of the document is longer
// than the view lays out at once, each drawing shapes only about a screen
// of it, its end can be scrolled to and is drawn there, and a copy of
// everything carries the whole text, the long line included.
TEST(GitHistoryView, AVeryLongLineIsDrawnAPartAtATimeAndScrollsToItsEnd) {
    Application application;
    std::string tabs = "+";
    for (int i = 0; i < 1000; ++i) tabs += (i ? "\t" : "") + std::string("col") + std::to_string(i);
    std::string override_ = "+";
    for (int i = 0; override_.size() < 6000; ++i) override_ += "name" + std::to_string(i) + (i % 9 ? " " : "\u202E");
    const struct {
        const char* name;
        std::string line;
    } cases[] = {
        {"ASCII", "+" + repeated("var a=1; ", 5000)},
        {"CJK", "+" + repeated("漢字かな交じり文、", 16000)},
        {"combining marks", "+" + repeated("e\u0301\u0302", 9000)},
        {"tabs", tabs},
        {"right-to-left run", "+" + repeated("let x = 1; ", 200) + repeated("שלום עולם 12 ", 1800) + repeated("y = 2; ", 4000)},
        // (Its 300th character between two letters: where the run meets a
        // number a position has two places, and the layout of a piece and
        // that of the line may choose apart.)
        {"right-to-left run longer than a piece",
         "+" + repeated("let x = 1; ", 200) + "abcd" + repeated("שלום עולם 12 ", 8000) + repeated("y = 2; ", 1000)},
        {"bidi override", override_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = GitDiffDocument::format(longLineCommit(c.line));
        GitDiffText view;
        view.resize(1200, 600);
        view.show();
        view.display(document);
        view.fillAll();
        view.finishMeasuring();
        QApplication::processEvents();
        ASSERT_EQ(view.longLineCount(), 1u);
        ASSERT_TRUE(view.longLinesMeasured());

        // One layout of the whole line, in the view's font and tab stops.
        QString line;
        for (const auto& l : QString::fromStdString(document.text).split('\n'))
            if (l.size() > static_cast<qsizetype>(GitDiffText::longLine)) line = l;
        ASSERT_FALSE(line.isEmpty());
        const QFont font = view.document()->find(QString(QChar::ObjectReplacementCharacter)).charFormat().font();
        QTextLayout whole(line, font);
        QTextOption option = view.document()->defaultTextOption();
        option.setWrapMode(QTextOption::NoWrap);
        whole.setTextOption(option);
        whole.beginLayout();
        const QTextLine reference = whole.createLine();
        whole.endLayout();
        auto at = [&](std::size_t unit) { return reference.cursorToX(static_cast<int>(unit)); };
        // Where the layout puts a piece's first character: its left edge,
        // or the right one in a right-to-left run (the first piece of a run
        // starts where the text before it ends).
        const auto& pieces = view.longLinePieces(0);
        auto start = [&](const GitDiffText::LongLinePiece& p) {
            if (!p.rightToLeft) return p.x;
            const auto i = static_cast<std::size_t>(&p - pieces.data());
            return i > 0 && !pieces[i - 1].rightToLeft ? pieces[i - 1].x + pieces[i - 1].width : p.x + p.width;
        };
        // A run cut into pieces ends its last piece at its last letter: the
        // layout of the whole line gives the blanks after it the run's
        // fallback font, the pieces the view's.
        const bool cutRun = std::string(c.name).ends_with("longer than a piece");
        const qreal near = cutRun ? 5.0 : 1.0;

        ASSERT_GE(pieces.size(), 3u);
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, line);
        for (const auto& p : pieces) {
            characters.setPosition(static_cast<qsizetype>(p.from));
            EXPECT_TRUE(characters.isAtBoundary()) << "a piece starts inside a character at " << p.from;
            EXPECT_NEAR(start(p), at(p.from), near) << "the piece at " << p.from;
        }
        const auto backwards = std::count_if(pieces.begin(), pieces.end(), [](const auto& p) { return p.rightToLeft; });
        if (cutRun) EXPECT_GT(backwards, 1) << "laid out right to left";
        else EXPECT_EQ(backwards, 0);
        EXPECT_EQ(pieces.back().from, static_cast<std::size_t>(line.size()));
        EXPECT_NEAR(pieces.back().x, reference.horizontalAdvance(), near) << "the line's width";
        EXPECT_NEAR(view.document()->size().width(), reference.horizontalAdvance(), near);

        // Drawn at the start, the middle and the end: where the layout puts them.
        auto* across = view.horizontalScrollBar();
        ASSERT_GT(across->maximum(), 0);
        for (const int scroll : {0, across->maximum() / 2, across->maximum()}) {
            across->setValue(scroll);
            (void)view.viewport()->grab();
            const auto& drawn = view.lastLongLineDrawing();
            ASSERT_FALSE(drawn.pieces.empty()) << "at " << scroll;
            for (const auto& p : drawn.pieces) {
                const auto& placed = pieces[static_cast<std::size_t>(
                    std::find_if(pieces.begin(), pieces.end(), [&](const auto& q) { return q.from == p.from; }) - pieces.begin())];
                EXPECT_EQ(p.x, placed.x) << "drawn where it was placed, at " << p.from;
                EXPECT_NEAR(start(placed), at(p.from), near) << "drawn at " << p.from;
            }
            EXPECT_LE(drawn.pieces.front().x, scroll + 1.0) << "from the view's left edge";
        }
        EXPECT_EQ(view.lastLongLineDrawing().to, static_cast<std::size_t>(line.size())) << "End reaches the last characters";
        EXPECT_LE(view.mostShapedAtOnce(), 16u * GitDiffText::longLineChunk) << "about a screen at a time";

        // The line's characters.
        std::vector<std::size_t> starts;
        for (characters.toStart(); characters.position() < line.size(); characters.toNextBoundary())
            starts.push_back(static_cast<std::size_t>(characters.position()));
        ASSERT_GT(starts.size(), 300u);
        auto part = [&](std::size_t from, std::size_t to) {
            return line.mid(static_cast<qsizetype>(from), static_cast<qsizetype>(to - from)).toStdString();
        };

        // A drag from the 100th to the 300th character copies exactly those,
        // drawn selected.
        across->setValue(std::max(0, static_cast<int>(at(starts[100])) - 50));
        drag(view, onLongLine(view, at(starts[100])), [&] {
            across->setValue(std::max(0, static_cast<int>(at(starts[300])) - 600));
            return onLongLine(view, at(starts[300]));
        });
        EXPECT_EQ(copiedWithKeys(view), part(starts[100], starts[300]));
        const QImage shot = view.viewport()->grab().toImage();
        const QColor highlight = view.palette().color(view.isActiveWindow() ? QPalette::Active : QPalette::Inactive,
                                                      QPalette::Highlight);
        const int selectedRight = static_cast<int>(onLongLine(view, at(starts[300])).x());
        if (selectedRight > 20 && !std::string(c.name).starts_with("right-to-left")) {
            EXPECT_GT(highlighted(shot, highlight, selectedRight - 20, selectedRight - 2), 0) << "the part is drawn selected";
            EXPECT_EQ(highlighted(shot, highlight, selectedRight + 2, shot.width()), 0) << "and only that part";
        }
        // Backwards, from the 300th to the 100th: the same.
        drag(view, onLongLine(view, at(starts[300])), [&] {
            across->setValue(std::max(0, static_cast<int>(at(starts[100])) - 50));
            return onLongLine(view, at(starts[100]));
        });
        EXPECT_EQ(copiedWithKeys(view), part(starts[100], starts[300]));

        // From the hunk line into the middle of the long line: the hunk line
        // and the line's start up to there.
        across->setValue(0);
        drag(view, atLineStart(view, "@@ -0,0"), [&] { return onLongLine(view, at(starts[60])); });
        EXPECT_EQ(copiedWithKeys(view), "@@ -0,0 +1 @@\n" + part(0, starts[60]));
        // From the middle of the long line into the line after it.
        drag(view, onLongLine(view, at(starts[60])), [&] { return atLineStart(view, "+after") + QPointF(14, 0); });
        EXPECT_EQ(copiedWithKeys(view), part(starts[60], line.size()) + "\n+a");
        // Select all, then: the document's own selection, the line whole.
        view.selectAll();
        EXPECT_TRUE(copiedWithKeys(view) == document.text);
    }

    // The 2 MB line.
    std::string line = "+";
    for (int i = 0; line.size() < 2'100'000; ++i) line += "var a" + std::to_string(i) + "=1;";
    line += "\x1b" "END";
    const std::string text = "commit " + std::string(40, 'a') + "\nAuthor:     A <a@x>\n\n    minified\n\n"
                             "diff --git a/m.js b/m.js\n--- a/m.js\n+++ b/m.js\n@@ -0,0 +1 @@\n" + line + "\n+after\n";
    const auto document = GitDiffDocument::format(text);
    GitDiffText view;
    view.resize(900, 500);
    view.show();
    view.display(document);
    view.fillAll();
    {
        // Another text while the worker places the pieces, and a view that
        // goes while it does: the old work is dropped.
        GitDiffText gone;
        gone.display(document);
        gone.fillAll();
        view.display(GitDiffDocument::format(longLineCommit("+" + repeated("x", 5000))));
        view.display(document);
        view.fillAll();
    }
    view.finishMeasuring();
    ASSERT_TRUE(view.longLinesMeasured());
    QApplication::processEvents();

    int longest = 0;
    for (auto block = view.document()->begin(); block.isValid(); block = block.next())
        longest = std::max(longest, block.length());
    EXPECT_LE(longest, static_cast<int>(GitDiffText::longLine) + 1) << "a block of the whole line";

    // Pixels of glyphs: far from the shade of the empty bottom corner.
    auto glyphs = [](const QImage& image) {
        const int empty = qGray(image.pixel(0, image.height() - 1));
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) count += std::abs(qGray(image.pixel(x, y)) - empty) > 40;
        return count;
    };
    const QImage start = view.viewport()->grab().toImage();
    EXPECT_GT(glyphs(start), 0) << "the line's start is drawn";
    EXPECT_EQ(view.lastLongLineDrawing().from, 0u);
    EXPECT_GT(view.lastLongLineDrawing().to, 0u);

    auto* across = view.horizontalScrollBar();
    ASSERT_GT(across->maximum(), 2'000'000) << "as wide as the whole line";
    across->setValue(across->maximum());
    const QImage end = view.viewport()->grab().toImage();
    EXPECT_EQ(view.lastLongLineDrawing().to, view.lastLongLineDrawing().length);
    EXPECT_GT(glyphs(end), 0) << "the line's end is drawn";
    across->setValue(across->maximum() / 2);
    (void)view.viewport()->grab();
    EXPECT_GT(view.lastLongLineDrawing().from, 0u);
    EXPECT_LE(view.mostShapedAtOnce(), 16u * GitDiffText::longLineChunk) << "about a screen at a time";
    EXPECT_GT(view.mostShapedAtOnce(), 0u);

    // A drag inside it copies what it went over.
    across->setValue(0);
    const QFontMetricsF metrics(view.document()->find(QString(QChar::ObjectReplacementCharacter)).charFormat().font());
    const QString shown = QString::fromStdString(line);
    drag(view, onLongLine(view, metrics.horizontalAdvance(shown.left(100))),
         [&] { return onLongLine(view, metrics.horizontalAdvance(shown.left(110))); });
    EXPECT_EQ(copiedWithKeys(view), line.substr(100, 10));

    // Everything selected and copied: the text itself, the long line whole.
    view.selectAll();
    view.copy();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied.size(), QString::fromStdString(document.text).size());
    EXPECT_TRUE(copied == QString::fromStdString(document.text));
    EXPECT_TRUE(copied.contains(QString::fromUtf8("\u27E8ESC\u27E9END\n+after")));
    // A part of it: from the hunk line into the line after the long one.
    QTextCursor part(view.document());
    part.setPosition(view.document()->find("@@ -0,0").selectionStart());
    part.setPosition(view.document()->find("+after").selectionStart() + 2, QTextCursor::KeepAnchor);
    view.setTextCursor(part);
    view.copy();
    EXPECT_TRUE(QApplication::clipboard()->text() == QString::fromUtf8("@@ -0,0 +1 @@\n") +
                                                         QString::fromStdString(line).replace(QChar(0x1b), QString::fromUtf8("\u27E8ESC\u27E9")) +
                                                         "\n+a");
}

// 80,000 names git warns about beside main: the history shows, and the
// note gives the exact figure or says it is a floor.
TEST(GitHistoryView, AFloodOfRefusedNamesShowsTheHistoryAndAFloorOfWhatWasLeftOut) {
    Fixture f;
    const auto repo = f.home.root() / "flood";
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    commit(repo, "a.txt", "a\n", "first");
    const auto head = git(repo, {"rev-parse", "HEAD"});
    std::ofstream packed(repo / ".git/packed-refs");
    packed << "# pack-refs with: peeled fully-peeled \n";
    for (int i = 0; i < 80'000; ++i) packed << head << " refs/heads/bad.." << i << "\n";
    packed.close();
    f.model.open(f.project(repo));
    f.settle();
    ASSERT_EQ(f.view->contentState(), "history");
    EXPECT_EQ(f.view->listModel()->index(0).data(GitHistoryListModel::subjectRole).toString(), "first");
    EXPECT_FALSE(f.view->skippedNote()->isHidden());
    const auto note = f.view->skippedNote()->text().toStdString();
    if (f.model.skippedRefs() == 80'000) {
        EXPECT_EQ(note, f.setup->text("git.refs_skipped", std::int64_t{80'000}));
    } else {
        EXPECT_TRUE(f.model.skippedRefsAtLeast());
        EXPECT_EQ(note, f.setup->text("git.refs_skipped_at_least", f.model.skippedRefs()));
    }
}
