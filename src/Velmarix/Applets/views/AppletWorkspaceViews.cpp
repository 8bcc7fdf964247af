#include "Velmarix/Applets/views/AppletWorkspaceViews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "VelmarApplets/AppletLogoFile.h"
#include "Velmarix/Applets/views/AppletLogoImage.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarWebView/QtWebView.h"
#include "Velmarix/Applets/AppletRuntime.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Kit/views/TerminalTools.h"

namespace Velmarix {

std::optional<std::filesystem::path> appletLogoURL(const VelmarApplets::AppletInstallation& installation) {
    return VelmarApplets::appletLogoFile(installation);
}

// The logo.

AppletLogo::AppletLogo(std::optional<std::filesystem::path> url, double size, QWidget* parent)
    : QWidget(parent), size_(size) {
    const int side = static_cast<int>(size);
    setFixedSize(side, side);
    setAccessibleName(QString());
    setURL(url);
}

void AppletLogo::setURL(const std::optional<std::filesystem::path>& url) {
    image_ = url ? appletLogoImage(*url, static_cast<int>(size_)) : QImage();
    update();
}

void AppletLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(0, 0, size_, size_);
    if (!image_.isNull()) {
        QSizeF fitted = QSizeF(image_.size()).scaled(square.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), fitted);
        target.moveCenter(square.center());
        painter.drawImage(target, image_);
        return;
    }
    const int inner = std::max(1, static_cast<int>(size_ - 14));
    const QPixmap symbol = symbolPixmap(QStringLiteral("app.dashed"), inner, Palette::accent(), devicePixelRatioF());
    if (!symbol.isNull()) painter.drawPixmap(QRectF(7, 7, inner, inner), symbol, QRectF(symbol.rect()));
}

// The grid.

AppletCardGrid::AppletCardGrid(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int AppletCardGrid::columns(int width) {
    return std::max(1, (width + spacing) / (minimumCardWidth + spacing));
}

void AppletCardGrid::setCards(std::vector<QWidget*> cards) {
    for (auto* card : cards_) card->deleteLater();
    for (auto* card : cards_) card->hide();
    cards_ = std::move(cards);
    for (auto* card : cards_) {
        card->setParent(this);
        card->show();
    }
    place(width());
    updateGeometry();
}

void AppletCardGrid::refit() {
    place(width());
    updateGeometry();
}

int AppletCardGrid::heightForWidth(int width) const {
    if (cards_.empty()) return 0;
    const int count = columns(width);
    const int cardWidth = std::clamp((width - spacing * (count - 1)) / count, minimumCardWidth, maximumCardWidth);
    int height = 0;
    for (std::size_t row = 0; row * count < cards_.size(); ++row) {
        int tallest = 0;
        for (std::size_t i = row * count; i < std::min(cards_.size(), (row + 1) * count); ++i)
            tallest = std::max(tallest, cards_[i]->heightForWidth(cardWidth) > 0 ? cards_[i]->heightForWidth(cardWidth)
                                                                                 : cards_[i]->sizeHint().height());
        height += tallest + (row > 0 ? spacing : 0);
    }
    return height;
}

QSize AppletCardGrid::sizeHint() const { return {minimumCardWidth, heightForWidth(std::max(width(), minimumCardWidth))}; }

void AppletCardGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place(event->size().width());
}

void AppletCardGrid::place(int width) {
    if (cards_.empty()) return;
    const int count = columns(width);
    const int cardWidth = std::clamp((width - spacing * (count - 1)) / count, minimumCardWidth, maximumCardWidth);
    // Centred: the row of columns keeps its natural width in the middle.
    const int rowWidth = count * cardWidth + (count - 1) * spacing;
    const int left = std::max(0, (width - rowWidth) / 2);
    int top = 0;
    for (std::size_t row = 0; row * count < cards_.size(); ++row) {
        int tallest = 0;
        const std::size_t end = std::min(cards_.size(), (row + 1) * count);
        for (std::size_t i = row * count; i < end; ++i) tallest = std::max(tallest, cards_[i]->sizeHint().height());
        for (std::size_t i = row * count; i < end; ++i) {
            const int column = static_cast<int>(i - row * count);
            cards_[i]->setGeometry(left + column * (cardWidth + spacing), top, cardWidth, tallest);
        }
        top += tallest + spacing;
    }
    const int height = top - spacing;
    if (minimumHeight() != height) setMinimumHeight(height);
}

// A card.

AppletCard::AppletCard(const VelmarApplets::AppletInstallation& installation, const AppletWorkspaceModel& model,
                       QWidget* parent)
    : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("applet-card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto* top = new QHBoxLayout;
    logo_ = new AppletLogo(std::nullopt, 48, this);
    top->addWidget(logo_);
    top->addStretch(1);
    auto* arrow = new QLabel(this);
    arrow->setPixmap(symbolPixmap(QStringLiteral("arrow.up.right"), 14, Palette::secondaryText(), devicePixelRatioF()));
    top->addWidget(arrow);
    column->addLayout(top);

    name_ = plainLabel(QString(), systemFont(17, QFont::DemiBold), Palette::primaryText(), this);
    column->addWidget(name_);
    description_ = plainLabel(QString(), systemFont(13), Palette::secondaryText(), this);
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    const int line = description_->fontMetrics().lineSpacing();
    description_->setMinimumHeight(std::max(48, line));
    description_->setMaximumHeight(std::max(48, line * 3));
    column->addWidget(description_);

    auto* bottom = new QHBoxLayout;
    version_ = plainLabel(QString(), systemFont(11), Palette::secondaryText(), this);
    bottom->addWidget(version_);
    bottom->addStretch(1);
    badge_ = plainLabel(QString(), systemFont(11), Palette::secondaryText(), this);
    bottom->addWidget(badge_);
    column->addLayout(bottom);
    setInstallation(installation, model);
}

bool AppletCard::shows(const VelmarApplets::AppletInstallation& installation) const {
    const auto& now = installation.manifest;
    const auto& was = shown_.manifest;
    return installation.id == shown_.id && now.name == was.name && now.description == was.description &&
           now.version == was.version && now.logo == was.logo && installation.directory == shown_.directory &&
           installation.source == shown_.source;
}

void AppletCard::setInstallation(const VelmarApplets::AppletInstallation& installation,
                                 const AppletWorkspaceModel& model) {
    shown_ = installation;
    const auto& manifest = installation.manifest;
    setAccessibleName(markedText(manifest.name + model.text(" – Start", " starten")));
    logo_->setURL(appletLogoURL(installation));
    setPlainText(name_, markedLine(manifest.name));
    setPlainTip(name_, qs(manifest.name));
    setPlainText(description_, qs(manifest.description));
    setPlainTip(description_, qs(manifest.description));
    setPlainText(version_, qs(manifest.version));
    const bool official = installation.source == VelmarApplets::AppletSource::official;
    setPlainText(badge_, official ? QStringLiteral("Velmarix") : qs(model.text("Local", "Lokal")));
}

QString AppletCard::badge() const { return badge_->text(); }

void AppletCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, 14, 14);
    painter.fillPath(path, isDown() ? Palette::white(0.09) : Palette::card());
    QColor outline = Palette::primaryText();
    outline.setAlphaF(0.1);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
}

// The running applet.

AppletRunningView::AppletRunningView(AppletWorkspaceModel& model, std::shared_ptr<AppletRuntime> runtime,
                                     QWidget* parent)
    : QWidget(parent), model_(model), runtime_(std::move(runtime)) {
    setObjectName(QStringLiteral("applet-running"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QWidget(this);
    fillBackground(toolbar, Palette::sidebar());
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    const auto& installation = runtime_->installation();
    row->addWidget(new AppletLogo(appletLogoURL(installation), 26, toolbar));
    name_ = plainLabel(markedLine(installation.manifest.name), systemFont(13, QFont::DemiBold), Palette::primaryText(),
                       toolbar);
    setPlainTip(name_, name_->text());
    row->addWidget(name_);
    project_ = plainLabel(QString(), systemFont(11), Palette::secondaryText(), toolbar);
    row->addWidget(project_);
    spinner_ = new QProgressBar(toolbar);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(16, 16);
    row->addWidget(spinner_);
    row->addStretch(1);
    forceClose_ = new QPushButton(toolbar);
    QPalette orange = forceClose_->palette();
    orange.setColor(QPalette::ButtonText, Palette::systemOrange());
    forceClose_->setPalette(orange);
    QObject::connect(forceClose_, &QPushButton::clicked, this, [this] { model_.forceClose(); });
    row->addWidget(forceClose_);
    back_ = new TerminalToolButton(TerminalToolLabel{"xmark", "", false}, [this] { model_.close(false, nullptr); }, toolbar);
    row->addWidget(back_);
    column->addWidget(toolbar);
    column->addWidget(dividerLine(this));

    error_ = plainLabel(QString(), systemFont(12), Palette::systemOrange(), this);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setContentsMargins(8, 8, 8, 8);
    column->addWidget(error_);

    // A new web view for every opening: its identity is the runtime's host.
    if (auto* view = dynamic_cast<VelmarWebView::QtWebView*>(runtime_->makeView())) {
        web_ = view->widget();
        if (web_) {
            web_->setParent(this);
            column->addWidget(web_, 1);
            web_->show();
        }
    }
    if (!web_) column->addStretch(1);

    modelChanged_ = model_.changed.connect([this] { update(); });
    runtimeChanged_ = runtime_->changed.connect([this] { update(); });
    relabel();
    update();
}

AppletRunningView::~AppletRunningView() {
    // The web view owns its widget; it outlives this view while the runtime runs.
    if (web_) {
        web_->hide();
        web_->setParent(nullptr);
    }
}

void AppletRunningView::update() {
    const auto& project = runtime_->projectContext();
    const auto name = project ? project->find("name") : std::map<std::string, std::string>::const_iterator{};
    const bool hasProject = project && name != project->end();
    setPlainText(project_, hasProject ? qs(name->second) : QString());
    setPlainTip(project_, project_->text());
    project_->setVisible(hasProject);
    const bool closing = model_.closing();
    const bool failed = runtime_->error().has_value();
    spinner_->setVisible(runtime_->busy() || closing);
    forceClose_->setVisible(closing || failed);
    back_->setEnabled(!closing);
    setPlainText(error_, failed ? qs(*runtime_->error()) : QString());
    error_->setVisible(failed);
}

void AppletRunningView::relabel() {
    forceClose_->setText(qs(model_.text("Force close", "Schließen erzwingen")));
    back_->setLabel(TerminalToolLabel{"xmark", model_.text("Back to applets", "Zur Auswahl"), false});
}

bool AppletRunningView::spinnerShown() const { return !spinner_->isHidden(); }
bool AppletRunningView::forceCloseShown() const { return !forceClose_->isHidden(); }
bool AppletRunningView::backEnabled() const { return back_->isEnabled(); }
bool AppletRunningView::errorShown() const { return !error_->isHidden(); }
QString AppletRunningView::errorText() const { return error_->text(); }
QString AppletRunningView::projectLabel() const { return project_->isHidden() ? QString() : project_->text(); }

// The tab.

namespace {
// The model looks its texts up by its own language code.
AppletWorkspaceModel& speaking(AppletWorkspaceModel& model, const VelmarOnboarding::OnboardingModel& setup) {
    model.language = setup.language() == VelmarOnboarding::AppLanguage::german ? "de" : "en";
    return model;
}
}  // namespace

AppletWorkspaceView::AppletWorkspaceView(AppletWorkspaceModel& model, VelmarOnboarding::OnboardingModel& setup,
                                         QWidget* parent)
    : AppletWorkspaceView(speaking(model, setup), parent) {
    setup_ = &setup;
    language_ = setup.languageChanged().connect([this](VelmarOnboarding::AppLanguage) { followLanguage(); });
}

AppletWorkspaceView::AppletWorkspaceView(AppletWorkspaceModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("applets-page"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    // The header picks its arrangement from the width it gets; it never asks for more.
    column_->setSizeConstraint(QLayout::SetNoConstraint);
    changed_ = model_.changed.connect([this] { update(); });
    update();
}

void AppletWorkspaceView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.appear();
}

void AppletWorkspaceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrangeHeader();
}

bool AppletWorkspaceView::emptyStateShown() const { return empty_ && !empty_->isHidden(); }

void AppletWorkspaceView::update() {
    const auto& runtime = model_.runtime();
    if (runtime) {
        if (!running_ || running_->runtime() != runtime) {
            if (launcher_) {
                launcher_->deleteLater();
                launcher_->hide();
                launcher_ = nullptr;
                search_ = nullptr;
                grid_ = nullptr;
                empty_ = nullptr;
                header_ = nullptr;
                titles_ = nullptr;
                shownIDs_.clear();
            }
            delete running_;
            running_ = new AppletRunningView(model_, runtime, this);
            column_->addWidget(running_);
        }
    } else {
        if (running_) {
            delete running_;
            running_ = nullptr;
        }
        if (!launcher_) buildLauncher();
        rebuildCards();
    }
    showError();
}

void AppletWorkspaceView::buildLauncher() {
    launcher_ = new QWidget(this);
    auto* column = new QVBoxLayout(launcher_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new QWidget(launcher_);
    fillBackground(header_, Palette::sidebar());
    titles_ = new QWidget(header_);
    auto* titleColumn = new QVBoxLayout(titles_);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(6);
    titles_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleColumn->addWidget(plainLabel(QStringLiteral("WebApplets"), systemFont(24, QFont::Bold),
                                      Palette::primaryText(), titles_));
    titleColumn->addWidget(plainLabel(qs(model_.text("Your tools, right inside Velmarix.",
                                                     "Deine Werkzeuge, direkt in Velmarix.")),
                                      systemFont(13), Palette::secondaryText(), titles_));
    search_ = new SettingsSearchField(qs(model_.text("Search applets", "Applets suchen")), qs(model_.query()),
                                      qs(model_.language),
                                      [this](const QString& text) { model_.setQuery(text.toStdString()); }, header_);
    column->addWidget(header_);
    column->addWidget(dividerLine(launcher_));

    auto* scroll = new QScrollArea(launcher_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    auto* area = new QWidget;
    area->setAutoFillBackground(false);
    auto* areaColumn = new QVBoxLayout(area);
    areaColumn->setContentsMargins(24, 24, 24, 24);
    areaColumn->setSpacing(24);
    empty_ = new SettingsEmptyState(
        qs(model_.text("No matching applets", "Keine passenden Applets")),
        qs(model_.text("Enable applets in Settings or change the search term.",
                       "Applets in den Einstellungen aktivieren oder den Suchbegriff ändern.")),
        QStringLiteral("magnifyingglass"), area);
    areaColumn->addWidget(empty_);
    grid_ = new AppletCardGrid(area);
    areaColumn->addWidget(grid_);
    areaColumn->addStretch(1);
    scroll->setWidget(area);
    column->addWidget(scroll, 1);
    column_->addWidget(launcher_);
    stacked_ = false;
    arrangeHeader();
}

void AppletWorkspaceView::arrangeHeader() {
    if (!header_) return;
    // One row when title block, gap and a 280-point field fit; else stacked.
    const int available = width() - 48;
    const bool stack = titles_->sizeHint().width() + 24 + 280 > available;
    if (header_->layout() && stack == stacked_) return;
    stacked_ = stack;
    delete header_->layout();
    if (stack) {
        auto* layout = new QVBoxLayout(header_);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(12);
        search_->setMinimumWidth(0);
        search_->setMaximumWidth(QWIDGETSIZE_MAX);
        layout->addWidget(titles_);
        layout->addWidget(search_);
    } else {
        auto* layout = new QHBoxLayout(header_);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(24);
        search_->setFixedWidth(280);
        // The titles take the room left of the field (the flexible gap).
        layout->addWidget(titles_, 1);
        layout->addWidget(search_, 0, Qt::AlignVCenter);
    }
}

void AppletWorkspaceView::rebuildCards() {
    const auto filtered = model_.filtered();
    std::vector<VelmarCore::UUID> ids;
    for (const auto& i : filtered) ids.push_back(i.id);
    empty_->setVisible(filtered.empty());
    if (ids == shownIDs_ && grid_->cards().size() == ids.size()) {
        // The same applets in the same places: only a card whose installation
        // changed under its id (an update, a rewritten package) is shown anew.
        bool changed = false;
        for (std::size_t i = 0; i < filtered.size(); ++i) {
            auto* card = static_cast<AppletCard*>(grid_->cards()[i]);
            if (card->shows(filtered[i])) continue;
            card->setInstallation(filtered[i], model_);
            changed = true;
        }
        if (changed) grid_->refit();
        return;
    }
    shownIDs_ = ids;
    std::vector<QWidget*> cards;
    for (const auto& installation : filtered) {
        auto* card = new AppletCard(installation, model_, grid_);
        const auto id = installation.id;
        QObject::connect(card, &QAbstractButton::clicked, this, [this, id] {
            for (const auto& i : model_.filtered())
                if (i.id == id) return model_.start(i, nlohmann::json::object(), std::nullopt);
        });
        cards.push_back(card);
    }
    grid_->setCards(std::move(cards));
}

void AppletWorkspaceView::followLanguage() {
    speaking(model_, *setup_);
    if (running_) running_->relabel();
    if (!launcher_) return;
    // The query lives in the model, so a new launcher shows the same search.
    const bool typing = search_->field()->hasFocus();
    delete launcher_;
    launcher_ = nullptr;
    shownIDs_.clear();
    buildLauncher();
    rebuildCards();
    if (typing) search_->field()->setFocus();
}

void AppletWorkspaceView::showError() {
    if (!model_.error || alert_) return;
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("WebApplets"), QString(), QMessageBox::Ok, this);
    setPlainMessageText(alert, qs(*model_.error));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName(QStringLiteral("applet-error-alert"));
    alert_ = alert;
    QObject::connect(alert, &QMessageBox::finished, this, [this] {
        if (model_.error) model_.setError(std::nullopt);
    });
    alert->open();
}

}  // namespace Velmarix
