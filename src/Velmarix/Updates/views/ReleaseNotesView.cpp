/*
 * Shows the release notes of one version in a window of their own. The controller keeps one window
 * and puts a new view in it for each new reference; the view fetches the page in the background,
 * keeps the bytes in memory and lets the web view load them through a private scheme handler.
 * Content state drives the overlay, and a change of content revision starts a new fetch. A
 * generation number and the awaitingPage_ flag keep late results and unrelated load events from
 * changing what is shown. Links that may not open in the view go to the URL opener.
 */
#include "Velmarix/Updates/views/ReleaseNotesView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "VelmarCore/Text.h"
#include "VelmarQtPlatform/KeyEvent.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "VelmarQtPlatform/URLOpener.h"
#include "VelmarWebView/QtWebView.h"
#include "VelmarWebView/WebViewSchemes.h"
#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

using State = ReleaseNotesContent::State;

// Everything not named here falls back to 'none', scripts and frames included. Styles may be
// inline, and images have to be embedded as data: addresses, so showing the page needs no further
// request.
const char* const releaseNotesContentPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'";

// The !important marks let these rules win over ordinary declarations in the page's own styles.
// The background #191c22 is 25, 28, 34, or about 0.1, 0.11, 0.13 as fractions of 255; the view's
// backgroundColor repeats it, so change both together.
const char* const releaseNotesStyleSheet =
    ":root { color-scheme: dark !important; }\n"
    "html, body { background: #191c22 !important; color: #e6e9ed !important; "
    "font-family: -apple-system, BlinkMacSystemFont, sans-serif !important; "
    "font-size: 14px !important; line-height: 1.65 !important; margin: 0 !important; }\n"
    "body { padding: 26px 30px !important; overflow-wrap: anywhere; }\n"
    "h1, h2, h3 { color: #f5f7fa !important; line-height: 1.3 !important; }\n"
    "h1 { font-size: 23px !important; margin: 0 0 16px !important; }\n"
    "h2 { font-size: 18px !important; margin: 26px 0 12px !important; }\n"
    "p { margin: 0 0 16px !important; }\n"
    "ul, ol { padding-left: 22px !important; margin: 0 0 20px !important; }\n"
    "li { padding-left: 5px !important; margin-bottom: 12px !important; }\n"
    "li::marker, a { color: #3dd6c9 !important; }\n"
    "a { text-decoration: underline; text-underline-offset: 3px; }\n"
    "pre, code { font-family: ui-monospace, monospace !important; background: #242b34 !important; "
    "border-radius: 5px; padding: 2px 5px; }\n"
    "pre { padding: 14px; overflow-x: auto; }\n"
    "blockquote { margin-left: 0; padding-left: 16px; border-left: 3px solid #3dd6c9; }\n"
    "img { max-width: 100%; height: auto; }\n"
    "table { width: 100%; border-collapse: collapse; }\n"
    "td, th { padding: 8px; border-bottom: 1px solid #343a43; text-align: left; }\n"
    ":focus-visible { outline: 2px solid #3dd6c9 !important; outline-offset: 3px; }\n";

namespace {


// Compared with the keyCode that KeyEventTranslator returns, not with Qt::Key values.
constexpr std::uint16_t keyW = 13;
constexpr std::uint16_t keyR = 15;
constexpr std::uint16_t keyEscape = 53;

// The style sheet reaches the script as a JSON literal, never spliced as script.
std::string styleScript() {
    // Dumping as JSON adds the quotes and escapes line breaks and quotes inside the text, so the
    // sheet can change freely without breaking the script. A document without a head gets the
    // style on its root element.
    return "(function () {\n"
           "  var style = document.createElement('style');\n"
           "  style.textContent = " + nlohmann::json(releaseNotesStyleSheet).dump() + ";\n"
           "  (document.head || document.documentElement).appendChild(style);\n"
           "})();\n";
}

}  // namespace

// ---- the view ---------------------------------------------------------------------------------------

ReleaseNotesView::ReleaseNotesView(VelmarOnboarding::OnboardingModel& setup, std::shared_ptr<ReleaseNotesContent> content,
                                   std::function<void()> close, const ReleaseNotesOptions& options, QWidget* parent)
    : QWidget(parent),
      setup_(setup),
      content_(std::move(content)),
      close_action_(std::move(close)),
      openURL_(options.openURL ? options.openURL : [](const std::string& url) { VelmarQtPlatform::URLOpener::open(url); }),
      fetchOptions_(options.fetch),
      fetches_(VelmarQtPlatform::QtExecutor::main()) {
    setObjectName(QStringLiteral("release-notes"));
    // Without this, a child widget leaves its background to its parent and the palette colour set
    // below would not be painted.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Palette::background());
    setPalette(background);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(20);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* icon = new QLabel(symbolGlyph(QStringLiteral("arrow.triangle.2.circlepath.circle.fill")), this);
    icon->setFont(systemFont(34));
    QPalette accent = icon->palette();
    accent.setColor(QPalette::WindowText, Palette::accent());
    icon->setPalette(accent);
    header->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    title_ = new QLabel(this);
    title_->setFont(systemFont(20, QFont::Bold));
    version_ = new QLabel(this);
    version_->setFont(systemFont(12));
    QPalette secondary = version_->palette();
    secondary.setColor(QPalette::WindowText, Palette::secondaryText());
    version_->setPalette(secondary);
    names->addWidget(title_);
    names->addWidget(version_);
    header->addLayout(names, 1);
    root->addLayout(header);

    const auto& reference = content_->reference;
    const auto https = VelmarUpdates::URLParts::parse(reference.url());
    // The same address under the private scheme, which fetched() loads and the handler below
    // compares requests with. It is left empty when the address cannot be translated.
    privateURL_ = VelmarUpdates::privateReleaseNotesAddress(reference.url(), VelmarWebView::releaseNotesScheme).value_or("");
    VelmarWebView::WebViewConfiguration configuration;
    configuration.scheme = VelmarWebView::releaseNotesScheme;
    configuration.host = https && https->host ? VelmarCore::asciiLowercased(*https->host) : std::string();
    configuration.privateRequestsOnly = true;
    configuration.pageScripts = false;
    configuration.backgroundColor = std::array<double, 3>{0.1, 0.11, 0.13};
    // In the served bytes, ahead of the page's own: a script would add it
    // only once the page has been parsed.
    configuration.contentPolicy = releaseNotesContentPolicy;
    // Only the page itself is served; every other request under the scheme is refused.
    std::weak_ptr<std::optional<VelmarUpdates::ReleaseNotesPage>> served = page_;
    // The handler holds the page weakly and its own copy of the address, so it does not depend on
    // the view being alive. Once the view's page is gone, or while loadIfNeeded() has emptied it,
    // the answer is notFound.
    configuration.handler = [served, privateURL = privateURL_](const VelmarWebView::SchemeRequest& request)
        -> std::expected<VelmarWebView::SchemeResponse, VelmarWebView::SchemeFailure> {
        auto page = served.lock();
        if (!page || !*page) return std::unexpected(VelmarWebView::SchemeFailure::notFound);
        auto requested = VelmarUpdates::URLParts::parse(request.url);
        auto own = VelmarUpdates::URLParts::parse(privateURL);
        if (!requested || !own) return std::unexpected(VelmarWebView::SchemeFailure::denied);
        // A fragment names a place within the same document, so notes#fixes and notes must compare
        // equal. Case is ignored over the whole address.
        requested->fragment.reset();
        own->fragment.reset();
        if (VelmarCore::asciiLowercased(requested->text()) != VelmarCore::asciiLowercased(own->text()) ||
            request.method != "GET")
            return std::unexpected(VelmarWebView::SchemeFailure::denied);
        // A type of the window's own: the body is UTF-8 whatever the server named.
        return VelmarWebView::SchemeResponse{(*page)->mimeType + "; charset=utf-8", (*page)->body};
    };
    configuration.navigationPolicy = [this](const VelmarWebView::NavigationRequest& request) { return decide(request); };
    auto factory = options.webViews ? options.webViews : std::make_shared<VelmarWebView::QtWebViewFactory>();
    web_ = factory->make(std::move(configuration));
    web_->setDocumentScript(styleScript());
    // Counts only while a load begun by fetched() is pending. Later events, such as those of a
    // jump within the page, leave the state alone.
    web_->events.loadFinished = [this](const std::string&) {
        if (!awaitingPage_) return;
        awaitingPage_ = false;
        content_->state.set(State::ready);
    };
    // A cancelled load is no failure, and it leaves awaitingPage_ set so that the load still
    // expected can settle the state.
    web_->events.loadFailed = [this](const VelmarWebView::LoadError& error) {
        if (error.cancelled || !awaitingPage_) return;
        awaitingPage_ = false;
        content_->state.set(State::failed);
    };
    // Not guarded by awaitingPage_: a page already on show is lost with its process too, so the
    // state goes from ready to failed and the overlay returns with its retry button.
    web_->events.contentProcessEnded = [this] {
        awaitingPage_ = false;
        content_->state.set(State::failed);
    };
    // No second window is made here; the address goes through the same https check as a clicked
    // link.
    web_->events.newWindowRequested = [this](const std::string& url) { openLink(url); };

    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("release-notes-card"));
    card->setStyleSheet(QStringLiteral("QWidget#release-notes-card { background: %1; border-radius: 12px; }")
                            .arg(Palette::card().name(QColor::HexArgb)));
    stack_ = new QStackedLayout(card);
    // Stacks both widgets instead of showing one at a time, so the page can load beneath the
    // overlay, which refresh() hides once the state is ready.
    stack_->setStackingMode(QStackedLayout::StackAll);
    // A factory may supply a view that is not a Qt one or has no widget. An empty widget then
    // takes its place, so the stack still has its lower layer.
    auto* qtView = dynamic_cast<VelmarWebView::QtWebView*>(web_.get());
    QWidget* page = qtView && qtView->widget() ? qtView->widget() : new QWidget(card);
    page->setParent(card);
    stack_->addWidget(page);
    overlay_ = new QWidget(card);
    overlay_->setObjectName(QStringLiteral("release-notes-overlay"));
    overlay_->setAutoFillBackground(true);
    overlay_->setPalette(background);
    auto* overlayLayout = new QVBoxLayout(overlay_);
    overlayLayout->setContentsMargins(32, 32, 32, 32);
    overlayLayout->setSpacing(14);
    overlayLayout->setAlignment(Qt::AlignCenter);
    overlayGlyph_ = new QLabel(overlay_);
    overlayGlyph_->setAlignment(Qt::AlignCenter);
    overlayGlyph_->setFont(systemFont(22));
    overlayLayout->addWidget(overlayGlyph_);
    overlayText_ = new QLabel(overlay_);
    overlayText_->setAlignment(Qt::AlignCenter);
    overlayText_->setWordWrap(true);
    overlayLayout->addWidget(overlayText_);
    retry_ = new QPushButton(overlay_);
    retry_->setObjectName(QStringLiteral("release-notes-retry"));
    connect(retry_, &QPushButton::clicked, this, [this] { content_->reload(); });
    overlayLayout->addWidget(retry_, 0, Qt::AlignCenter);
    stack_->addWidget(overlay_);
    root->addWidget(card, 1);

    auto* footer = new QHBoxLayout;
    keyboard_ = new QLabel(this);
    keyboard_->setFont(systemFont(11));
    keyboard_->setPalette(secondary);
    footer->addWidget(keyboard_);
    footer->addStretch(1);
    close_ = new QPushButton(this);
    close_->setObjectName(QStringLiteral("release-notes-close"));
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, [this] {
        if (close_action_) close_action_();
    });
    footer->addWidget(close_);
    root->addLayout(footer);

    // Connected before the first loadIfNeeded(), which may set the state to failed at once;
    // refresh() has to hear of that. The two direct calls below are needed because the connections
    // report changes, not the values already there.
    connections_.push_back(content_->state.changed.connect([this](const State&) { refresh(); }));
    connections_.push_back(content_->revision.changed.connect([this](const std::int64_t&) { loadIfNeeded(); }));
    connections_.push_back(setup_.languageChanged().connect([this](const auto&) { refresh(); }));
    refresh();
    loadIfNeeded();
}

ReleaseNotesView::~ReleaseNotesView() {
    // The new number makes any earlier fetch result stale. The events are cleared before
    // stopLoading(), so that whatever stopping reports cannot call back into a view being
    // destroyed.
    ++generation_;
    fetches_.stopAll();
    if (web_) {
        web_->events = {};
        web_->stopLoading();
    }
}

// Reads all texts and the state afresh, so it can run after any change of state or language.
// Loading shows text alone, failed adds the glyph and the retry button, and ready hides the
// overlay.
void ReleaseNotesView::refresh() {
    const auto& reference = content_->reference;
    title_->setText(qs(setup_.text("updates.notes.title")));
    version_->setText(QStringLiteral("Velmarix ") + qs(reference.version()) + QStringLiteral(" · ") +
                      qs(setup_.text("updates.build", reference.build())));
    keyboard_->setText(qs(setup_.text("updates.notes.keyboard")));
    close_->setText(qs(setup_.text("updates.notes.close")));
    retry_->setText(qs(setup_.text("updates.notes.retry")));
    retry_->setToolTip(QStringLiteral("Super+R"));
    const State state = content_->state.get();
    overlay_->setVisible(state != State::ready);
    // In a StackAll layout the current widget, here the page added first, is kept on top, so the
    // overlay has to be raised to cover it.
    if (state != State::ready) overlay_->raise();
    if (!VelmarWebView::webPagesAvailable()) {
        // Nothing to retry: no page is shown in this run at all.
        overlayGlyph_->setText(QString());
        overlayText_->setText(qs(setup_.text("web.needs_other_user")));
        retry_->setVisible(false);
        return;
    }
    overlayGlyph_->setText(state == State::failed ? symbolGlyph(QStringLiteral("wifi.exclamationmark")) : QString());
    overlayText_->setText(qs(setup_.text(state == State::failed ? "updates.notes.failed" : "updates.notes.loading")));
    retry_->setVisible(state == State::failed);
}

// Runs once per revision: a second call with the same number returns at once, while a move from 4
// to 5, say, starts a new fetch. The number is recorded first, so the early return below also
// counts as handled.
void ReleaseNotesView::loadIfNeeded() {
    const auto revision = content_->revision.get();
    if (loadedRevision_ == revision) return;
    loadedRevision_ = revision;
    // Not even fetched: there is no view to show it in.
    if (!VelmarWebView::webPagesAvailable()) {
        content_->state.set(State::failed);
        return;
    }
    // Retires the previous attempt in full: its result carries an older number, its load events
    // are no longer awaited, and the handler has no page to serve until the new one arrives.
    const auto generation = ++generation_;
    awaitingPage_ = false;
    page_->reset();
    // Copies, so the fetch works on its own values and does not read the view's members. The view
    // is touched only in the function handed back, and a stopped fetch hands back an empty one.
    auto reference = content_->reference;
    auto options = fetchOptions_;
    fetches_.stop(fetch_);
    fetch_ = fetches_.start([this, generation, reference, options](std::stop_token stop) -> std::function<void()> {
        auto page = VelmarUpdates::fetchReleaseNotesPage(reference, options, stop);
        if (stop.stop_requested()) return {};
        // Runs only while this view lives and the fetch was not replaced.
        return [this, generation, page = std::move(page)]() mutable { fetched(generation, std::move(page)); };
    });
}

void ReleaseNotesView::fetched(std::uint64_t generation,
                               std::expected<VelmarUpdates::ReleaseNotesPage, VelmarUpdates::ReleaseNotesFetchFailure> page) {
    // Stopping a fetch is a request and may come too late. If fetch 2 finishes after fetch 3 has
    // begun, 2 differs from generation_ and its page is dropped.
    if (generation != generation_) return;
    if (!page) {
        // A cancelled fetch was replaced by a newer one; it is no failure.
        if (page.error() == VelmarUpdates::ReleaseNotesFetchFailure::failed) content_->state.set(State::failed);
        return;
    }
    *page_ = std::move(*page);
    // The page is stored and the flag set before load(), because the handler reads the page and a
    // load event may follow at once. The state becomes ready only in loadFinished.
    awaitingPage_ = true;
    web_->load(privateURL_);
}

// Returns whether the view itself may go to the address. Main frame navigations the reference
// allows may, unless they are redirects. Of the rest, a clicked link is handed to openLink() and
// still refused here, so the notes stay in place; anything else is dropped.
bool ReleaseNotesView::decide(const VelmarWebView::NavigationRequest& request) {
    const auto https = VelmarUpdates::httpsReleaseNotesAddress(request.url, VelmarWebView::releaseNotesScheme);
    if (!https) return false;
    if (request.mainFrame && content_->reference.allowsNavigation(*https) &&
        request.kind != VelmarWebView::NavigationKind::redirect)
        return true;
    if (request.kind == VelmarWebView::NavigationKind::linkClicked) openLink(*https);
    return false;
}

// Also called with raw addresses from new window requests, so it translates and checks for itself.
// Private addresses become https ones, and whatever does not end up as https is ignored.
void ReleaseNotesView::openLink(const std::string& address) {
    const auto https = VelmarUpdates::httpsReleaseNotesAddress(address, VelmarWebView::releaseNotesScheme);
    if (!https) return;
    const auto parts = VelmarUpdates::URLParts::parse(*https);
    if (!parts || VelmarCore::asciiLowercased(parts->scheme) != "https") return;
    openURL_(*https);
}

// ---- the window -------------------------------------------------------------------------------------

ReleaseNotesWindow::ReleaseNotesWindow() : QWidget(nullptr, Qt::Window) {
    setObjectName(QStringLiteral("release-notes"));
    setMinimumSize(580, 460);
    // The controller centres the window with half of this size, 370 by 330, so the two must change
    // together.
    resize(740, 660);
    applyDarkScheme(this);
}

void ReleaseNotesWindow::keyPressEvent(QKeyEvent* event) {
    const auto key = VelmarQtPlatform::KeyEventTranslator::translate(*event);
    if (key) {
        using Flags = VelmarQtPlatform::KeyModifierFlags;
        // Other modifier bits are masked out, and the comparisons are exact: command+W closes,
        // while command+shift+W goes on to QWidget.
        const auto held = key->modifierFlags & (Flags::shift | Flags::control | Flags::option | Flags::command);
        if (held == Flags::command && key->keyCode == keyW) {
            close();
            return;
        }
        if (held == Flags::command && key->keyCode == keyR) {
            if (reload) reload();
            return;
        }
        if (held == 0 && key->keyCode == keyEscape) {
            close();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// ---- the controller ---------------------------------------------------------------------------------

ReleaseNotesWindowController::ReleaseNotesWindowController(VelmarOnboarding::OnboardingModel& setup,
                                                           ReleaseNotesOptions options)
    : setup_(setup), options_(std::move(options)) {}

// The window has no parent to delete it, so the controller does, and the view goes with it as its
// child. The pointer reads null if the window is already gone.
ReleaseNotesWindowController::~ReleaseNotesWindowController() { delete window_.data(); }

void ReleaseNotesWindowController::show(const VelmarUpdates::ReleaseNotesReference& reference) {
    if (!window_) {
        window_ = new ReleaseNotesWindow();
        // The middle of the free screen area less half the window: a centre of (960, 540) puts the
        // top left corner at (590, 210). Done only on creation, so a window the user has moved
        // stays where it is.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            window_->move(screen->availableGeometry().center() - QPoint(370, 330));
        auto* layout = new QVBoxLayout(window_);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // The same notes already on show are just brought forward. After the window has been closed,
    // even the same reference gets new content and a new fetch.
    const bool same = content_ && content_->reference == reference && window_->isVisible();
    if (!same) {
        content_ = std::make_shared<ReleaseNotesContent>(reference);
        // Held weakly, so the window's shortcut does not keep content alive that the controller
        // has replaced.
        std::weak_ptr<ReleaseNotesContent> weak = content_;
        window_->reload = [weak] {
            if (auto content = weak.lock()) content->reload();
        };
        // The old view goes first: its destructor stops its fetch and its page load, and Qt takes
        // it out of the layout before the new one is added.
        delete view_.data();
        QPointer<ReleaseNotesWindow> window = window_;
        view_ = new ReleaseNotesView(
            setup_, content_,
            [window] {
                if (window) window->close();
            },
            options_, window_);
        window_->layout()->addWidget(view_);
    }
    // Set on every call, since refresh() updates the view's labels but not the window title.
    window_->setWindowTitle(QStringLiteral("Velmarix — ") + qs(setup_.text("updates.notes.title")));
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace Velmarix
