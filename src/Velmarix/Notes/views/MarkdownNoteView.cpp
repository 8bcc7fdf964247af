/*
 * Shows a Markdown note as a web page under a find bar that is either collapsed or open. New
 * inputs arrive through setInputs, which starts a render on a detached thread when the body, root
 * or path differs. The finished HTML is queued back to the main thread, swapped into html_ and
 * handed to document_ with the latest inputs. The bar and the document share one search_ object:
 * the bar writes the query into it, and its signals come back to open the search or refresh the
 * bar.
 */
#include "Velmarix/Notes/views/MarkdownNoteView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <thread>

#include "VelmarNotes/NoteMarkdown.h"
#include "VelmarNotes/ProjectDocumentsStore.h"
#include "VelmarQtPlatform/URLOpener.h"
#include "VelmarWebView/QtWebView.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Notes/NotesSerialRunner.h"

namespace Velmarix {

namespace {

QToolButton* iconButton(const char* symbol, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(symbolIcon(QString::fromLatin1(symbol), 14, Palette::primaryText()));
    button->setAutoRaise(true);
    // The symbol name doubles as the object name, so findChild can tell these buttons apart.
    button->setObjectName(QString::fromLatin1(symbol));
    return button;
}

}  // namespace

MarkdownNoteView::ViewMaker MarkdownNoteView::qtViews() {
    return [](VelmarWebView::WebViewConfiguration configuration) {
        auto view = std::make_unique<VelmarWebView::QtWebView>(std::move(configuration));
        // The raw pointer has to be read before the view is moved into the pair.
        QWidget* widget = view->widget();
        return std::pair<std::unique_ptr<VelmarWebView::WebView>, QWidget*>(std::move(view), widget);
    };
}

MarkdownNoteView::MarkdownNoteView(ViewMaker makeView, QWidget* parent) : QWidget(parent) {
    QWidget* page = nullptr;
    NotesWebDocument::Environment environment;
    // Captures the constructor's locals by reference, so it may run only while this constructor is
    // still running. It also passes the widget out through page for the layout below.
    environment.makeView = [&](VelmarWebView::WebViewConfiguration configuration) {
        auto [view, widget] = makeView(std::move(configuration));
        page = widget;
        return std::move(view);
    };
    // Work runs on a later pass of the event loop, and the context object makes Qt drop it if this
    // view is destroyed first.
    environment.post = [this](std::function<void()> work) {
        QTimer::singleShot(0, this, std::move(work));
    };
    environment.openURL = [](const std::string& url) { VelmarQtPlatform::URLOpener::open(url); };
    document_ = std::make_unique<NotesWebDocument>(std::move(environment));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    closedBar_ = new QWidget(this);
    auto* closedRow = new QHBoxLayout(closedBar_);
    closedRow->setContentsMargins(14, 6, 14, 6);
    closedRow->setSpacing(8);
    closedRow->addStretch(1);
    openButton_ = new QToolButton(closedBar_);
    openButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    openButton_->setIcon(symbolIcon(QStringLiteral("magnifyingglass"), 12, Palette::primaryText()));
    openButton_->setAutoRaise(true);
    connect(openButton_, &QToolButton::clicked, this, [this] { showSearch(); });
    closedRow->addWidget(openButton_);
    column->addWidget(closedBar_);

    openBar_ = new QWidget(this);
    auto* openRow = new QHBoxLayout(openBar_);
    openRow->setContentsMargins(14, 6, 14, 6);
    openRow->setSpacing(8);
    openRow->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 12, Palette::secondaryText(), openBar_));
    field_ = new QLineEdit(openBar_);
    field_->setFrame(false);
    field_->installEventFilter(this);
    openRow->addWidget(field_, 1);
    noMatches_ = plainLabel(QString(), systemFont(11), Palette::secondaryText(), openBar_);
    openRow->addWidget(noMatches_);
    auto* up = iconButton("chevron.up", openBar_);
    auto* down = iconButton("chevron.down", openBar_);
    auto* close = iconButton("xmark", openBar_);
    openRow->addWidget(up);
    openRow->addWidget(down);
    openRow->addWidget(close);
    // textEdited fires for typing only, not for programmatic changes, so clearing the field in
    // closeSearch does not start a search from here.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        search_->query = text.toStdString();
        find(false);
    });
    connect(field_, &QLineEdit::returnPressed, this, [this] { find(false); });
    connect(up, &QToolButton::clicked, this, [this] { find(true); });
    connect(down, &QToolButton::clicked, this, [this] { find(false); });
    connect(close, &QToolButton::clicked, this, [this] { closeSearch(); });
    column->addWidget(openBar_);

    if (page) {
        // As a child, the page would also be deleted by the QWidget base destructor, which is why
        // the destructor resets document_ before that point.
        page->setParent(this);
        column->addWidget(page, 1);
    }
    requested_ = search_->requested.connect([this] { document_->searchRequested(); });
    found_ = search_->found.changed.connect([this](const bool&) { refreshBar(); });
    // Sets the first texts and visibility. It touches both bars, so it must come after all their
    // widgets exist.
    refreshBar();
}

MarkdownNoteView::~MarkdownNoteView() {
    *alive_ = false;
    renderStop_.request_stop();
    // The page widget belongs to the web view, which goes with the document.
    document_.reset();
    // Moves the possibly large strings into a closure so that they are not freed on the main
    // thread.
    releaseOffMainThread([page = std::move(html_), request = std::move(rendering_),
                          body = std::move(inputs_.bodyText)] {});
}

void MarkdownNoteView::setInputs(Inputs inputs) {
    // Compared before inputs_ is overwritten. The first call only records the number: starting
    // with searchRequest 3 opens nothing, and a later 4 opens the bar.
    const bool searchAsked = shown_ && inputs.searchRequest != inputs_.searchRequest;
    const bool languageChanged = inputs.language != inputs_.language;
    inputs_ = std::move(inputs);
    if (!rendering_ || rendering_->body != inputs_.bodyText || rendering_->root != inputs_.projectRoot ||
        rendering_->path != inputs_.documentPath) {
        // A new object for each change gives the render an identity, which startRender later
        // compares by pointer.
        rendering_ = std::make_shared<const RenderRequest>(
            RenderRequest{inputs_.bodyText, inputs_.projectRoot, inputs_.documentPath});
        startRender();
    }
    if (languageChanged || !shown_) refreshBar();
    shown_ = true;
    // Runs even when no render was started, so a changed anchor, line or focus token reaches the
    // document at once, together with the page currently held.
    applyDocument();
    if (searchAsked) showSearch();
}

// Empty until the first render arrives. The reference should not be kept across event loop turns,
// since a finished render replaces html_.
const std::string& MarkdownNoteView::html() const {
    static const std::string none;
    return html_ ? *html_ : none;
}

std::string MarkdownNoteView::render(const RenderRequest& request, std::stop_token stop) {
    // The store needs both a root and a path. With only one of them, the plain conversion at the
    // end runs and gets no path.
    if (request.root && request.path) {
        VelmarNotes::ProjectDocumentsStore store(*request.root);
        auto page = store.render(request.body, *request.path, stop);
        if (page) return *page;
        // A superseded render's page is dropped: no second pass without images.
        if (stop.stop_requested()) return {};
        return VelmarNotes::NoteMarkdown::html(request.body, request.path);
    }
    return VelmarNotes::NoteMarkdown::html(request.body, std::nullopt);
}

void MarkdownNoteView::startRender() {
    renderStop_.request_stop();
    // A stop request cannot be withdrawn, so the next render needs a fresh source.
    renderStop_ = std::stop_source();
    ++renders_;
    // The worker gets its own shared reference and never reads the view's members, which the main
    // thread may change meanwhile.
    auto request = rendering_;
    auto stop = renderStop_.get_token();
    QPointer<MarkdownNoteView> self(this);
    std::weak_ptr<bool> alive = alive_;
    // Detached: a render that outlives its view is dropped when it ends.
    std::thread([request = std::move(request), stop, self, alive]() mutable {
        // Made here, so the main thread never copies the page.
        NotesWebDocument::Page page = std::make_shared<const std::string>(render(*request, stop));
        if (stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [request = std::move(request), stop, self, alive, page = std::move(page)]() mutable {
                // The pointer comparison accepts only the newest request. If A is followed by B
                // and then by text equal to A, the first A result is still dropped.
                if (alive.expired() || !self || stop.stop_requested() || self->rendering_ != request) {
                    releaseOffMainThread([page = std::move(page), request = std::move(request)] {});
                    return;
                }
                releaseOffMainThread([old = std::exchange(self->html_, std::move(page))] {});
                // Uses the inputs as they are now, not as they were when the render began.
                self->applyDocument();
            },
            Qt::QueuedConnection);
    }).detach();
}

void MarkdownNoteView::applyDocument() {
    NotesWebDocument::Inputs in;
    in.html = html_;
    in.focusToken = inputs_.focusToken;
    in.anchor = inputs_.anchor;
    in.anchorRequest = inputs_.anchorRequest;
    in.position = inputs_.position;
    in.openDocument = inputs_.openDocument;
    in.line = inputs_.line;
    in.column = inputs_.column;
    in.locationRequest = inputs_.locationRequest;
    in.search = search_;
    document_->update(in);
}

void MarkdownNoteView::find(bool backwards) { search_->find(backwards); }

void MarkdownNoteView::showSearch() {
    search_->presented = true;
    refreshBar();
    field_->setFocus(Qt::OtherFocusReason);
}

void MarkdownNoteView::closeSearch() {
    search_->presented = false;
    // Read before the query is cleared. If there was text, one last find runs with the empty query
    // so the document learns of it; otherwise no search is needed.
    const bool hadText = !search_->query.empty();
    search_->query.clear();
    field_->clear();
    refreshBar();
    if (hadText) find(false);
}

void MarkdownNoteView::refreshBar() {
    const bool de = german();
    openButton_->setText(de ? QStringLiteral("Suchen") : QStringLiteral("Find"));
    field_->setPlaceholderText(de ? QStringLiteral("Im Dokument suchen") : QStringLiteral("Find in document"));
    noMatches_->setText(de ? QStringLiteral("Keine Treffer") : QStringLiteral("No matches"));
    // An empty query never counts as a miss, so the label stays hidden until something has been
    // typed.
    noMatches_->setVisible(!search_->found.get() && !search_->query.empty());
    closedBar_->setVisible(!search_->presented);
    openBar_->setVisible(search_->presented);
}

bool MarkdownNoteView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Returning true consumes Escape, so the line edit never sees it. Other events take the
        // normal path.
        closeSearch();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace Velmarix
