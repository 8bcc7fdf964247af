/*
 * Draws the applets page: a launcher with a search field and a grid of cards, or the running
 * applet under a toolbar. The model drives it: AppletWorkspaceView::update() compares the model's
 * runtime with what is on screen and swaps the two, and clicks and typing only call the model.
 * AppletCardGrid lays out a slot for each listed applet but asks makeCard() for a widget only when
 * its slot comes into view. Slot indices refer to entries_, so that list must be renewed before
 * the slots are.
 */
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
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "VelmarApplets/AppletLogoFile.h"
#include "Velmarix/Applets/views/AppletLogoImage.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarWebView/QtWebView.h"
#include "Velmarix/Applets/AppletRuntime.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/PaintedText.h"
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
    // Layout uses whole pixels while size_ keeps the exact value for painting.
    const int side = static_cast<int>(size);
    setFixedSize(side, side);
    setAccessibleName(QString());
    setURL(url);
}

void AppletLogo::setURL(const std::optional<std::filesystem::path>& url) {
    // The image is read here and not while painting, so a repaint touches no file. A missing
    // address leaves a null image, which makes paintEvent() draw the symbol.
    image_ = url ? appletLogoImage(*url, static_cast<int>(size_)) : QImage();
    update();
}

void AppletLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(0, 0, size_, size_);
    if (!image_.isNull()) {
        // Scales to fit without distortion and centres the result: a 96 by 48 image in a 48-point
        // square is drawn 48 by 24, starting 12 points down.
        QSizeF fitted = QSizeF(image_.size()).scaled(square.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), fitted);
        target.moveCenter(square.center());
        painter.drawImage(target, image_);
        return;
    }
    // The symbol keeps 7 points free on each side, so a 48-point logo gets a 34-point symbol and a
    // 26-point one gets 12. The lower bound keeps the size positive for very small logos.
    const int inner = std::max(1, static_cast<int>(size_ - 14));
    const QPixmap symbol = symbolPixmap(QStringLiteral("app.dashed"), inner, Palette::accent(), devicePixelRatioF());
    if (!symbol.isNull()) painter.drawPixmap(QRectF(7, 7, inner, inner), symbol, QRectF(symbol.rect()));
}

// The grid.

AppletCardGrid::AppletCardGrid(int cardHeight, CardMaker maker, QWidget* parent)
    : QWidget(parent), cardHeight_(std::max(1, cardHeight)), maker_(std::move(maker)) {
    // The grid's height depends on its width through heightForWidth(), so the policy must announce
    // that or layouts will not ask for it.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int AppletCardGrid::columns(int width) {
    // n columns need n widths and n - 1 gaps; adding one gap to the width turns that into a plain
    // division. If cards were at least 200 wide with gaps of 10, a width of 620 would give 630 /
    // 210 = 3 and 619 would give 2. A narrower grid still has one column.
    return std::max(1, (width + spacing) / (minimumCardWidth + spacing));
}

AppletCardGrid::Columns AppletCardGrid::columnsFor(int width) const {
    const int count = columns(width);
    // The columns share the width left after the gaps, within the card limits. With a gap of 10
    // and limits of 200 and 220, a width of 700 gives three columns: 680 / 3 = 226 is cut to 220,
    // the row is 680 wide and starts 10 from the left.
    const int cardWidth = std::clamp((width - spacing * (count - 1)) / count, minimumCardWidth, maximumCardWidth);
    // Centred: the row of columns keeps its natural width in the middle.
    const int rowWidth = count * cardWidth + (count - 1) * spacing;
    // A grid narrower than the smallest card would give a negative offset; the card then starts at
    // 0 and runs past the right edge.
    return {count, cardWidth, std::max(0, (width - rowWidth) / 2)};
}

// The place follows from the index alone, so slots without a card keep their room. With three
// columns, index 7 is in row 2, column 1, both counted from 0.
QRect AppletCardGrid::slotRect(std::size_t index, const Columns& columns) const {
    const auto count = static_cast<std::size_t>(columns.count);
    const int row = static_cast<int>(index / count);
    const int column = static_cast<int>(index % count);
    return {columns.left + column * (columns.cardWidth + spacing), row * (cardHeight_ + spacing), columns.cardWidth,
            cardHeight_};
}

// Takes the whole new list, with null for a card not made yet. Old cards missing from it are
// dropped. The maker must already answer for the new indices, since fill() at the end may call it.
void AppletCardGrid::setSlots(std::vector<QWidget*> slots) {
    const std::unordered_set<QWidget*> kept(slots.begin(), slots.end());
    // The kept cards in their former order; if the new list has them in the same order, as after a
    // mere removal, the focus chain is left alone.
    std::vector<QWidget*> keptInOldOrder;
    for (auto* card : slots_) {
        if (!card) continue;
        if (kept.contains(card)) {
            keptInOldOrder.push_back(card);
            continue;
        }
        // Safe from inside the card's own click.
        card->hide();
        // The card may be the sender of the signal now being handled, so its deletion waits for
        // the event loop.
        card->deleteLater();
    }
    slots_ = std::move(slots);
    // A kept card that moved (a rename re-sorts the list) takes its new place
    // in the Tab order: each step pulls the next card right behind the one
    // before, so the cards end up in list order where they stood.
    if (const auto made = cards(); made != keptInOldOrder)
        for (std::size_t i = 1; i < made.size(); ++i) QWidget::setTabOrder(made[i - 1], made[i]);
    // Cards get their places and the grid its height first; fill() then works out from that
    // geometry which slots are in view.
    place();
    updateGeometry();
    fill();
}

std::vector<QWidget*> AppletCardGrid::cards() const {
    std::vector<QWidget*> made;
    for (auto* card : slots_)
        if (card) made.push_back(card);
    return made;
}

// The visible part changes when either bar moves or when the viewport is resized, so all three
// lead to fill(). Each call adds its connections anew, so one call per grid is enough.
void AppletCardGrid::followScrolling(QAbstractScrollArea* area) {
    viewport_ = area->viewport();
    viewport_->installEventFilter(this);
    QObject::connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fill(); });
    QObject::connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { fill(); });
}

// Counts all slots, made or not, so the scroll range is right before any card exists. Seven slots
// in three columns give (7 + 2) / 3 = 3 rows, which is three card heights and two gaps.
int AppletCardGrid::heightForWidth(int width) const {
    if (slots_.empty()) return 0;
    const auto count = static_cast<std::size_t>(columns(width));
    const int rows = static_cast<int>((slots_.size() + count - 1) / count);
    return rows * cardHeight_ + (rows - 1) * spacing;
}

QSize AppletCardGrid::sizeHint() const { return {minimumCardWidth, heightForWidth(std::max(width(), minimumCardWidth))}; }

void AppletCardGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
    fill();
}

void AppletCardGrid::showEvent(QShowEvent* event) {
    // fill() does nothing while the grid is hidden, so the first cards are made here.
    QWidget::showEvent(event);
    fill();
}

// Watches the viewport for resizes and each made card for focus. It takes no event away: the base
// class decides the return value.
bool AppletCardGrid::eventFilter(QObject* watched, QEvent* event) {
    // The flag folds several resizes in one pass of the event loop into a single fill().
    if (watched == viewport_ && event->type() == QEvent::Resize && !fillPosted_) {
        // The grid takes its new width after the view's; look once both are in place.
        fillPosted_ = true;
        QTimer::singleShot(0, this, [this] {
            fillPosted_ = false;
            fill();
        });
    } else if (event->type() == QEvent::FocusIn) {
        // Tab and Shift+Tab move to the neighbours, so they are there.
        const auto found = std::find(slots_.begin(), slots_.end(), watched);
        if (found != slots_.end()) {
            const auto index = static_cast<std::size_t>(found - slots_.begin());
            if (index > 0) make(index - 1);
            if (index + 1 < slots_.size()) make(index + 1);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AppletCardGrid::place() {
    const auto columns = columnsFor(width());
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i]) slots_[i]->setGeometry(slotRect(i, columns));
    const int height = heightForWidth(width());
    // The minimum height is what makes the surrounding scroll area scroll instead of squeezing the
    // grid. It is set only when it differs, since place() also runs from resizeEvent(), which a
    // new minimum can trigger.
    if (minimumHeight() != height) setMinimumHeight(height);
}

// Makes the missing cards that touch the visible area. Cards made earlier stay when they scroll
// away, so scrolling back costs nothing.
void AppletCardGrid::fill() {
    if (slots_.empty() || !isVisible()) return;
    QRect seen = rect();
    // The viewport's rectangle is moved into the grid's coordinates and cut with the grid. Without
    // a viewport around it, the whole grid counts as seen.
    if (viewport_ && viewport_->isAncestorOf(this)) seen &= QRect(mapFrom(viewport_, QPoint(0, 0)), viewport_->size());
    if (seen.isEmpty()) return;
    const auto columns = columnsFor(width());
    const auto count = static_cast<std::size_t>(columns.count);
    const int pitch = cardHeight_ + spacing;
    // Starts at the row holding the top of the visible area instead of at the first. With a pitch
    // of 210 and a top at 500, that is row 2, which begins at 420. If the top falls in the gap
    // below a row, the intersects() test drops that row's cards.
    for (auto row = static_cast<std::size_t>(std::max(0, seen.top()) / pitch); row * count < slots_.size(); ++row) {
        if (slotRect(row * count, columns).top() > seen.bottom()) break;
        for (std::size_t i = row * count; i < std::min(slots_.size(), (row + 1) * count); ++i)
            if (slotRect(i, columns).intersects(seen)) make(i);
    }
}

void AppletCardGrid::make(std::size_t index) {
    // Each slot is filled once, so callers may ask for the same index repeatedly.
    if (slots_[index] || !maker_) return;
    auto* card = maker_(index);
    // The maker may decline; the slot stays empty and is tried again at the next fill().
    if (!card) return;
    // Stored before placeInTabOrder(), which reads the card from its slot.
    slots_[index] = card;
    if (card->parentWidget() != this) card->setParent(this);
    card->setGeometry(slotRect(index, columnsFor(width())));
    card->installEventFilter(this);
    placeInTabOrder(index);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    card->show();
}

void AppletCardGrid::placeInTabOrder(std::size_t index) {
    // A new widget joins the end of its window's focus chain; Tab keeps the
    // cards in list order, wherever they were made.
    auto* card = slots_[index];
    // The nearest made card before this one decides. If cards 0, 1 and 5 exist and 3 is made, 3
    // goes right behind 1, and so ahead of 5.
    for (std::size_t i = index; i-- > 0;)
        if (slots_[i]) return QWidget::setTabOrder(slots_[i], card);
    QWidget* next = nullptr;
    for (std::size_t i = index + 1; i < slots_.size() && !next; ++i) next = slots_[i];
    // The only card so far has no neighbour to follow and stays at the end of the chain, where it
    // joined.
    if (!next) return;
    // Right after the last widget that takes Tab before the next card.
    for (auto* before = next->previousInFocusChain(); before && before != next && before != window();
         before = before->previousInFocusChain()) {
        if (before == card) break;
        if (before->focusPolicy() & Qt::TabFocus) return QWidget::setTabOrder(before, card);
    }
    // Nothing before the cards takes Tab: all of them in order at the end.
    QWidget* previous = card;
    for (std::size_t i = index + 1; i < slots_.size(); ++i) {
        if (!slots_[i]) continue;
        // setTabOrder() moves its second widget right behind its first, so going through the cards
        // in list order strings them together behind the new one.
        QWidget::setTabOrder(previous, slots_[i]);
        previous = slots_[i];
    }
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
    // The logo and the labels start empty; setInstallation() at the end fills them, so it has to
    // run after all of them exist.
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
    // At most three lines and at least 48 points, always that room: every
    // card is as high as any other.
    description_->setFixedHeight(std::max(48, description_->fontMetrics().lineSpacing() * 3));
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

// Compares just the fields that the card displays or that its logo comes from. A field shown on
// the card in future has to be added here too, or updates to it will not appear.
bool AppletCard::shows(const VelmarApplets::AppletInstallation& installation) const {
    const auto& now = installation.manifest;
    const auto& was = shown_.manifest;
    return installation.id == shown_.id && now.name == was.name && now.description == was.description &&
           now.version == was.version && now.logo == was.logo && installation.directory == shown_.directory &&
           installation.source == shown_.source;
}

void AppletCard::setInstallation(const VelmarApplets::AppletInstallation& installation,
                                 const AppletWorkspaceModel& model) {
    // Kept as a copy for shows() to compare the next listing with.
    shown_ = installation;
    const auto& manifest = installation.manifest;
    setAccessibleName(markedText(manifest.name + model.text(" – Start", " starten")));
    logo_->setURL(appletLogoURL(installation));
    setPlainText(name_, markedLine(manifest.name));
    setPlainTip(name_, qs(manifest.name));
    setPlainText(description_, qs(manifest.description));
    // The label has room for three lines, so the tip carries the whole description.
    setPlainTip(description_, qs(manifest.description));
    setPlainText(version_, qs(manifest.version));
    const bool official = installation.source == VelmarApplets::AppletSource::official;
    setPlainText(badge_, official ? QStringLiteral("Velmarix") : qs(model.text("Local", "Lokal")));
}

// Measures a throwaway card that is never shown. The description has a fixed height, so short
// sample texts give the height of any card. The grid needs that number before it has made one.
int AppletCard::standardHeight(const AppletWorkspaceModel& model) {
    VelmarApplets::AppletInstallation sample;
    sample.manifest.name = "Ag";
    sample.manifest.description = "Ag";
    sample.manifest.version = "1.0";
    const AppletCard card(sample, model);
    // Applies the style first, since it can change fonts and margins and so the size hint.
    card.ensurePolished();
    return card.sizeHint().height();
}

QString AppletCard::badge() const { return badge_->text(); }

void AppletCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel puts the one-pixel outline on whole pixels and inside the widget.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, 14, 14);
    painter.fillPath(path, isDown() ? Palette::white(0.09) : Palette::card());
    QColor outline = Palette::primaryText();
    outline.setAlphaF(0.1);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
    // The keyboard's place among the cards, as other buttons show it.
    if (hasFocus()) {
        QPainterPath ring;
        // The two-pixel ring is inset by one so that it is not clipped at the edge. Its radius is
        // half a point smaller than the card's because it lies half a point further in.
        ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 13.5, 13.5);
        painter.setPen(QPen(Palette::accent(), 2));
        painter.drawPath(ring);
    }
}

// The running applet.

namespace {

// The applet's and the project's names share the toolbar: each keeps this
// much of its width. Both rooms, the buttons and the sidebar fit in 900.
constexpr int nameRoom = 64;

}  // namespace

// Builds the toolbar, the error line and the web area for one runtime. The view never changes its
// runtime: AppletWorkspaceView::update() deletes it and creates another when the model moves on.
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
    // The applet's and the project's names are shortened in the middle where
    // the toolbar cuts them, so no name pushes the buttons out of the window
    // or widens it.
    auto* name = elidingLabel(qs(installation.manifest.name), systemFont(13, QFont::DemiBold), Palette::primaryText(),
                              toolbar);
    name->setElideMode(Qt::ElideMiddle);
    name_ = name;
    setPlainTip(name_, qs(installation.manifest.name));
    keepRoom(name_, nameRoom);
    row->addWidget(name_);
    auto* project = elidingLabel(QString(), systemFont(11), Palette::secondaryText(), toolbar);
    project->setElideMode(Qt::ElideMiddle);
    project_ = project;
    row->addWidget(project_);
    spinner_ = new QProgressBar(toolbar);
    // An equal minimum and maximum makes the bar show activity without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(16, 16);
    row->addWidget(spinner_);
    row->addStretch(1);
    forceClose_ = new QPushButton(toolbar);
    QPalette orange = forceClose_->palette();
    orange.setColor(QPalette::ButtonText, Palette::systemOrange());
    forceClose_->setPalette(orange);
    // Both buttons only ask the model. The view stays until the model reports that the runtime is
    // gone.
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
            // Changing the parent hides a widget, so it has to be shown again.
            web_->show();
        }
    }
    // Without a web widget, the stretch keeps the toolbar at the top.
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
        // A QWidget deletes its children, so the borrowed widget has to leave before the base
        // destructor runs.
        web_->setParent(nullptr);
    }
}

// Brings every state-dependent part in line with the model and the runtime. It can run at any time
// and as often as needed, since it sets values and adds nothing.
void AppletRunningView::update() {
    const auto& project = runtime_->projectContext();
    const auto name = project ? project->find("name") : std::map<std::string, std::string>::const_iterator{};
    // The iterator is looked at only when there is a project; otherwise it is an empty one that
    // must not be compared.
    const bool hasProject = project && name != project->end();
    setWholeLine(project_, hasProject ? qs(name->second) : QString());
    keepRoom(project_, nameRoom);
    project_->setVisible(hasProject);
    const bool closing = model_.closing();
    const bool failed = runtime_->error().has_value();
    spinner_->setVisible(runtime_->busy() || closing);
    // Forcing is offered while a close is under way and after an error. Back is disabled during a
    // close, so a second ordinary close cannot be asked for.
    forceClose_->setVisible(closing || failed);
    back_->setEnabled(!closing);
    // The error is read only when there is one; reading an empty optional would be undefined.
    setPlainText(error_, failed ? qs(*runtime_->error()) : QString());
    error_->setVisible(failed);
}

// Renews just the translated labels, so a change of language leaves the web page and its state
// alone.
void AppletRunningView::relabel() {
    forceClose_->setText(qs(model_.text("Force close", "Schließen erzwingen")));
    back_->setLabel(TerminalToolLabel{"xmark", model_.text("Back to applets", "Zur Auswahl"), false});
}

// isHidden() tells what update() chose for the widget itself; isVisible() would also be false
// while a parent is not shown.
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
    // Any language other than German becomes English. The model is returned so that the
    // constructor can set the language inside its initialiser, before the launcher asks for its
    // texts.
    model.language = setup.language() == VelmarOnboarding::AppLanguage::german ? "de" : "en";
    return model;
}
}  // namespace

AppletWorkspaceView::AppletWorkspaceView(AppletWorkspaceModel& model, VelmarOnboarding::OnboardingModel& setup,
                                         QWidget* parent)
    : AppletWorkspaceView(speaking(model, setup), parent) {
    setup_ = &setup;
    // Only this constructor connects followLanguage(), which relies on setup_ being set.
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
    // Builds the first content straight away; later updates come from the model's signal.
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

// Decides between launcher and running view. With a runtime, the launcher goes and a view for
// exactly that runtime is made; without one, the running view goes and the launcher is built if
// needed. A change that keeps the same runtime leaves the running view in place.
void AppletWorkspaceView::update() {
    const auto& runtime = model_.runtime();
    if (runtime) {
        if (!running_ || running_->runtime() != runtime) {
            if (launcher_) {
                // The change may come from a click on a card inside this launcher, so it is hidden
                // now and deleted once the event loop is back.
                launcher_->deleteLater();
                launcher_->hide();
                // The fields below point into the launcher and are cleared with it, because code
                // such as arrangeHeader() tests them. Clearing entries_ makes makeCard() decline
                // if the old grid still asks.
                launcher_ = nullptr;
                search_ = nullptr;
                grid_ = nullptr;
                empty_ = nullptr;
                header_ = nullptr;
                titles_ = nullptr;
                entries_.clear();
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
        // Runs at every change without a runtime, so searching and enabling applets reach the grid
        // this way.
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
    // With the width ignored, the titles never force the page to be wider; arrangeHeader() reads
    // their size hint itself.
    titles_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleColumn->addWidget(plainLabel(QStringLiteral("WebApplets"), systemFont(24, QFont::Bold),
                                      Palette::primaryText(), titles_));
    titleColumn->addWidget(plainLabel(qs(model_.text("Your tools, right inside Velmarix.",
                                                     "Deine Werkzeuge, direkt in Velmarix.")),
                                      systemFont(13), Palette::secondaryText(), titles_));
    // The field starts with the model's query, and typing goes back to the model, whose change
    // then rebuilds the cards.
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
    // The card height is measured once for each launcher. The maker gets an index into entries_.
    grid_ = new AppletCardGrid(AppletCard::standardHeight(model_), [this](std::size_t i) { return makeCard(i); }, area);
    areaColumn->addWidget(grid_);
    areaColumn->addStretch(1);
    scroll->setWidget(area);
    // Must follow setWidget(), so that the grid sits inside the viewport it measures against.
    grid_->followScrolling(scroll);
    column->addWidget(scroll, 1);
    column_->addWidget(launcher_);
    stacked_ = false;
    // The new header has no layout yet, so this call always creates one, whatever stacked_ says.
    arrangeHeader();
}

void AppletWorkspaceView::arrangeHeader() {
    if (!header_) return;
    // One row when title block, gap and a 280-point field fit; else stacked.
    const int available = width() - 48;
    // The 48 above are the two side margins. With titles 260 wide, 260 + 24 + 280 = 564 are
    // needed, so a page of 612 still gets one row and 611 stacks.
    const bool stack = titles_->sizeHint().width() + 24 + 280 > available;
    // Resizing calls this constantly; the layout is rebuilt only when the arrangement flips.
    if (header_->layout() && stack == stacked_) return;
    stacked_ = stack;
    // A widget takes no second layout while it has one. Deleting the layout leaves the titles and
    // the search field alive, since they belong to header_.
    delete header_->layout();
    if (stack) {
        auto* layout = new QVBoxLayout(header_);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(12);
        // Lifts the fixed width of 280 that the one-row arrangement may have set, so the field can
        // fill the line.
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
    // Renewed before setSlots(), which may call makeCard() with the new indices at once.
    entries_ = model_.filtered();
    empty_->setVisible(entries_.empty());
    // The cards made so far stay while their applets are listed; one whose
    // installation changed under its id (an update, a rewritten package)
    // shows it anew in place. The grid makes the others as they come into view.
    std::unordered_map<VelmarCore::UUID, AppletCard*> made;
    for (auto* card : grid_->cards()) {
        // The cast holds because makeCard(), the grid's only maker, returns nothing but
        // AppletCards.
        auto* shown = static_cast<AppletCard*>(card);
        made.emplace(shown->installationID(), shown);
    }
    std::vector<QWidget*> slots;
    slots.reserve(entries_.size());
    for (const auto& installation : entries_) {
        AppletCard* card = nullptr;
        if (const auto found = made.find(installation.id); found != made.end()) {
            card = found->second;
            // Taken out once used, so one card can never end up in two slots.
            made.erase(found);
            if (!card->shows(installation)) card->setInstallation(installation, model_);
        }
        // Null marks an applet whose card has not been made; the grid makes it when the slot is
        // seen.
        slots.push_back(card);
    }
    grid_->setSlots(std::move(slots));
}

QWidget* AppletWorkspaceView::makeCard(std::size_t index) {
    // A launcher on its way out lists nothing.
    if (index >= entries_.size()) return nullptr;
    const auto& installation = entries_[index];
    auto* card = new AppletCard(installation, model_, grid_);
    // The click keeps the id and not the index or a reference, since the list may have changed by
    // then. The applet is looked up afresh, and nothing starts if it is no longer listed.
    const auto id = installation.id;
    QObject::connect(card, &QAbstractButton::clicked, this, [this, id] {
        for (const auto& i : model_.filtered())
            if (i.id == id) return model_.start(i, nlohmann::json::object(), std::nullopt);
    });
    return card;
}

void AppletWorkspaceView::followLanguage() {
    speaking(model_, *setup_);
    // A running applet only gets new labels. The launcher's texts are fixed when it is built, so
    // it is replaced as a whole.
    if (running_) running_->relabel();
    if (!launcher_) return;
    // The query lives in the model, so a new launcher shows the same search.
    const bool typing = search_->field()->hasFocus();
    delete launcher_;
    launcher_ = nullptr;
    // buildLauncher() sets the other pointers into the launcher again before anything reads them.
    grid_ = nullptr;
    entries_.clear();
    buildLauncher();
    rebuildCards();
    if (typing) search_->field()->setFocus();
}

void AppletWorkspaceView::showError() {
    // A further error while an alert is up opens no second one; update() runs often and would
    // otherwise stack them.
    if (!model_.error || alert_) return;
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("WebApplets"), QString(), QMessageBox::Ok, this);
    setPlainMessageText(alert, qs(*model_.error));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName(QStringLiteral("applet-error-alert"));
    alert_ = alert;
    QObject::connect(alert, &QMessageBox::finished, this, [this] {
        // The error is cleared only when the alert is closed. Until then it stays in the model,
        // and left there it would bring the alert back at the next update().
        if (model_.error) model_.setError(std::nullopt);
    });
    // open() returns at once, so update() is not held up while the alert waits for its answer.
    alert->open();
}

}  // namespace Velmarix
