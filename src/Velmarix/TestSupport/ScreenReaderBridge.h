#pragma once
// Qt's accessibility bridge while a screen reader listens, standing in for
// it: made after the window, so that it sees every key before the window's
// filters, it eats each spontaneous key press and release and hands on a
// copy made as the bridge makes it (not spontaneous, no time stamp, the
// modifiers as QKeyEvent reports them), at once or, as the bridge does once
// the screen reader answers, later. A key the screen reader keeps gets no
// copy, of its press nor of its release. While it lives, the program waits
// for its copies as long as a test takes to answer them.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

#include "VelmarQtPlatform/KeyTurns.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace VelmarixTesting {

class ScreenReaderBridge : public QObject {
public:
    enum class Answer { atOnce, later };

    explicit ScreenReaderBridge(Answer answer = Answer::atOnce) : answer_(answer) {
        QCoreApplication::instance()->installEventFilter(this);
        VelmarQtPlatform::KeyTurns::setCopyWait(std::chrono::minutes(5));
    }
    ~ScreenReaderBridge() override {
        QCoreApplication::instance()->removeEventFilter(this);
        VelmarQtPlatform::KeyTurns::setCopyWait(VelmarQtPlatform::KeyTurns::copyWait);
    }

    // The screen reader keeps the next press of `key` and its release.
    void keep(Qt::Key key) { kept_ = key; }
    // With Answer::later: the copies so far, in order.
    void answer() {
        auto copies = std::move(copies_);
        for (auto& [target, copy] : copies)
            if (target) QCoreApplication::sendEvent(target, copy.get());
    }
    // As the screen reader answers each key it is told of, until the keys
    // waiting their turn behind its copies are done; a bounded count of
    // turns.
    void answerAll() {
        // The keys the platform queued come to the program first.
        QCoreApplication::processEvents();
        for (int i = 0; i < 200000 && (!copies_.empty() || VelmarQtPlatform::KeyTurns::holding()); ++i) {
            answer();
            QCoreApplication::processEvents();
        }
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (!event->spontaneous() || (type != QEvent::KeyPress && type != QEvent::KeyRelease)) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (kept_ == key->key()) {
            if (type == QEvent::KeyRelease) kept_.reset();
            return true;
        }
        auto copy = std::make_unique<QKeyEvent>(type, key->key(), key->modifiers(), key->nativeScanCode(),
                                                key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                                                key->isAutoRepeat(), key->count());
        if (answer_ == Answer::later) copies_.emplace_back(watched, std::move(copy));
        else QCoreApplication::sendEvent(watched, copy.get());
        return true;
    }

private:
    Answer answer_;
    std::optional<int> kept_;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QKeyEvent>>> copies_;
};

}  // namespace VelmarixTesting
