/*
 * Builds the About window on demand and keeps its texts in the interface language. The controller
 * makes the window and its view at the first show and hands the view three closures for the
 * website, the licences and closing; the view knows nothing of what they do. Clicks and the Super
 * shortcuts both end in the same buttons, while the window itself handles the keys that close it.
 * Closing only hides the window, so later calls of show reuse it and renew just the title.
 */
#include "Velmarix/Shell/AboutWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "VelmarQtPlatform/KeyEvent.h"
#include "VelmarQtPlatform/URLOpener.h"
#include "Velmarix/Kit/views/BrandImage.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

namespace {

using Flags = VelmarQtPlatform::KeyModifierFlags;
// Only these four modifiers count when a key is compared; others the translator may report are
// masked out.
constexpr std::uint32_t heldMask = Flags::shift | Flags::control | Flags::option | Flags::command;

// A row button without chrome: the whole rounded rectangle takes the click.
QPushButton* linkRow(const QString& symbol, QLabel*& title, const QString& mark, const QString& trailing,
                     const QColor& foreground, const QColor& background, QWidget* parent) {
    // The row's text label is handed back through title, still empty, because the caller fills it
    // or translates it later. The button has no text of its own: its content is a layout of child
    // widgets. The parent owns the button, and the button owns the content.
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // The colour is written with its alpha. The website row's 0.09 becomes the prefix 17 in
    // hexadecimal, 23 of 255; the short form of the name would drop it and paint the row opaque.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 10px; background: %1; }")
                              .arg(background.name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(13, 13, 13, 13);
    row->setSpacing(10);
    row->addWidget(new SymbolView(symbol, 15, foreground, button));
    title = plainLabel(QString(), systemFont(13, QFont::DemiBold), foreground, button);
    // The label lets the mouse through to the button, so a press on the text counts as a press on
    // the row.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title);
    row->addStretch(1);
    auto* markLabel = plainLabel(mark, systemFont(11), Palette::white(0.45), button);
    markLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(markLabel);
    row->addWidget(new SymbolView(trailing, 12, foreground, button));
    // A push button takes its size hint from its own text and icon, not from the layout inside it,
    // so without a minimum the row could be squeezed below its content.
    button->setMinimumHeight(44);
    return button;
}

}  // namespace

AboutView::AboutView(VelmarOnboarding::OnboardingModel& setup, AppInformation information,
                     std::function<void()> openWebsite, std::function<void()> showLicenses, std::function<void()> close,
                     QWidget* parent)
    : QWidget(parent), setup_(setup), information_(std::move(information)) {
    setObjectName(QStringLiteral("about-view"));
    // These are the class's constants, 540 and 650, which hide the QWidget methods of the same
    // names here.
    setFixedSize(width, height);
    applyDarkScheme(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 38, 32, 24);
    column->setSpacing(20);

    auto* icon = new BrandImage(QStringLiteral("velmarix-icon-v1"), this);
    icon->setFixedSize(96, 96);
    column->addWidget(icon, 0, Qt::AlignHCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(8);
    auto* name = plainLabel(QStringLiteral("Velmarix"), systemFont(30, QFont::Bold), Palette::primaryText(), this);
    name->setAccessibleName(QStringLiteral("Velmarix"));
    titles->addWidget(name, 0, Qt::AlignHCenter);
    version_ = plainLabel(QString(), monospacedFont(12), Palette::secondaryText(), this);
    // Selectable by mouse, so the version can be copied into a report.
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titles->addWidget(version_, 0, Qt::AlignHCenter);
    description_ = plainLabel(QString(), systemFont(13), Palette::secondaryText(), this);
    description_->setAlignment(Qt::AlignHCenter);
    description_->setWordWrap(true);
    description_->setContentsMargins(0, 4, 0, 0);
    titles->addWidget(description_);
    column->addLayout(titles);

    // The card exists only in a preview build. In any other build preview_ and its two labels stay
    // null, which retranslate has to allow for.
    if (information_.isPreview) {
        auto* card = new RoundedPanel(12, Palette::card(), [] {
            QColor outline = Palette::accent();
            outline.setAlphaF(0.24);
            return outline;
        }(), this);
        card->setObjectName(QStringLiteral("about-preview"));
        auto* inner = new QVBoxLayout(card);
        inner->setContentsMargins(16, 16, 16, 16);
        inner->setSpacing(8);
        auto* heading = new QHBoxLayout;
        heading->setSpacing(6);
        heading->addWidget(new SymbolView(QStringLiteral("sparkles"), 13, Palette::accent(), card));
        previewTitle_ = plainLabel(QString(), systemFont(12, QFont::DemiBold), Palette::accent(), card);
        heading->addWidget(previewTitle_);
        heading->addStretch(1);
        inner->addLayout(heading);
        previewHint_ = plainLabel(QString(), systemFont(12), Palette::secondaryText(), card);
        previewHint_->setWordWrap(true);
        inner->addWidget(previewHint_);
        preview_ = card;
        column->addWidget(card);
    }

    QColor websiteBackground = Palette::accent();
    websiteBackground.setAlphaF(0.09);
    // The host is the same in each language, so its label is set once and not kept as a member,
    // unlike the title of the licence row.
    QLabel* host = nullptr;
    website_ = linkRow(QStringLiteral("globe"), host, QStringLiteral("Super+L"), QStringLiteral("arrow.up.right"),
                       Palette::accent(), websiteBackground, this);
    host->setText(QString::fromStdString(AppInformation::websiteHost()));
    // An empty closure is allowed and makes the click do nothing; the same holds for the licences
    // and for closing.
    QObject::connect(website_, &QPushButton::clicked, this, [openWebsite] {
        if (openWebsite) openWebsite();
    });
    licenses_ = linkRow(QStringLiteral("doc.text"), licensesTitle_, QStringLiteral("Super+I"), QStringLiteral("chevron.right"),
                        Palette::secondaryText(), Palette::card(), this);
    QObject::connect(licenses_, &QPushButton::clicked, this, [showLicenses] {
        if (showLicenses) showLicenses();
    });
    auto* links = new QVBoxLayout;
    links->setSpacing(10);
    links->addWidget(website_);
    links->addWidget(licenses_);
    column->addLayout(links);
    column->addStretch(1);

    auto* footer = new QHBoxLayout;
    copyright_ = plainLabel(QString::fromStdString(information_.copyright), systemFont(11), Palette::tertiaryText(), this);
    footer->addWidget(copyright_);
    footer->addStretch(1);
    close_ = new QPushButton(this);
    QObject::connect(close_, &QPushButton::clicked, this, [close] {
        if (close) close();
    });
    footer->addWidget(close_);
    column->addLayout(footer);

    // Command is Super here.
    auto* websiteKey = new QShortcut(QKeySequence(Qt::META | Qt::Key_L), this);
    // The shortcut clicks the button instead of calling the closure, so key and mouse share one
    // path.
    QObject::connect(websiteKey, &QShortcut::activated, website_, &QPushButton::click);
    auto* licensesKey = new QShortcut(QKeySequence(Qt::META | Qt::Key_I), this);
    QObject::connect(licensesKey, &QShortcut::activated, licenses_, &QPushButton::click);

    // Connected and run last, since retranslate uses the labels and buttons made above without a
    // null check, apart from the two of the preview card.
    language_ = setup_.languageChanged().connect([this](VelmarOnboarding::AppLanguage) { retranslate(); });
    retranslate();
}

void AboutView::retranslate() {
    version_->setText(qs(setup_.text("about.version", information_.version, information_.build)));
    description_->setText(qs(setup_.text("about.description")));
    if (previewTitle_) previewTitle_->setText(qs(setup_.text("about.preview")));
    if (previewHint_) previewHint_->setText(qs(setup_.text("about.preview_hint")));
    website_->setToolTip(qs(setup_.text("about.website")));
    website_->setAccessibleName(qs(setup_.text("about.website")));
    licensesTitle_->setText(qs(setup_.text("about.licenses")));
    close_->setText(qs(setup_.text("about.close")));
}

void AboutView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::background());
}

AboutWindow::AboutWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {}

void AboutWindow::keyPressEvent(QKeyEvent* event) {
    if (auto key = VelmarQtPlatform::KeyEventTranslator::translate(*event)) {
        // The held modifiers must match exactly. Super+Shift+W leaves two bits set, equals neither
        // case and goes on to QWidget, as does Escape with a modifier held.
        const auto held = key->modifierFlags & heldMask;
        if ((held == Flags::command && key->keyCode == 13) || (held == 0 && key->keyCode == 53)) {
            close();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

AboutWindowController::AboutWindowController(VelmarOnboarding::OnboardingModel& setup, std::function<void()> showLicenses)
    : setup_(setup), showLicenses_(std::move(showLicenses)) {}

AboutWindowController::~AboutWindowController() = default;

void AboutWindowController::show() {
    // View and build information are made once. The window does not delete itself on close, so
    // window_ and view_ stay valid between showings.
    if (!window_) {
        window_ = std::make_unique<AboutWindow>();
        window_->setObjectName(QStringLiteral("about"));
        window_->setFixedSize(AboutView::width, AboutView::height);
        applyDarkScheme(window_.get());
        // The closures live in the view, a child of this window. A guarded pointer lets them
        // notice if the window goes away while one of them runs.
        QPointer<AboutWindow> window = window_.get();
        auto showLicenses = showLicenses_;
        view_ = new AboutView(
            setup_, AppInformation::read(AppInformation::applicationFolder()),
            [] { VelmarQtPlatform::URLOpener::open(AppInformation::website()); },
            [showLicenses, window] {
                // The licences open first and this window closes second, so the closure is done
                // before anything here changes.
                if (showLicenses) showLicenses();
                if (window) window->close();
            },
            [window] {
                if (window) window->close();
            },
            window_.get());
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view_);
        if (auto* screen = QGuiApplication::primaryScreen()) {
            // Centred by half the fixed size, 270 by 325. On a free area of 1920 by 1080 at the
            // origin the centre is (959, 539) and the corner lands at (689, 214). Only the first
            // showing places it; later the user's position stays.
            const QRect area = screen->availableGeometry();
            window_->move(area.center() - QPoint(AboutView::width / 2, AboutView::height / 2));
        }
    }
    // Set at each call because the controller does not listen for language changes; the view does
    // that for its own texts.
    window_->setWindowTitle(qs(setup_.text("about.title")));
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace Velmarix
