/*
 * Shows the result of a launch check in a dialog and exports it as JSON. The content is not
 * updated in place: rebuild() throws away the body widget and makes a new one from the overview
 * model's current state, first in the constructor, then when the record or its pending flag
 * changes and when an export fails. An export asks for a path on the calling thread, hands the
 * file write to the background runner and comes back through the main executor, where a failure
 * leads to another rebuild.
 */
#include "Velmarix/Settings/views/LaunchDiagnosticsView.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarRuntime/LaunchDiagnostics.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Overview/ProjectOverviewModel.h"
#include "Velmarix/Settings/views/SettingsViews.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

namespace {

// Word wrap lets long translated texts grow downwards inside the dialog's fixed width.
QLabel* wrapped(const QString& text, const QFont& font, const QColor& color) {
    auto* label = plainLabel(text, font, color);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// Returns a reference to one shared chooser, so assigning to it replaces the default. Each view
// copies it when constructed; a later replacement does not reach views that already exist.
LaunchDiagnosticsView::SaveChooser& LaunchDiagnosticsView::defaultSaveChooser() {
    static SaveChooser chooser = []() -> std::optional<std::filesystem::path> {
        // Free-standing, not a sheet on the window.
        QFileDialog dialog(nullptr);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.selectFile(QStringLiteral("Velmarix-diagnostic.json"));
        dialog.setNameFilter(QStringLiteral("JSON (*.json)"));
        // Completes a name typed without an extension: "report" becomes "report.json".
        dialog.setDefaultSuffix(QStringLiteral("json"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(dialog.selectedFiles().front().toStdString());
    };
    return chooser;
}

LaunchDiagnosticsView::LaunchDiagnosticsView(ProjectOverviewModel& overview, VelmarOnboarding::OnboardingModel& setup,
                                             VelmarPlatform::Executor& main, BackgroundRunner background,
                                             QWidget* parent)
    : QDialog(parent), overview_(overview), setup_(setup), main_(main), background_(std::move(background)) {
    setObjectName(QStringLiteral("launchDiagnostics"));
    // Blocks input to the parent window while open, not to the application's other windows.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(600);
    applyDarkScheme(this);
    setAutoFillBackground(true);
    // The outer layout stays for the dialog's life and must exist before the first rebuild(),
    // which adds the body to it.
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(24, 24, 24, 24);
    // The overview model names the field that changed. Other fields are ignored, so unrelated
    // updates do not replace widgets the user may be working with.
    connection_ = overview_.changed.connect([this](std::string_view field) {
        if (field == "diagnostic" || field == "diagnosticPending") rebuild();
    });
    rebuild();
}

LaunchDiagnosticsView::~LaunchDiagnosticsView() = default;

// Three states are possible: a record, a check still running, or neither. The record is tested
// first, so one that exists is shown even while another check is pending.
void LaunchDiagnosticsView::rebuild() {
    // body_ is null on the first call. Later calls can come from inside the export button's own
    // click, through exportRecord, while that button still belongs to the old body.
    discard(body_);
    body_ = new QWidget;
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const auto text = [this](std::string_view key) { return qs(setup_.text(key)); };
    setWindowTitle(text("diagnostic.title"));
    column->addWidget(plainLabel(QStringLiteral("\u2695 ") + text("diagnostic.title"), textStyleFont(TextStyle::title2),
                                 Palette::primaryText()));
    column->addWidget(wrapped(text("diagnostic.privacy"), textStyleFont(TextStyle::body), Palette::secondaryText()));
    const auto& report = overview_.diagnostic();
    if (report) {
        // The record's error code is itself the key of the text shown.
        auto* error = wrapped(text(report->errorCode), textStyleFont(TextStyle::body), Palette::systemOrange());
        error->setObjectName(QStringLiteral("errorCode"));
        column->addWidget(error);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(16);
        std::vector<std::pair<const char*, bool>> checks{{"diagnostic.root", report->rootExists},
                                                         {"diagnostic.runtime", report->runtimeExecutable},
                                                         {"diagnostic.shell", report->shellExecutable}};
        // A plain terminal has no harness program to check, so it gets three rows and other
        // records get four.
        if (report->harness != "terminal") checks.emplace_back("projects.harness", report->harnessExecutable);
        int row = 0;
        for (const auto& [key, ok] : checks) {
            grid->addWidget(plainLabel(text(key), textStyleFont(TextStyle::body), Palette::primaryText()), row, 0);
            auto* state = plainLabel((ok ? QStringLiteral("\u2713 ") + text("diagnostic.available")
                                         : QStringLiteral("\u2715 ") + text("diagnostic.unavailable")),
                                     textStyleFont(TextStyle::body), ok ? Palette::systemGreen() : Palette::systemOrange());
            state->setObjectName(ok ? QStringLiteral("checkAvailable") : QStringLiteral("checkUnavailable"));
            grid->addWidget(state, row, 1);
            ++row;
        }
        // Column 2 holds no widget; it takes up the spare width so that names and results stay
        // together on the left.
        grid->setColumnStretch(2, 1);
        column->addLayout(grid);
        QStringList details{qs(report->harness)};
        // Absent parts are skipped along with their separator. A harness "a" with version "1.2",
        // no engine and model "m" gives "a · 1.2 · m".
        for (const auto& part : {report->harnessVersion, report->localEngine, report->localModel})
            if (part) details << qs(*part);
        auto* detailLine = plainLabel(details.join(QStringLiteral(" \u00B7 ")), monospacedFont(11), Palette::secondaryText());
        detailLine->setObjectName(QStringLiteral("details"));
        detailLine->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        column->addWidget(detailLine);
        if (exportFailed_) {
            auto* failed = wrapped(text("diagnostic.export_failed"), textStyleFont(TextStyle::body), Palette::systemOrange());
            failed->setObjectName(QStringLiteral("exportFailed"));
            column->addWidget(failed);
        }
        auto* buttons = new QHBoxLayout;
        auto* exportButton = new QPushButton(text("diagnostic.export"));
        exportButton->setObjectName(QStringLiteral("export"));
        // Buttons in a QDialog are auto-default, so Return would trigger export when it has the
        // focus. With this off, Return goes to the close button, the default below.
        exportButton->setAutoDefault(false);
        connect(exportButton, &QPushButton::clicked, this, [this] { exportRecord(); });
        buttons->addWidget(exportButton);
        buttons->addStretch(1);
        auto* close = new QPushButton(text("diagnostic.close"));
        close->setObjectName(QStringLiteral("close"));
        close->setDefault(true);
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
        buttons->addWidget(close);
        column->addLayout(buttons);
    } else {
        if (overview_.diagnosticPending()) {
            auto* progress = new QProgressBar;
            progress->setObjectName(QStringLiteral("progress"));
            // An empty range turns the bar into a busy indicator, as there is no progress to
            // measure.
            progress->setRange(0, 0);
            column->addWidget(progress);
        } else {
            auto* none = wrapped(text("diagnostic.unavailable"), textStyleFont(TextStyle::body), Palette::secondaryText());
            none->setObjectName(QStringLiteral("unavailable"));
            column->addWidget(none);
        }
        auto* close = new QPushButton(text("diagnostic.close"));
        close->setObjectName(QStringLiteral("close"));
        // Closing without a record ends the dialog as rejected; with a record the close button
        // accepts it.
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        column->addWidget(close, 0, Qt::AlignRight);
    }
    column_->addWidget(body_);
    // The width is fixed, so only the height follows the new body.
    adjustSize();
}

// Returns silently when there is no record, no chooser is set or the user cancels; none of these
// counts as a failed export.
void LaunchDiagnosticsView::exportRecord() {
    const auto& report = overview_.diagnostic();
    if (!report || !saveChooser) return;
    const auto target = saveChooser();
    if (!target) return;
    const std::string text = report->exportText();
    // A record that cannot be encoded even with its bad bytes replaced
    // would be saved as an empty object: count it as a failure instead.
    if (text == "{}") {
        exportFailed_ = true;
        rebuild();
        return;
    }
    // The record can hold the last lines of the pane: private, as the support report is.
    const mode_t mode = 0600;
    // The answer can arrive after the dialog is gone. The QPointer then reads null, and the
    // callback returns before it touches a member.
    QPointer<LaunchDiagnosticsView> self = this;
    awaitOnMain<int, bool>(
        background_, main_, std::weak_ptr<int>(alive_),
        [target = *target, text, mode] {
            return VelmarPlatform::writeFileAtomically(target, text, {.mode = mode}).has_value();
        },
        [self](int&, bool written) {
            // A successful write leaves the dialog as it is; a failed one sets the flag that makes
            // rebuild() add the error line.
            if (!self || written) return;
            self->exportFailed_ = true;
            self->rebuild();
        });
}

// Hands over the overview and main executor of the workspace, which must outlive the dialog
// because the view keeps references to them. The dialog is returned without being shown, and a
// given parent deletes it with itself.
QDialog* makeLaunchDiagnosticsView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent) {
    return new LaunchDiagnosticsView(workspace.overview(), setup, workspace.mainExecutor(), {}, parent);
}

}  // namespace Velmarix
