/*
 * Adapts a process terminal view to an agent's pane by handling input before the base view does.
 * Paste and drop share receive, which gives files and images to hooks; a paste it declines goes to
 * the base class as usual. Pane drags take their own path through the swap hooks. The newline
 * chord is claimed in event and sent in keyPressEvent, and wheelEvent sets a flag that send reads
 * to replace cursor keys. Each hook is tested before it is called, since it may be unset.
 */
#include "VelmarTerminal/widgets/VelmarProcessTerminalView.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>

#include "VelmarQtPlatform/AnyObject.h"
#include "VelmarQtPlatform/KeyEvent.h"
#include "VelmarRuntime/TmuxTerminalScrolling.h"
#include "VelmarTerminal/AgentPaneInput.h"
#include "VelmarTerminal/widgets/ProjectPaneMime.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"
#include "VelmarTerminal/TerminalAttachmentStore.h"

namespace VelmarTerminal {

namespace {

// Only a hint while hovering: any URL passes here, but receive still turns down URLs that are not
// local files.
bool offersAgentContent(const QMimeData* data) {
    return data->hasUrls() || data->hasFormat("image/png") || data->hasFormat("image/tiff");
}

bool isImageFile(const QUrl& url) {
    static const QMimeDatabase database;
    // Judged by the file name alone, without reading the content, so an image without a known
    // suffix does not count.
    const QMimeType type = database.mimeTypeForFile(url.toLocalFile(), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return false;
    if (type.name().startsWith("image/")) return true;
    for (const QString& parent : type.allAncestors())
        if (parent.startsWith("image/")) return true;
    return false;
}

}  // namespace

VelmarProcessTerminalView::VelmarProcessTerminalView(VelmarPlatform::Executor& executor, QWidget* parent,
                                                     std::optional<TessalyView::FontSpec> font)
    : LocalProcessTerminalView(executor, parent, std::move(font)) {
    preserveSelectionOnOutput = true;
    setAcceptDrops(true);
    // Installed on the application because a wheel event goes to the widget under the pointer,
    // which may be a child of this view.
    if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
}

VelmarProcessTerminalView::~VelmarProcessTerminalView() {
    if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

VELMAR_ANY_QOBJECT bool VelmarProcessTerminalView::eventFilter(QObject* watched, QEvent* event) {
    // Sees the whole application's events, so the cheap type test comes first. Wheel events aimed
    // at this view itself take the normal way.
    if (event->type() != QEvent::Wheel || watched == this || !watched->isWidgetType()) return false;
    auto* target = static_cast<QWidget*>(watched);
    if (target->window() != window() || !isVisible() || !isAncestorOf(target)) return false;
    const auto* wheel = static_cast<QWheelEvent*>(event);
    // Only the local position is converted: (5, 40) in a direct child placed at (300, 0) becomes
    // (305, 40).
    QWheelEvent routed(target->mapTo(this, wheel->position()), wheel->globalPosition(), wheel->pixelDelta(),
                       wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                       Qt::MouseEventNotSynthesized, wheel->pointingDevice());
    wheelEvent(&routed);
    // Stops the event, so the child does not handle the same wheel step again.
    return true;
}

// True means the data was taken, even if the image was too large or its hook is unset, so that a
// paste does not go on to the base class. Files win over image data. With imagesOnly, a.txt and
// b.png yield just b.png; if no file qualifies, the image formats are tried.
bool VelmarProcessTerminalView::receive(const QMimeData* data, bool imagesOnly) {
    if (!data || !canReceiveInput || !canReceiveInput()) return false;
    if (data->hasUrls()) {
        std::vector<std::filesystem::path> files;
        for (const QUrl& url : data->urls()) {
            if (!url.isLocalFile()) continue;
            if (imagesOnly && !isImageFile(url)) continue;
            files.emplace_back(url.toLocalFile().toStdString());
        }
        if (!files.empty()) {
            if (receiveFiles) receiveFiles(files);
            return true;
        }
    }
    QByteArray image;
    if (data->hasFormat("image/png")) image = data->data("image/png");
    else if (data->hasFormat("image/tiff")) image = data->data("image/tiff");
    else return false;
    if (image.isEmpty()) return false;
    // An image of exactly the maximum size still passes.
    if (std::size_t(image.size()) > TerminalAttachmentStore::maximumImageBytes) {
        if (receiveFailure) receiveFailure("terminal.input.image_too_large");
    } else if (receiveImage) {
        receiveImage(std::string(image.constData(), std::size_t(image.size())));
    }
    return true;
}

bool VelmarProcessTerminalView::pasteForAgent(const QMimeData* data) {
    if (receive(data, false)) return true;
    // Counted only when the agent hooks did not take the data, because paste then leaves it to the
    // terminal as ordinary input.
    ++inputRevision;
    return false;
}

void VelmarProcessTerminalView::paste() {
    if (pasteForAgent(QGuiApplication::clipboard()->mimeData())) return;
    LocalProcessTerminalView::paste();
}

void VelmarProcessTerminalView::pasteSelection() {
    ++inputRevision;
    LocalProcessTerminalView::pasteSelection();
}

// Yields a press only when this view is its window's focus widget, visible and not under a sheet.
// Modifier keys on their own yield none, so they neither count as input nor match the chord.
std::optional<TerminalKeyPress> VelmarProcessTerminalView::ownKeyPress(const QKeyEvent& event) const {
    const QWidget* win = window();
    if (win->focusWidget() != this || !isVisible() || windowHasSheet(*this)) return std::nullopt;
    const auto translated = VelmarQtPlatform::KeyEventTranslator::translate(event);
    if (!translated || translated->type != VelmarQtPlatform::KeyEvent::Type::keyDown || translated->isModifierKey())
        return std::nullopt;
    return TerminalKeyPress{translated->keyCode, translated->modifierFlags};
}

bool VelmarProcessTerminalView::isAgentNewlineChord(const TerminalKeyPress& press) const {
    if (hasMarkedText()) return false;  // the input method's Return
    // A predicate that is set replaces the default chord; it does not add to it.
    return agentNewlineMatches ? agentNewlineMatches(press) : AgentPaneInput::isDefaultAgentNewlineChord(press);
}

bool VelmarProcessTerminalView::event(QEvent* event) {
    // The chord reaches the pane before any shortcut of the window could
    // take it, as the harness's newline must.
    if (event->type() == QEvent::ShortcutOverride && shiftReturnSequence) {
        if (auto press = ownKeyPress(*static_cast<QKeyEvent*>(event)); press && isAgentNewlineChord(*press)) {
            // Accepting the override makes Qt deliver the key as a normal press. Nothing is sent
            // here, since keyPressEvent does that.
            event->accept();
            return true;
        }
    }
    return LocalProcessTerminalView::event(event);
}

void VelmarProcessTerminalView::keyPressEvent(QKeyEvent* event) {
    if (auto press = ownKeyPress(*event)) {
        // Raised before the chord is examined, so a chord that canSendKeys refuses counts too.
        ++inputRevision;
        if (shiftReturnSequence && isAgentNewlineChord(*press)) {
            // Taken in every case: a pane that may not send keys sends nothing.
            if (canSendKeys && canSendKeys()) {
                selectNone();
                TerminalView::send(std::span<const uint8_t>(shiftReturnSequence->data(), shiftReturnSequence->size()));
            }
            // Returning without the base class keeps an ordinary Return from being sent as well.
            event->accept();
            return;
        }
    }
    LocalProcessTerminalView::keyPressEvent(event);
}

// Only committed text counts as input; changes to the text still being composed do not.
void VelmarProcessTerminalView::inputMethodEvent(QInputMethodEvent* event) {
    // Keys an input method takes arrive as its commits, not as key presses.
    if (!event->commitString().isEmpty() && window()->focusWidget() == this) ++inputRevision;
    LocalProcessTerminalView::inputMethodEvent(event);
}

void VelmarProcessTerminalView::send(TessalyView::TerminalView& source, std::span<const uint8_t> data) {
    if (handlingScrollWheel) {
        const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
        std::string_view replacement;
        // ESC [ A and ESC O A are cursor up in normal and application mode, and B is down. Only an
        // exact match is replaced: two arrows in one chunk, or a mouse report, pass unchanged.
        if (bytes == "\x1b[A" || bytes == "\x1bOA") replacement = VelmarRuntime::TmuxTerminalScrolling::scrollUpSequence;
        else if (bytes == "\x1b[B" || bytes == "\x1bOB")
            replacement = VelmarRuntime::TmuxTerminalScrolling::scrollDownSequence;
        if (!replacement.empty()) {
            LocalProcessTerminalView::send(
                source, std::span(reinterpret_cast<const uint8_t*>(replacement.data()), replacement.size()));
            return;
        }
    }
    LocalProcessTerminalView::send(source, data);
}

void VelmarProcessTerminalView::mousePressEvent(QMouseEvent* event) {
    LocalProcessTerminalView::mousePressEvent(event);
    // Tested after the base class has handled the press; a click on a view that already has the
    // focus reports it again.
    if (QWidget::hasFocus() && didFocus) didFocus();
}

void VelmarProcessTerminalView::wheelEvent(QWheelEvent* event) {
    // The view's own wheel handling decides what to send; only its cursor
    // keys are replaced while it runs.
    const bool remembered = handlingScrollWheel;
    handlingScrollWheel = true;
    LocalProcessTerminalView::wheelEvent(event);
    // Restores the earlier value instead of false, so a nested wheel event leaves the flag set for
    // the outer one.
    handlingScrollWheel = remembered;
}

void VelmarProcessTerminalView::dragEnterEvent(QDragEnterEvent* event) { dragUpdate(event); }

void VelmarProcessTerminalView::dragMoveEvent(QDragMoveEvent* event) { dragUpdate(event); }

void VelmarProcessTerminalView::dragUpdate(QDragMoveEvent* event) {
    const QMimeData* data = event->mimeData();
    // The pane format settles the matter: a refused pane is not tried as files or an image.
    if (data->hasFormat(paneMimeType())) {
        const auto drag = paneDrag(data);
        const bool accepted = drag && canSwapProjectPane && canSwapProjectPane(*drag);
        // Refusals are reported as well, so a target marked by an earlier move is cleared.
        if (onProjectPaneDropTarget) onProjectPaneDropTarget(accepted);
        if (accepted) {
            event->setDropAction(paneDropAction(*event));
            event->accept();
        } else {
            event->ignore();
        }
        return;
    }
    if (canReceiveInput && canReceiveInput() && offersAgentContent(data)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void VelmarProcessTerminalView::dragLeaveEvent(QDragLeaveEvent* event) {
    // A drag that leaves brings no drop, so the target is cleared here.
    if (onProjectPaneDropTarget) onProjectPaneDropTarget(false);
    event->accept();
}

void VelmarProcessTerminalView::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    bool done = false;
    Qt::DropAction action = Qt::CopyAction;
    if (data->hasFormat(paneMimeType())) {
        const auto drag = paneDrag(data);
        // Asked again at the drop, because the answer may have changed since the last move.
        if (drag && canSwapProjectPane && canSwapProjectPane(*drag)) {
            done = onProjectPaneDrop && onProjectPaneDrop(*drag);
            action = paneDropAction(*event);
        }
    } else {
        done = receive(data, false);
    }
    // Cleared for every kind of drop, as no leave event follows one.
    if (onProjectPaneDropTarget) onProjectPaneDropTarget(false);
    if (done) {
        event->setDropAction(action);
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace VelmarTerminal
