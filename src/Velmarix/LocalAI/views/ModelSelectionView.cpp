/*
 * Lists the models for the selected engine: downloads as cards, installed models as rows and a
 * searchable catalogue, laid out for the wizard or for the settings. The sections are built once
 * in the constructor; after that, model signals call the refresh methods, which read the model
 * afresh and reuse rows and cards by id. User actions go the other way, from a row or card into
 * the model, and show when the model signals back. Rows and cards skip an apply with unchanged
 * data, so a progress report touches little more than the card it concerns.
 */
#include "Velmarix/LocalAI/views/ModelSelectionView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "VelmarCore/TextRules.h"
#include "VelmarQtPlatform/URLOpener.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/PlainTip.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/LocalAI/views/ModelFormatting.h"

namespace Velmarix {

using VelmarLocalAI::CatalogModel;
using VelmarLocalAI::LocalAICatalog;
using VelmarLocalAI::ModelDownloadCard;
using VelmarOnboarding::AppLanguage;
using VelmarOnboarding::OnboardingModel;
using Phase = VelmarLocalAI::ModelDownloadCard::Phase;

namespace {

// How many catalogue rows show at first and after "more"; the second caps the list however many
// models the search returns.
constexpr std::size_t shortList = 5;
constexpr std::size_t longList = 100;
const QString middleDot = QStringLiteral(" \u00B7 ");

// The disabled colour has to come after the general one, because setting a role without a group
// covers the disabled state too.
QToolButton* flatButton(const QString& text, const QColor& color, const QFont& font) {
    auto* button = new QToolButton;
    button->setText(text);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(font);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0px; }"));
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Palette::tertiaryText());
    button->setPalette(palette);
    return button;
}

QLabel* notice(const QString& name) {
    auto* label = plainLabel({}, systemFont(12), Palette::secondaryText());
    label->setWordWrap(true);
    label->setObjectName(name);
    return label;
}

// A range of 0 to 0 puts QProgressBar into its busy state, which shows movement without a value.
QProgressBar* smallSpinner(const QString& name) {
    auto* spinner = new QProgressBar;
    spinner->setObjectName(name);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(28, 6);
    return spinner;
}

QLabel* callout(const QString& text, const QString& name) {
    auto* label = plainLabel(text, textStyleFont(TextStyle::callout), Palette::secondaryText());
    label->setWordWrap(true);
    label->setObjectName(name);
    return label;
}

std::string trimmedQuery(const std::string& query) { return VelmarCore::trimmingWhitespaceAndNewlines(query); }

// Plain text keeps model names and error texts, which can come from outside, from being read as
// markup. The box deletes itself when closed, so a bare pointer to it must not be used after that,
// and the answer comes through its signals rather than as a return value.
QMessageBox* plainAlert(QWidget* parent, const QString& title, const QString& message) {
    auto* box = new QMessageBox(parent);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    setPlainWindowTitle(box, title);
    setPlainMessageText(box, title);
    setPlainInformativeText(box, message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

}  // namespace

// ---- Services

bool LocalAIViewServices::open(const std::string& url) const {
    // An openURL that was set gets the url as it is and decides the result. Otherwise the url must
    // parse strictly, use https and name a host; for anything else false is returned and no opener
    // is called.
    if (openURL) return openURL(url);
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QStringLiteral("https") || parsed.host().isEmpty()) return false;
    return VelmarQtPlatform::URLOpener::open(url);
}

const LMStudioLauncher& LocalAIViewServices::launcher() const {
    // The default launcher is made on the first call and lives until the program ends, so a
    // reference to it can be returned; lmStudio, when set, takes its place.
    static const LMStudioLauncher system;
    return lmStudio ? *lmStudio : system;
}

// ---- The bar of a card

DownloadCardProgress::DownloadCardProgress(VelmarPlatform::Executor& clock, QWidget* parent)
    : QWidget(parent), clock_(clock) {
    setFixedHeight(3);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

DownloadCardProgress::~DownloadCardProgress() { stop(); }

// Left edge of the moving segment, which is a quarter of the width and needs 1.6 seconds per pass.
// At width 200 it is at -50 at 0 s, just outside the left edge, at 75 after 0.8 s, and close to
// 200 before it starts over, so the jump back happens out of sight.
double DownloadCardProgress::segmentOffset(double seconds, double width) {
    return (std::fmod(seconds, 1.6) / 1.6 * 1.25 - 0.25) * width;
}

// A known fraction needs no animation and stops the tick; losing it starts the tick again if the
// bar is visible. A hidden bar is left alone, because showEvent will schedule it.
void DownloadCardProgress::setFraction(std::optional<double> fraction) {
    if (fraction == fraction_) return;
    fraction_ = fraction;
    if (fraction_) stop();
    else if (isVisible()) schedule();
    update();
}

// Keeps at most one tick pending: tick_ holds its id and 0 means none. The animation is a chain of
// single ticks 0.05 s apart, each of which posts the next, and it ends by itself once the bar is
// hidden or has a fraction.
void DownloadCardProgress::schedule() {
    if (tick_ != 0 || fraction_) return;
    std::weak_ptr<int> alive = alive_;
    tick_ = clock_.postAfter(0.05, [this, alive] {
        // Must come before a member is touched: should the callback still run when the bar is
        // gone, the weak pointer tells.
        if (!alive.lock()) return;
        // Cleared before schedule(), which would otherwise take this tick as still pending and end
        // the animation.
        tick_ = 0;
        update();
        if (isVisible() && !fraction_) schedule();
    });
}

void DownloadCardProgress::stop() {
    if (tick_ != 0) clock_.cancel(tick_);
    tick_ = 0;
}

void DownloadCardProgress::showEvent(QShowEvent*) { schedule(); }
void DownloadCardProgress::hideEvent(QHideEvent*) { stop(); }

void DownloadCardProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Cuts off the part of the segment that lies outside, and the excess of a fraction above 1.
    painter.setClipRect(rect());
    QColor track = Palette::accent();
    track.setAlphaF(0.15f);
    painter.fillRect(rect(), track);
    const double w = width();
    if (fraction_) {
        painter.fillRect(QRectF(0, 0, w * *fraction_, height()), Palette::accent());
    } else {
        // The position comes from the clock and not from a count of ticks, so a late tick does not
        // slow the movement, and bars of equal width on the same clock move in step.
        painter.fillRect(QRectF(segmentOffset(clock_.now(), w), 0, 0.25 * w, height()), Palette::accent());
    }
}

// ---- A download card

DownloadCardView::DownloadCardView(OnboardingModel& model, QWidget* parent) : QFrame(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 16);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    icon_ = plainLabel({}, systemFont(16), Palette::accent());
    icon_->setObjectName(QStringLiteral("cardIcon"));
    top->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    name_ = plainLabel({}, systemFont(12, QFont::DemiBold), Palette::primaryText());
    name_->setWordWrap(true);
    name_->setObjectName(QStringLiteral("cardName"));
    status_ = plainLabel({}, systemFont(11), Palette::secondaryText());
    status_->setWordWrap(true);
    status_->setObjectName(QStringLiteral("cardStatus"));
    texts->addWidget(name_);
    texts->addWidget(status_);
    top->addLayout(texts, 1);
    retry_ = flatButton(qs(model_.text("download.retry")), Palette::accent(), systemFont(12));
    retry_->setObjectName(QStringLiteral("retry"));
    cancel_ = flatButton({}, Palette::secondaryText(), systemFont(12));
    cancel_->setObjectName(QStringLiteral("cancel"));
    top->addWidget(retry_, 0, Qt::AlignTop);
    top->addWidget(cancel_, 0, Qt::AlignTop);
    column->addLayout(top);
    percentage_ = plainLabel({}, monospacedFont(10), Palette::secondaryText());
    percentage_->setObjectName(QStringLiteral("cardPercentage"));
    // A fixed size: a new percentage then asks for no new layout of the
    // whole list, only for its own repaint.
    const QFontMetrics metrics(percentage_->font());
    percentage_->setFixedSize(metrics.horizontalAdvance(QStringLiteral("100 %")) + 4, metrics.height());
    column->addWidget(percentage_);
    // The bar is a child without a place in the column: resizeEvent lays it along the bottom edge,
    // and the larger bottom margin of 16 keeps the texts clear of it.
    bar_ = new DownloadCardProgress(model_.executor(), this);
    bar_->setObjectName(QStringLiteral("cardBar"));
    bar_->setAccessibleName(qs(model_.text("download.progress")));
    // The buttons act on card_ as it stands at the click, so one connection serves the later
    // states too; before the first apply there is no card and a click does nothing.
    connect(retry_, &QToolButton::clicked, this, [this] {
        if (card_) model_.startModelDownload(card_->model);
    });
    connect(cancel_, &QToolButton::clicked, this, [this] {
        if (card_) model_.cancelModelDownload(*card_);
    });
}

// Shows the card's current state, which refreshCards passes in on each download report. An
// unchanged card returns at once, so a report on one download leaves the texts of the others
// alone; applications_ counts the calls that got through.
void DownloadCardView::apply(const ModelDownloadCard& card, const QLocale& locale) {
    if (card_ == card) return;
    card_ = card;
    ++applications_;
    const bool failed = card.phase == Phase::failed;
    icon_->setText(symbolGlyph(failed ? QStringLiteral("exclamationmark.circle") : QStringLiteral("arrow.down.circle")));
    setLabelColor(icon_, failed ? Palette::systemOrange() : Palette::accent());
    name_->setText(outsideText(card.model.name));
    std::string statusKey;
    switch (card.phase) {
        case Phase::downloading: statusKey = "download.running"; break;
        case Phase::verifying: statusKey = "download.verifying"; break;
        case Phase::cancelling: statusKey = "download.cancelling"; break;
        case Phase::failed: statusKey = card.errorKey.value_or("download.error.failed"); break;
    }
    status_->setText(qs(model_.text(statusKey)));
    // A cancellation reported by the engine comes as an error key, not as a phase of its own. Such
    // a card offers no retry, even in the failed phase.
    const bool engineCancelled = card.errorKey == std::optional<std::string>("download.error.cancel");
    retry_->setVisible(failed && !engineCancelled);
    cancel_->setText(qs(model_.text(failed ? "download.dismiss" : "download.cancel")));
    // A failed card the engine reported cancelled can still be dismissed:
    // otherwise it would stay for the rest of the run.
    cancel_->setEnabled(card.phase != Phase::cancelling && (failed || !engineCancelled));
    const bool showsPercentage = card.phase == Phase::downloading && card.fraction.has_value();
    percentage_->setVisible(showsPercentage);
    if (showsPercentage) percentage_->setText(percentText(*card.fraction, locale));
    bar_->setVisible(!failed);
    bar_->setFraction(card.fraction);
}

void DownloadCardView::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    bar_->setGeometry(0, height() - bar_->height(), width(), bar_->height());
}

void DownloadCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    QColor fill = Palette::accent();
    fill.setAlphaF(0.1f);
    painter.fillPath(path, fill);
    QColor border = Palette::accent();
    border.setAlphaF(0.25f);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

// ---- A model row

ModelRow::ModelRow(ModelSelectionView& view, QWidget* parent) : QFrame(parent), view_(view) {
    auto& model = view_.model();
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 12, 12, 12);
    line->setSpacing(10);
    mark_ = flatButton({}, Palette::accent(), systemFont(18));
    mark_->setObjectName(QStringLiteral("mark"));
    line->addWidget(mark_, 0, Qt::AlignTop);
    auto* details = new QVBoxLayout;
    details->setSpacing(5);
    name_ = plainLabel({}, systemFont(12, QFont::DemiBold), Palette::primaryText());
    name_->setWordWrap(true);
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    name_->setObjectName(QStringLiteral("modelName"));
    format_ = plainLabel({}, systemFont(11), Palette::secondaryText());
    format_->setObjectName(QStringLiteral("modelFormat"));
    auto* fitLine = new QHBoxLayout;
    fit_ = plainLabel({}, systemFont(11), Palette::secondaryText());
    fit_->setObjectName(QStringLiteral("modelFit"));
    badge_ = plainLabel(qs(model.text("catalog.installed_badge")), systemFont(11), Palette::accent());
    badge_->setObjectName(QStringLiteral("installedBadge"));
    fitLine->addWidget(fit_);
    fitLine->addWidget(badge_);
    fitLine->addStretch(1);
    downloads_ = plainLabel({}, systemFont(10), Palette::secondaryText());
    downloads_->setObjectName(QStringLiteral("modelDownloads"));
    details->addWidget(name_);
    details->addWidget(format_);
    details->addLayout(fitLine);
    details->addWidget(downloads_);
    line->addLayout(details, 1);
    removing_ = smallSpinner(QStringLiteral("removing"));
    trash_ = flatButton(symbolGlyph(QStringLiteral("trash")), Palette::secondaryText(), systemFont(14));
    trash_->setObjectName(QStringLiteral("trash"));
    lmStudio_ = flatButton({}, Palette::accent(), systemFont(12));
    lmStudio_->setObjectName(QStringLiteral("removeInLMStudio"));
    download_ = flatButton({}, Palette::accent(), systemFont(12, QFont::Medium));
    download_->setObjectName(QStringLiteral("download"));
    link_ = flatButton(symbolGlyph(QStringLiteral("arrow.up.right.square")), Palette::secondaryText(), systemFont(14));
    link_->setObjectName(QStringLiteral("modelCard"));
    for (QWidget* w : std::initializer_list<QWidget*>{removing_, trash_, lmStudio_, download_, link_})
        line->addWidget(w, 0, Qt::AlignTop);
    // The handlers read facts_ at the click rather than capturing a model, so they stay right when
    // apply gives the row newer facts. They act through the view, which holds the model, the
    // services and the layout.
    connect(mark_, &QToolButton::clicked, this, [this] { view_.model().selectedModelID.set(facts_.model.id); });
    connect(trash_, &QToolButton::clicked, this, [this] { view_.requestRemoval(facts_.model); });
    connect(lmStudio_, &QToolButton::clicked, this, [this] { view_.openLMStudio(); });
    connect(download_, &QToolButton::clicked, this, [this] { view_.download(facts_.model); });
    connect(link_, &QToolButton::clicked, this, [this] {
        if (auto card = facts_.model.modelCard()) view_.services().open(*card);
    });
}

QAbstractButton* ModelRow::mark() const { return mark_; }
QAbstractButton* ModelRow::trash() const { return trash_; }
QAbstractButton* ModelRow::lmStudioButton() const { return lmStudio_; }
QAbstractButton* ModelRow::downloadButton() const { return download_; }
QAbstractButton* ModelRow::link() const { return link_; }

void ModelRow::apply(const Facts& facts) {
    // applied_ lets the first call through even if the facts equal the default ones; the texts
    // would stay empty otherwise. Later calls with equal facts end here, so a value the texts
    // depend on has to be part of Facts.
    if (applied_ && facts == facts_) return;
    applied_ = true;
    // Must be compared before facts_ is overwritten. paintEvent draws just the panel and its
    // border, which depends on selected; the labels and buttons repaint themselves.
    const bool repaint = facts.selected != facts_.selected;
    facts_ = facts;
    ++applications_;
    auto& model = view_.model();
    const auto& m = facts.model;
    const QString name = outsideText(m.name);
    // What a row offers follows from three facts. Not installed: the download button. Installed
    // and being removed: the spinner and a disabled mark. Installed otherwise: an enabled mark
    // with the trash button or, if lmStudio is set, the button that leads to openLMStudio.
    mark_->setVisible(m.installed);
    mark_->setText(symbolGlyph(facts.selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle")));
    mark_->setAccessibleName(qs(model.text("local.select", VelmarCore::withVisibleMarks(m.name))));
    mark_->setAccessibleDescription(qs(model.text(facts.selected ? "local.selected" : "local.unselected")));
    mark_->setEnabled(!facts.removing);
    name_->setText(name);
    const QString size = m.bytes ? byteCountText(*m.bytes, QLocale(qs(facts.locale))) : qs(model.text("local.hardware.unknown"));
    format_->setText(outsideText(m.format) + middleDot + size);
    fit_->setText(qs(model.text(facts.fitKey)));
    setLabelColor(fit_, facts.fitKey == "catalog.fit.large" ? Palette::systemOrange() : Palette::secondaryText());
    badge_->setText(qs(model.text("catalog.installed_badge")));
    badge_->setVisible(m.installed);
    downloads_->setVisible(m.downloads.has_value());
    if (m.downloads) downloads_->setText(qs(model.text("catalog.downloads", *m.downloads)));
    removing_->setVisible(m.installed && facts.removing);
    removing_->setAccessibleName(qs(model.text("remove.running")));
    trash_->setVisible(m.installed && !facts.removing && !facts.lmStudio);
    trash_->setAccessibleName(qs(model.text("remove.named", VelmarCore::withVisibleMarks(m.name))));
    trash_->setToolTip(plainTip(model.text("remove.action")));
    lmStudio_->setVisible(m.installed && !facts.removing && facts.lmStudio);
    lmStudio_->setText(qs(model.text("remove.lmstudio")));
    lmStudio_->setToolTip(plainTip(model.text("remove.lmstudio_hint")));
    download_->setVisible(!m.installed);
    download_->setText(symbolGlyph(QStringLiteral("arrow.down.circle")) + QStringLiteral(" ") + qs(model.text("download.start")));
    download_->setAccessibleName(qs(model.text("download.named", VelmarCore::withVisibleMarks(m.name))));
    bool linkValid = false;
    if (auto card = m.modelCard()) {
        // The same test as in LocalAIViewServices::open, so the button is not offered for an
        // address that the default opener would refuse.
        const QUrl url(QString::fromStdString(*card), QUrl::StrictMode);
        linkValid = url.isValid() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty();
    }
    link_->setVisible(linkValid);
    link_->setAccessibleName(qs(model.text("local.model_card")));
    if (repaint) update();
}

void ModelRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(path, Palette::card());
    QColor border = Palette::accent();
    border.setAlphaF(0.5f);
    painter.setPen(QPen(facts_.selected ? border : Palette::white(0.06), 1));
    painter.drawPath(path);
}

// ---- The view

ModelSelectionView::ModelSelectionView(OnboardingModel& model, bool settingsLayout, Services services, QWidget* parent)
    : QWidget(parent), model_(model), settingsLayout_(settingsLayout), services_(std::move(services)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The widgets must exist before the signals are connected and the first refresh runs, since
    // the refresh methods use them without a null check, heading_ excepted.
    if (settingsLayout_) buildSettingsLayout(column);
    else buildWizardLayout(column);

    auto installed = [this](const auto&) { refreshInstalled(); };
    auto catalogue = [this](const auto&) { refreshCatalogue(); };
    connections_.push_back(model_.installedModels.changed.connect([this](const auto&) {
        refreshInstalled();
        refreshCatalogue();
    }));
    connections_.push_back(model_.loadingInstalledModels.changed.connect(installed));
    connections_.push_back(model_.installedModelsFailed.changed.connect(installed));
    connections_.push_back(model_.removingModels.changed.connect(installed));
    connections_.push_back(model_.selectedModelID.changed.connect(installed));
    connections_.push_back(model_.popularModels.changed.connect(catalogue));
    connections_.push_back(model_.loadingPopularModels.changed.connect(catalogue));
    connections_.push_back(model_.popularModelsFailed.changed.connect(catalogue));
    connections_.push_back(model_.showLargeModels.changed.connect([this](const bool& on) {
        // The checkbox and the property follow each other. The comparison ends the circle: a click
        // sets the property, which comes back here with the box already right.
        if (large_->isChecked() != on) large_->setChecked(on);
        refreshCatalogue();
    }));
    connections_.push_back(model_.hardware.changed.connect([this](const auto&) {
        refreshInstalled();
        refreshCatalogue();
    }));
    connections_.push_back(model_.modelDownloads.changed.connect([this](const auto&) { refreshCards(); }));
    connections_.push_back(model_.selectedEngineIDChanged().connect([this](const std::string&) {
        // The engine's name, the downloads and the row buttons depend on the engine. refreshCards
        // refreshes the lists itself when the set of cards has changed, but here they need it even
        // if the set is the same.
        refreshHeader();
        refreshCards();
        refreshInstalled();
        refreshCatalogue();
    }));
    connections_.push_back(model_.modelSearchQueryChanged().connect([this](const std::string& query) {
        // A new query starts with the short list again. The text is written to the field just when
        // it differs, as setting it moves the cursor to the end, which would disturb typing in the
        // middle.
        showAll_ = false;
        const QString text = qs(query);
        if (search_->field()->text() != text) search_->field()->setText(text);
        refreshHeader();
        refreshCatalogue();
    }));
    // A second connection for the loading flags, because the refresh button in the header is
    // disabled while either list loads.
    connections_.push_back(model_.loadingInstalledModels.changed.connect([this](const bool&) { refreshHeader(); }));
    connections_.push_back(model_.loadingPopularModels.changed.connect([this](const bool&) { refreshHeader(); }));
    connections_.push_back(model_.removalError.changed.connect([this](const auto&) { presentRemovalError(); }));
    refreshHeader();
    refreshCards();
    refreshInstalled();
    refreshCatalogue();
    // An error can be set before this view exists; its signal has passed by then, so it is picked
    // up here.
    if (model_.removalError.get()) presentRemovalError();
}

ModelSelectionView::~ModelSelectionView() {
    // Disconnects first, so no model signal reaches the view while its members go. The alert is
    // deleted without being closed, so finished does not fire and an undismissed removal error
    // stays in the model for the next view.
    connections_.clear();
    if (alert_) alert_->deleteLater();
}

QWidget* ModelSelectionView::buildInstalledSection() {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    installedHeader_ = plainLabel(qs(model_.text("catalog.installed")), textStyleFont(TextStyle::headline), Palette::primaryText());
    installedHeader_->setObjectName(QStringLiteral("installedHeader"));
    installedHeader_->setVisible(!settingsLayout_);
    column->addWidget(installedHeader_);
    installedSpinner_ = smallSpinner(QStringLiteral("installedSpinner"));
    column->addWidget(installedSpinner_);
    installedNotice_ = notice(QStringLiteral("installedNotice"));
    column->addWidget(installedNotice_);
    // Cards and installed rows have a layout each, since refreshCards and syncRows count positions
    // from 0 within their own; the cards stand above the rows.
    cardsLayout_ = new QVBoxLayout;
    cardsLayout_->setSpacing(8);
    column->addLayout(cardsLayout_);
    installedLayout_ = new QVBoxLayout;
    installedLayout_->setSpacing(8);
    column->addLayout(installedLayout_);
    return section;
}

QWidget* ModelSelectionView::buildSearchSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("searchSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const QString code = model_.language() == AppLanguage::german ? QStringLiteral("de") : QStringLiteral("en");
    search_ = new SettingsSearchField(qs(model_.text("catalog.search_placeholder")), qs(model_.modelSearchQuery()), code,
                                      [this](const QString& text) {
                                          // Every edit restarts the model's delayed search.
                                          model_.setModelSearchQuery(text.toStdString());
                                      });
    search_->setObjectName(QStringLiteral("catalogSearch"));
    column->addWidget(search_);
    large_ = new QCheckBox(qs(model_.text("catalog.show_large")));
    large_->setObjectName(QStringLiteral("showLarge"));
    large_->setFont(textStyleFont(TextStyle::callout));
    // Set before the connection, so taking over the model's value does not write it back.
    large_->setChecked(model_.showLargeModels.get());
    connect(large_, &QCheckBox::toggled, this, [this](bool on) { model_.showLargeModels.set(on); });
    column->addWidget(large_);
    return section;
}

QWidget* ModelSelectionView::buildResultsSection() {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    catalogueSpinner_ = smallSpinner(QStringLiteral("catalogueSpinner"));
    column->addWidget(catalogueSpinner_);
    catalogueNotice_ = notice(QStringLiteral("catalogueNotice"));
    column->addWidget(catalogueNotice_);
    catalogueLayout_ = new QVBoxLayout;
    catalogueLayout_->setSpacing(8);
    column->addLayout(catalogueLayout_);
    more_ = flatButton({}, Palette::accent(), systemFont(12));
    more_->setObjectName(QStringLiteral("moreOrLess"));
    connect(more_, &QToolButton::clicked, this, [this] {
        showAll_ = !showAll_;
        refreshCatalogue();
    });
    column->addWidget(more_, 0, Qt::AlignLeft);
    return section;
}

void ModelSelectionView::buildWizardLayout(QVBoxLayout* column) {
    // One column: header, cards and installed models, then the search and its results. heading_ is
    // made just in this layout, which is why refreshHeader checks it for null.
    column->setSpacing(16);
    auto* header = new QHBoxLayout;
    engineLabel_ = plainLabel({}, textStyleFont(TextStyle::callout), Palette::secondaryText());
    engineLabel_->setObjectName(QStringLiteral("engineLabel"));
    header->addWidget(engineLabel_);
    header->addStretch(1);
    refresh_ = flatButton(symbolGlyph(QStringLiteral("arrow.clockwise")) + QStringLiteral(" ") + qs(model_.text("Erneut suchen")),
                          Palette::accent(), systemFont(12));
    refresh_->setObjectName(QStringLiteral("refresh"));
    connect(refresh_, &QToolButton::clicked, this, [this] { model_.loadModels(); });
    header->addWidget(refresh_);
    column->addLayout(header);
    column->addWidget(buildInstalledSection());
    auto* part = new QVBoxLayout;
    part->setSpacing(8);
    heading_ = plainLabel({}, textStyleFont(TextStyle::headline), Palette::primaryText());
    heading_->setObjectName(QStringLiteral("catalogueHeading"));
    part->addWidget(heading_);
    searchSection_ = buildSearchSection();
    part->addWidget(searchSection_);
    part->addWidget(callout(qs(model_.text("catalog.search_hint")), QStringLiteral("searchHint")));
    part->addWidget(callout(qs(model_.text("catalog.caution")), QStringLiteral("caution")));
    part->addWidget(buildResultsSection());
    column->addLayout(part);
    column->addWidget(callout(qs(model_.text("download.selection_hint")), QStringLiteral("selectionHint")));
    column->addStretch(1);
}

void ModelSelectionView::buildSettingsLayout(QVBoxLayout* column) {
    // Two pages under a shared header, installed and catalogue, of which one is visible. Both are
    // built now and kept, so the refresh methods can update the hidden one and a switch keeps its
    // rows.
    column->setSpacing(0);
    auto* header = new QWidget;
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(24, 14, 24, 14);
    headerColumn->setSpacing(12);
    auto* top = new QHBoxLayout;
    const bool german = model_.language() == AppLanguage::german;
    segments_ = new QWidget;
    segments_->setObjectName(QStringLiteral("modelViewPicker"));
    segments_->setAccessibleName(german ? QStringLiteral("Modellansicht") : QStringLiteral("Model view"));
    segments_->setMaximumWidth(340);
    auto* segmentRow = new QHBoxLayout(segments_);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    segmentGroup_ = new QButtonGroup(this);
    segmentGroup_->setExclusive(true);
    installedSegment_ = new QPushButton(qs(model_.text("catalog.installed")));
    catalogueSegment_ = new QPushButton(german ? QStringLiteral("Modelle entdecken") : QStringLiteral("Discover models"));
    installedSegment_->setObjectName(QStringLiteral("installedSegment"));
    catalogueSegment_->setObjectName(QStringLiteral("catalogueSegment"));
    for (auto* segment : {installedSegment_, catalogueSegment_}) {
        segment->setCheckable(true);
        segment->setStyleSheet(segmentStyleSheet());
        segmentGroup_->addButton(segment);
        segmentRow->addWidget(segment);
    }
    // Checked before the connection below. One connected button is enough: the group is exclusive,
    // so choosing the installed segment unchecks the catalogue one and its toggled signal reports
    // false.
    installedSegment_->setChecked(true);
    connect(catalogueSegment_, &QPushButton::toggled, this, [this](bool on) { setCatalog(on); });
    top->addWidget(segments_);
    top->addStretch(1);
    refresh_ = flatButton(symbolGlyph(QStringLiteral("arrow.clockwise")) + QStringLiteral(" ") + qs(model_.text("Erneut suchen")),
                          Palette::accent(), systemFont(12));
    refresh_->setObjectName(QStringLiteral("refresh"));
    connect(refresh_, &QToolButton::clicked, this, [this] { model_.loadModels(); });
    top->addWidget(refresh_);
    headerColumn->addLayout(top);
    engineLabel_ = plainLabel({}, textStyleFont(TextStyle::callout), Palette::secondaryText());
    engineLabel_->setObjectName(QStringLiteral("engineLabel"));
    headerColumn->addWidget(engineLabel_);
    searchSection_ = buildSearchSection();
    searchSection_->setVisible(false);
    headerColumn->addWidget(searchSection_);
    column->addWidget(header);

    installedContent_ = new SettingsContent;
    installedContent_->setObjectName(QStringLiteral("installedList"));
    installedContent_->contentLayout()->addWidget(buildInstalledSection());
    installedContent_->contentLayout()->addWidget(callout(qs(model_.text("download.selection_hint")), QStringLiteral("selectionHint")));
    catalogueContent_ = new SettingsContent;
    catalogueContent_->setObjectName(QStringLiteral("catalogueList"));
    catalogueContent_->contentLayout()->addWidget(callout(qs(model_.text("catalog.caution")), QStringLiteral("caution")));
    catalogueContent_->contentLayout()->addWidget(buildResultsSection());
    catalogueContent_->setVisible(false);
    column->addWidget(installedContent_, 1);
    column->addWidget(catalogueContent_, 1);
}

void ModelSelectionView::setCatalog(bool catalog) {
    // This return also ends the recursion: setChecked below fires toggled, which calls setCatalog
    // again with the value catalog_ already has by then.
    if (catalog_ == catalog) return;
    catalog_ = catalog;
    if (!settingsLayout_) return;
    // In an exclusive group the checked button cannot be unchecked directly, so the other one is
    // checked instead. This is for calls from code, such as download(); after a click the buttons
    // are already right.
    if (catalogueSegment_->isChecked() != catalog) (catalog ? catalogueSegment_ : installedSegment_)->setChecked(true);
    searchSection_->setVisible(catalog);
    installedContent_->setVisible(!catalog);
    catalogueContent_->setVisible(catalog);
    // A switched segment starts at the top of its list.
    (catalog ? catalogueContent_ : installedContent_)->verticalScrollBar()->setValue(0);
}

void ModelSelectionView::refreshHeader() {
    std::string engineName;
    for (const auto& engine : LocalAICatalog::engines())
        if (engine.id == model_.selectedEngineID()) {
            engineName = engine.name;
            break;
        }
    engineLabel_->setText(qs(model_.text("local.for_engine", engineName)));
    refresh_->setEnabled(!model_.loadingInstalledModels.get() && !model_.loadingPopularModels.get());
    // A query of blanks counts as no query and keeps the popular heading.
    if (heading_ != nullptr)
        heading_->setText(qs(model_.text(trimmedQuery(model_.modelSearchQuery()).empty() ? "catalog.popular" : "catalog.search_results")));
}

ModelRow::Facts ModelSelectionView::factsOf(const CatalogModel& model) const {
    // Gathers what a row shows into one value that can be compared with the last. For a model that
    // is not installed, selected and removing are false whatever the onboarding model holds for
    // its id.
    ModelRow::Facts facts;
    facts.model = model;
    facts.selected = model.installed && model_.selectedModelID.get() == model.id;
    facts.removing = model.installed && model_.isRemoving(model);
    facts.lmStudio = model_.selectedEngineID() == "lmstudio";
    facts.fitKey = model.fitKey(model_.hardware.get());
    facts.language = std::string(VelmarOnboarding::toString(model_.language()));
    facts.locale = services_.currentLocale().name().toStdString();
    return facts;
}

void ModelSelectionView::syncRows(QVBoxLayout* layout, std::map<std::string, ModelRow*>& rows,
                                  const std::vector<CatalogModel>& models) {
    // Brings the layout in line with models while keeping the row widgets that already exist. With
    // rows A, B, C and models C, A: C is moved from 2 to 0, A is then at 1 and stays, and B,
    // pushed to the end, is removed in the second loop.
    std::set<std::string> wanted;
    int position = 0;
    for (const auto& model : models) {
        if (!wanted.insert(model.id).second) continue;  // one row per id
        auto found = rows.find(model.id);
        ModelRow* row = found == rows.end() ? nullptr : found->second;
        if (row == nullptr) {
            row = new ModelRow(*this);
            row->setObjectName(QStringLiteral("model-") + qs(model.id));
            rows.emplace(model.id, row);
        }
        row->apply(factsOf(model));
        // A new row is in no layout yet, so indexOf gives -1 and it is inserted by the same path
        // as a moved one.
        if (layout->indexOf(row) != position) {
            layout->removeWidget(row);
            layout->insertWidget(position, row);
        }
        row->show();
        ++position;
    }
    for (auto it = rows.begin(); it != rows.end();) {
        if (wanted.contains(it->first)) {
            ++it;
            continue;
        }
        // Taken out of the layout before it is discarded, so later position checks no longer count
        // it. erase gives the next iterator, as the old one is invalid afterwards.
        layout->removeWidget(it->second);
        discard(it->second);
        it = rows.erase(it);
    }
}

void ModelSelectionView::refreshInstalled() {
    // While loading, the spinner stands in for a notice. A failure is named before emptiness, and
    // the empty notice also needs there to be no visible download, because its card already fills
    // the section. The rows are synced in each case, so those the model still holds stay on screen
    // during a reload.
    const bool loading = model_.loadingInstalledModels.get();
    installedSpinner_->setVisible(loading);
    std::string key;
    if (!loading) {
        if (model_.installedModelsFailed.get()) key = "catalog.local_error";
        else if (model_.installedModels.get().empty() && model_.visibleDownloads().empty()) key = "catalog.none_installed";
    }
    installedNotice_->setVisible(!key.empty());
    if (!key.empty()) installedNotice_->setText(qs(model_.text(key)));
    syncRows(installedLayout_, installedRows_, model_.installedModels.get());
}

void ModelSelectionView::refreshCards() {
    // Runs on each download report. Cards are matched by card.id() with the same steps of moving
    // and discarding as in syncRows, so a running bar keeps its widget and its animation.
    const auto cards = model_.visibleDownloads();
    const QLocale locale = services_.currentLocale();
    std::set<std::string> keys;
    int position = 0;
    for (const auto& card : cards) {
        const auto key = card.id();
        keys.insert(key);
        auto found = cards_.find(key);
        DownloadCardView* view = found == cards_.end() ? nullptr : found->second;
        if (view == nullptr) {
            view = new DownloadCardView(model_);
            view->setObjectName(QStringLiteral("card-") + qs(key));
            cards_.emplace(key, view);
        }
        view->apply(card, locale);
        if (cardsLayout_->indexOf(view) != position) {
            cardsLayout_->removeWidget(view);
            cardsLayout_->insertWidget(position, view);
        }
        view->show();
        ++position;
    }
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (keys.contains(it->first)) {
            ++it;
            continue;
        }
        cardsLayout_->removeWidget(it->second);
        discard(it->second);
        it = cards_.erase(it);
    }
    // A report that only moves a bar changes no list; a card that comes or
    // goes changes what the lists hide and the empty notice.
    if (keys != cardKeysShown_) {
        cardKeysShown_ = keys;
        refreshInstalled();
        refreshCatalogue();
    }
}

void ModelSelectionView::refreshCatalogue() {
    const auto visible = model_.visiblePopularModels();
    const bool loading = model_.loadingPopularModels.get();
    catalogueSpinner_->setVisible(loading);
    std::string key;
    if (!loading) {
        if (model_.popularModelsFailed.get()) key = "catalog.online_error";
        else if (visible.empty()) key = "catalog.none_matching";
    }
    catalogueNotice_->setVisible(!key.empty());
    if (!key.empty()) catalogueNotice_->setText(qs(model_.text(key)));
    // With 40 matches this gives 5 rows, or 40 after "more"; with 250 it gives 5 or 100. The
    // minimum keeps the range below inside the vector.
    const std::size_t count = std::min(visible.size(), showAll_ ? longList : shortList);
    syncRows(catalogueLayout_, catalogueRows_, std::vector<CatalogModel>(visible.begin(), visible.begin() + static_cast<long>(count)));
    more_->setVisible(visible.size() > shortList);
    more_->setText(qs(model_.text(showAll_ ? "catalog.less" : "catalog.more")));
}

void ModelSelectionView::requestRemoval(const CatalogModel& model) {
    // The engine is stored with the model, so changing the selected engine while the question is
    // open cannot send the removal to another one.
    removalEngine_ = model_.selectedEngineID();
    pendingRemoval_ = model;
    presentRemovalConfirmation();
}

void ModelSelectionView::download(const CatalogModel& model) {
    // The new download shows as a card in the installed section, so the settings switch to that
    // segment; the wizard has both on one page.
    model_.startModelDownload(model);
    if (settingsLayout_) setCatalog(false);
}

void ModelSelectionView::openLMStudio() {
    // A failed start is reported through removalError, whose signal brings up the alert in
    // presentRemovalError.
    if (!services_.launcher().open()) model_.removalError.set(model_.text("remove.lmstudio_missing"));
}

void ModelSelectionView::presentRemovalConfirmation() {
    if (!pendingRemoval_) return;
    if (alert_) alert_->close();
    const auto& m = *pendingRemoval_;
    const std::string size =
        m.bytes ? byteCountText(*m.bytes, services_.currentLocale()).toStdString() : model_.text("local.hardware.unknown");
    auto* box = plainAlert(this, qs(model_.text("remove.title")),
                           qs(model_.text("remove.confirm", VelmarCore::withVisibleMarks(m.name), size)));
    box->setObjectName(QStringLiteral("removalConfirmation"));
    box->setIcon(QMessageBox::Warning);
    auto* cancel = box->addButton(qs(model_.text("download.cancel")), QMessageBox::RejectRole);
    auto* remove = box->addButton(qs(model_.text("remove.action")), QMessageBox::DestructiveRole);
    cancel->setObjectName(QStringLiteral("cancelRemoval"));
    remove->setObjectName(QStringLiteral("confirmRemoval"));
    // Makes the Return key cancel, so a removal has to be chosen explicitly.
    box->setDefaultButton(qobject_cast<QPushButton*>(cancel));
    // Both buttons arrive here, so the pressed one is compared. pending is a copy: the member is
    // emptied before removeModel runs, and whatever that sets off finds no open request.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* pressed) {
        // The model and engine as they were when the user asked.
        auto pending = pendingRemoval_;
        const auto engine = removalEngine_;
        pendingRemoval_.reset();
        if (pressed == remove && pending) model_.removeModel(*pending, engine);
    });
    connect(box, &QMessageBox::finished, this, [this] { pendingRemoval_.reset(); });
    alert_ = box;
    box->open();
}

void ModelSelectionView::presentRemovalError() {
    // Three cases: no error closes an error box that is still open; an error with such a box open
    // replaces its text, so that boxes do not pile up; otherwise a new box is made. The object
    // name tells the error box from the removal question, since alert_ can hold either.
    const auto& error = model_.removalError.get();
    if (!error) {
        if (alert_ && alert_->objectName() == QStringLiteral("removalError")) alert_->close();
        return;
    }
    if (alert_ && alert_->objectName() == QStringLiteral("removalError")) {
        setPlainInformativeText(alert_, qs(*error));
        return;
    }
    auto* box = plainAlert(this, qs(model_.text("remove.error_title")), qs(*error));
    box->setObjectName(QStringLiteral("removalError"));
    box->setIcon(QMessageBox::Warning);
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    // Dismissing the box clears the error in the model; left there, it would come up again from
    // the constructor of the next view.
    connect(box, &QMessageBox::finished, this, [this] { model_.removalError.set(std::nullopt); });
    alert_ = box;
    box->open();
}

// Null if there is no row with this id. The row belongs to the view and is discarded by a later
// syncRows once its model is gone, so the pointer should not be kept.
ModelRow* ModelSelectionView::installedRow(const std::string& id) const {
    auto found = installedRows_.find(id);
    return found == installedRows_.end() ? nullptr : found->second;
}

// Also null for a model that matches the search but lies beyond the rows the short or long list
// shows.
ModelRow* ModelSelectionView::catalogueRow(const std::string& id) const {
    auto found = catalogueRows_.find(id);
    return found == catalogueRows_.end() ? nullptr : found->second;
}

namespace {
// The map is ordered by id, not by place, so each id is paired with its index in the layout and
// the pairs are sorted: a at 1 and b at 0 give b, a.
template <typename Row>
std::vector<std::string> idsInLayout(QVBoxLayout* layout, const std::map<std::string, Row*>& rows) {
    std::vector<std::pair<int, std::string>> placed;
    for (const auto& [id, row] : rows) placed.emplace_back(layout->indexOf(row), id);
    std::sort(placed.begin(), placed.end());
    std::vector<std::string> out;
    for (auto& [index, id] : placed) out.push_back(id);
    return out;
}
}  // namespace

std::vector<std::string> ModelSelectionView::catalogueRowIDs() const { return idsInLayout(catalogueLayout_, catalogueRows_); }
std::vector<std::string> ModelSelectionView::installedRowIDs() const { return idsInLayout(installedLayout_, installedRows_); }
std::vector<std::string> ModelSelectionView::cardKeys() const { return idsInLayout(cardsLayout_, cards_); }

DownloadCardView* ModelSelectionView::card(const std::string& key) const {
    auto found = cards_.find(key);
    return found == cards_.end() ? nullptr : found->second;
}

}  // namespace Velmarix
