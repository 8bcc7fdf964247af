#pragma once
// Qt's accessibility bridge while a screen reader listens, standing in for
// it: made after the window, so that it sees every key before the window's
// filters, it eats each spontaneous key press and release and hands on a
// copy made as the bridge makes it (not spontaneous, no time stamp, the
// modifiers as QKeyEvent reports them), at once or, as the bridge does once
// the screen reader answers, later. A key the screen reader keeps gets no
// copy, of its press nor of its release. While it lives, the program waits
// for its copies as long as a test takes to answer them. Answer::late: as a
// reader answering every key a fixed time after it was asked, the questions
// overlapping; each copy is posted, as Qt's bridge posts it.
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <deque>

#include "VelmarQtPlatform/KeyTurns.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace VelmarixTesting {

class ScreenReaderBridge : public QObject {
public:
    enum class Answer { atOnce, later, late };

    explicit ScreenReaderBridge(Answer answer = Answer::atOnce,
                                std::chrono::milliseconds lateBy = std::chrono::milliseconds(30))
        : answer_(answer), lateBy_(lateBy) {
        QCoreApplication::instance()->installEventFilter(this);
        // A screen reader listens.
        VelmarQtPlatform::KeyTurns::setStandInBridge(true);
        if (answer_ == Answer::later) VelmarQtPlatform::KeyTurns::setCopyWait(std::chrono::minutes(5));
    }
    // What the program still waits for (a kept key's copy) goes before the
    // next test.
    ~ScreenReaderBridge() override {
        QCoreApplication::instance()->removeEventFilter(this);
        VelmarQtPlatform::KeyTurns::setCopyWait(VelmarQtPlatform::KeyTurns::copyWait);
        copies_.clear();
        answerAll();
        VelmarQtPlatform::KeyTurns::setStandInBridge(false);
    }

    // How many keys the reader was asked about so far.
    int asked() const { return asked_; }
    // The text of the presses it was asked about, in the order asked.
    const QString& heard() const { return heard_; }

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
    // With Answer::late or a kept key, for as long as it takes: a bounded
    // count of short waits.
    void answerAll() {
        // The keys the platform queued come to the program first.
        QCoreApplication::processEvents();
        for (int i = 0; i < 200000 && (!copies_.empty() || !asking_.empty() || VelmarQtPlatform::KeyTurns::holding());
             ++i) {
            answer();
            QCoreApplication::processEvents();
            if (i >= 1000 && copies_.empty()) {
                QEventLoop wait;
                QTimer::singleShot(2, &wait, &QEventLoop::quit);
                wait.exec();
            }
        }
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (!event->spontaneous() || (type != QEvent::KeyPress && type != QEvent::KeyRelease)) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        ++asked_;
        if (type == QEvent::KeyPress) heard_ += key->text();
        if (kept_ == key->key()) {
            if (type == QEvent::KeyRelease) kept_.reset();
            return true;
        }
        auto copy = std::make_unique<QKeyEvent>(type, key->key(), key->modifiers(), key->nativeScanCode(),
                                                key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                                                key->isAutoRepeat(), key->count());
        if (answer_ == Answer::later) {
            copies_.emplace_back(watched, std::move(copy));
        } else if (answer_ == Answer::late) {
            // Answered in the order asked.
            asking_.emplace_back(watched, std::move(copy));
            QTimer::singleShot(lateBy_, Qt::PreciseTimer, this, [this] {
                auto [target, answered] = std::move(asking_.front());
                asking_.pop_front();
                if (target) QCoreApplication::postEvent(target, answered.release());
            });
        } else {
            QCoreApplication::sendEvent(watched, copy.get());
        }
        return true;
    }

private:
    Answer answer_;
    std::chrono::milliseconds lateBy_;
    int asked_ = 0;
    QString heard_;
    std::deque<std::pair<QPointer<QObject>, std::unique_ptr<QKeyEvent>>> asking_;
    std::optional<int> kept_;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QKeyEvent>>> copies_;
};

}  // namespace VelmarixTesting
