/*
 * Builds the harness page and the shell page as widget trees that are thrown away and built again
 * from the onboarding model when its changed signal fires. The rows keep no lasting state: a click
 * calls the model (install, choose or reset a path, select a shell), and the page shows the result
 * at the next rebuild. On the harness page the header, status row and search field are built once
 * and stay, with only their texts refreshed; the shell page replaces its header and status row as
 * well. Both views hold the model by reference, so it has to outlive them.
 */
#include "Velmarix/Onboarding/views/SetupPages.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "VelmarCore/TerminalShellCatalog.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"

namespace Velmarix {

using VelmarCore::ToolCategory;
using VelmarCore::ToolDescriptor;
using VelmarCore::ToolDetection;
using VelmarOnboarding::AppLanguage;
using VelmarOnboarding::LocalSetupStep;
using VelmarOnboarding::OnboardingModel;

namespace {

// Turned into a QString with fromLatin1, so it has to stay Latin-1 text.
const char* const nodeDownloadPage = "https://nodejs.org/en/download";

// Built on first use and kept until the program ends, so the returned reference stays valid.
const QColor& orange() {
    static const QColor c(255, 159, 10);
    return c;
}
const QColor& green() {
    static const QColor c(48, 209, 88);
    return c;
}
const QColor& red() {
    static const QColor c(255, 69, 58);
    return c;
}

// The result points into the given vector, so the caller must keep that vector alive and unchanged
// while using it. Null means the id has no detection, which both pages treat like a tool that was
// not found.
const ToolDetection* firstDetection(const std::vector<ToolDetection>& detections, const std::string& id) {
    for (const auto& d : detections)
        if (d.tool.id == id) return &d;
    return nullptr;
}

// An empty name leaves the object name unset. The label is returned so that a caller can fill in
// its text later, as the harness header does.
QLabel* addLabel(QVBoxLayout* layout, const QString& text, const QFont& font, const QColor& color,
                 const QString& name = {}) {
    auto* label = plainLabel(text, font, color);
    label->setWordWrap(true);
    if (!name.isEmpty()) label->setObjectName(name);
    layout->addWidget(label);
    return label;
}

// A plain borderless text button.
QToolButton* textButton(const QString& text, const QColor& color, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0px; }"));
    // The stylesheet names no text colour, so the palette decides it. This call sets the colour
    // for all states, a disabled button included; a caller that wants dimmed text has to override
    // the Disabled group afterwards, as the install button does.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    button->setPalette(palette);
    return button;
}

}  // namespace

// ---- Harness page

HarnessAvailabilityIndicator::HarnessAvailabilityIndicator(bool isScanning, bool isFound, QWidget* parent)
    : QAbstractButton(parent), scanning_(isScanning), found_(isFound) {
    setFixedSize(26, 26);
    setCursor(Qt::PointingHandCursor);
}

void HarnessAvailabilityIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.6);
    painter.setPen(Qt::NoPen);
    // Scanning wins over found: with both set the badge is grey with the arrow, not green with the
    // check mark. The sign below follows the same order.
    painter.setBrush(scanning_ ? QColor(142, 142, 147) : (found_ ? green() : red()));
    // The inset of one pixel on each side leaves a 24 by 24 circle in the 26 by 26 widget, so the
    // smoothed edge is not cut off.
    painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
    painter.setPen(Qt::white);
    painter.setFont(systemFont(13, QFont::Bold));
    const QString sign = scanning_ ? symbolGlyph("arrow.clockwise") : symbolGlyph(found_ ? "checkmark" : "xmark");
    painter.drawText(rect(), Qt::AlignCenter, sign);
}

// With a header the page shows title and intro and has no search field, so search_ stays null;
// without one it gets the search field and texts_ stays empty. rebuild() tells the two layouts
// apart by these.
HarnessSettingsView::HarnessSettingsView(OnboardingModel& model, bool showsHeader, QWidget* parent)
    : QWidget(parent), model_(model), showsHeader_(showsHeader) {
    // A public member, so a caller can replace the dialog with its own chooser. Without a visible
    // window the default returns none at once and opens nothing.
    pathChooser = [this](const ToolDescriptor& tool) -> std::optional<std::filesystem::path> {
        QWidget* host = window();
        if (host == nullptr || !host->isVisible()) return std::nullopt;
        QFileDialog dialog(host, qs(model_.text("choose_title", tool.name)));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setLabelText(QFileDialog::FileName, qs(model_.text("choose_message", tool.executable)));
        dialog.setFileMode(QFileDialog::ExistingFile);
        // Hidden and system entries are listed too, so a program below a dot folder can be
        // reached.
        dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        dialog.setWindowModality(Qt::WindowModal);
        // An accepted dialog with nothing selected counts as cancelled, which also keeps front()
        // below from reading an empty list.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(dialog.selectedFiles().front().toStdString());
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(showsHeader_ ? 20 : 0);
    if (showsHeader_) {
        // Both labels start empty and get their text in rebuild(), so they follow a change of
        // language. The order matters: rebuild() takes index 0 as the title and index 1 as the
        // intro.
        texts_.push_back(addLabel(column, {}, systemFont(30, QFont::Bold), Palette::primaryText(), "harnessTitle"));
        texts_.push_back(addLabel(column, {}, systemFont(14), Palette::secondaryText(), "harnessIntro"));
        column->addWidget(new DiscoveryStatusRow(model_, [&model = model_] {
            return qs(model.didScan.get() ? model.text("found_count", model.harnessCount())
                                          : model.text("Bereit zur Suche"));
        }));
        list_ = new QVBoxLayout;
        list_->setSpacing(10);
        column->addLayout(list_);
    } else {
        auto* top = new QVBoxLayout;
        top->setContentsMargins(24, 14, 24, 14);
        top->setSpacing(10);
        search_ = new SettingsSearchField({}, query_, qs(std::string(VelmarOnboarding::toString(model_.language()))),
                                          [this](const QString& text) { setQuery(text); });
        top->addWidget(search_);
        top->addWidget(new DiscoveryStatusRow(model_, [&model = model_] {
            return qs(model.didScan.get() ? model.text("found_count", model.harnessCount())
                                          : model.text("Bereit zur Suche"));
        }));
        column->addLayout(top);
        auto* content = new SettingsContent(this);
        list_ = content->contentLayout();
        // The stretch gives the remaining height to the content, while the search field and the
        // status row stay above it, outside the part that rebuild() refills.
        column->addWidget(content, 1);
    }
    connection_ = model_.changed.connect([this] { rebuild(); });
    // The signal reports only later changes, so the first rows need a direct call. It comes last
    // because rebuild() uses list_, search_ and texts_ as set above.
    rebuild();
}

// The flag lives in the model, not in the page: once a scan is recorded there, showing this page
// again or in another window starts no new one.
void HarnessSettingsView::showEvent(QShowEvent*) {
    if (!model_.didScan.get()) model_.scan();
}

void HarnessSettingsView::setQuery(const QString& query) {
    // An unchanged text must not cost a rebuild, which would replace the rows and close an open
    // details section.
    if (query == query_) return;
    query_ = query;
    rebuild();
}

void HarnessSettingsView::rebuild() {
    if (search_ != nullptr) {
        // These texts are chosen here and not looked up in the model; a language other than German
        // gets the English ones.
        const bool german = model_.language() == AppLanguage::german;
        const QString title = german ? QStringLiteral("Harnesses und Anbieter suchen") : QStringLiteral("Search harnesses and providers");
        search_->field()->setPlaceholderText(title);
        search_->field()->setAccessibleName(title);
        search_->clearButton()->setAccessibleName(german ? QStringLiteral("Suche leeren") : QStringLiteral("Clear search"));
    }
    if (showsHeader_) {
        static_cast<QLabel*>(texts_[0])->setText(qs(model_.text("harness.title")));
        static_cast<QLabel*>(texts_[1])->setText(qs(model_.text("harness.intro")));
    }
    // A click inside a row can lead here through the model while that row's handler is still
    // running, so the old rows are discarded and not deleted on the spot. On the first call rows_
    // is still null.
    discard(rows_);
    rows_ = new QWidget;
    auto* column = new QVBoxLayout(rows_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    bool anyMatch = false;
    for (const auto& choice : model_.harnessChoices()) {
        // Name and translated summary are searched as one text, ignoring case. For a name "Foo"
        // with the summary "Bar baz" the text is "Foo Bar baz", so "BAR" matches, and so does "o
        // b" across the gap.
        const QString compared = qs(choice.name) + QStringLiteral(" ") + qs(model_.text(choice.summary));
        if (!query_.isEmpty() && !compared.contains(query_, Qt::CaseInsensitive)) continue;
        anyMatch = true;
        // A choice only refers to its tool by id, and the model's list holds tools of other
        // categories too. The first harness with that id gives the row; a choice without one gets
        // no row.
        for (const auto& tool : model_.tools()) {
            if (tool.id != choice.toolID || tool.category != ToolCategory::harness) continue;
            column->addWidget(row(choice, tool));
            break;
        }
    }
    // The message depends on a query being set, so an empty list of choices without a search shows
    // only the hint below.
    if (!query_.isEmpty() && !anyMatch) {
        const bool german = model_.language() == AppLanguage::german;
        auto* empty = new SettingsEmptyState(german ? QStringLiteral("Keine Treffer") : QStringLiteral("No matches"),
                                             german ? QStringLiteral("Versuche einen anderen Suchbegriff.")
                                                    : QStringLiteral("Try another search term."),
                                             QStringLiteral("magnifyingglass"));
        empty->setObjectName(QStringLiteral("harnessEmpty"));
        column->addWidget(empty);
    }
    auto* hint = plainLabel(qs(model_.text("install.hint")), systemFont(12), Palette::secondaryText());
    hint->setObjectName(QStringLiteral("installHint"));
    hint->setWordWrap(true);
    column->addWidget(hint);
    // list_ outlives the rebuilds; adding the new widget gives it its place and its parent.
    list_->addWidget(rows_);
}

// Draws one choice from the model's state at this moment. Nothing in the card updates itself: a
// new phase, failure or detection becomes visible when rebuild() makes a new card.
QWidget* HarnessSettingsView::row(const VelmarCore::HarnessChoice& choice, const ToolDescriptor& tool) {
    const ToolDetection* detection = firstDetection(model_.detections.get(), tool.id);
    const bool found = detection != nullptr && detection->isFound();
    // Also false when nothing is being installed, since an empty optional never equals an id.
    const bool installing = model_.installingToolID.get() == tool.id;
    const bool scanning = model_.isScanning.get();

    auto* card = new RoundedPanel(12, Palette::card(), Palette::white(0.06));
    card->setObjectName(QStringLiteral("harness-") + qs(tool.id));
    card->setMinimumHeight(48);
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(14, 14, 14, 14);
    line->setSpacing(12);
    auto* icon = plainLabel(symbolGlyph("terminal"), systemFont(18, QFont::Bold),
                            found ? Palette::accent() : Palette::secondaryText());
    icon->setFixedWidth(34);
    icon->setAlignment(Qt::AlignCenter);
    line->addWidget(icon);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(plainLabel(qs(choice.name), systemFont(13, QFont::DemiBold), Palette::primaryText()));
    // A running scan hides the earlier result. Otherwise a choice with a provider names the
    // harness it runs through, and a plain one just says found or not found. The German phrases
    // are passed to text() like the dotted keys, so changing their wording changes the lookup.
    std::string status;
    if (scanning) status = model_.text("Suche …");
    else if (choice.providerID) status = model_.text(found ? "harness.route_found" : "harness.route_missing", tool.name);
    else status = model_.text(found ? "Gefunden" : "Nicht gefunden");
    // The colour follows the last detection even during a scan, so a harness already found stays
    // in the accent colour while its text says that the search is running.
    auto* statusLabel = plainLabel(qs(status), systemFont(11), found ? Palette::accent() : Palette::secondaryText());
    statusLabel->setObjectName(QStringLiteral("status"));
    heading->addWidget(statusLabel);
    heading->addStretch(1);
    texts->addLayout(heading);
    addLabel(texts, qs(model_.text(choice.summary)), systemFont(12), Palette::secondaryText(), "summary");
    if (installing) {
        // The key is put together from the phase's name, so a new phase needs a text under
        // "install.phase." with that name.
        addLabel(texts, qs(model_.text("install.phase." + std::string(VelmarCore::toString(model_.installationPhase.get())))),
                 systemFont(12), Palette::accent(), "phase");
    }
    if (model_.needsNode.get().contains(tool.id)) {
        addLabel(texts, qs(model_.text("install.node_required")), systemFont(12), orange(), "nodeRequired");
        auto* link = textButton(qs(model_.text("install.node_link")), Palette::accent(), card);
        link->setObjectName(QStringLiteral("nodeLink"));
        connect(link, &QToolButton::clicked, link, [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(nodeDownloadPage))); });
        texts->addWidget(link);
    }
    // Failures are stored by tool id, so one tool's failure shows in its own row and does not
    // touch the others.
    if (auto failure = model_.installationFailures.get().find(tool.id); failure != model_.installationFailures.get().end()) {
        addLabel(texts, qs(model_.text("install.failed")), systemFont(12), orange(), "installFailed");
        auto* details = textButton(QStringLiteral("▸ ") + qs(model_.text("runtime_details")), Palette::secondaryText(), card);
        details->setObjectName(QStringLiteral("runtimeDetails"));
        details->setCheckable(true);
        auto* message = plainLabel(qs(failure->second), monospacedFont(11), Palette::secondaryText());
        message->setObjectName(QStringLiteral("failureMessage"));
        message->setWordWrap(true);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Starts hidden to match the unchecked button; from then on toggled() passes its state
        // straight to setVisible(). A rebuild makes both anew, so open details close again.
        message->setVisible(false);
        connect(details, &QToolButton::toggled, message, &QLabel::setVisible);
        texts->addWidget(details);
        texts->addWidget(message);
    }
    if (choice.setupURL) {
        auto* link = textButton(qs(model_.text("harness.provider_setup")), Palette::accent(), card);
        // The address is copied into the handler, because the choice is only a reference here and
        // the click comes after this method has returned.
        connect(link, &QToolButton::clicked, link,
                [url = qs(*choice.setupURL)] { QDesktopServices::openUrl(QUrl(url)); });
        texts->addWidget(link);
        addLabel(texts, qs(model_.text("harness.provider_unchecked")), systemFont(11), Palette::tertiaryText());
    }
    if (detection != nullptr && detection->executableURL) {
        const QString path = qs(detection->executableURL->string());
        auto* location = plainLabel(path, monospacedFont(11), Palette::tertiaryText());
        location->setObjectName(QStringLiteral("path"));
        location->setToolTip(plainTip(path));
        location->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Measured with the label's own font, so the font has to be set before. A path wider than
        // 520 pixels loses its middle and keeps the start and the file name; the tooltip has the
        // full path.
        location->setText(QFontMetrics(location->font()).elidedText(path, Qt::ElideMiddle, 520));
        texts->addWidget(location);
    }
    line->addLayout(texts, 1);

    // Installing is the first thing a missing harness offers: in the row,
    // not only in the menu behind the indicator.
    if (!found && !installing && !scanning && model_.didScan.get()) {
        auto* installButton = textButton(qs(model_.text("install.action")), Palette::accent(), card);
        installButton->setObjectName(QStringLiteral("installButton"));
        installButton->setAccessibleName(qs(model_.text("install.action") + " " + tool.name));
        installButton->setEnabled(model_.canInstall());
        // Another installation holds every row: the button shows it waits.
        QPalette dimmed = installButton->palette();
        dimmed.setColor(QPalette::Disabled, QPalette::ButtonText, Palette::tertiaryText());
        installButton->setPalette(dimmed);
        // The tool is captured by value because the click comes long after the loop in rebuild()
        // that supplied the reference. With the view as context, the connection ends when the view
        // does.
        connect(installButton, &QToolButton::clicked, this, [this, tool] { model_.install(tool); });
        line->addWidget(installButton, 0, Qt::AlignVCenter);
    }

    // The first argument means busy or unknown, not only scanning. Before the first scan nothing
    // is known, so a tool without a detection shows the grey arrow and not the red cross.
    auto* menuButton = new HarnessAvailabilityIndicator(installing || scanning || !model_.didScan.get(), found, card);
    menuButton->setObjectName(QStringLiteral("menu"));
    // An installation of any tool blocks the menus of all rows: while one harness is being
    // installed, the path of another cannot be changed either.
    menuButton->setEnabled(!scanning && !model_.installingToolID.get());
    menuButton->setAccessibleName(qs(model_.text("manage_path", tool.name)));
    menuButton->setAccessibleDescription(qs(installing ? model_.text("install.running")
                                            : (scanning || !model_.didScan.get()) ? model_.text("Suche …")
                                            : model_.text(found ? "Gefunden" : "Nicht gefunden")));
    auto* menu = new QMenu(menuButton);
    // Unlike the button in the row, this entry does not wait for a first scan; it is there
    // whenever the tool is not found.
    if (!found) {
        QAction* install = menu->addAction(qs(model_.text("install.action")));
        install->setObjectName(QStringLiteral("install"));
        install->setEnabled(model_.canInstall());
        connect(install, &QAction::triggered, this, [this, tool] { model_.install(tool); });
        menu->addSeparator();
    }
    QAction* choose = menu->addAction(qs(model_.text("Programmpfad wählen …")));
    choose->setObjectName(QStringLiteral("choose"));
    connect(choose, &QAction::triggered, this, [this, tool] { choosePath(tool); });
    // Going back to automatic detection is offered only where a path was chosen by hand.
    if (model_.overrides.get().contains(tool.id)) {
        QAction* reset = menu->addAction(qs(model_.text("Automatisch erkennen")));
        reset->setObjectName(QStringLiteral("reset"));
        connect(reset, &QAction::triggered, this, [this, tool] { model_.resetExecutable(tool); });
    }
    // The menu belongs to the button and goes with it; the guarded pointer turns null if the menu
    // is deleted first. popup() returns at once, so no nested event loop runs inside the click
    // handler. The menu opens at the badge's lower left corner.
    QPointer<QMenu> shown = menu;
    connect(menuButton, &QAbstractButton::clicked, menuButton, [menuButton, shown] {
        if (shown) shown->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
    });
    line->addWidget(menuButton, 0, Qt::AlignVCenter);
    return card;
}

// Without a chooser, or when the user cancels, the model is not touched and an earlier choice
// stays in force.
void HarnessSettingsView::choosePath(const ToolDescriptor& tool) {
    if (!pathChooser) return;
    if (auto chosen = pathChooser(tool)) model_.chooseExecutable(*chosen, tool);
}

// ---- Shell page

namespace {

// A whole card that acts as one button. The selection is fixed when the row is made; choosing
// another shell shows up through new rows, not through a change to this one.
class ShellRow : public QAbstractButton {
public:
    explicit ShellRow(bool selected, QWidget* parent = nullptr) : QAbstractButton(parent), selected_(selected) {
        setCursor(Qt::PointingHandCursor);
    }
    // The size comes from the layout inside, so the card grows with its labels; 400 by 72 applies
    // only while it has no layout. The minimum is the same size, which keeps a tight page from
    // squeezing the text.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(400, 72); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Dims only the card painted here; the labels on it are widgets of their own and paint
        // themselves.
        if (!isEnabled()) painter.setOpacity(0.7);
        paintChoiceCard(painter, QRectF(rect()), selected_);
    }

private:
    bool selected_;
};

}  // namespace

ShellSelectionView::ShellSelectionView(OnboardingModel& model, bool showsHeader, QWidget* parent)
    : QWidget(parent), model_(model), showsHeader_(showsHeader) {
    // This layout has to exist before the first rebuild(), which adds the content through
    // layout().
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    connection_ = model_.changed.connect([this] { rebuild(); });
    rebuild();
}

void ShellSelectionView::rebuild() {
    discard(content_);
    content_ = new QWidget;
    auto* parts = new QVBoxLayout(content_);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(20);
    if (showsHeader_) {
        auto* title = plainLabel(qs(model_.text("shell.title")), systemFont(30, QFont::Bold), Palette::primaryText());
        title->setObjectName(QStringLiteral("shellTitle"));
        parts->addWidget(title);
        auto* intro = plainLabel(qs(model_.text("shell.intro")), systemFont(14), Palette::secondaryText());
        intro->setObjectName(QStringLiteral("shellIntro"));
        intro->setWordWrap(true);
        parts->addWidget(intro);
    }
    // The row may outlive this view by a turn of the loop (it is discarded,
    // not deleted): it holds the model, not the view.
    parts->addWidget(new DiscoveryStatusRow(model_, [&model = model_] {
        int found = 0;
        for (const auto& d : model.shellDetections()) found += d.isFound() ? 1 : 0;
        return qs(model.text("shell.found", found));
    }));
    // Kept in a local for the whole loop, because firstDetection() returns pointers into it.
    const auto shells = model_.shellDetections();
    // Goes through the catalogue and not the detections, so a shell that was never detected still
    // gets its row, marked as missing.
    for (const auto& shell : VelmarCore::TerminalShellCatalog::tools()) {
        const ToolDetection* detection = firstDetection(shells, shell.id);
        const bool found = detection != nullptr && detection->isFound();
        const bool selected = model_.selectedShellID.get() == shell.id;
        auto* row = new ShellRow(selected);
        row->setObjectName(QStringLiteral("shell-") + qs(shell.id));
        // Only a shell that was found can be picked, and none during a scan, when the detections
        // may still change.
        row->setEnabled(found && !model_.isScanning.get());
        row->setAccessibleName(qs(model_.text("shell.select", shell.name)));
        // Missing wins over selected: a chosen shell that is no longer found keeps its filled
        // radio sign but is described as missing.
        row->setAccessibleDescription(
            qs(!found ? model_.text("shell.missing") : model_.text(selected ? "local.selected" : "local.unselected")));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 16, 16, 16);
        line->setSpacing(14);
        auto* radio = plainLabel(symbolGlyph(selected ? "largecircle.fill.circle" : "circle"), systemFont(18),
                                 Palette::accent());
        radio->setObjectName(QStringLiteral("radio"));
        line->addWidget(radio);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(5);
        texts->addWidget(plainLabel(qs(shell.name), systemFont(14, QFont::DemiBold), Palette::primaryText()));
        texts->addWidget(plainLabel(qs(model_.text(shell.summary)), systemFont(12), Palette::secondaryText()));
        // The path is read only when found is true, which relies on isFound() implying a set
        // executableURL.
        auto* location = plainLabel(found ? qs(detection->executableURL->string()) : qs(model_.text("shell.missing")),
                                    monospacedFont(11), Palette::secondaryText());
        location->setObjectName(QStringLiteral("location"));
        texts->addWidget(location);
        line->addLayout(texts, 1);
        // Separate from the radio sign on the left: that one shows the choice, this one whether
        // the shell was found. A shell can be found without being chosen.
        auto* mark = plainLabel(symbolGlyph(found ? "checkmark.circle.fill" : "xmark.circle.fill"), systemFont(18),
                                found ? green() : red());
        mark->setObjectName(QStringLiteral("mark"));
        line->addWidget(mark);
        // Only sets the model's value, with the id copied into the handler; the row does not
        // redraw itself.
        connect(row, &QAbstractButton::clicked, this, [this, id = shell.id] { model_.selectedShellID.set(id); });
        parts->addWidget(row);
    }
    auto* scope = plainLabel(qs(model_.text("shell.scope")), systemFont(12), Palette::secondaryText());
    scope->setWordWrap(true);
    parts->addWidget(scope);
    layout()->addWidget(content_);
}

}  // namespace Velmarix
