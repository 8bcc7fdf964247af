/*
 * Declares a widget that builds its screen through three make functions and then refreshes it
 * piece by piece: changed() takes the name of a field, and the update functions each stand for one
 * section, with updateAll() for the whole. The three models are held by reference, while the
 * settings, the link opener and the motion setting are settled from the services at construction.
 * The widget pointers are kept as members, so the same objects can be updated later and handed to
 * tests. The refresh loop belongs to the view alone and goes with it.
 */
#pragma once
// The assistant tab: the header with the persona and its connection, the
// controls bar, the transcript, the approval card, the error row and the
// composer, and beside them the team panel. One widget per section, made
// once and updated in place from the model's named changes. While shown,
// it runs the refresh loop for the selected persona.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarPlatform/Signal.h"
#include "VelmarPlatform/UserDefaults.h"
#include "Velmarix/Assistant/AssistantRefreshLoop.h"
#include "Velmarix/Assistant/views/AssistantViewParts.h"

// Names alone are enough here, since the header holds only pointers to these classes. Code that
// calls a method on one of them includes that class's own header.
class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QToolButton;
class QHBoxLayout;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class AssistantApprovalView;
class AssistantTeamPanel;
class AssistantTranscript;
class AssistantWorkspaceModel;
class WorkspaceModel;

// What the view uses of the desktop; tests replace each.
struct AssistantViewServices {
    // The view's own defaults_ is not optional, so an empty value here has to be resolved in the
    // constructor; it can't be put off until the first read.
    std::optional<VelmarPlatform::UserDefaults> defaults;       // default: the user's defaults
    std::function<void(const std::string& url)> openURL;        // default: the desktop's handler
    // Shared ownership: the view keeps its own reference in motion_, so the caller may drop theirs
    // at once.
    std::shared_ptr<AssistantMotionSetting> motion;             // default: the system setting
};

// The composer's field: Return sends (Shift+Return breaks the line), and
// it grows from 3 to 8 lines, then scrolls.
class AssistantComposerField;

class AssistantWorkspaceView : public QWidget {
public:
    // The three models are stored as references, so they must outlive the view and can't be
    // exchanged later. A parent, when given, owns the view and deletes it in the usual Qt way.
    AssistantWorkspaceView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup,
                           AssistantWorkspaceModel& model, AssistantViewServices services = {}, QWidget* parent = nullptr);
    ~AssistantWorkspaceView() override;

    // ---- the view's state and derived values --------------------------------------------
    bool german() const;
    // Gives the member as it stands, without reading the defaults. A value written to the store
    // elsewhere shows here only after storedFontSize_ is assigned again.
    double storedFontSize() const { return storedFontSize_; }
    double fontSize() const;
    bool showToolCalls() const { return showToolCalls_; }
    void setShowToolCalls(bool show);
    void storeFontSize(double size);

    // The one handler of activated links.
    void openLink(const QUrl& url);
    void openFile(const std::string& path);
    void send();

    // ---- sections, for tests --------------------------------------------------------------
    QLabel* phaseLabel() const { return phaseLabel_; }
    // These accessors hand out plain pointers that carry no ownership: callers must not delete
    // them or keep them beyond the view.
    QWidget* statusDot() const { return dot_; }
    QPushButton* interruptButton() const { return interrupt_; }
    QPushButton* resumeButton() const { return resume_; }
    QWidget* headerAvatar() const { return avatar_; }
    QLabel* personaName() const { return personaName_; }
    QLabel* harnessChip() const { return harness_; }
    QLabel* projectLine() const { return projectLine_; }
    QToolButton* toolCallsButton() const { return toolCalls_; }
    QWidget* voiceGroup() const { return voiceGroup_; }
    QToolButton* voiceButton() const { return voice_; }
    QToolButton* micButton() const { return mic_; }
    QProgressBar* levelMeter() const { return level_; }
    QToolButton* smallerButton() const { return smaller_; }
    QToolButton* resetButton() const { return reset_; }
    QToolButton* largerButton() const { return larger_; }
    AssistantTranscript* transcript() const { return transcript_; }
    AssistantApprovalView* approvalCard() const { return approval_; }
    QWidget* errorRow() const { return errorRow_; }
    QLabel* errorText() const { return errorText_; }
    QScrollArea* attachmentRow() const { return attachmentScroll_; }
    // Defined out of line because AssistantComposerField is only declared in this header. The
    // compiler can't convert it to its QPlainTextEdit base until it has seen the full class.
    QPlainTextEdit* composerField() const;
    QPushButton* sendButton() const { return send_; }
    QToolButton* attachButton() const { return attach_; }
    QProgressBar* sendProgress() const { return sending_; }
    AssistantTeamPanel* team() const { return team_; }
    QSplitter* splitter() const { return splitter_; }
    // Dereferences loop_ without a check, so the loop must exist before the first call.
    AssistantRefreshLoop& refreshLoop() { return *loop_; }

protected:
    // Qt also delivers show and hide events when the window system restores or minimises the
    // window, so each handler may run many times in the life of one view.
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QWidget* makeHeader();
    QWidget* makeControls();
    QWidget* makeComposer();
    // The name is a view into the caller's text and is good only during the call. Work put off
    // until later needs its own copy.
    void changed(std::string_view field);
    void updateHeader();
    void updateControls();
    void updateTranscript();
    void updateApproval();
    void updateError();
    void updateComposer();
    void updateAttachments();
    void updateTeam();
    void updateAll();
    void readSettings();

    WorkspaceModel& workspace_;
    VelmarOnboarding::OnboardingModel& setup_;
    AssistantWorkspaceModel& model_;
    VelmarPlatform::UserDefaults defaults_;
    std::function<void(const std::string&)> openURL_;
    std::shared_ptr<AssistantMotionSetting> motion_;
    // Members are destroyed in reverse order of declaration, so the connections and alive_ below
    // are gone before the loop. Child widgets go later still, in the QWidget base destructor, when
    // no member of this class exists any more; a callback from a dying child must therefore not
    // touch them.
    std::unique_ptr<AssistantRefreshLoop> loop_;
    bool showToolCalls_ = true;
    double storedFontSize_ = 14;

    // The widget pointers from here on start as null until their section is built. An update that
    // could run earlier has to allow for that.
    QWidget* avatarSlot_ = nullptr;
    QHBoxLayout* avatarRow_ = nullptr;
    QWidget* avatar_ = nullptr;
    std::string avatarKey_;
    QWidget* titles_ = nullptr;
    QLabel* personaName_ = nullptr;
    QLabel* harness_ = nullptr;
    QLabel* projectLine_ = nullptr;
    QWidget* dot_ = nullptr;
    QLabel* phaseLabel_ = nullptr;
    QPushButton* interrupt_ = nullptr;
    QPushButton* resume_ = nullptr;
    QToolButton* toolCalls_ = nullptr;
    QWidget* voiceGroup_ = nullptr;
    QToolButton* voice_ = nullptr;
    QToolButton* mic_ = nullptr;
    QProgressBar* level_ = nullptr;
    QToolButton* smaller_ = nullptr;
    QToolButton* reset_ = nullptr;
    QToolButton* larger_ = nullptr;
    AssistantTranscript* transcript_ = nullptr;
    QWidget* approvalHost_ = nullptr;
    AssistantApprovalView* approval_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    QScrollArea* attachmentScroll_ = nullptr;
    AssistantComposerField* field_ = nullptr;
    QToolButton* attach_ = nullptr;
    QLabel* hint_ = nullptr;
    QProgressBar* sending_ = nullptr;
    QPushButton* send_ = nullptr;
    QScrollArea* teamScroll_ = nullptr;
    AssistantTeamPanel* team_ = nullptr;
    QSplitter* splitter_ = nullptr;

    VelmarPlatform::Connection modelChanged_;
    VelmarPlatform::Connection voiceChanged_;
    VelmarPlatform::Connection languageChanged_;
    // A weak_ptr taken from this expires with the view, as long as nobody else keeps a shared
    // copy, which lets a late callback find out that the view is gone. Being declared last, it is
    // the first member to be destroyed.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Velmarix
