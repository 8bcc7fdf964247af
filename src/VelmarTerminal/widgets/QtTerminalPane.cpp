/*
 * Joins an agent's terminal widget to its session controller and to the view tree around it. The
 * host owns one container for the pane's life, the pane views made by makeView are embedded in it,
 * and placeholders lend it a place on screen. Calls from the controller go down through the pane
 * view to the widget; input hooks are called by the widget directly, while directory and exit
 * reports come back through the executor. Focus is judged by each window's own focus widget, which
 * stays meaningful while that window is inactive.
 */
#include "VelmarTerminal/widgets/QtTerminalPane.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "Tessaly/screen/SearchService.h"
#include "VelmarTerminal/TerminalSessionController.h"

namespace VelmarTerminal {

namespace fs = std::filesystem;

// An application-modal dialog blocks every window but its own, so it counts unless the widget lies
// inside it. A window-modal one counts only when its parent belongs to the widget's window;
// without a parent it counts for nobody.
bool windowHasSheet(const QWidget& widget) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return false;
    if (modal->windowModality() == Qt::ApplicationModal) return modal->window() != widget.window();
    auto* owner = modal->parentWidget();
    return owner && owner->window() == widget.window();
}

namespace {

// A widget without a parent is its own window, so the first test rules out a view that is not
// embedded. isVisible also requires its ancestors to be shown.
bool inShownWindow(const QWidget& widget) { return widget.window() != &widget && widget.isVisible(); }

}  // namespace

// ---- container -------------------------------------------------------------------------------

FocusContainerView::FocusContainerView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // The same size a new pane view gets, so embedding one before the first layout leaves its
    // dimensions as they were.
    resize(900, 600);
}

// Keys arrive here when the container itself holds the focus, as after prepareSearchFocus, or when
// a child ignored them.
void FocusContainerView::keyPressEvent(QKeyEvent* event) {
    if (isAwaitingSearch && isAwaitingSearch()) {
        event->accept();  // dropped: the find field is about to take the keys
        return;
    }
    QWidget::keyPressEvent(event);
}

bool FocusContainerView::event(QEvent* event) {
    // The base class handles the event first and its answer is returned unchanged; the callback
    // only observes.
    const bool handled = QWidget::event(event);
    // Entering a window: a new parent inside a window, or the window shown.
    if ((event->type() == QEvent::ParentChange || event->type() == QEvent::Show) && window() != this && onWindowChanged)
        onWindowChanged();
    return handled;
}

void FocusContainerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the children, so each direct child is stretched over the whole container
    // by hand.
    for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->setGeometry(rect());
}

// ---- pane view -------------------------------------------------------------------------------

ProcessTerminalPaneView::ProcessTerminalPaneView(VelmarPlatform::Executor& executor)
    : view_(new VelmarProcessTerminalView(executor, nullptr, TessalyView::FontSpec{"monospace", 14})) {
    view_->resize(900, 600);
    view_->setNativeBackgroundColor(QColor::fromRgbF(0.055f, 0.063f, 0.08f));
    view_->setNativeForegroundColor(QColor::fromRgbF(0.9f, 0.9f, 0.9f));
    // Directory changes and the end of the process are reported to this object through its private
    // delegate base.
    view_->processDelegate = this;
}

ProcessTerminalPaneView::~ProcessTerminalPaneView() {
    // Deleting the widget releases its process, which lets the client go and
    // reaps it, whether or not its end was already reported.
    if (!view_) return;
    // Cleared before the delete, so that an end reported during teardown can't call into this
    // object while it is being destroyed.
    view_->processDelegate = nullptr;
    delete view_.data();
}

// The whole set is kept because onDirectory and onExit are not copied to the widget: the two
// delegate methods below read them from hooks_. A second call replaces the full set, and a hook
// left empty clears the earlier one.
void ProcessTerminalPaneView::setHooks(TerminalPaneViewHooks hooks) {
    hooks_ = std::move(hooks);
    view_->canReceiveInput = hooks_.canReceiveInput;
    view_->canSendKeys = hooks_.canSendKeys;
    view_->receiveFiles = hooks_.receiveFiles;
    view_->receiveImage = hooks_.receiveImage;
    view_->receiveFailure = hooks_.receiveFailure;
    view_->didFocus = hooks_.didFocus;
    view_->canSwapProjectPane = hooks_.canSwapProjectPane;
    view_->onProjectPaneDrop = hooks_.onProjectPaneDrop;
    view_->onProjectPaneDropTarget = hooks_.onProjectPaneDropTarget;
}

void ProcessTerminalPaneView::setShiftReturnSequence(std::optional<std::vector<unsigned char>> sequence) {
    view_->shiftReturnSequence = std::move(sequence);
}

void ProcessTerminalPaneView::setAgentNewlineMatches(AgentNewlinePredicate predicate) {
    view_->agentNewlineMatches = std::move(predicate);
}

void ProcessTerminalPaneView::setTextHooks(TextHookProbe probe, TextHookActivate activate, TextHookLeft left) {
    probe_ = std::move(probe);
    activate_ = std::move(activate);
    // Goes up on every call, also when the probe is cleared or the widget is gone, and again in
    // invalidateTextHooks. Whoever noted the number can tell that earlier matches no longer count.
    ++textHookGeneration_;
    if (!view_) return;
    // Without a probe there is nothing to activate or leave, so all three widget hooks are
    // cleared, even if the caller passed the other two.
    if (!probe_) {
        view_->onTextHookActivate = nullptr;
        view_->setTextHookProbe(nullptr);
        view_->onTextHookLeft = nullptr;
        return;
    }
    // The view probes UTF-16 text; the pane's hooks take UTF-8 with the
    // offset and the match's range still counted in UTF-16 units of it.
    view_->setTextHookProbe([probe = probe_](const std::u16string& text, int64_t offset,
                                             TessalyView::TerminalView::TextHookReply reply) {
        // For "é link" the text has 6 UTF-16 units but 7 UTF-8 bytes. A match on "link" is still
        // location 2, length 4, and passes through without conversion; the byte offset 3 would
        // mark the wrong cells.
        const QString utf16 = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
        // The reply moves into the callback, so the probe may answer after this call has returned.
        // No match is answered too.
        probe(utf16.toStdString(), offset, [reply = std::move(reply)](std::optional<TerminalTextHookMatch> match) {
            if (!match) return reply(std::nullopt);
            reply(TessalyView::TerminalTextHookMatch{{match->location, match->length}, match->title, match->token});
        });
    });
    view_->onTextHookLeft = std::move(left);
    // The widget never outlives this pane view, which it reports as the view.
    if (activate_)
        view_->onTextHookActivate = [this, activate = activate_](const std::string& token, QPointF point,
                                                                 TessalyView::TerminalView&) {
            activate(token, PanePoint{point.x(), point.y()}, *this);
        };
    else
        view_->onTextHookActivate = nullptr;
}

void ProcessTerminalPaneView::invalidateTextHooks() {
    ++textHookGeneration_;
    if (view_) view_->invalidateTextHooks();
}

void ProcessTerminalPaneView::setFontSize(double points) {
    // This is a copy: only the size changes, and the rest of the font goes back as it was.
    auto font = view_->terminalFont();
    font.size = points;
    view_->setTerminalFont(font);
}

void ProcessTerminalPaneView::setOptionAsMetaKey(bool on) { view_->optionAsMetaKey = on; }

// The result of the start is dropped here; processRunning tells whether a process is there
// afterwards.
void ProcessTerminalPaneView::startProcess(const VelmarRuntime::TerminalAttachment& command) {
    (void)view_->startProcess(command.executable, command.arguments, command.environment);
}

bool ProcessTerminalPaneView::processRunning() const { return view_->process().running(); }

pid_t ProcessTerminalPaneView::shellPid() const { return view_->process().shellPid(); }

void ProcessTerminalPaneView::send(std::string_view bytes) { view_->send(bytes); }

bool ProcessTerminalPaneView::bracketedPasteMode() const { return view_->terminal().bracketedPasteMode(); }

std::int64_t ProcessTerminalPaneView::inputRevision() const { return view_->inputRevision; }

// Searches with default options and scrolls to the row of the match. Without a match the scroll
// position stays where it is.
bool ProcessTerminalPaneView::find(const std::string& query, bool backwards) {
    auto& search = view_->search();
    const auto result = backwards ? search.findPrevious(query, {}) : search.findNext(query, {});
    if (!result) return false;
    view_->scrollTo(result->row, false);
    return true;
}

void ProcessTerminalPaneView::clearSearch() { view_->search().reset(); }

// Of copied files only those with an image type are taken. False means that the pane refuses input
// or that the clipboard holds neither such a file nor image data.
bool ProcessTerminalPaneView::receiveClipboardImages() {
    return view_->receive(QApplication::clipboard()->mimeData(), true);
}

// The view reports from inside its process's delivery; the pane hears it a
// hop later, so it may release the view in its answer.
void ProcessTerminalPaneView::hostCurrentDirectoryUpdate(TessalyView::TerminalView&,
                                                         const std::optional<std::string>& directory) {
    // Everything the task needs is copied, and the widget is held by a QPointer. The task never
    // touches this pane view, which may be gone when it runs, and a report for a deleted widget is
    // dropped.
    QPointer<VelmarProcessTerminalView> alive = view_;
    auto onDirectory = hooks_.onDirectory;
    view_->executor().post([alive, onDirectory, directory] {
        if (alive && onDirectory) onDirectory(directory);
    });
}

void ProcessTerminalPaneView::processTerminated(TessalyView::TerminalView&, std::optional<int32_t>) {
    QPointer<VelmarProcessTerminalView> alive = view_;
    // Copied so that the hook stays valid while it runs, even if its answer releases this pane
    // view and hooks_ with it. The exit status is not passed on.
    auto onExit = hooks_.onExit;
    view_->executor().post([alive, onExit] {
        if (alive && onExit) onExit();
    });
}

// ---- host ------------------------------------------------------------------------------------

QtTerminalPaneHost::QtTerminalPaneHost(VelmarPlatform::Executor& executor)
    : executor_(executor), container_(std::make_unique<FocusContainerView>()) {}

QtTerminalPaneHost::~QtTerminalPaneHost() {
    // Events can still reach the container while it is torn down, so both callbacks go first.
    container_->onWindowChanged = nullptr;
    container_->isAwaitingSearch = nullptr;
}

void QtTerminalPaneHost::setController(const std::weak_ptr<TerminalSessionController>& controller) {
    // Once the controller is gone, entering a window does nothing and isAwaitingSearch answers
    // false, which gives keys their default handling again.
    container_->onWindowChanged = [controller] {
        if (auto self = controller.lock()) self->containerEnteredWindow();
    };
    container_->isAwaitingSearch = [controller] {
        auto self = controller.lock();
        return self && self->isAwaitingSearch();
    };
}

void QtTerminalPaneHost::setSearchField(QLineEdit* field) { searchField_ = field; }

std::unique_ptr<TerminalPaneView> QtTerminalPaneHost::makeView() {
    return std::make_unique<ProcessTerminalPaneView>(executor_);
}

void QtTerminalPaneHost::embed(TerminalPaneView& view) {
    // The cast is unchecked: this host may only be given views of the class that makeView creates.
    // The same holds for the methods below.
    auto& widget = static_cast<ProcessTerminalPaneView&>(view).widget();
    widget.setParent(container_.get());
    widget.setGeometry(container_->rect());
    // Qt hides a widget when its parent changes, so it must be shown again.
    widget.show();
}

void QtTerminalPaneHost::remove(TerminalPaneView& view) {
    auto& widget = static_cast<ProcessTerminalPaneView&>(view).widget();
    // A view that is no longer in this container is left alone, so a repeated call does nothing.
    // After removal the widget has no parent, and only its pane view will delete it.
    if (widget.parentWidget() == container_.get()) {
        widget.hide();
        widget.setParent(nullptr);
    }
}

bool QtTerminalPaneHost::canFocus(const TerminalPaneView& view) const {
    const auto& widget = static_cast<const ProcessTerminalPaneView&>(view).widget();
    // makeFirstResponder does not look for a sheet, so a caller that must not take the focus from
    // under one has to ask here first.
    return inShownWindow(widget) && !windowHasSheet(widget);
}

bool QtTerminalPaneHost::makeFirstResponder(TerminalPaneView& view) {
    auto& widget = static_cast<ProcessTerminalPaneView&>(view).widget();
    if (!inShownWindow(widget) || widget.focusPolicy() == Qt::NoFocus) return false;
    widget.setFocus(Qt::OtherFocusReason);
    // Read back from the window instead of assumed. hasFocus would be false in an inactive window
    // even though the view is the one to get its keys.
    return widget.window()->focusWidget() == &widget;
}

bool QtTerminalPaneHost::isFirstResponder(const TerminalPaneView& view) const {
    const auto& widget = static_cast<const ProcessTerminalPaneView&>(view).widget();
    return widget.window() != &widget && widget.window()->focusWidget() == &widget;
}

bool QtTerminalPaneHost::searchFieldHasFocus() const {
    return searchField_ && searchField_->window() != searchField_ && searchField_->window()->focusWidget() == searchField_;
}

// Parks the focus on the container until the find field can take it. Keys typed in between land in
// its keyPressEvent, which drops them while a search is awaited, instead of reaching the terminal.
void QtTerminalPaneHost::prepareSearchFocus() {
    if (!inShownWindow(*container_) || windowHasSheet(*container_)) return;
    responderBeforeSearch_ = container_->window()->focusWidget();
    container_->setFocus(Qt::OtherFocusReason);
}

// Can be called again after wait, which means that the field is missing, not shown, under a sheet
// or did not take the focus. The text is selected only on success, so that typing replaces the old
// query.
SearchFocusOutcome QtTerminalPaneHost::applySearchFocus() {
    if (!searchField_ || !inShownWindow(*searchField_) || windowHasSheet(*searchField_)) return SearchFocusOutcome::wait;
    searchField_->setFocus(Qt::OtherFocusReason);
    if (searchField_->window()->focusWidget() != searchField_) return SearchFocusOutcome::wait;
    searchField_->selectAll();
    return SearchFocusOutcome::done;
}

void QtTerminalPaneHost::chooseFiles(std::function<void(std::vector<fs::path>)> confirmed) {
    if (fileChooser) {
        fileChooser(std::move(confirmed));
        return;
    }
    // Only Qt's own dialog can be made to take files and folders together:
    // its views select several entries and Open takes them as selected
    // instead of opening a selected folder.
    auto* dialog = new QFileDialog(container_->window());
    // Set before the lookups below, since the item views and the button box they search for belong
    // to Qt's own dialog.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    for (auto* list : dialog->findChildren<QAbstractItemView*>())
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Two connections can report a choice, so they share one callback.
    auto done = std::make_shared<std::function<void(std::vector<fs::path>)>>(std::move(confirmed));
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [done](const QStringList& files) {
        std::vector<fs::path> paths;
        for (const auto& file : files) paths.emplace_back(file.toStdString());
        if (!paths.empty() && *done) (*done)(paths);
    });
    if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
        // The dialog's own handling of Open is cut off before the new one is connected; otherwise
        // it would run as well and enter a selected folder.
        QObject::disconnect(box, &QDialogButtonBox::accepted, dialog, nullptr);
        QObject::connect(box, &QDialogButtonBox::accepted, dialog, [dialog, done] {
            std::vector<fs::path> paths;
            // This is the object name inside Qt's dialog. If the list, its file system model or a
            // selection is missing, paths stays empty and the dialog's usual accept runs, which
            // reports through filesSelected.
            auto* list = dialog->findChild<QAbstractItemView*>("listView");
            auto* model = list ? qobject_cast<QFileSystemModel*>(list->model()) : nullptr;
            if (model && list->selectionModel())
                for (const auto& index : list->selectionModel()->selectedRows())
                    paths.emplace_back(model->filePath(index).toStdString());
            if (paths.empty()) {
                static_cast<QDialog*>(dialog)->accept();  // a typed name: the dialog's own rules
                return;
            }
            // QFileDialog makes accept and done protected, so the cast reaches them through
            // QDialog. done closes without emitting filesSelected, so the paths are handed over
            // once, on the next line.
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
            if (*done) (*done)(paths);
        });
    }
    // Returns at once; the choice arrives later through the connections, and cancelling calls
    // nothing.
    dialog->open();
}

// ---- placeholder -----------------------------------------------------------------------------

EmbeddedAgentTerminal::EmbeddedAgentTerminal(QtTerminalPaneHost& host, QWidget* parent)
    : QWidget(parent), container_(&host.container()) {
    std::erase_if(container_->placeholders_, [](const auto& p) { return p.isNull(); });
    // With placeholder A and then B, the list is A, B and the container sits in B. If A goes,
    // nothing moves; if B goes first, the container returns to A.
    container_->placeholders_.emplace_back(this);
    place();
}

EmbeddedAgentTerminal::~EmbeddedAgentTerminal() {
    // The host may have been destroyed first, and the container with it.
    if (!container_) return;
    auto& placeholders = container_->placeholders_;
    // This entry must leave the list before back() is read, or the container would be handed to
    // the very object being destroyed.
    std::erase_if(placeholders, [this](const auto& p) { return p.isNull() || p.data() == this; });
    if (container_->parentWidget() != this) return;
    // Hand the container on before Qt deletes the children: to the
    // placeholder before this one when one still stands, else to nobody.
    if (!placeholders.empty()) {
        placeholders.back()->place();
        return;
    }
    container_->hide();
    // Without a parent the container belongs to the host's unique_ptr alone and escapes Qt's
    // deletion of this widget's children.
    container_->setParent(nullptr);
}

// The container must still exist. Reparenting hides it, hence the show, and also raises
// onWindowChanged through FocusContainerView::event.
void EmbeddedAgentTerminal::place() {
    container_->setParent(this);
    container_->setGeometry(rect());
    container_->show();
}

void EmbeddedAgentTerminal::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // An older placeholder still gets resize events but must not size a container that a newer one
    // shows.
    if (container_ && container_->parentWidget() == this) container_->setGeometry(rect());
}

// ---- thumbnail -------------------------------------------------------------------------------

std::optional<QImage> thumbnail(const TerminalSessionController& controller) {
    auto* view = dynamic_cast<ProcessTerminalPaneView*>(controller.view());
    if (!view || !controller.attached()) return std::nullopt;
    auto& widget = view->widget();
    // Also keeps the scale below from dividing by zero.
    if (widget.width() <= 0 || widget.height() <= 0) return std::nullopt;
    QImage picture(thumbnailSize, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) return std::nullopt;
    picture.fill(Qt::transparent);
    // The view draws itself straight into the small bitmap, scaled: no
    // picture of the whole view is made and shrunk afterwards.
    QPainter painter(&picture);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // The axes scale separately, so the view fills the picture without keeping its proportions:
    // 640 × 720 is drawn at 0.5 by 0.25.
    painter.scale(double(thumbnailSize.width()) / widget.width(), double(thumbnailSize.height()) / widget.height());
    widget.render(&painter);
    painter.end();
    return picture;
}

}  // namespace VelmarTerminal
