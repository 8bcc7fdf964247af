// The notes pane offscreen over the real model on a temporary project, with
// the preview's web view faked at its port.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>
#include <QToolButton>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>

#include "HeldKeys.h"
#include "OutsideTextChecks.h"
#include "ScreenReaderBridge.h"
#include "TestApplication.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarWebView/FakeWebView.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Kit/views/InputRules.h"
#include "Velmarix/Kit/views/LazyStack.h"
#include "Velmarix/Notes/NotesSerialRunner.h"
#include "Velmarix/Notes/ProjectNotesModel.h"
#include "Velmarix/Notes/views/NotesCreateSheet.h"
#include "Velmarix/Notes/views/NotesHistorySheet.h"
#include "Velmarix/Notes/views/NotesHookDocumentPane.h"
#include "Velmarix/Notes/views/NotesLoadIssuesList.h"
#include "Velmarix/Notes/views/ProjectNotesView.h"

using namespace Velmarix;
using VelmarNotes::ProjectDocumentSource;
namespace fs = std::filesystem;

// Drives ProjectNotesView through its widgets and through ProjectNotesModel, and compares what the
// two show with each other and with the files on disk. A Pane holds the temporary project, the
// model and the view: a test usually writes files with put(), calls open(), then selects a note
// and acts on it. By default the results are read straight after each call; Pane(true) puts the
// model on the event loop and the store's calls on another thread, so that its test has to wait
// for them. Web views are fakes, so previews are checked by their count of renders and not by
// their pixels.
extern char** environ;

namespace {

// Returns the port object and the widget for the layout as two separate halves. The widget is made
// without a parent, so it belongs to no widget tree until the receiver puts it into one.
MarkdownNoteView::ViewMaker fakeViews() {
    return [](VelmarWebView::WebViewConfiguration configuration) {
        auto view = std::make_unique<VelmarWebView::FakeWebView>(std::move(configuration));
        return std::pair<std::unique_ptr<VelmarWebView::WebView>, QWidget*>(std::move(view), new QWidget());
    };
}

// Another program changing a file, as an agent would.
void agentWrites(const fs::path& path, const std::string& body) {
    // The new text is written beside the target, so the move is a rename within one directory. The
    // target is replaced in one step by another file, and a reader finds the old text or the whole
    // new one, not half of it.
    const auto temp = path.parent_path() / "agent.tmp";
    VelmarTesting::writeText(temp, body, 0644);
    const std::string from = temp.string(), to = path.string();
    // The array ends with a null pointer, as posix_spawn requires. Its pointers lead into from and
    // to, which therefore have to live until the call has been made.
    const char* argv[] = {"/bin/mv", from.c_str(), to.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself and 0 on success. A failed ASSERT leaves this
    // helper but not the test that called it; the test goes on with the failure recorded.
    ASSERT_EQ(posix_spawn(&pid, "/bin/mv", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only after a normal exit, so WIFEXITED is asked first; a child
    // ended by a signal fails here too.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The order of the members matters, since they are made from top to bottom and destroyed in
// reverse. The application comes first because widgets need it, root comes after dir, hotkeys
// after the defaults it refers to, and model and view after what they use. A new member belongs
// below whatever its initializer reads.
struct Pane {
    NotesViewsTesting::Application application;
    // As the program runs the model: on the event loop, the store's calls on
    // a thread of their own, autosave and polling on.
    VelmarQtPlatform::QtExecutor loop;
    // The number of store jobs handed over and not yet finished. It is atomic because the count
    // goes up on the posting thread and down where the job runs, and shared because a job holds it
    // for as long as it lives. Without asTheProgram it stays at 0.
    std::shared_ptr<std::atomic<int>> storeCalls = std::make_shared<std::atomic<int>>(0);
    VelmarTesting::TemporaryHome home;
    VelmarTesting::TemporaryDirectory dir;
    fs::path root = fs::canonical(dir.path());
    VelmarPlatform::ManualExecutor main;
    VelmarOnboarding::OnboardingModel setup{{}, nullptr, VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
                                            VelmarLocalAI::LocalHardware{}, std::nullopt, nullptr, main, {"en"},
                                            std::make_shared<VelmarOnboarding::TextTables>(fs::path(VELMAR_SOURCE_ROOT) / "src/VelmarOnboarding/resources")};
    VelmarPlatform::UserDefaults defaults{root / "defaults.json"};
    HotkeyStore hotkeys{defaults};
    VelmarCore::VelmarProject project{"Web", "WEB", "112233", root.string(), "claude"};
    std::unique_ptr<ProjectNotesModel> model;
    std::unique_ptr<ProjectNotesView> view;
    std::vector<std::string> editorOpened;

    // `asTheProgram`: with the program's input rules, before any widget,
    // and the model on the loop as the program runs it.
    explicit Pane(bool asTheProgram = false) {
        ProjectNotesModel::Environment env;
        env.hookRecoveryDirectory = root / "hook-drafts";
        if (asTheProgram) {
            installInputRules();
            env.main = &loop;
            env.makeRunner = [calls = storeCalls] {
                // Wraps the serial runner to count its jobs. The count rises before the job is
                // handed over, so a job that still waits in the queue is counted too, and falls
                // after the job has returned. With two jobs posted and one finished it reads 1,
                // and the destructor goes on waiting.
                return NotesStoreRunner([calls, run = makeSerialNotesRunner()](std::function<void()> job) {
                    ++*calls;
                    run([calls, job = std::move(job)] {
                        job();
                        --*calls;
                    });
                });
            };
        }
        model = std::make_unique<ProjectNotesModel>(env);
        model->hotkeys = &hotkeys;
    }
    ~Pane() {
        // The view goes before the model because it was given a reference to it. Left to the order
        // of the members, editorOpened would go before the view whose callback writes to it.
        view.reset();
        model.reset();
        // The store's calls still running post their results to the loop,
        // which outlives them; a bounded count of short waits.
        for (int i = 0; i < 1000 && *storeCalls > 0; ++i) QTest::qWait(5);
        // Replaced previews and finished renders are handed to the event loop.
        QTest::qWait(100);
        // Delivers the pending deleteLater() deletions while the application member is still
        // alive; it is destroyed last, after this body.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Creates the folders on the way, so a deep path needs no preparation, and replaces a file
    // that is already there. The path is relative to the project root, for example docs/a/b.md.
    void put(const std::string& relative, const std::string& body) {
        fs::create_directories((root / relative).parent_path());
        VelmarTesting::writeText(root / relative, body, 0644);
    }
    void open() {
        // The model opens the project before the view is made, so the view is built over notes
        // that are already loaded when the model works without the loop. A test that opens twice
        // resets the view first; the assignment below would otherwise destroy the old view only
        // after the new one was made.
        model->open(project, false);
        view = std::make_unique<ProjectNotesView>(*model, setup, [] {},
                                                  [this](const std::string& path) { editorOpened.push_back(path); },
                                                  fakeViews());
        view->resize(1000, 700);
        view->show();
    }
    // Reads the tool tips, which hold the notes' paths, because the display text is the heading
    // and two notes may share one. The order is the order on screen.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        auto* m = view->list()->model();
        for (int r = 0; r < m->rowCount(); ++r) out.push_back(m->index(r, 0).data(Qt::ToolTipRole).toString().toStdString());
        return out;
    }
    void select(const std::string& fileName) {
        // Names follow the model: a note goes by its bare name, such as plan.md, and a
        // documentation page by its path from the root, such as docs/a.md. The search covers the
        // filtered notes, so a name that is hidden or unknown selects nothing and reports no
        // failure here.
        for (const auto& note : model->filteredNotes.get())
            if (note.fileName == fileName) model->select(note, false);
    }
};

}  // namespace

TEST(ProjectNotesView, ListSearchSourceFilterAndHint) {
    Pane p;
    p.put(".velmarix/notes/alpha.md", "# Alpha\n\nfirst\n");
    p.put(".velmarix/notes/beta.md", "# Beta\n\nsecond\n");
    p.put("docs/guide/setup.md", "# Setup guide\r\n\r\nthird\r\n");
    p.open();
    EXPECT_EQ(p.rows(), (std::vector<std::string>{".velmarix/notes/alpha.md", ".velmarix/notes/beta.md", "docs/guide/setup.md"}));
    // The CR LF page shows its heading, not its text.
    EXPECT_EQ(p.view->list()->model()->index(2, 0).data().toString(), QStringLiteral("Setup guide"));
    EXPECT_FALSE(p.view->noResults()->isVisible());
    EXPECT_FALSE(p.view->clearSearchButton()->isVisible());

    // No title, path or text of the three files holds this string, so the list has to become empty
    // whichever of them the search looks at.
    QTest::keyClicks(p.view->searchField(), "zzz");
    EXPECT_TRUE(p.rows().empty());
    EXPECT_TRUE(p.view->noResults()->isVisible());
    EXPECT_TRUE(p.view->clearSearchButton()->isVisible());
    // Escape empties the query and goes to the list.
    QTest::keyClick(p.view->searchField(), Qt::Key_Escape);
    EXPECT_EQ(p.model->query(), "");
    EXPECT_EQ(p.rows().size(), 3u);
    EXPECT_FALSE(p.view->clearSearchButton()->isVisible());

    // The source picker: documentation, notes, all.
    p.view->sourceButton(2)->click();
    EXPECT_EQ(p.rows(), (std::vector<std::string>{"docs/guide/setup.md"}));
    // The buttons are numbered 0 for all, 1 for notes and 2 for documentation. With two notes and
    // one page they give 3, 2 and 1 rows.
    p.view->sourceButton(1)->click();
    EXPECT_EQ(p.rows().size(), 2u);
    p.view->sourceButton(0)->click();
    EXPECT_EQ(p.rows().size(), 3u);

    const std::string hint = p.view->hint()->text().toStdString();
    EXPECT_EQ(hint, p.view->keyboardHint());
    EXPECT_NE(hint.find("Links open notes"), std::string::npos);
    EXPECT_NE(hint.find(" \u00b7 "), std::string::npos);

    // Clicking a row selects its note; the header names it.
    p.select("docs/guide/setup.md");
    EXPECT_EQ(p.view->headerSubtitle()->text(), QStringLiteral("docs/guide/setup.md"));
    EXPECT_EQ(p.view->headerTitle()->text(), QStringLiteral("Web"));
    ASSERT_NE(p.view->preview(), nullptr);
    // An edit renders once more; the same text again does not.
    const int renders = p.view->preview()->rendersStarted();
    // The count was taken after the selection had started its own render, so the edit accounts for
    // exactly one more. It is read straight after the call, which means that a render has to start
    // inside changeText().
    p.model->changeText("# Setup guide\n\nedited\n");
    EXPECT_EQ(p.view->preview()->rendersStarted(), renders + 1);
    p.model->changeText("# Setup guide\n\nedited\n");
    EXPECT_EQ(p.view->preview()->rendersStarted(), renders + 1);
}

TEST(ProjectNotesView, GermanAndEnglish) {
    Pane p;
    p.open();
    // The placeholder is checked here and again on the view made in German. After the live switch
    // between them the status and the keyboard hint are the texts examined.
    EXPECT_EQ(p.view->searchField()->placeholderText(), QStringLiteral("Search notes"));
    EXPECT_EQ(p.view->headerSubtitle()->text(), QStringLiteral(".velmarix/notes/ \u00b7 docs/"));
    p.setup.setLanguage(VelmarOnboarding::AppLanguage::german);
    EXPECT_EQ(p.view->status()->text(), QStringLiteral("Gesichert"));
    EXPECT_EQ(p.view->keyboardHint().find("Links öffnen Notizen") != std::string::npos, true);
    // The whole pane speaks German when made in German.
    p.view.reset();
    // The setup model keeps the language, so the second view is built in German from the start and
    // no change signal helps it.
    p.open();
    EXPECT_EQ(p.view->searchField()->placeholderText(), QStringLiteral("Notizen durchsuchen"));
}

// Without a selected note: the empty state's texts have the height their
// width needs, and its symbol is drawn, not a dot.
TEST(ProjectNotesView, TheEmptyStateShowsItsWholeTextAndItsSymbol) {
    Pane p;
    p.open();
    for (const int width : {1000, 700}) {
        SCOPED_TRACE(width);
        p.view->resize(width, 700);
        // The resize leaves layout work in the event queue. Heights read before it has run would
        // belong to the previous width.
        QApplication::processEvents();
        auto* icon = p.view->findChild<QWidget*>("emptyStateIcon");
        ASSERT_NE(icon, nullptr);
        QWidget* empty = icon->parentWidget();
        ASSERT_TRUE(empty->isVisible());
        // Counts the labels examined. Without it the loop would pass on an empty state that has no
        // wrapping label at all.
        int wrapped = 0;
        for (auto* label : empty->findChildren<QLabel*>())
            if (label->wordWrap()) {
                ++wrapped;
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            }
        EXPECT_EQ(wrapped, 1);
        // The symbol may be a label or another kind of widget. The cast gives null for the latter,
        // which passes, since only a label could show the bullet as its text.
        auto* glyph = qobject_cast<QLabel*>(icon);
        EXPECT_TRUE(!glyph || glyph->text() != QStringLiteral("\u2022"));
    }
}

TEST(ProjectNotesView, LoadIssuesBannerForAnOversizedNote) {
    Pane p;
    // 600 * 1024 is 614,400 bytes, above the 524,288 bytes of the 512 KiB that the reason names.
    // The small note beside it is read, so a single entry is expected.
    p.put(".velmarix/notes/huge.md", std::string(600 * 1024, 'x'));
    p.put(".velmarix/notes/small.md", "# Small\n");
    p.open();
    EXPECT_TRUE(p.view->loadIssuesBanner()->isVisible());
    EXPECT_FALSE(p.view->loadIssuesList()->isVisible());
    p.model->loadIssuesExpanded.set(true);
    EXPECT_TRUE(p.view->loadIssuesList()->isVisible());
    const auto& entries = p.view->loadIssuesList()->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].path.toStdString().find("huge.md"), std::string::npos);
    EXPECT_NE(entries[0].reason.toStdString().find("512 KiB"), std::string::npos) << entries[0].reason.toStdString();
    // One entry: the box is as tall as it, with nothing to scroll.
    QApplication::processEvents();
    auto* list = p.view->loadIssuesList();
    ASSERT_EQ(list->madeEntries().size(), 1u);
    EXPECT_EQ(list->viewport()->height(), list->content()->height());
    // The 8 is the height that the content has beyond its one entry. Together with the viewport
    // check above, this shows that the box neither cuts the entry nor leaves a gap below it.
    EXPECT_EQ(list->content()->height(), 8 + list->madeEntries().front()->height());
    EXPECT_EQ(list->verticalScrollBar()->maximum(), 0);
}

// Several skipped files: the box stops at 140 points and the wheel scrolls to the last reason.
TEST(ProjectNotesView, ManyLoadIssuesScrollInABoxOfAtMost140Points) {
    Pane p;
    // Six entries need more height than 140 points, so the limit takes effect and the scroll bar
    // gets a range.
    for (int i = 0; i < 6; ++i) p.put(".velmarix/notes/huge-" + std::to_string(i) + ".md", std::string(600 * 1024, 'x'));
    p.open();
    p.model->loadIssuesExpanded.set(true);
    QTest::qWait(50);
    auto* scroll = p.view->loadIssuesBanner()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(scroll->isVisible());
    EXPECT_LE(scroll->height(), 140);
    // More than a few lines tall: all of the box that the limit allows.
    EXPECT_GE(scroll->height(), 120);
    auto* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_NE(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The pixel delta is empty, so the angle delta counts: -480 is four notches of 120, and
    // negative means towards the end. The event is sent to the viewport, where the wheel would
    // reach it under a pointer.
    QWheelEvent wheel(QPointF(10, 10), scroll->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -480),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(scroll->viewport(), &wheel);
    EXPECT_GT(bar->value(), 0);
    // Scrolled to the end, every reason has been shown.
    bar->setValue(bar->maximum());
    // findChildren sees the labels that exist. A count of 6 therefore means that an entry was made
    // for each file and that those scrolled out of view were not thrown away.
    QStringList texts;
    for (auto* label : scroll->widget()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_EQ(texts.join('\n').count(QStringLiteral("512 KiB")), 6) << texts.join('\n').toStdString();
}

// Every skipped file's entry spans the box, its path and its reason each as
// tall as their wrapped text, in either language, after a live switch and in
// a narrow pane.
TEST(ProjectNotesView, LoadIssueEntriesTakeTheBoxsWidthAndTheirTextsHeight) {
    Pane p;
    // A hard link gives both names a link count of 2, so the file and its copy are each skipped.
    // Two names thus yield four entries with the same reason, the number that check() looks for.
    for (const char* name : {"linked", "shared"}) {
        p.put(".velmarix/notes/" + std::string(name) + ".md", "# Linked\n");
        fs::create_hard_link(p.root / ".velmarix/notes" / (std::string(name) + ".md"),
                             p.root / ".velmarix/notes" / (std::string(name) + "-copy.md"));
    }
    // With the four linked names, these two files and the long page below, the list has 4 + 2 + 1
    // = 7 entries, three of them skipped for their size.
    for (int i = 0; i < 2; ++i) p.put(".velmarix/notes/huge-" + std::to_string(i) + ".md", std::string(600 * 1024, 'x'));
    // A path longer than the box is wide.
    p.put("docs/architecture/decisions/superseded/twenty-twenty-six/storage/a-very-long-page.md",
          std::string(2100 * 1024, 'x'));
    // An ASSERT in this lambda leaves the lambda and not the test, so later widths and languages
    // are still tried. The traces set by the callers tell which of them failed.
    auto check = [&](const QString& reasonPart) {
        auto* list = p.view->loadIssuesList();
        ASSERT_TRUE(list->isVisible());
        QWidget* content = list->content();
        // The entries are made as they come into view, and kept.
        auto* bar = list->verticalScrollBar();
        // Half a viewport per step brings each entry into view on the way. The maximum is read
        // anew in each pass because it can change as entries take their real heights; the jump to
        // the end below covers the rest.
        for (int value = 0; value < bar->maximum(); value += list->viewport()->height() / 2) bar->setValue(value);
        bar->setValue(bar->maximum());
        const auto entries = list->madeEntries();
        ASSERT_EQ(entries.size(), 7u);
        // The box shows as much of the list as the limit allows.
        EXPECT_EQ(list->viewport()->height(),
                  std::min<int>(content->height(), NotesLoadIssuesList::maximumHeight));
        EXPECT_EQ(content->width(), list->viewport()->width());
        // The lower edge of the entry before, used to show that entries follow each other without
        // overlapping.
        int bottom = 0;
        int found = 0;
        for (auto* entry : entries) {
            EXPECT_EQ(entry->x(), 0);
            EXPECT_EQ(entry->width(), content->width());
            EXPECT_GE(entry->y(), bottom);
            // QRect::bottom() is the last row inside the rectangle, so the edge is one further. An
            // entry at y 0 with height 30 has bottom() 29, and the next one may start at 30.
            bottom = entry->geometry().bottom() + 1;
            for (auto* label : entry->findChildren<QLabel*>()) {
                const QString text = label->text();
                EXPECT_EQ(label->width(), entry->width()) << text.toStdString();
                ASSERT_TRUE(label->wordWrap()) << text.toStdString();
                // Equality is the point: a smaller height would cut the wrapped text, and a
                // greater one would leave a gap in the entry.
                EXPECT_EQ(label->height(), label->heightForWidth(label->width())) << text.toStdString();
                EXPECT_LE(label->geometry().bottom(), entry->height()) << text.toStdString();
                if (text.contains(reasonPart)) ++found;
            }
        }
        EXPECT_EQ(found, 4) << reasonPart.toStdString();
        EXPECT_LE(bottom, content->height());
    };
    p.open();
    p.model->loadIssuesExpanded.set(true);
    // The narrow width comes second, so entries already laid out at 1000 have to wrap again. At
    // each width the texts go to German and back, which shows that no height stays behind from the
    // longer or shorter language.
    for (const int width : {1000, 640}) {
        SCOPED_TRACE(width);
        p.view->resize(width, 700);
        QApplication::processEvents();
        {
            SCOPED_TRACE("English");
            check(QStringLiteral("more than one link"));
        }
        p.setup.setLanguage(VelmarOnboarding::AppLanguage::german);
        QApplication::processEvents();
        {
            SCOPED_TRACE("after a switch to German");
            check(QStringLiteral("mehr als einen Verweis"));
        }
        p.setup.setLanguage(VelmarOnboarding::AppLanguage::english);
        QApplication::processEvents();
        {
            SCOPED_TRACE("after a switch back to English");
            check(QStringLiteral("more than one link"));
        }
    }
    // Made in German.
    p.setup.setLanguage(VelmarOnboarding::AppLanguage::german);
    // The old view goes before open() makes the next one. The expanded state lives in the model,
    // so it is not set again; check() begins by asserting that the list is visible.
    p.view.reset();
    p.open();
    p.view->resize(640, 700);
    QApplication::processEvents();
    SCOPED_TRACE("made in German");
    check(QStringLiteral("mehr als einen Verweis"));
}


// A folder's most skipped files (256 read and one for the rest): collapsed,
// the list makes no entry; expanded, only the entries near its view, and a
// jump to the end makes the last without those between.
TEST(ProjectNotesView, TheLoadIssueListMakesOnlyTheEntriesNearItsView) {
    using Issue = VelmarNotes::ProjectDocumentIssue;
    Pane p;
    p.open();
    // The issues are set on the model directly, without 256 large files on disk. The view has to
    // follow the observable value alone.
    std::vector<Issue> issues;
    for (int i = 0; i < 256; ++i)
        issues.push_back({"docs/skipped-" + std::to_string(i) + ".md", Issue::Reason::fileTooLarge, 2097152});
    // A label in Qt's automatic format would take this path for rich text and swallow the tags.
    // The path has to appear literally, as checked below.
    issues[0].path = "docs/<b>bold</b>.md";
    // The last issue has neither a path nor a number, since it stands for the scan and not for one
    // file. It makes 257 entries.
    issues.push_back({"", Issue::Reason::scanLimit, std::nullopt});
    p.model->loadIssues.set(issues);
    QApplication::processEvents();
    auto* list = p.view->loadIssuesList();
    auto* stack = list->stack();
    EXPECT_TRUE(p.view->loadIssuesBanner()->isVisible());
    EXPECT_FALSE(list->isVisible());
    // The banner is visible with 257 issues behind it, but a collapsed list must not pay for their
    // widgets.
    EXPECT_EQ(stack->madeCount(), 0u);
    EXPECT_TRUE(p.view->findChildren<QWidget*>(QStringLiteral("load-issue")).isEmpty());

    // The made entries lie in the view or within half a view of it.
    auto nearView = [&] {
        // The window reaches half a view beyond both edges. With a height of 140 and the bar at
        // 1000, an entry counts as near when it starts above 1210 and its last row is at 930 or
        // below.
        const int top = list->verticalScrollBar()->value(), height = list->viewport()->height();
        std::size_t inView = 0;
        for (const auto& key : stack->keys()) inView += stack->inViewport(key) ? 1 : 0;
        EXPECT_GT(inView, 0u);
        std::size_t made = 0;
        for (auto* entry : list->madeEntries())
            if (entry->y() < top + height + height / 2 && entry->geometry().bottom() >= top - height / 2) ++made;
        for (const auto& key : stack->keys())
            if (stack->inViewport(key)) {
                EXPECT_NE(stack->row(key), nullptr);
            }
        // The first number is of keys in the viewport, made or not; the second is of made entries
        // in the wider window. The callers set one against the other.
        return std::pair(inView, made);
    };
    p.model->loadIssuesExpanded.set(true);
    QApplication::processEvents();
    ASSERT_TRUE(list->isVisible());
    ASSERT_EQ(list->entries().size(), 257u);
    EXPECT_EQ(list->height(), NotesLoadIssuesList::maximumHeight);
    const auto [inView, nearTop] = nearView();
    // Nothing has been scrolled yet, so the entries near the view have to be the whole of those
    // made; one made far down would break the equality.
    EXPECT_EQ(nearTop, stack->madeCount());
    // A view and half a view on either side is twice the view, with one entry more for those cut
    // by an edge. With 4 in view, at most 9 may exist.
    EXPECT_LE(stack->madeCount(), 2 * inView + 1);
    auto* first = list->madeEntries().front()->findChild<QLabel*>(QStringLiteral("load-issue-path"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), QStringLiteral("docs/<b>bold</b>.md"));
    EXPECT_EQ(first->textFormat(), Qt::PlainText);

    // Kept to tell the entries from the top, which stay made, from those that the jump adds.
    const std::size_t before = stack->madeCount();
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    const auto [inViewAtEnd, nearEnd] = nearView();
    // None of the rows between is made; a row made at its estimated height
    // may have been pushed past the view by the taller rows made before it.
    EXPECT_GE(stack->madeCount(), before + nearEnd);
    // The same bound as at the top, applied to the additions alone. Entries made for the distance
    // in between would exceed it by far, as the list holds 257.
    EXPECT_LE(stack->madeCount(), before + 2 * inViewAtEnd + 1);
    EXPECT_LE(nearEnd, 2 * inViewAtEnd + 1);
    // The last key belongs to the entry for the scan limit, so its reason label has to show that
    // text.
    auto* last = stack->row(stack->keys().back());
    ASSERT_NE(last, nullptr);
    auto* reason = last->findChild<QLabel*>(QStringLiteral("load-issue-reason"));
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->text(), QString::fromStdString(p.setup.text("notes.load_issue.scanLimit")));

    // Collapsed again, nothing is kept.
    p.model->loadIssuesExpanded.set(false);
    EXPECT_EQ(stack->madeCount(), 0u);
    // Collapsing empties the entry data as well as the widgets, although the model still holds the
    // issues.
    EXPECT_TRUE(list->entries().empty());
}

TEST(ProjectNotesView, EditorTextAndAConflictResolvedBothWays) {
    // Resolving a conflict uses it up, so each way gets a fresh project and a fresh view.
    for (const bool keepBoth : {true, false}) {
        SCOPED_TRACE(keepBoth ? "keep both" : "use disk");
        Pane p;
        p.put(".velmarix/notes/plan.md", "# Plan\r\n\r\nstep one\r\n");
        p.open();
        p.select("plan.md");
        p.model->toggleEditing();
        ASSERT_TRUE(p.view->editor()->isVisible());
        // The editor's text has LF line ends whatever the file has. The model's draft keeps CR LF,
        // so the two are compared with different strings here and below.
        EXPECT_EQ(p.view->editor()->toPlainText(), QStringLiteral("# Plan\n\nstep one\n"));
        auto cursor = p.view->editor()->textCursor();
        cursor.movePosition(QTextCursor::End);
        // textCursor() hands out a copy. Moving it has no effect on the editor until it is set
        // back.
        p.view->editor()->setTextCursor(cursor);
        QTest::keyClicks(p.view->editor(), "mine");
        // The typed letters are added to the CR LF text. Taking the editor's plain text as the
        // draft would turn the untouched line ends into LF and change the whole file.
        EXPECT_EQ(p.model->draftText.get(), "# Plan\r\n\r\nstep one\r\nmine");
        EXPECT_EQ(p.view->status()->text(), QStringLiteral("Draft"));

        // The file changes after the draft was begun from the earlier text, so the save that
        // follows meets text it does not know and raises the conflict instead of writing over it.
        agentWrites(p.root / ".velmarix/notes/plan.md", "# Plan\n\nthe agent's step\n");
        p.model->saveNow();
        ASSERT_TRUE(p.model->conflict.get());
        EXPECT_TRUE(p.view->conflictBanner()->isVisible());
        EXPECT_EQ(p.view->status()->text(), QStringLiteral("Conflict"));
        if (keepBoth) {
            p.view->keepBothButton()->click();
            EXPECT_FALSE(p.model->conflict.get());
            std::vector<std::string> bodies;
            for (const auto& note : p.model->notes.get()) bodies.push_back(note.body);
            EXPECT_EQ(std::count_if(bodies.begin(), bodies.end(),
                                    [](const std::string& b) { return b.ends_with("step one\r\nmine"); }),
                      1)
                << "the local text is kept as a copy";
            // The file under its own name keeps the other program's text; the draft lives on in
            // another note.
            EXPECT_EQ(VelmarTesting::readText(p.root / ".velmarix/notes/plan.md"), "# Plan\n\nthe agent's step\n");
        } else {
            p.view->useDiskButton()->click();
            ASSERT_NE(p.view->confirmation(), nullptr);
            auto* box = p.view->confirmation();
            // The button is found by its role, since its caption depends on the language. Taking
            // the disk text drops the draft, hence the question before it.
            for (auto* button : box->buttons())
                if (box->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
            EXPECT_FALSE(p.model->discardingDraft.get());
            EXPECT_FALSE(p.model->conflict.get());
            EXPECT_EQ(p.model->draftText.get(), "# Plan\n\nthe agent's step\n");
            EXPECT_EQ(p.view->editor()->toPlainText(), QStringLiteral("# Plan\n\nthe agent's step\n"));
        }
    }
}

namespace {

using VelmarixTesting::ScreenReaderBridge;
using VelmarixTesting::X11Key;
using VelmarixTesting::X11Keyboard;
using VelmarixTesting::x11Key;

// The key that types `c` on the US layout, and whether Shift is held for it
// (a capital, the sign over a key).
std::pair<X11Key, bool> keyTyping(QChar c) {
    // Qt numbers the letter keys in sequence, so the distance from 'a' leads to the key: 'c' is 2
    // further and gives Qt::Key_C. Digits below work in the same way from Key_0.
    if (c >= QChar('a') && c <= QChar('z'))
        return {x11Key(static_cast<Qt::Key>(Qt::Key_A + (c.unicode() - 'a'))), false};
    if (c >= QChar('A') && c <= QChar('Z')) {
        // The table gives the key without Shift, so the keysym and the text are replaced by the
        // capital while the keycode stays. For Latin letters the X11 keysym equals the character
        // code, 0x48 for 'H'.
        auto key = x11Key(static_cast<Qt::Key>(Qt::Key_A + (c.unicode() - 'A')));
        key.keysym = c.unicode();
        key.text = QString(c);
        return {key, true};
    }
    if (c >= QChar('0') && c <= QChar('9'))
        return {x11Key(static_cast<Qt::Key>(Qt::Key_0 + (c.unicode() - '0'))), false};
    switch (c.unicode()) {
        case ' ': return {x11Key(Qt::Key_Space), false};
        case '\n': return {x11Key(Qt::Key_Return), false};
        case '-': return {x11Key(Qt::Key_Minus), false};
        case '\'': return {x11Key(Qt::Key_Apostrophe), false};
        case ',': return {x11Key(Qt::Key_Comma), false};
        case '.': return {x11Key(Qt::Key_Period), false};
        // The sign shares its keycode with the comma, since it is the same physical key with Shift
        // held. Key, keysym and text are those of the sign.
        case '<': return {{Qt::Key_Less, x11Key(Qt::Key_Comma).keycode, 0x3c, QStringLiteral("<")}, true};
        case '>': return {{Qt::Key_Greater, x11Key(Qt::Key_Period).keycode, 0x3e, QStringLiteral(">")}, true};
        default: break;
    }
    // Records a failure without ending the run; the space below only gives the function a value to
    // return. A character added to a typed text needs a case here.
    ADD_FAILURE() << "no key types " << QString(c).toStdString();
    return {x11Key(Qt::Key_Space), false};
}

}  // namespace

// A note in edit mode, the model on the loop with its autosave, the
// program's input rules and a screen reader answering each key 20 ms after
// it was asked: a click below the text, then 300 characters typed 12 ms
// apart in real time, through the platform's entry as the X server's keys
// come. The program was busy as the typing began: the click and the first
// letters reach it in one go, and the next comes while it hands those to
// the reader. The note is saved as typed.
TEST(ProjectNotesView, ANoteTypedFastWithALateScreenReaderIsSavedAsTyped) {
    Pane p(true);
    p.put(".velmarix/notes/plan.md", "# Plan\n\n");
    p.open();
    // The store answers from its own thread, so the list is empty at first and select() would find
    // nothing. At 5 ms a turn the wait ends after about five seconds if no note comes.
    for (int i = 0; i < 1000 && p.model->filteredNotes.get().empty(); ++i) QTest::qWait(5);
    p.select("plan.md");
    ASSERT_TRUE(p.model->selected.get());
    p.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(p.view.get()));
    p.model->toggleEditing();
    QApplication::processEvents();
    auto* editor = p.view->editor();
    ASSERT_TRUE(editor->hasFocus());

    QString typed;
    const QStringList lines = {QStringLiteral("<tag> e-mail 007, quote' HELLO."), QStringLiteral(" star-dust 42 kept,"),
                               QStringLiteral(" Quick brown fox 1984 <b>.\n")};
    // One round of the three strings has 77 characters. Three rounds give 231, and the cut at 300
    // falls in the last string of the fourth, so the text ends with "Quick brown fox 19" and
    // without a line end.
    for (int i = 0; typed.size() < 300; ++i) typed += lines[i % lines.size()];
    typed.truncate(300);

    // The reader is made once the editor has the focus and the note is open, so the keys below are
    // what it is asked about.
    ScreenReaderBridge reader(ScreenReaderBridge::Answer::late, std::chrono::milliseconds(20));
    QWindow* window = p.view->windowHandle();
    X11Keyboard keys(window);
    // From here until busy(false), the click and the first letters gather in the queue instead of
    // being handled one at a time.
    keys.busy(true);
    // Ten points above the viewport's lower edge is below the note's few lines, so the click
    // leaves the cursor at the end of the text. The view is a top-level widget, so its coordinates
    // are also the window's.
    const QPointF at = editor->viewport()->mapTo(p.view.get(), QPointF(20, editor->viewport()->height() - 10));
    const QPointF global = p.view->mapToGlobal(at);
    // The press reports the left button as held. The release below names the same button with none
    // held any more, as a real pointer does.
    QWindowSystemInterface::handleMouseEvent(window, keys.now(), at, global, Qt::LeftButton, Qt::LeftButton,
                                             QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent(window, keys.now() + 80, at, global, Qt::NoButton, Qt::LeftButton,
                                             QEvent::MouseButtonRelease);
    keys.wait(100);
    // The letters at index 0, 1 and 2 wait with the click. After index 2 the program becomes free
    // and no wait follows, so index 3 arrives 12 ms later by the keyboard's clock alone; from then
    // on the event loop also runs between letters.
    constexpr int queuedWithTheClick = 3;
    const auto shift = x11Key(Qt::Key_Shift);
    for (int i = 0; i < typed.size(); ++i) {
        const auto [key, shifted] = keyTyping(typed[i]);
        keys.wait(12);
        if (shifted) {
            // Shift goes down and up as a key of its own around the letter. Its release still
            // carries the Shift modifier, since the state that comes with a key event is the one
            // before that event.
            keys.press(shift);
            keys.tap(key, Qt::ShiftModifier);
            keys.release(shift, Qt::ShiftModifier);
        } else {
            keys.tap(key);
        }
        // The first letters wait in Qt's queue with the click; the program,
        // free again, takes them in one go, and the next letter comes at once.
        if (i + 1 == queuedWithTheClick)
            keys.busy(false);
        else if (i + 1 > queuedWithTheClick)
            QTest::qWait(12);
    }
    // Settles the answers still outstanding. Letters whose answers are late would otherwise be
    // missing from the draft that the autosave waits for.
    reader.answerAll();
    // The autosave; a bounded count of short waits.
    for (int i = 0; i < 3000 && (p.model->dirty() || p.model->saving.get()); ++i) QTest::qWait(10);
    EXPECT_FALSE(p.model->dirty());
    const std::string expected = "# Plan\n\n" + typed.toStdString();
    // The editor is compared before the file, so a failure shows whether a letter was lost in
    // typing or in saving.
    EXPECT_EQ(editor->toPlainText().toStdString(), expected);
    EXPECT_EQ(VelmarTesting::readText(p.root / ".velmarix/notes/plan.md"), expected);
}

TEST(ProjectNotesView, CopyReferenceAndOpenInEditor) {
    Pane p;
    p.put("docs/a.md", "# A\n");
    p.put(".velmarix/notes/b.md", "# B\n");
    p.open();
    p.select("b.md");
    p.view->copyButton()->click();
    EXPECT_TRUE(p.view->referenceCopied());
    EXPECT_EQ(p.view->copyButton()->text(), QStringLiteral("Reference copied"));
    // The confirmation belongs to the note whose reference was copied. Another selection has to
    // take it back, or the button would claim a copy that was not made.
    p.select("docs/a.md");
    EXPECT_FALSE(p.view->referenceCopied());
    EXPECT_EQ(p.view->copyButton()->text(), QStringLiteral("Copy reference"));
    p.view->openSelectedInEditor();
    // The callback gets the path from the project's root and not an absolute one.
    EXPECT_EQ(p.editorOpened, std::vector<std::string>{"docs/a.md"});
}

TEST(ProjectNotesView, ALongTitleInANarrowPaneGivesWayToItsButtons) {
    Pane p;
    // Forty of the widest letters make the title longer than the pane, and their start serves
    // below to find its label after the end has been cut.
    p.put(".velmarix/notes/b.md", "# " + std::string(40, 'W') + " A long title of a note\n");
    p.open();
    p.select("b.md");
    p.view->resize(700, 700);
    QCoreApplication::processEvents();
    auto* copy = p.view->copyButton();
    QLabel* title = nullptr;
    // The search stays among the direct children of the copy button's parent, so labels elsewhere
    // in the pane that show the same title are not taken for it.
    for (auto* label : copy->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (label->text().startsWith(QStringLiteral("WWW"))) title = label;
    ASSERT_NE(title, nullptr);
    EXPECT_LE(title->geometry().right(), copy->geometry().left());
    // The button has to keep the width its text asks for, so the title is the one that gives way.
    EXPECT_GE(copy->width(), copy->sizeHint().width());
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
}

// A long project name and a long path are shortened in the middle in the
// header, whole in their tooltips, and do not widen the page.
TEST(ProjectNotesView, ALongNameAndPathInTheHeaderAreShortenedInTheMiddle) {
    Pane p;
    // The project is replaced before open(), which passes it to the model; the header takes the
    // name from there.
    p.project = VelmarCore::VelmarProject("A project with a rather long name for its header", "WEB", "112233",
                                          p.root.string(), "claude");
    const std::string name = "a-plan-for-the-architecture-decisions-of-the-storage-layer.md";
    p.put(".velmarix/notes/" + name, "# Plan\n");
    p.open();
    p.select(name);
    const QString path = QStringLiteral(".velmarix/notes/") + QString::fromStdString(name);
    // The page beside the sidebar at the window's smallest size.
    EXPECT_LE(p.view->minimumSizeHint().width(), 560);
    p.view->resize(560, 660);
    // The shortening depends on the width that the layout gives the labels, so it can be read once
    // the resize has been handled.
    QCoreApplication::processEvents();
    for (auto* label : {p.view->headerTitle(), p.view->headerSubtitle()}) {
        const QString whole = label == p.view->headerTitle() ? QString::fromStdString(p.project.name()) : path;
        SCOPED_TRACE(whole.toStdString());
        EXPECT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
        // Three characters at either end, with the ellipsis somewhere between, tell a cut in the
        // middle from one at the end: the path has to begin with .ve and end with .md.
        EXPECT_TRUE(label->text().startsWith(whole.left(3))) << label->text().toStdString();
        EXPECT_TRUE(label->text().endsWith(whole.right(3))) << label->text().toStdString();
        // The shortened text has to fit its label, or the label would clip it a second time.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
        EXPECT_EQ(label->toolTip(), whole);
    }
    // With room, whole again.
    p.view->resize(1400, 660);
    QCoreApplication::processEvents();
    EXPECT_EQ(p.view->headerSubtitle()->text(), path);
    EXPECT_EQ(p.view->headerTitle()->text(), QString::fromStdString(p.project.name()));
}

// A text hook's file can lie as deep and be named as long as the system
// allows: the pane's header cuts both to the page beside the sidebar.
TEST(ProjectNotesView, AHookFilesLongNameAndPathAreCutToThePane) {
    Pane p;
    VelmarTesting::TemporaryDirectory outside;
    fs::path folder = fs::canonical(outside.path());
    // Twelve names of 200 characters with their separators add 2,412 characters to the path. Each
    // name stays below the 255 bytes that Linux file systems allow, and the path below the 4,096
    // of PATH_MAX.
    for (int i = 0; i < 12; ++i) folder /= std::string(200, 'd');
    fs::create_directories(folder);
    const auto file = folder / (std::string(240, 'n') + ".md");
    VelmarTesting::writeText(file, "# Todo\n", 0644);
    p.open();
    NotesTextHookRequest request{file, true, p.project, {fs::canonical(outside.path())}, 1, 1};
    // Left empty until the callback runs, so that a callback that never came differs from one that
    // reported false or an error. Both fail the assertion below, which also needs the callback to
    // run inside the call.
    std::optional<bool> shown;
    p.model->openTextHookFile(request, [] { return true; }, [&](auto result) { shown = result.value_or(false); });
    ASSERT_EQ(shown, true);
    ASSERT_NE(p.view->hookPane(), nullptr);
    EXPECT_LE(p.view->minimumSizeHint().width(), 560);
    p.view->resize(560, 660);
    QCoreApplication::processEvents();
    for (const QString& whole : {QString::fromStdString(file.filename().string()), QString::fromStdString(file.string())}) {
        SCOPED_TRACE(whole.size());
        const QLabel* label = VelmarixTesting::labelShowing(p.view->hookPane(), whole);
        ASSERT_TRUE(label);
        // A width below the size hint shows that the label really was squeezed and did not get its
        // full text's width.
        EXPECT_LT(label->width(), label->sizeHint().width());
        EXPECT_LE(label->geometry().right(), label->parentWidget()->width());
        EXPECT_EQ(label->toolTip(), whole);
    }
}

// A click on the document pane beside its controls, the title for one,
// leaves the keyboard where it was.
TEST(ProjectNotesView, AClickBesideTheControlsLeavesTheEditorFocused) {
    Pane p;
    p.put(".velmarix/notes/b.md", "# B\n\nbody\n");
    p.open();
    p.select("b.md");
    p.view->activateWindow();
    // A widget has the focus only in an active window, so without this wait the focus checks would
    // depend on the window system's pace.
    ASSERT_TRUE(QTest::qWaitForWindowActive(p.view.get()));
    p.model->toggleEditing();
    p.view->editor()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(p.view->editor()->hasFocus());
    auto* copy = p.view->copyButton();
    QLabel* title = nullptr;
    for (auto* label : copy->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (label->text() == QStringLiteral("B")) title = label;
    ASSERT_NE(title, nullptr);
    // Two points from the left edge lies on the title's text, a place that takes no input of its
    // own.
    QTest::mouseClick(title, Qt::LeftButton, Qt::NoModifier, QPoint(2, title->height() / 2));
    EXPECT_TRUE(p.view->editor()->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    // The model's own idea of the focus must not move either, or the view could later follow it
    // away from the editor.
    EXPECT_EQ(p.model->focusRequest.get(), NotesFocus::content);
}

TEST(ProjectNotesView, CreateSheetEnablingRules) {
    struct Case {
        const char* title;
        ProjectDocumentSource source;
        std::string folder;
        bool enabled;
    };
    // One name of 220 characters is accepted and 221 are refused, which fixes the limit on the
    // length from both sides.
    const std::string part220(220, 'a');
    std::string parts16, parts17;
    // The first part gets no slash, so the loop builds 16 parts with 15 slashes, 31 characters in
    // all. That is far below 220, so only the number of parts can refuse the string with 17.
    for (int i = 0; i < 16; ++i) parts16 += (i ? "/" : "") + std::string("f");
    parts17 = parts16 + "/f";
    // The title has to hold more than white space, and the folder is judged for documentation
    // only: "/bad/" passes for a note. The control character is written as two literals, because
    // the b would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"", ProjectDocumentSource::notes, "", false},
        {" \t\n", ProjectDocumentSource::notes, "", false},
        {"  Title  ", ProjectDocumentSource::notes, "", true},
        {"Title", ProjectDocumentSource::notes, "/bad/", true},
        {"Title", ProjectDocumentSource::documentation, "", true},
        {"Title", ProjectDocumentSource::documentation, "api/guides", true},
        {"Title", ProjectDocumentSource::documentation, "/api", false},
        {"Title", ProjectDocumentSource::documentation, "api/", false},
        {"Title", ProjectDocumentSource::documentation, "a//b", false},
        {"Title", ProjectDocumentSource::documentation, "a/.hidden", false},
        {"Title", ProjectDocumentSource::documentation, "../up", false},
        {"Title", ProjectDocumentSource::documentation, "a\\b", false},
        {"Title", ProjectDocumentSource::documentation, "a\x01" "b", false},
        {"Title", ProjectDocumentSource::documentation, part220, true},
        {"Title", ProjectDocumentSource::documentation, part220 + "a", false},
        {"Title", ProjectDocumentSource::documentation, parts16, true},
        {"Title", ProjectDocumentSource::documentation, parts17, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotesCreateSheet::canCreate(c.title, c.source, c.folder, false), c.enabled) << c.title << " " << c.folder;
    // The last argument turns down input that is otherwise valid, so it is tried with a title and
    // folder that passed above.
    EXPECT_FALSE(NotesCreateSheet::canCreate("Title", ProjectDocumentSource::notes, "", true));

    // The sheet opens on the selected page's folder and creates there.
    Pane p;
    p.put("docs/a/b.md", "# B\n");
    p.open();
    p.model->setSourceFilter(ProjectDocumentSource::notes);
    // Taking the filter away again lets the documentation page into the filtered list; under the
    // notes filter select() would not find it.
    p.model->setSourceFilter(std::nullopt);
    p.select("docs/a/b.md");
    p.model->creating.set(true);
    auto* sheet = p.view->createSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->source(), ProjectDocumentSource::documentation);
    // The field counts from docs, so the page docs/a/b.md gives "a" and not "docs/a".
    EXPECT_EQ(sheet->folderField()->text(), QStringLiteral("a"));
    EXPECT_FALSE(sheet->createButton()->isEnabled());
    QTest::keyClicks(sheet->titleField(), "Fresh page");
    EXPECT_TRUE(sheet->createButton()->isEnabled());
    sheet->createButton()->click();
    EXPECT_FALSE(p.model->creating.get());
    EXPECT_EQ(p.view->createSheet(), nullptr);
    ASSERT_TRUE(p.model->selected.get());
    // The new page is selected after its creation, and its path shows that the folder offered by
    // the sheet was really used.
    EXPECT_TRUE(p.model->selected.get()->fileName.starts_with("docs/a/")) << p.model->selected.get()->fileName;
}

TEST(ProjectNotesView, HistorySheetListsThirtyVersionsAndRestoresOne) {
    Pane p;
    p.put("docs/guide/plan.md", "# Plan\n\nversion 0\n");
    p.open();
    p.select("docs/guide/plan.md");
    // Thirty-one saves are one more than the rows expected below, so the count of 30 shows a limit
    // and not just the number of saves. Each text differs, since an unchanged one would give
    // nothing to save.
    for (int i = 1; i <= 31; ++i) {
        p.model->changeText("# Plan\n\nversion " + std::to_string(i) + "\n");
        p.model->saveNow();
    }
    p.model->showHistory("docs/guide/plan.md");
    auto* sheet = p.view->historySheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->list()->count(), 30);
    EXPECT_FALSE(sheet->restoreButton()->isEnabled());
    EXPECT_EQ(sheet->preview(), nullptr);
    sheet->list()->item(0)->setSelected(true);
    ASSERT_TRUE(sheet->revision());
    EXPECT_TRUE(sheet->restoreButton()->isEnabled());
    ASSERT_NE(sheet->preview(), nullptr);
    // Copied before the click, because restoring closes the sheet and its revision goes with it.
    const auto body = sheet->revision()->body;
    const auto before = p.model->notes.get().size();
    sheet->restoreButton()->click();
    EXPECT_FALSE(p.model->historyPresented.get());
    EXPECT_EQ(p.view->historySheet(), nullptr);
    // Restoring adds a note and does not write over the present page, so nothing typed since that
    // version is lost.
    EXPECT_EQ(p.model->notes.get().size(), before + 1);
    ASSERT_TRUE(p.model->selected.get());
    EXPECT_TRUE(p.model->selected.get()->fileName.starts_with("docs/guide/")) << p.model->selected.get()->fileName;
    // Named after the restore title; its own heading stays its title.
    EXPECT_NE(p.model->selected.get()->fileName.find("restored"), std::string::npos) << p.model->selected.get()->fileName;
    EXPECT_NE(p.model->selected.get()->fileName.find("plan"), std::string::npos) << p.model->selected.get()->fileName;
    // The restored entry carries the old text; the page itself is unchanged.
    EXPECT_NE(p.model->selected.get()->body.find(body.substr(body.find("version"))), std::string::npos);
    EXPECT_EQ(VelmarTesting::readText(p.root / "docs/guide/plan.md"), "# Plan\n\nversion 31\n");
}

TEST(ProjectNotesView, HistoryRowTimesAndRestoreTitles) {
    // The title takes the last part of the path without its extension: docs/api/intro.md becomes
    // intro. A bare file name works the same way.
    EXPECT_EQ(NotesHistorySheet::restoreTitle("Restored", "docs/api/intro.md"), "Restored \u2014 intro");
    EXPECT_EQ(NotesHistorySheet::restoreTitle("Restored", "meeting.md"), "Restored \u2014 meeting");
    // The moment lies in the middle of the month, so November 2023 holds in any time zone. The day
    // and the hour may differ, which is why neither is compared.
    const auto date = VelmarCore::Date::fromUnixSeconds(1700000000);  // 2023-11-14 22:13:20 UTC
    const auto en = NotesHistorySheet::dateText(date, false).toStdString();
    const auto de = NotesHistorySheet::dateText(date, true).toStdString();
    EXPECT_NE(en.find("Nov"), std::string::npos) << en;
    EXPECT_NE(en.find("2023"), std::string::npos) << en;
    // The dot after the month belongs to the German form. The missing PM stands for the 24-hour
    // clock, as the time is in the evening in UTC.
    EXPECT_NE(de.find("Nov."), std::string::npos) << de;
    EXPECT_EQ(de.find("PM"), std::string::npos) << de;
}

TEST(ProjectNotesView, HookPaneKeepsTheFileFormAndShowsItsConflict) {
    Pane p;
    VelmarTesting::TemporaryDirectory outside;
    const auto folder = fs::canonical(outside.path());
    const auto file = folder / "todo.md";
    // The three bytes EF BB BF are the UTF-8 byte order mark. With the CR LF line ends they are
    // the form that an edit has to leave as it is.
    VelmarTesting::writeText(file, "\xEF\xBB\xBF# Todo\r\n\r\nfirst\r\n", 0644);
    p.open();
    NotesTextHookRequest request{file, true, p.project, {folder}, 3, 2};
    std::optional<bool> shown;
    p.model->openTextHookFile(request, [] { return true; }, [&](auto result) { shown = result.value_or(false); });
    ASSERT_EQ(shown, true);
    auto* pane = p.view->hookPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(pane->lineLabel()->text(), QStringLiteral("Line 3:2"));
    EXPECT_FALSE(pane->draftMarker()->isVisible());
    // Without a draft there is nothing to write, so the button becomes usable with the first typed
    // letter.
    EXPECT_FALSE(pane->saveButton()->isEnabled());

    pane->modeButton()->click();
    ASSERT_TRUE(pane->editor()->isVisible());
    auto cursor = pane->editor()->textCursor();
    cursor.movePosition(QTextCursor::End);
    pane->editor()->setTextCursor(cursor);
    QTest::keyClicks(pane->editor(), "second");
    EXPECT_TRUE(pane->draftMarker()->isVisible());
    ASSERT_TRUE(pane->saveButton()->isEnabled());
    pane->saveButton()->click();
    // The mark and the old line ends are back in the file although the editor shows neither, and
    // no line end is added after the typed word.
    EXPECT_EQ(VelmarTesting::readText(file), "\xEF\xBB\xBF# Todo\r\n\r\nfirst\r\nsecond");
    EXPECT_FALSE(pane->draftMarker()->isVisible());

    // Another program changes the file; the next save finds the conflict.
    agentWrites(file, "# Todo\n\nchanged elsewhere\n");
    // One more letter makes a draft again; without it the save button would stay disabled and the
    // changed file would not be noticed here.
    QTest::keyClicks(pane->editor(), "!");
    pane->saveButton()->click();
    EXPECT_TRUE(pane->banner()->isVisible());
    EXPECT_NE(pane->banner()->text().toStdString().find("changed on disk"), std::string::npos);
    // While the conflict stands, a further save could write over the other program's text, so the
    // button stays off until the file is reloaded.
    EXPECT_FALSE(pane->saveButton()->isEnabled());
    // Reloading with a draft asks first; its destructive button takes the disk text.
    pane->reload();
    auto* box = pane->confirmation();
    ASSERT_NE(box, nullptr);
    for (auto* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
    EXPECT_FALSE(pane->banner()->isVisible());
    // The text now comes from the replaced file, with its LF line ends. The "!" from the draft is
    // gone with the conflict and the marker.
    EXPECT_EQ(pane->document()->text.get(), "# Todo\n\nchanged elsewhere\n");
    EXPECT_FALSE(pane->draftMarker()->isVisible());

    // Without a column the marker names the line alone. A column without a line says nothing
    // useful, so the result is empty.
    EXPECT_EQ(NotesHookDocumentPane::lineMarker(true, 12, std::nullopt), "Zeile 12");
    EXPECT_EQ(NotesHookDocumentPane::lineMarker(false, std::nullopt, 5), "");
}
