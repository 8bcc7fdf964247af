#pragma once
// The recording paint device, the check of what it kept, and one world
// whose every name is hostile: projects, personas, a local model, a
// workspace, a note, a text hook and an applet with its script.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>
#include <QWidget>
#include <iostream>

#include "FixedPaintDevice.h"
#include "PagesFixture.h"
#include "VelmarApplets/AppletService.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarTextHooks/TextHookRecords.h"
#include "VelmarWebView/FakeWebView.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/TextHooks/TextHookWorkspaceModel.h"

namespace DrawnTextTesting {

using namespace VelmarixTesting;
using namespace Velmarix;
using VelmarCore::Persona;
using VelmarCore::PersonaTheme;
using VelmarRuntimeTesting::SessionFields;
using nlohmann::json;

// ---- the recording device ------------------------------------------------------------------------------------------

class RecordingEngine final : public VelmarixTesting::TextPaintEngine {
public:
    std::vector<QString> texts;

    void drawTextItem(const QPointF&, const QTextItem& item) override { texts.push_back(item.text()); }
};

class RecordingDevice final : public VelmarixTesting::FixedPaintDevice<RecordingEngine> {
public:
    using FixedPaintDevice::FixedPaintDevice;
    std::vector<QString>& texts() { return engine().texts; }
};

struct Drawn {
    QString text;
    std::string where;
};

inline std::string describe(const QWidget* widget) {
    std::string out = widget->metaObject()->className();
    if (!widget->objectName().isEmpty()) out += " \"" + widget->objectName().toStdString() + "\"";
    for (auto* p = widget->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        if (!p->objectName().isEmpty()) return out + " in \"" + p->objectName().toStdString() + "\"";
    return out;
}

// The text `top` and each of its visible descendants draw, each widget on
// its own so that a finding names its widget.
inline std::vector<Drawn> drawnTexts(QWidget* top) {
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
// an entity, an image, a right-to-left override, an ampersand between two
// letters and a line separator between two words of their own.
inline const std::string inner = "INNER7";
inline const std::string hostileTail = " <b>INNER7</b>&amp;<img src=x> \u202EA&B SEP8\u2028.";
inline std::string hostile(const std::string& head) { return head + hostileTail; }
// The same for a single file name, which holds no slash: the check reads
// only the tag before the word.
inline std::string hostileFile(const std::string& head) {
    return head + " <b>INNER7<b>&amp;<img src=x> \u202EA&B SEP8\u2028.txt";
}

inline bool bidiControl(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
inline bool separator(char16_t c) { return c == 0x2028 || c == 0x2029; }

struct Findings {
    std::vector<std::string> bidi, markup, separators, mnemonics;
    int names = 0;  // how often a name was seen at all
};

inline Findings check(const std::vector<Drawn>& drawn) {
    Findings f;
    const QString word = QString::fromStdString(inner), open = QStringLiteral("<b>");
    const QString sepWord = QStringLiteral("SEP8"), mark = QStringLiteral("\u27E8"), ellipsis = QStringLiteral("\u2026");
    // The override's mark, then the two letters with their ampersand lost.
    const QString eaten = QStringLiteral("\u27E9AB SEP8");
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
    // A button's text taken for a mnemonic loses its single ampersand, and
    // its underlined letter is drawn as a text item of its own: the items
    // of one widget are read together.
    for (std::size_t i = 0; i < drawn.size();) {
        QString joined;
        std::size_t end = i;
        for (; end < drawn.size() && drawn[end].where == drawn[i].where; ++end) joined += drawn[end].text;
        if (joined.contains(eaten)) f.mnemonics.push_back(drawn[i].where + ": [" + joined.toStdString() + "]");
        i = end;
    }
    return f;
}

// Until the kit marks separators, what they do is the kit's to mend: they
// are reported, and fail once the kit marks them.
inline bool kitMarksSeparators() { return markedLine(QString(QChar(0x2028))).contains(QStringLiteral("U+2028")); }

inline std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += "\n  " + i;
    return out;
}

inline void expectNothingActs(const Findings& f, const std::string& view) {
    EXPECT_GT(f.names, 0) << view << ": no name drawn, the check saw nothing";
    EXPECT_TRUE(f.bidi.empty()) << view << ": raw bidirectional controls drawn:" << listed(f.bidi);
    EXPECT_TRUE(f.markup.empty()) << view << ": names drawn as rich text:" << listed(f.markup);
    EXPECT_TRUE(f.mnemonics.empty()) << view << ": an ampersand taken for a mnemonic:" << listed(f.mnemonics);
    if (kitMarksSeparators()) {
        EXPECT_TRUE(f.separators.empty()) << view << ": raw line separators drawn:" << listed(f.separators);
    } else if (!f.separators.empty()) {
        std::cout << view << ": line separators acting until the kit marks them:" << listed(f.separators) << "\n";
    }
}

// ---- the world -----------------------------------------------------------------------------------------------------

inline AgentSession session(std::int64_t number, std::optional<UUID> persona = std::nullopt,
                            std::optional<VelmarCore::ProjectSessionKind> kind = std::nullopt) {
    SessionFields f;
    f.number = number;
    f.personaID = persona;
    f.kind = kind;
    f.harnessID = "claude";
    return f.build();
}

inline void settle(PagesWorld& w, int rounds = 20) {
    for (int i = 0; i < rounds; ++i) {
        w.main.advance(0.05);
        QApplication::processEvents();
    }
}

// Two projects in a folder of a hostile name each: one with a persona's
// session, a plain agent, a terminal and a dormant persona; one on a local
// model of a hostile name, in a named workspace of a hostile name. One
// enabled applet of a hostile name, author, description and project
// script, with a capability so that enabling it asks; one text hook of a
// hostile name and pattern.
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
    fs::path appletRoot = w.f.home.root() / "applets";
    VelmarWebView::FakeWebViewFactory views;
    std::shared_ptr<VelmarApplets::AppletService> service;
    std::shared_ptr<AppletWorkspaceModel> applets;
    const std::string appletID = "com.example.hostile";

    static json appletManifest(const std::string& id, const std::string& head) {
        return {{"id", id},
                {"name", hostile(head)},
                {"version", "1.0"},
                {"description", hostile("About")},
                {"author", hostile("Ada")},
                {"permissions", json::array({"network"})},
                {"projectScripts",
                 json::array({{{"id", "build"}, {"name", hostile("S")}, {"path", "build.sh"},
                               {"description", hostile("Does")}}})}};
    }

    explicit HostileWorld(std::optional<std::string> catalogURL = std::nullopt) {
        fs::create_directories(folder / ".velmarix/notes");
        // Note files and workspaces refuse control and format characters in
        // their names; the rest of the markup they take.
        VelmarTesting::writeText(folder / ".velmarix/notes" / "note.md", "# " + hostile("Note") + "\n\nbody\n", 0644);
        VelmarTesting::writeText(folder / "build.sh", "#!/bin/sh\n", 0755);
        const auto package = appletRoot / "packages" / appletID;
        fs::create_directories(package);
        VelmarTesting::writeText(package / "applet.json", appletManifest(appletID, "App").dump());
        VelmarTesting::writeText(package / "index.html", "<p>page</p>");
        VelmarApplets::AppletServiceOptions serviceOptions;
        serviceOptions.root = appletRoot;
        serviceOptions.executor = &w.main;
        serviceOptions.watchPackages = false;
        serviceOptions.catalogURL = catalogURL;
        service = VelmarApplets::AppletService::make(serviceOptions);
        service->permissionDecision = [](const std::string&, const std::string&) { return true; };
        // A copy: each change reloads the list.
        for (const auto& i : std::vector(service->installations())) service->setEnabled(i.id, true);
        w.main.runPending();
        service->permissionDecision = nullptr;
        AppletWorkspaceOptions options;
        options.service = service;
        options.language = "en";
        options.main = &w.main;
        options.views = &views;
        options.clock = [this] { return w.main.now(); };
        applets = std::make_shared<AppletWorkspaceModel>(std::move(options));
        load({project, local});
        w.live(project, {personaSession, agent, terminal});
        w.setup->localSelection.set(VelmarLocalAI::LocalAISelection{"ollama", hostile("M")});
        named = w.workspace().organization().createWorkspace("W <b>INNER7</b>&amp; A&B");
        EXPECT_TRUE(named);
        if (named) w.workspace().organization().assign(local.id(), *named);
        TextHookRule rule;
        rule.id = "hostile";
        rule.name = hostile("H");
        rule.pattern = "x+" + hostileTail;
        rule.action.parameters = {{"path", "$0"}};
        EXPECT_TRUE(w.workspace().textHooks().save(rule));
    }
    VelmarProject stored(const VelmarProject& p) { return *w.workspace().overview().project(p.id()); }

private:
    // As the pages fixture loads, with this world's applets in the workspace.
    void load(const std::vector<VelmarProject>& projects) {
        w.models = std::make_unique<Models>(w.f, w.main, ProjectOverviewModel::Dependencies{},
                                            [this](WorkspaceModel::Dependencies& d) { d.applets = applets; });
        VelmarCore::JSON list = VelmarCore::JSON::array();
        for (const auto& p : projects) list.push_back(p.toJSON());
        fs::create_directories(w.models->store->file().parent_path());
        EXPECT_TRUE(VelmarPlatform::writeFileAtomically(w.models->store->file(), list.dump()));
        bool done = false;
        w.models->overview->refresh([&] { done = true; });
        w.models->pump([&] { return done; });
        done = false;
        w.models->organization->load(w.models->overview->projects(), [&] { done = true; });
        w.models->pump([&] { return done; });
        w.context.reset(new MainWindowPageContext{*w.models->workspace, *w.setup, {}, {}, {}, {}});
    }
};

// The first widget of type T below `root`.
template <typename T>
T* childOf(QWidget* root) {
    for (auto* w : root->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
}

}  // namespace DrawnTextTesting
