/*
 * Builds an editor view over a test world and drives it by hand to a settled state. Background
 * work is queued rather than run in a thread; run() alternates it with the main executor's work
 * and Qt's events. The constructor opens the project, then the file, draining after each. The
 * world is held by reference and must outlive the page.
 */
#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "../../Editor/tests/EditorModelFixture.h"
#include "DrawnTextWorld.h"
#include "VelmarEditor/EditorRecovery.h"
#include "Velmarix/Editor/ProjectEditorModel.h"
#include "Velmarix/Editor/views/EditorWebSurface.h"
#include "Velmarix/Editor/views/ProjectEditorView.h"

namespace DrawnTextTesting {

// The editor's web page is no widget of ours: a plain widget in its place.
struct PlainSurface : EditorWebSurface {
    QPointer<QWidget> widget = new QWidget();
    // Once a parent has deleted the widget, the QPointer is null and this delete does nothing.
    ~PlainSurface() override { delete widget.data(); }
    QWidget* view() override { return widget; }
};

// The editor over `project` with `file` open, its background jobs run on
// the spot.
struct EditorPage {
    std::shared_ptr<EditorTesting::FakeBridge> bridge = std::make_shared<EditorTesting::FakeBridge>();
    std::deque<std::function<void()>> jobs;
    std::shared_ptr<ProjectEditorModel> model;
    PlainSurface surface;
    std::unique_ptr<ProjectEditorView> view;
    PagesWorld& w;

    EditorPage(PagesWorld& world, const VelmarProject& project, const std::string& file) : w(world) {
        ProjectEditorModel::Dependencies d;
        d.recovery = std::make_shared<VelmarEditor::EditorRecovery>(w.f.home.root() / "recovery");
        d.main = &w.main;
        // Captures this, so the page must stay at one address; its declared destructor and
        // unique_ptr member rule out moves and copies.
        d.background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        d.bridge = bridge;
        d.hotkeys = w.workspace().hotkeys();
        model = std::make_shared<ProjectEditorModel>(std::move(d));
        view = std::make_unique<ProjectEditorView>(*model, *w.setup, &surface);
        view->resize(1300, 800);
        view->show();
        model->open(project, std::nullopt, false);
        run();
        model->openFile(file, false, {});
        run();
    }
    // The view goes while the model and surface it was given still exist.
    ~EditorPage() { view.reset(); }
    void run() {
        // Events handled at the end of a round may queue more work, which the next round picks up;
        // after five rounds, leftovers stay queued.
        for (int round = 0; round < 5; ++round) {
            for (;;) {
                w.main.runPending();
                if (jobs.empty()) break;
                // Taken off the queue first, so a job may queue another or call run() without
                // being run twice.
                auto job = std::move(jobs.front());
                jobs.pop_front();
                job();
            }
            QApplication::processEvents();
        }
    }
};

}  // namespace DrawnTextTesting
