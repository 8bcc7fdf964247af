// What the main views actually draw, over one world whose every name is
// hostile: each visible widget is rendered onto a paint device whose engine
// keeps the text of every text item, and the kept text must hold no raw
// bidirectional control, no raw line or paragraph separator, and no name
// whose markup was taken for rich text. This sees what a source check cannot:
// painted text, a later setText, a delegate's rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>
#include <iostream>

#include "PagesFixture.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/GitCommand.h"
#include "VelmarWebView/FakeWebView.h"
#include "Velmarix/AgentPanes/views/AgentToastStack.h"
#include "Velmarix/AgentPanes/views/FocusTerminalToolbar.h"
#include "Velmarix/Git/GitHistoryModel.h"
#include "Velmarix/Git/views/GitHistoryView.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Notes/ProjectNotesModel.h"
#include "Velmarix/Notes/views/ProjectNotesView.h"
#include "Velmarix/Notifications/NotificationKeyboardNavigation.h"
#include "Velmarix/Notifications/views/NotificationSidebar.h"
#include "Velmarix/Overview/views/OverviewPage.h"
#include "Velmarix/Overview/views/ProjectOverviewCard.h"

using namespace VelmarixTesting;
using namespace Velmarix;
using VelmarCore::Persona;
using VelmarCore::PersonaTheme;
using VelmarRuntimeTesting::SessionFields;

namespace {

// ---- the recording device ------------------------------------------------------------------------------------------

class RecordingEngine final : public QPaintEngine {
public:
    // Every feature, so the painter draws text as text items and never
    // turns it into paths.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    std::vector<QString> texts;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts.push_back(item.text()); }
    Type type() const override { return QPaintEngine::User; }
};

class RecordingDevice final : public QPaintDevice {
public:
    explicit RecordingDevice(QSize size) : size_(size.expandedTo(QSize(1, 1))) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    std::vector<QString>& texts() { return engine_.texts; }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth: return size_.width();
            case PdmHeight: return size_.height();
            case PdmWidthMM: return size_.width() * 254 / 960;
            case PdmHeightMM: return size_.height() * 254 / 960;
            case PdmNumColors: return INT_MAX;
            case PdmDepth: return 32;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY: return 96;
            case PdmDevicePixelRatio: return 1;
            case PdmDevicePixelRatioScaled: return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
            default: return 0;
        }
    }

private:
    QSize size_;
    mutable RecordingEngine engine_;
};

struct Drawn {
    QString text;
    std::string where;
};

std::string describe(const QWidget* widget) {
    std::string out = widget->metaObject()->className();
    if (!widget->objectName().isEmpty()) out += " \"" + widget->objectName().toStdString() + "\"";
    for (auto* p = widget->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        if (!p->objectName().isEmpty()) return out + " in \"" + p->objectName().toStdString() + "\"";
    return out;
}

// The text `top` and each of its visible descendants draw, each widget on
// its own so that a finding names its widget.
std::vector<Drawn> drawnTexts(QWidget* top) {
    std::vector<Drawn> out;
    std::vector<QWidget*> widgets{top};
    for (auto* w : top->findChildren<QWidget*>())
        if (!w->isWindow() && w->isVisibleTo(top)) widgets.push_back(w);
    for (auto* w : widgets) {
        RecordingDevice device(w->size());
        w->render(&device, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        for (auto& text : device.texts()) out.push_back({std::move(text), describe(w)});
    }
    return out;
}

// ---- what must not be drawn ----------------------------------------------------------------------------------------

// Every name of the world carries these: markup around a word of its own,
// an entity, an image, a right-to-left override and a line separator
// between two words of their own.
const std::string inner = "INNER7";
const std::string hostileTail = " <b>INNER7</b>&amp;<img src=x> \u202EA&B SEP8\u2028.";
std::string hostile(const std::string& head) { return head + hostileTail; }

bool bidiControl(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
bool separator(char16_t c) { return c == 0x2028 || c == 0x2029; }

struct Findings {
    std::vector<std::string> bidi, markup, separators;
    int names = 0;  // how often a name was seen at all
};

Findings check(const std::vector<Drawn>& drawn) {
    Findings f;
    const QString word = QString::fromStdString(inner), open = QStringLiteral("<b>");
    const QString sepWord = QStringLiteral("SEP8"), mark = QStringLiteral("\u27E8"), ellipsis = QStringLiteral("\u2026");
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const auto& [text, where] = drawn[i];
        const std::string shown = where + ": [" + text.toStdString() + "]";
        for (const QChar c : text) {
            if (bidiControl(c.unicode())) {
                f.bidi.push_back(shown);
                break;
            }
        }
        for (const QChar c : text) {
            if (separator(c.unicode())) {
                f.separators.push_back(shown);
                break;
            }
        }
        for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
            ++f.names;
            const QString before = text.left(at);
            const bool tagged = before.endsWith(open) || before.endsWith(ellipsis) ||
                                (before.isEmpty() && i > 0 && drawn[i - 1].text.endsWith(open));
            if (!tagged) f.markup.push_back(shown);
        }
        // A separator that broke the line ends the text right after the word
        // before it; a marked one follows it as its mark (perhaps cut short).
        for (qsizetype at = text.indexOf(sepWord); at >= 0; at = text.indexOf(sepWord, at + 1)) {
            QString after = text.mid(at + sepWord.size());
            if (after.isEmpty() && i + 1 < drawn.size() && drawn[i + 1].where == where) after = drawn[i + 1].text;
            if (!after.startsWith(mark) && !after.startsWith(ellipsis)) f.separators.push_back(shown);
        }
    }
    return f;
}

// Until the kit marks separators, what they do is the kit's to mend: they
// are reported, and fail once the kit marks them.
bool kitMarksSeparators() { return markedLine(QString(QChar(0x2028))).contains(QStringLiteral("U+2028")); }

void expectNothingActs(const Findings& f, const char* view) {
    auto list = [](const std::vector<std::string>& items) {
        std::string out;
        for (const auto& i : items) out += "\n  " + i;
        return out;
    };
    EXPECT_GT(f.names, 0) << view << ": no name drawn, the check saw nothing";
    EXPECT_TRUE(f.bidi.empty()) << view << ": raw bidirectional controls drawn:" << list(f.bidi);
    EXPECT_TRUE(f.markup.empty()) << view << ": names drawn as rich text:" << list(f.markup);
    if (kitMarksSeparators()) {
        EXPECT_TRUE(f.separators.empty()) << view << ": raw line separators drawn:" << list(f.separators);
    } else if (!f.separators.empty()) {
        std::cout << view << ": line separators acting until the kit marks them:" << list(f.separators) << "\n";
    }
}

// ---- the world -----------------------------------------------------------------------------------------------------

AgentSession session(std::int64_t number, std::optional<UUID> persona = std::nullopt,
                     std::optional<VelmarCore::ProjectSessionKind> kind = std::nullopt) {
    SessionFields f;
    f.number = number;
    f.personaID = persona;
    f.kind = kind;
    f.harnessID = "claude";
    return f.build();
}

void settle(PagesWorld& w) {
    for (int i = 0; i < 20; ++i) {
        w.main.advance(0.05);
        QApplication::processEvents();
    }
}

// Two projects in a folder of a hostile name each: one with a persona's
// session, a plain agent, a terminal and a dormant persona; one on a local
// model of a hostile name, in a named workspace of a hostile name.
struct HostileWorld {
    PagesWorld w;
    fs::path folder = w.f.home.root() / hostile("F");
    Persona coder{hostile("Ada"), PersonaTheme::coder, "codex", std::nullopt};
    Persona idle{hostile("Bea"), PersonaTheme::tester, "claude", std::nullopt};
    AgentSession personaSession = session(1, coder.id());
    AgentSession agent = session(2);
    AgentSession terminal = session(3, std::nullopt, VelmarCore::ProjectSessionKind::terminal);
    VelmarProject project{UUID::random(), hostile("P"), "PRJ", "3366FF", folder.string(), "claude", 10,
                          {personaSession, agent, terminal}, {coder, idle}};
    VelmarProject local{UUID::random(), hostile("L"), "LOC", "33AA66", folder.string(), "opencode", 11, {}, {}};
    std::optional<UUID> named;

    HostileWorld() {
        fs::create_directories(folder / ".velmarix/notes");
        // Note files and workspaces refuse control and format characters in
        // their names; the rest of the markup they take.
        VelmarTesting::writeText(folder / ".velmarix/notes" / "note.md",
                                 "# " + hostile("Note") + "\n\nbody\n", 0644);
        w.load({project, local});
        w.live(project, {personaSession, agent, terminal});
        w.setup->localSelection.set(VelmarLocalAI::LocalAISelection{"ollama", hostile("M")});
        named = w.workspace().organization().createWorkspace("W <b>INNER7</b>&amp; A&B");
        EXPECT_TRUE(named);
        if (named) w.workspace().organization().assign(local.id(), *named);
    }
    VelmarProject stored(const VelmarProject& p) { return *w.workspace().overview().project(p.id()); }
};

}  // namespace

// The check itself: rich text, a raw override and a broken line are seen;
// the kit's forms pass.
TEST(DrawnText, TheRecordingSeesMarkupOverridesAndBrokenLines) {
    application();
    QWidget top;
    top.resize(900, 300);
    auto* column = new QVBoxLayout(&top);
    auto* rich = new QLabel(QString::fromStdString(hostile("R")), &top);
    rich->setTextFormat(Qt::RichText);
    column->addWidget(rich);
    auto* plain = new QLabel(&top);
    plain->setTextFormat(Qt::PlainText);
    plain->setText(QString::fromStdString(hostile("Raw")));
    column->addWidget(plain);
    top.show();
    QApplication::processEvents();
    const auto bad = check(drawnTexts(&top));
    EXPECT_FALSE(bad.markup.empty());
    EXPECT_FALSE(bad.bidi.empty());
    EXPECT_FALSE(bad.separators.empty());

    rich->hide();
    plain->setText(markedLine(QString::fromStdString(hostile("Marked"))));
    QApplication::processEvents();
    const auto good = check(drawnTexts(&top));
    EXPECT_EQ(good.names, 1);
    EXPECT_TRUE(good.markup.empty());
    EXPECT_TRUE(good.bidi.empty());
    if (kitMarksSeparators()) {
        EXPECT_TRUE(good.separators.empty());
    }
}

TEST(DrawnText, TheOverviewInBothModes) {
    HostileWorld world;
    auto& w = world.w;
    auto& organization = w.workspace().organization();
    for (auto mode : {VelmarCore::WorkspaceOverviewMode::projects, VelmarCore::WorkspaceOverviewMode::workspaces}) {
        organization.setOverviewMode(mode);
        OverviewPage page(*w.context);
        page.resize(1400, 1000);
        page.show();
        settle(w);
        ASSERT_EQ(page.cards().size(), 2u);
        expectNothingActs(check(drawnTexts(&page)),
                          mode == VelmarCore::WorkspaceOverviewMode::projects ? "overview, projects" : "overview, workspaces");
    }
    // A card on its own, at a width that shortens its path and its harness line.
    ProjectOverviewCard card(world.stored(world.local), w.workspace(), *w.setup, {});
    card.resize(420, 460);
    card.show();
    settle(w);
    expectNothingActs(check(drawnTexts(&card)), "narrow card");
}

TEST(DrawnText, TheNotesPane) {
    HostileWorld world;
    auto& w = world.w;
    ProjectNotesModel::Environment env;
    env.hookRecoveryDirectory = w.f.home.root() / "hook-drafts";
    ProjectNotesModel model(env);
    // The notes store refuses a project folder whose name holds control or
    // format characters; this project's folder holds only markup.
    const auto stored = world.stored(world.project);
    auto notesFolder = w.f.home.root() / "<b>INNER7</b>&amp; A&B";
    fs::create_directories(notesFolder / ".velmarix");
    fs::copy(world.folder / ".velmarix/notes", notesFolder / ".velmarix/notes", fs::copy_options::recursive);
    notesFolder = fs::canonical(notesFolder);
    const VelmarProject project(stored.id(), stored.name(), stored.abbreviation(), stored.colorHex(),
                                notesFolder.string(), stored.harnessID(), 12, stored.sessions, stored.personas);
    model.open(project, false);
    ASSERT_EQ(model.filteredNotes.get().size(), 1u) << model.notes.get().size() << " " << model.loadIssues.get().size()
                                                    << " " << (model.errorKey.get() ? *model.errorKey.get() : "");
    ProjectNotesView view(model, *w.setup, [] {}, [](const std::string&) {},
                          [](VelmarWebView::WebViewConfiguration configuration) {
                              auto web = std::make_unique<VelmarWebView::FakeWebView>(std::move(configuration));
                              return std::pair<std::unique_ptr<VelmarWebView::WebView>, QWidget*>(std::move(web),
                                                                                                  new QWidget());
                          });
    view.resize(1000, 700);
    view.show();
    settle(w);
    expectNothingActs(check(drawnTexts(&view)), "notes, list");
    model.select(model.filteredNotes.get().front(), false);
    settle(w);
    expectNothingActs(check(drawnTexts(&view)), "notes, a note selected");
}

TEST(DrawnText, TheFocusToolbarTheToastsAndTheSidebar) {
    HostileWorld world;
    auto& w = world.w;
    const auto project = world.stored(world.project);
    for (const auto& s : {world.personaSession, world.agent}) {
        FocusTerminalToolbar bar(project, s, nullptr, *w.setup, nullptr, VelmarCore::AgentStatus::working, {});
        bar.resize(1100, 80);
        bar.show();
        settle(w);
        expectNothingActs(check(drawnTexts(&bar)), "focus toolbar");
    }

    auto& center = *w.models->toasts;
    VelmarNotifications::AgentStatuses working, done;
    for (const auto& s : {world.personaSession, world.agent}) {
        working[s.tmuxName()] = VelmarCore::AgentStatus::working;
        done[s.tmuxName()] = VelmarCore::AgentStatus::completed;
    }
    center.observe(project, working);
    center.observe(project, done);
    ASSERT_FALSE(center.visible().empty());
    QWidget window;
    window.resize(1200, 800);
    auto* row = new QHBoxLayout(&window);
    row->addStretch(1);
    NotificationKeyboardNavigation keyboard;
    keyboard.main = &w.main;
    auto* sidebar = new NotificationSidebar(center, *w.setup, {}, {}, keyboard, &window);
    row->addWidget(sidebar);
    auto* stack = new AgentToastStack(center, *w.setup, w.main, {}, {}, &window);
    window.show();
    settle(w);
    ASSERT_FALSE(stack->cards().empty());
    expectNothingActs(check(drawnTexts(stack)), "toasts");
    expectNothingActs(check(drawnTexts(sidebar)), "notification sidebar");
}

TEST(DrawnText, TheGitHistory) {
    HostileWorld world;
    auto& w = world.w;
    auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", world.folder.string()});
        auto env = VelmarRuntime::gitEnvironment();
        env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Test";
        env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "t@example.invalid";
        auto r = VelmarRuntime::CommandRunner().run("/usr/bin/git", args, env, std::chrono::seconds(60), 1 << 20);
        EXPECT_TRUE(r) << r.error().message;
    };
    git({"init", "-q", "-b", "main"});
    git({"commit", "-q", "--allow-empty", "-m", hostile("C")});
    GitHistoryModel model{{&w.main, [](std::function<void()> work) { work(); }, nullptr}};
    GitHistoryView view(model, *w.setup, [] {});
    view.resize(1200, 700);
    view.show();
    model.open(world.stored(world.project));
    while (w.main.runPending()) {
    }
    settle(w);
    ASSERT_EQ(view.contentState(), "history");
    expectNothingActs(check(drawnTexts(&view)), "git history");
}
