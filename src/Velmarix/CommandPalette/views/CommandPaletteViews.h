#pragma once
// The command palette's overlay over the main window's content, and the
// header's indicator of a running diagnostic recording.
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/CommandPalette/CommandPaletteModel.h"

class QLabel;
class QVBoxLayout;
class QHBoxLayout;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;
class WorkspacePaletteBridge;
class QtPaletteSurface;

// The palette's search field: frameless, 19 points; it registers with the
// palette on every update and whenever it enters a window, and knows while
// an input method is composing.
class PaletteSearchField : public QLineEdit {
public:
    PaletteSearchField(std::weak_ptr<CommandPaletteModel> palette, VelmarCore::UUID request, QWidget* parent);
    ~PaletteSearchField() override;
    const VelmarCore::UUID& request() const { return request_; }
    // The field is built for the handoff of the moment; a later one renames it.
    void setRequest(const VelmarCore::UUID& request);
    bool composing() const { return composing_; }
    void update(const std::string& query);

protected:
    void showEvent(QShowEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    std::weak_ptr<CommandPaletteModel> palette_;
    VelmarCore::UUID request_;
    bool composing_ = false;
};

// An invisible widget behind the list's rows through which the palette's
// recorder finds the list's scroll area. It takes no clicks and no focus,
// and hands the recorder a finder that lapses with the widget.
class PaletteDiagnosticScrollProbe : public QWidget {
public:
    PaletteDiagnosticScrollProbe(std::weak_ptr<CommandPaletteModel> palette, QWidget* parent = nullptr);
    ~PaletteDiagnosticScrollProbe() override;
    // Registers the probe with the recorder again (on every update of the list).
    void attach();

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    std::weak_ptr<CommandPaletteModel> palette_;
    std::shared_ptr<PaletteScrollProbe> finder_;
};

class CommandPaletteView : public QWidget {
public:
    CommandPaletteView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
    ~CommandPaletteView() override;

    PaletteSearchField* searchField() const { return field_; }
    QScrollArea* list() const { return list_; }
    QWidget* panel() const { return panel_; }
    // The labels shown, for tests: the context line, the hint, the error and the footer count.
    QString contextText() const;
    QString hintText() const;
    QString errorText() const;
    QString countText() const;
    bool spinnerShown() const;
    bool backShown() const;
    // One per entry, in order; null for a row scrolled out of reach and not made.
    std::vector<QWidget*> rowButtons() const;
    PaletteDiagnosticScrollProbe* scrollProbe() const { return probe_; }
    WorkspacePaletteBridge& bridge() const { return *bridge_; }
    static int listHeight(int count);
    // Rows are 66 high, 4 apart, inside a padding of 8.
    static int contentHeight(int count);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void schedule();
    void refresh();
    void rebuildHeader();
    // The header's, the empty state's and the footer's texts in the current language.
    void retranslate();
    QString shortcutHint() const;
    void rebuildRows();
    // Makes the rows in or near the visible part of the list (every row on
    // the resource page) and drops the others, reporting the changes.
    void materializeRows(bool rebuild);
    QWidget* makeLine(const CommandPaletteModel::Entry& entry, int index);
    void placeLines();
    // The rows now on screen, in index order: entry id and index.
    void reportRows(const std::vector<std::pair<std::string, int>>& shown);
    void reportView();
    void viewDisappeared();
    void scrollToSelection();
    // Puts the shield under the panel's inside, as the panel now lies.
    void placeShield();
    std::shared_ptr<CommandPaletteModel> palette() const;

    WorkspaceModel& workspace_;
    VelmarOnboarding::OnboardingModel& setup_;
    std::unique_ptr<WorkspacePaletteBridge> bridge_;
    std::shared_ptr<QtPaletteSurface> surface_;
    QWidget* panel_ = nullptr;
    // A sibling under this view, opaque where the panel is: what lies
    // beneath the palette is not painted again for a change of the panel.
    QPointer<QWidget> shield_;
    QVBoxLayout* panelColumn_ = nullptr;
    QWidget* header_ = nullptr;
    QHBoxLayout* headerRow_ = nullptr;
    QWidget* back_ = nullptr;
    QPointer<PaletteSearchField> field_;
    QLabel* spinner_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* confirmTitle_ = nullptr;
    QLabel* footerKeys_ = nullptr;
    QLabel* context_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* count_ = nullptr;
    PaletteDiagnosticScrollProbe* probe_ = nullptr;
    // The entries of the last redraw, for the rows that scrolling makes.
    static std::shared_ptr<const CommandPaletteModel::EntryList> noEntries();
    std::shared_ptr<const CommandPaletteModel::EntryList> entries_ = noEntries();
    std::map<int, QWidget*> lines_;
    std::map<int, QWidget*> buttons_;
    // The rows on screen as reported: entry id to the page and index they were made for.
    struct ShownRow {
        CommandPaletteModel::Page page;
        int index;
    };
    std::map<std::string, ShownRow> shownRows_;
    // What the view last reported, while it is on screen.
    std::optional<std::pair<CommandPaletteModel::Page, int>> reported_;
    std::optional<CommandPaletteModel::Page> headerPage_;
    int rowsSelected_ = -1;
    bool rowsBusy_ = false;
    int rowsLanguage_ = -1;
    // A refresh on the loop's own turn, not inside a handler of a row.
    bool deferred_ = false;
    bool scheduled_ = false;
    std::vector<VelmarPlatform::Connection> connections_;
};

// The header's button while the extended recording runs; pressing it stops
// the recording. In every other state it takes no space.
class DiagnosticRecordingIndicator : public QToolButton {
public:
    DiagnosticRecordingIndicator(std::shared_ptr<DiagnosticRecording> recording,
                                 const VelmarOnboarding::OnboardingModel& setup, QWidget* parent = nullptr);

private:
    void refresh();
    std::shared_ptr<DiagnosticRecording> recording_;
    VelmarPlatform::Connection connection_;
};

// "%02d:%02d" of the seconds left, rounded up, never below zero.
std::string recordingCountdown(const DiagnosticRecording& recording);

QWidget* makeCommandPaletteView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QWidget* makeDiagnosticRecordingIndicator(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup,
                                          QWidget* parent);

}  // namespace Velmarix
