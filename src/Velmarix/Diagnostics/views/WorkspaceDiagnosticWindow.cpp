/*
 * Shows the diagnostic window and gathers the report that it offers for saving. The controller
 * makes the window on first use, later only shows it again, and binds the view's buttons to its
 * own methods. A run hands the exporter a callback to capture(), which reads workspace, setup,
 * window and screen state into one report. The exporter holds the phase, the report and the
 * outcome of a save; its change signal drives refresh(), which redraws the view from that state.
 * The code reads and changes widgets, so it belongs on the GUI thread.
 */
#include "Velmarix/Diagnostics/views/WorkspaceDiagnosticWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QAbstractSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Paths.h"
#include "Velmarix/CommandPalette/views/DiagnosticRecordingControls.h"
#include "Velmarix/CommandPalette/views/WorkspacePaletteBridge.h"
#include "Velmarix/Diagnostics/DiagnosticResultSummary.h"
#include "Velmarix/Diagnostics/DiagnosticWorkspaceCapture.h"
#include "Velmarix/Diagnostics/views/PortalDiagnosticAccessibility.h"
#include "Velmarix/Kit/views/BrandImage.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Workspace/WorkspaceModel.h"
#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"
#include "VelmarTerminal/TerminalWorkspaceTab.h"
#include "VelmarTerminal/widgets/QtTerminalPane.h"

namespace Velmarix {

using Phase = WorkspaceDiagnosticExporter::Phase;

namespace {

// A rounded panel; `fill` and an optional inner border.
class Card : public QWidget {
public:
    explicit Card(QColor fill, std::optional<QColor> border = std::nullopt, QWidget* parent = nullptr)
        : QWidget(parent), fill_(fill), border_(border) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the 1-pixel border on pixel centres: in a card 100 wide the
        // path runs from 0.5 to 99.5, so the stroke covers whole pixels and is not cut off at the
        // edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.fillPath(path, fill_);
        if (border_) {
            p.setPen(QPen(*border_, 1));
            p.drawPath(path);
        }
    }

private:
    QColor fill_;
    std::optional<QColor> border_;
};

// The size is in pixels, not points. Callers pass an empty text where relabel() or refresh() fills
// it in later.
QLabel* label(const QString& text, int size, QColor color, bool bold = false, QWidget* parent = nullptr) {
    auto* l = plainTextLabel(text, parent);
    QFont font = l->font();
    font.setPixelSize(size);
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

QLabel* wrapping(QLabel* l) {
    l->setWordWrap(true);
    // With word wrap the height depends on the width. The Minimum policy makes the size hint the
    // lower bound, so a layout may give the label more height but does not squeeze lines away.
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return l;
}

// Replaces the colour's alpha instead of multiplying it, and works on a copy, so the palette's own
// colour stays as it was.
QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

// The title and detail are text keys, looked up once while the row is built. A language switch
// therefore needs a new row, which the view gets by rebuilding the phase content.
QWidget* scopeRow(VelmarOnboarding::OnboardingModel& setup, const char* symbol, const char* title,
                  const char* detail) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);
    auto* icon = new SymbolView(QString::fromLatin1(symbol), 17, Palette::accent());
    icon->setFixedWidth(24);
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(label(qs(setup.text(title)), 13, Palette::primaryText(), true));
    texts->addWidget(wrapping(label(qs(setup.text(detail)), 11, Palette::secondaryText())));
    layout->addLayout(texts, 1);
    return row;
}

// The inset lines the rule up with the texts of scopeRow(): 14 of margin, 24 of icon and 12 of
// spacing make the 50 that the callers pass. Change those numbers together.
QWidget* divider(int inset) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(inset, 0, 0, 0);
    auto* line = new QFrame;
    line->setFixedHeight(1);
    // The line is nothing but its background, so without this fill the Window colour set below
    // would not be painted.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Palette::white(0.08));
    line->setPalette(palette);
    layout->addWidget(line);
    return holder;
}

// Sets a fixed identifier that does not follow the language. For the buttons, relabel() later
// replaces the accessible name with the visible text, and only the object name keeps the
// identifier.
void name(QWidget* widget, const char* identifier) {
    widget->setObjectName(QString::fromLatin1(identifier));
    widget->setAccessibleName(QString::fromLatin1(identifier));
}

WorkspaceDiagnosticReport::Size measured(QSizeF size) {
    return {measuredLength(size.width()), measuredLength(size.height())};
}

}  // namespace

// ---- save panel ---------------------------------------------------------------------------------------------

void QtDiagnosticSavePanel::present(const std::string& title, const std::string& proposedName,
                                    std::function<void(std::optional<std::filesystem::path>)> completion) {
    auto* dialog = new QFileDialog(parent_, qs(title));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks the parent window only, so other windows stay usable while the user picks a file.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("JSON (*.json)"));
    // Added when the user types a name without an extension: "report" becomes "report.json".
    dialog->setDefaultSuffix(QStringLiteral("json"));
    dialog->setOption(QFileDialog::ShowDirsOnly, false);
    // The home folder, not whatever folder the program was started from.
    dialog->setDirectory(QString::fromStdString(VelmarPlatform::homeDirectory().string()));
    dialog->selectFile(qs(proposedName));
    // The completion runs once, for a choice or for a cancel.
    auto done = std::make_shared<std::function<void(std::optional<std::filesystem::path>)>>(std::move(completion));
    // The function sits behind a shared pointer so that this handler can empty it. It is taken out
    // before it is called, so a second finished signal stops at the first check, as does an empty
    // completion.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        if (!*done) return;
        auto call = std::exchange(*done, nullptr);
        const auto files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            call(std::filesystem::path(files.front().toStdString()));
        else
            call(std::nullopt);
    });
    // Returns at once. The choice arrives later through the handler above, so a caller must keep
    // whatever its completion uses until then.
    dialog->open();
}

// ---- the view -----------------------------------------------------------------------------------------------

WorkspaceDiagnosticsView::WorkspaceDiagnosticsView(std::shared_ptr<WorkspaceDiagnosticExporter> exporter,
                                                   VelmarOnboarding::OnboardingModel& setup,
                                                   std::shared_ptr<DiagnosticRecording> recording,
                                                   VelmarPlatform::Executor& clock, Actions actions, QWidget* parent)
    : QWidget(parent), exporter_(std::move(exporter)), setup_(setup), actions_(std::move(actions)) {
    // From top to bottom: header, scrolling column, privacy card, footer. Only the column takes
    // the spare height, so on a low screen it scrolls while the privacy text and the buttons stay
    // in view.
    auto* root = new QVBoxLayout(this);
    // The system title bar sits above the content, so the top needs less room.
    root->setContentsMargins(28, 24, 28, 24);
    root->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    auto* brand = new BrandImage(QStringLiteral("velmarix-icon-v1"));
    brand->setFixedSize(52, 52);
    header->addWidget(brand);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    title_ = label({}, 25, Palette::primaryText(), true);
    titles->addWidget(title_);
    phase_ = label({}, 12, Palette::secondaryText());
    name(phase_, "diagnostic-phase");
    titles->addWidget(phase_);
    header->addLayout(titles);
    header->addStretch(1);
    root->addLayout(header);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(16);
    // These controls sit beside phaseHost_, not in it, so a phase change replaces the content
    // below them without destroying them.
    recordingControls_ =
        new DiagnosticRecordingControls(std::move(recording), setup_, actions_.startRecording, clock, column);
    columnLayout->addWidget(recordingControls_);
    // Holds at most one widget, the one phaseContent_ points to. rebuildPhaseContent() swaps it.
    phaseHost_ = new QVBoxLayout;
    phaseHost_->setContentsMargins(0, 0, 0, 0);
    columnLayout->addLayout(phaseHost_);
    columnLayout->addStretch(1);
    scroll->setWidget(column);
    root->addWidget(scroll, 1);

    auto* privacy = new Card(withOpacity(Palette::accent(), 0.065), withOpacity(Palette::accent(), 0.2));
    name(privacy, "diagnostic-privacy");
    auto* privacyLayout = new QHBoxLayout(privacy);
    privacyLayout->setContentsMargins(14, 14, 14, 14);
    privacyLayout->setSpacing(12);
    privacyLayout->addWidget(new SymbolView(QStringLiteral("lock.shield"), 21, Palette::accent()), 0, Qt::AlignTop);
    auto* privacyTexts = new QVBoxLayout;
    privacyTexts->setSpacing(6);
    privacyTitle_ = label({}, 13, Palette::primaryText(), true);
    privacyTexts->addWidget(privacyTitle_);
    privacyDetail_ = wrapping(label({}, 11, Palette::secondaryText()));
    privacyTexts->addWidget(privacyDetail_);
    privacyLayout->addLayout(privacyTexts, 1);
    root->addWidget(privacy);

    auto* footer = new QVBoxLayout;
    footer->setSpacing(10);
    saveStatus_ = new QWidget;
    auto* statusLayout = new QHBoxLayout(saveStatus_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    saveSymbol_ = new SymbolView(QStringLiteral("exclamationmark.circle"), 11, Palette::systemOrange());
    saveText_ = label({}, 11, Palette::systemOrange());
    statusLayout->addWidget(saveSymbol_);
    statusLayout->addWidget(saveText_, 1);
    footer->addWidget(saveStatus_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    // The handlers test busy() themselves even though refresh() disables the buttons, because the
    // enabled state is only as new as the last refresh. An action may also be empty, and then the
    // click does nothing.
    close_ = new SecondaryButton(QString(), [this] {
        if (!busy() && actions_.close) actions_.close();
    });
    start_ = new PrimaryButton(QString(), [this] {
        if (!busy() && actions_.start) actions_.start();
    });
    name(start_, "diagnostic-start");
    // Does the same as start_, but as a secondary button, because export_ is the primary one once
    // there is a report. Both share one object name; refresh() shows exactly one of them, so a
    // lookup by name must check which.
    rerun_ = new SecondaryButton(QString(), [this] {
        if (!busy() && actions_.start) actions_.start();
    });
    name(rerun_, "diagnostic-start");
    export_ = new PrimaryButton(QString(), [this] {
        if (!busy() && actions_.exportReport) actions_.exportReport();
    });
    name(export_, "diagnostic-export");
    buttons->addWidget(close_);
    buttons->addStretch(1);
    buttons->addWidget(start_);
    buttons->addWidget(rerun_);
    buttons->addWidget(export_);
    footer->addLayout(buttons);
    root->addLayout(footer);

    // The window is kept while hidden, so a switch must reach it: the phase's
    // content holds nothing of the user's and is made again.
    connections_.push_back(setup_.languageChanged().connect([this](VelmarOnboarding::AppLanguage) {
        relabel();
        // The phase itself has not changed, so without this reset refresh() would keep the content
        // in the old language.
        shownPhase_.reset();
        refresh();
    }));
    relabel();
    connections_.push_back(exporter_->changed.connect([this](std::string_view) { refresh(); }));
    // The exporter is shared and may already be running or finished, so the view takes over its
    // present state instead of waiting for the next change.
    refresh();
}

// Covers only the texts that are the same in each phase. The phase line and the save status are
// set by refresh(), so a language switch has to call both.
void WorkspaceDiagnosticsView::relabel() {
    title_->setText(qs(setup_.text("support_diagnostic.title")));
    privacyTitle_->setText(qs(setup_.text("support_diagnostic.privacy_title")));
    privacyDetail_->setText(qs(setup_.text("support_diagnostic.privacy_detail")));
    close_->setText(qs(setup_.text("diagnostic.close")));
    start_->setText(qs(setup_.text("support_diagnostic.start")));
    rerun_->setText(qs(setup_.text("support_diagnostic.rerun")));
    export_->setText(qs(setup_.text("support_diagnostic.export")));
    for (auto* button : {close_, start_, rerun_, export_}) button->setAccessibleName(button->text());
}

WorkspaceDiagnosticsView::~WorkspaceDiagnosticsView() = default;

// The one gate for the buttons, the keys and the recording controls: a run and an export each lock
// them all, so neither can be started during the other.
bool WorkspaceDiagnosticsView::busy() const {
    return exporter_->phase() == Phase::running || exporter_->exporting();
}

QString WorkspaceDiagnosticsView::phaseText() const { return phase_->text(); }

QString WorkspaceDiagnosticsView::saveStatusText() const {
    // isHidden() asks whether this widget itself was hidden. isVisible() would also be false while
    // the whole window is closed, and the status would then read as empty.
    return saveStatus_->isHidden() ? QString() : saveText_->text();
}

// A hidden export_ stands for "no report to save", since refresh() shows it only together with a
// report. defaultButton() relies on the same rule.
QAbstractButton* WorkspaceDiagnosticsView::startButton() const { return export_->isHidden() ? start_ : rerun_; }

// Return starts a run while there is no report and exports once there is one. While busy there is
// no default, so the key does nothing.
QAbstractButton* WorkspaceDiagnosticsView::defaultButton() const {
    if (busy()) return nullptr;
    return export_->isHidden() ? start_ : export_;
}

// Sees the keys that the focused child did not accept. Return and Escape are used up here even
// when busy, so they do not travel on to a parent.
void WorkspaceDiagnosticsView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = defaultButton()) button->click();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (!busy()) close_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Draws the exporter's whole state each time instead of following single changes, so it may be
// called at any moment and as often as needed.
void WorkspaceDiagnosticsView::refresh() {
    const Phase phase = exporter_->phase();
    const char* phaseKey = phase == Phase::ready     ? "support_diagnostic.ready"
                           : phase == Phase::running ? "support_diagnostic.running"
                           : phase == Phase::finished ? "support_diagnostic.finished"
                                                      : "support_diagnostic.failed";
    phase_->setText(qs(setup_.text(phaseKey)));
    // Both parts are needed: a finished phase without a report still offers start_, because there
    // would be nothing to export.
    const bool withReport = phase == Phase::finished && exporter_->report();
    // Rebuilds only when the phase or the presence of a report changes. A save leaves both as they
    // are, so the results stay in place and only the status line moves. A new report is drawn only
    // if a refresh saw another phase in between.
    if (shownPhase_ != phase || shownReport_ != withReport) rebuildPhaseContent();

    const bool disabled = busy();
    recordingControls_->setControlsDisabled(disabled);
    for (auto* button : {close_, start_, rerun_, export_}) button->setEnabled(!disabled);
    start_->setVisible(!withReport);
    rerun_->setVisible(withReport);
    export_->setVisible(withReport);

    // A failed save is tested first and so wins over a saved one. Both branches set symbol, text
    // and colour in full, because the same widgets serve both and would otherwise keep the look of
    // the last outcome.
    if (exporter_->saveFailed()) {
        saveSymbol_->setSymbol(QStringLiteral("exclamationmark.circle"));
        saveSymbol_->setColor(Palette::systemOrange());
        saveText_->setText(qs(setup_.text("support_diagnostic.retry")));
        QPalette palette = saveText_->palette();
        palette.setColor(QPalette::WindowText, Palette::systemOrange());
        saveText_->setPalette(palette);
        saveStatus_->show();
    } else if (exporter_->saved()) {
        saveSymbol_->setSymbol(QStringLiteral("checkmark.circle"));
        saveSymbol_->setColor(Palette::accent());
        saveText_->setText(qs(setup_.text("support_diagnostic.saved")));
        QPalette palette = saveText_->palette();
        palette.setColor(QPalette::WindowText, Palette::accent());
        saveText_->setPalette(palette);
        saveStatus_->show();
    } else {
        saveStatus_->hide();
    }
}

void WorkspaceDiagnosticsView::rebuildPhaseContent() {
    if (phaseContent_) {
        phaseHost_->removeWidget(phaseContent_);
        phaseContent_->hide();  // until deleted, it would still be drawn
        // Deletion waits for the event loop, so events still under way for the old content do not
        // meet a destroyed widget.
        phaseContent_->deleteLater();
        phaseContent_ = nullptr;
    }
    const Phase phase = exporter_->phase();
    // Noted before anything is built, so a phase that ends up with no content also counts as shown
    // and is not rebuilt at each refresh.
    shownPhase_ = phase;
    shownReport_ = phase == Phase::finished && exporter_->report();
    QWidget* content = nullptr;
    switch (phase) {
    case Phase::ready: {
        content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(16);
        layout->addWidget(wrapping(label(qs(setup_.text("support_diagnostic.intro")), 13, Palette::secondaryText())));
        auto* card = new Card(Palette::card());
        auto* rows = new QVBoxLayout(card);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        rows->addWidget(scopeRow(setup_, "display", "support_diagnostic.scope_system",
                                 "support_diagnostic.scope_system_detail"));
        rows->addWidget(divider(50));
        rows->addWidget(scopeRow(setup_, "square.stack.3d.up", "support_diagnostic.scope_resources",
                                 "support_diagnostic.scope_resources_detail"));
        rows->addWidget(divider(50));
        rows->addWidget(scopeRow(setup_, "waveform.path.ecg", "support_diagnostic.scope_sessions",
                                 "support_diagnostic.scope_sessions_detail"));
        layout->addWidget(card);
        break;
    }
    case Phase::running: {
        content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 8, 0, 0);
        auto* card = new Card(Palette::card());
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(20, 20, 20, 20);
        row->setSpacing(14);
        auto* progress = new QProgressBar;
        // An equal minimum and maximum of 0 makes the bar a moving busy sign, as the run reports
        // no share of work done.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedWidth(32);
        row->addWidget(progress);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(6);
        texts->addWidget(label(qs(setup_.text("support_diagnostic.checking")), 15, Palette::primaryText(), true));
        texts->addWidget(wrapping(label(qs(setup_.text("support_diagnostic.checking_detail")), 12,
                                        Palette::secondaryText())));
        row->addLayout(texts, 1);
        layout->addWidget(card);
        break;
    }
    case Phase::finished:
        // Without a report the content stays null, the host stays empty and the phase line alone
        // says that the run has finished.
        if (exporter_->report()) content = resultsContent(*exporter_->report());
        break;
    case Phase::failed: {
        content = new Card(Palette::card());
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(18, 18, 18, 18);
        layout->setSpacing(10);
        auto* title = new QHBoxLayout;
        title->setSpacing(6);
        title->addWidget(new SymbolView(QStringLiteral("exclamationmark.circle"), 15, Palette::systemOrange()));
        title->addWidget(label(qs(setup_.text("support_diagnostic.failed")), 15, Palette::systemOrange(), true), 1);
        layout->addLayout(title);
        layout->addWidget(wrapping(label(qs(setup_.text("support_diagnostic.failed_detail")), 13,
                                         Palette::secondaryText())));
        break;
    }
    }
    if (content) {
        phaseHost_->addWidget(content);
        phaseContent_ = content;
    }
}

// Copies the values into labels and keeps no reference to the report, so the exporter may replace
// it later. The summary brings text keys, which are put into the current language here.
QWidget* WorkspaceDiagnosticsView::resultsContent(const WorkspaceDiagnosticReport& report) {
    const auto results = DiagnosticResults::of(report);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto* title = new QHBoxLayout;
    title->addWidget(new SymbolView(QStringLiteral("doc.text.magnifyingglass"), 13, Palette::accent()));
    title->addWidget(label(qs(setup_.text("support_diagnostic.result_ready")), 13, Palette::accent(), true));
    title->addStretch(1);
    // capturedAt counts whole seconds since the epoch, as capture() rounds it down; the user sees
    // it in local time.
    const auto captured = QDateTime::fromSecsSinceEpoch(report.capturedAt.time_since_epoch().count()).toLocalTime();
    // Follows the language chosen in the app, not the system's: an afternoon time reads like 14:05
    // in German and 2:05 PM in English.
    const QLocale locale(setup_.language() == VelmarOnboarding::AppLanguage::german ? QStringLiteral("de")
                                                                                     : QStringLiteral("en"));
    auto* time = label(locale.toString(captured.time(), QLocale::ShortFormat), 11, Palette::secondaryText());
    QFont mono = time->font();
    // The style hint guides the font matching towards a fixed-width font if no family of the name
    // below is found.
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    time->setFont(mono);
    title->addWidget(time);
    layout->addLayout(title);

    auto* recording = new QVBoxLayout;
    recording->setSpacing(3);
    recording->addWidget(label(qs(setup_.text(results.recordingKey, results.recordingEventCount)), 12,
                               Palette::primaryText(), true));
    // Asks whether there is a count, not whether it is above zero: a count of 0 still gets its
    // line, and a missing one gets none.
    if (results.droppedEventCount)
        recording->addWidget(
            label(qs(setup_.text("support_recording.dropped", *results.droppedEventCount)), 11, Palette::secondaryText()));
    layout->addLayout(recording);

    auto* tiles = new Card(Palette::card());
    name(tiles, "diagnostic-project-counts");
    auto* tileRow = new QHBoxLayout(tiles);
    tileRow->setContentsMargins(0, 12, 0, 12);
    tileRow->setSpacing(1);
    for (const auto& tile : results.tiles) {
        auto* column = new QVBoxLayout;
        column->setSpacing(5);
        auto* value = label(qs(tile.value), 23, Palette::primaryText(), true);
        value->setAlignment(Qt::AlignCenter);
        auto* caption = label(qs(setup_.text(tile.key)), 11, Palette::secondaryText());
        caption->setAlignment(Qt::AlignCenter);
        column->addWidget(value);
        column->addWidget(caption);
        tileRow->addLayout(column, 1);
    }
    layout->addWidget(tiles);
    if (results.metadataNote)
        layout->addWidget(wrapping(label(qs(setup_.text("support_diagnostic.metadata_unavailable")), 11,
                                         Palette::secondaryText())));

    // The completeness note belongs to this card, so with no rows neither the card nor the note is
    // made.
    if (!results.rows.empty()) {
        auto* card = new Card(Palette::card());
        auto* rows = new QVBoxLayout(card);
        rows->setContentsMargins(14, 14, 14, 14);
        rows->setSpacing(10);
        for (const auto& item : results.rows) {
            auto* row = new QHBoxLayout;
            row->addWidget(label(qs(setup_.text(item.key)), 12, Palette::secondaryText()));
            row->addStretch(1);
            row->addWidget(label(qs(item.value), 12, Palette::primaryText(), true));
            rows->addLayout(row);
        }
        if (results.completenessKey)
            rows->addWidget(wrapping(label(qs(setup_.text(*results.completenessKey)), 11, Palette::secondaryText())));
        layout->addWidget(card);
    }
    return content;
}

// ---- the controller -----------------------------------------------------------------------------------------

namespace {

// Closing only hides it: the run and a save go on, and reopening shows them.
class DiagnosticWindow : public QWidget {
public:
    DiagnosticWindow() : QWidget(nullptr, Qt::Window) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        // An ignored close event keeps Qt from closing the window, and hide() takes it off the
        // screen instead. window_ stays set, so the next show() finds the same view.
        event->ignore();
        hide();
    }
};

}  // namespace

WorkspaceDiagnosticWindowController::WorkspaceDiagnosticWindowController(Dependencies dependencies)
    : deps_(std::move(dependencies)) {
    // Only these two get a default here. The portal source starts reading when it is made, so its
    // answers have time to arrive before the first capture. The exporter, setup, workspace and
    // clock are used without a check and must be given.
    if (!deps_.system) deps_.system = std::make_shared<PosixDiagnosticSystemSource>();
    if (!deps_.accessibility) deps_.accessibility = std::make_shared<PortalDiagnosticAccessibility>();
}

// The window has no parent, so the controller must delete it, and the view goes with it as its
// child. If it was never made, the pointer is null and the delete does nothing.
WorkspaceDiagnosticWindowController::~WorkspaceDiagnosticWindowController() { delete window_.data(); }

void WorkspaceDiagnosticWindowController::noteWorkedIn(QWidget* active) {
    // Null means that no window of the program is active. Skipping that and this window keeps the
    // last other window on record while the user works here or in another program.
    if (active && active != window_) lastWorkedIn_ = active;
}

// Leaves 48 in each direction, up to 680 by 660. An available area of 1024 by 600 gives 680 by
// 552.
QSize WorkspaceDiagnosticWindowController::contentSize(QSize visible) {
    return {std::min(visible.width() - 48, 680), std::min(visible.height() - 48, 660)};
}

// Starts from contentSize(), so the minimum is never larger than the opening size: at 1024 by 600
// it is 640 by 552, not 640 by 560.
QSize WorkspaceDiagnosticWindowController::minimumContentSize(QSize visible) {
    const QSize content = contentSize(visible);
    return {std::min(content.width(), 640), std::min(content.height(), 560)};
}

void WorkspaceDiagnosticWindowController::show(QWidget* sourceWindow) {
    // Comes first because make() takes the screen from it. Each call replaces the source, and a
    // null one clears it, so a later capture describes the window of the latest show().
    sourceWindow_ = sourceWindow ? sourceWindow->window() : nullptr;
    if (!window_) make();
    // Must run before activateWindow() below, which would make this window the active one and lose
    // the one the user came from.
    noteWorkedIn(QApplication::activeWindow());
    window_->setWindowTitle(qs(deps_.setup->text("support_diagnostic.title")));
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void WorkspaceDiagnosticWindowController::make() {
    QScreen* screen = sourceWindow_ ? sourceWindow_->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    // The available area leaves out panels and docks. The fixed size stands in when there is no
    // screen at all.
    const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize content = contentSize(visible.size());

    auto* window = new DiagnosticWindow;
    name(window, "workspace-diagnostics");
    applyDarkScheme(window);
    window->setAutoFillBackground(true);
    window->setMinimumSize(minimumContentSize(visible.size()));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);

    // Expires with the controller. The view's actions hold only this weak reference and test it
    // before they use the controller.
    std::weak_ptr<int> alive = alive_;
    WorkspaceDiagnosticsView::Actions actions;
    actions.startRecording = paletteRecordingStart(*deps_.workspace, *deps_.setup);
    actions.start = [this, alive] {
        if (!alive.expired()) start();
    };
    actions.exportReport = [this, alive] {
        if (!alive.expired()) exportReport();
    };
    // The pointer turns null when the window is deleted, so a late call does nothing. close() goes
    // through closeEvent() and therefore only hides the window.
    QPointer<QWidget> guard = window;
    actions.close = [guard] {
        if (guard) guard->close();
    };
    view_ = new WorkspaceDiagnosticsView(deps_.exporter, *deps_.setup,
                                         deps_.workspace->palette().extendedRecording(), *deps_.clock,
                                         std::move(actions), window);
    layout->addWidget(view_);
    // Qt has no main-window flag: the window the user last worked in is the
    // last one other than this that held activation.
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, window,
                     [this] { noteWorkedIn(QApplication::activeWindow()); });
    window->resize(content);
    // Centres by the opening size: an area of 1024 by 768 at the origin has its centre at 511,
    // 383, so a window of 680 by 660 goes to 171, 53.
    window->move(visible.center() - QPoint(content.width() / 2, content.height() / 2));
    window_ = window;
    // The title belongs to the window, not to the view, so the view's own relabel() does not reach
    // it.
    language_ = deps_.setup->languageChanged().connect([this](VelmarOnboarding::AppLanguage) {
        if (window_) window_->setWindowTitle(qs(deps_.setup->text("support_diagnostic.title")));
    });
}

void WorkspaceDiagnosticWindowController::start() {
    WorkspaceDiagnosticExporter::Start start;
    // Passed as a callback, so the state is read when the exporter asks for it and not at the
    // click. The projects, the tmux path and the recording below are picked now.
    start.capture = [this] { return capture(); };
    start.projects = deps_.workspace->overview().projects();
    // A path given with the dependencies wins; otherwise it comes from the tools that setup has
    // detected.
    start.tmuxExecutable =
        deps_.tmuxExecutable ? deps_.tmuxExecutable : diagnosticTmuxExecutable(deps_.setup->detections.get());
    start.recording = deps_.workspace->palette().extendedRecording();
    deps_.exporter->start(std::move(start));
}

void WorkspaceDiagnosticWindowController::exportReport() {
    if (!window_) return;
    // Held in a member because the exporter gets it by reference and the Qt panel returns before
    // the user has chosen. A local panel would be gone by then.
    panel_ = deps_.savePanel ? deps_.savePanel(window_) : std::make_unique<QtDiagnosticSavePanel>(window_);
    deps_.exporter->exportReport(*panel_, deps_.setup->text("support_diagnostic.export"));
}

WorkspaceDiagnosticReport WorkspaceDiagnosticWindowController::capture() const {
    using Report = WorkspaceDiagnosticReport;
    Report report;
    // Rounded down, so 10:15:07.9 becomes 10:15:07. The recording snapshot at the end uses this
    // same instant, so the two agree.
    report.capturedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    report.system = captureDiagnosticSystem(*deps_.system, *deps_.accessibility);
    report.app = captureDiagnosticApp(
        {deps_.application.version, deps_.application.build, deps_.application.bundleIdentifier,
         deps_.setup->language() == VelmarOnboarding::AppLanguage::german,
         QGuiApplication::applicationState() == Qt::ApplicationActive});

    const auto& overview = deps_.workspace->overview();
    // Hands over addresses of the overview's own data, so nothing is copied for the call and the
    // pointers are meant for its duration only.
    captureDiagnosticProjects({&overview.projects(), &overview.active(), &overview.statuses(), &overview.unavailable(),
                               &overview.starting(), overview.loaded()},
                              report.workspace);

    // Null when show() was given no source. Then the window section is left out, no screen is
    // marked as the window's and no terminal counts as focused in it.
    QWidget* window = sourceWindow_;
    const auto& terminals = deps_.workspace->terminals();
    // The states built below point to data reached through these entries, so the list must stay
    // until captureDiagnosticPanes() has used them.
    const auto panes = terminals.panes();
    std::vector<DiagnosticPaneState> paneStates;
    paneStates.reserve(panes.size());
    bool terminalFocusInWindow = false;
    for (const auto& pane : panes) {
        DiagnosticPaneState state;
        state.session = &pane.session;
        const auto& terminal = *pane.terminal;
        if (terminal.project()) state.project = &*terminal.project();
        state.attached = terminal.attached();
        state.connecting = terminal.connecting();
        state.failed = terminal.failed();
        state.searchPresented = terminal.searchPresented();
        state.inputBusy = terminal.inputBusy();
        state.keyboardFocus = terminal.hasKeyboardFocus();
        state.fontSize = terminal.fontSize();
        // A terminal without a host, or with one of another type, fails the cast and keeps the
        // default place and size. The values read above are taken either way.
        if (const auto* host = dynamic_cast<const VelmarTerminal::QtTerminalPaneHost*>(terminal.host())) {
            const QWidget& container = host->container();
            const QWidget* top = container.window();
            // A widget without a parent is its own window(), so a different top widget means that
            // the pane sits inside a window.
            state.mounted = top != &container;
            // Checks the container, its parents and the window, and stops at the first hidden one.
            // A pane that was not hidden itself but sits on a hidden page therefore counts as
            // hidden.
            for (const QWidget* w = &container; w && !state.hidden; w = w->parentWidget()) state.hidden = w->isHidden();
            state.width = container.width();
            state.height = container.height();
            // Focus in a terminal of another window does not count. The result is used for the
            // responder further down, so this loop has to run before the window section.
            if (window && top == window && state.keyboardFocus) terminalFocusInWindow = true;
        }
        paneStates.push_back(state);
    }
    captureDiagnosticPanes(paneStates, terminals.activePaneID(), overview.projects(), report.workspace);

    auto& workspace = report.workspace;
    workspace.selectedTab = std::string(VelmarTerminal::toString(terminals.selectedTab()));
    workspace.restartingSessionCount = static_cast<std::int64_t>(overview.restarting().size());
    workspace.activatingPersonaCount = static_cast<std::int64_t>(overview.activatingPersonas().size());
    workspace.deletingPersonaCount = static_cast<std::int64_t>(overview.deletingPersonas().size());
    // Only whether there is such a project or session goes into the report, not which one. The
    // error key below is treated the same way.
    workspace.projectTabAvailable = terminals.projectTabProject().has_value();
    workspace.soloTabAvailable = terminals.soloSession().has_value();
    workspace.gitTabAvailable = terminals.gitTabAvailable();
    workspace.notesTabAvailable = terminals.notesTabAvailable();
    workspace.editorTabAvailable = terminals.editorTabAvailable();
    workspace.switchingTerminals = terminals.switching();
    workspace.terminalAttachmentFailed = terminals.failed();
    workspace.overviewHasError = overview.errorKey().has_value();
    workspace.launchDiagnosticPending = overview.diagnosticPending();
    workspace.notificationsPresented = deps_.workspace->notificationsPresented();
    workspace.optionAsMetaKey = VelmarTerminal::TerminalSessionController::optionAsMetaKey();

    const auto& setup = *deps_.setup;
    const auto& shell = setup.shellSelection.get();
    // With no shell chosen the field is left empty instead of holding an empty id.
    report.tools = captureDiagnosticTools({&setup.detections.get(), setup.didScan.get(), setup.isScanning.get(),
                                           setup.completed.get(),
                                           shell ? std::optional<std::string>(shell->id) : std::nullopt,
                                           setup.localConfigurationReady(), setup.selectedEngineID(),
                                           setup.installingToolID.get().has_value()});
    report.lastLaunch = captureDiagnosticLaunch(overview.diagnostic());

    if (window) {
        Report::Window w;
        // The frame size includes the title bar and borders, while size() below is the content
        // alone.
        w.size = measured(window->frameGeometry().size());
        w.contentSize = measured(window->size());
        w.scale = window->devicePixelRatioF();
        w.visible = window->isVisible();
        w.key = window->isActiveWindow();
        // The user usually starts a run from the diagnostic window, so the source is then not the
        // active one. It still counts as main if it was the last other window worked in.
        w.main = w.key || (lastWorkedIn_ && lastWorkedIn_ == window);
        w.miniaturized = window->isMinimized();
        w.fullScreen = window->isFullScreen();
        w.sheetAttached = QtWorkspaceFocus::hasSheet(window);
        // The window's own focus, not the application's: the run is started
        // from this window's button.
        QWidget* widget = window->focusWidget();
        // Null until the native window exists, in which case no focus object is looked up.
        const QWindow* handle = window->windowHandle();
        const QObject* focus = handle ? handle->focusObject() : nullptr;
        DiagnosticFocus kind = DiagnosticFocus::otherWidget;
        // Without a focus widget, a focus object that is null, the native window or the window
        // widget itself means that nothing has focus. Any other object is a focus outside the
        // widgets. The tests below go from the window to the field types, and what matches none
        // stays otherWidget.
        if (!widget) kind = !focus || focus == handle || focus == window ? DiagnosticFocus::none : DiagnosticFocus::notWidget;
        else if (widget == window) kind = DiagnosticFocus::window;
        else if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget))
            kind = DiagnosticFocus::textField;
        else if (qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget))
            kind = DiagnosticFocus::textView;
        // The widget's class alone does not tell that a terminal has focus, so the finding from
        // the pane loop goes along.
        w.responder = diagnosticResponder(kind, terminalFocusInWindow);
        report.window = w;
    }
    std::vector<DiagnosticScreen> screens;
    for (QScreen* screen : QGuiApplication::screens()) {
        // Only sizes are taken, not positions: the full screen and the part left by panels and
        // docks. Both are in device-independent pixels, with the pixel ratio beside them.
        const QSizeF size = screen->geometry().size(), visible = screen->availableGeometry().size();
        screens.push_back({size.width(), size.height(), visible.width(), visible.height(), screen->devicePixelRatio(),
                           window && window->screen() == screen});
    }
    report.displays = captureDiagnosticDisplays(screens);
    auto bridge = std::make_shared<WorkspacePaletteBridge>(deps_.workspace);
    report.palette = deps_.workspace->palette().diagnosticSnapshot(*bridge, deps_.setup);
    // With no recording object the section stays unset. Otherwise the snapshot gets the report's
    // own capture time in seconds.
    if (const auto& recording = deps_.workspace->palette().extendedRecording())
        report.extendedRecording =
            recording->snapshot(static_cast<double>(report.capturedAt.time_since_epoch().count()));
    return report;
}

}  // namespace Velmarix
