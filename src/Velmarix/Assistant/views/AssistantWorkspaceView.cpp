/*
 * Builds and keeps current the assistant page: a header, a controls bar, the transcript with the
 * pending approval and error line, a composer, and a team panel beside them. The constructor lays
 * out the widgets without texts, and the update methods then fill them from the models, so a
 * section can be redrawn at any time. User actions go to the models, whose change notices come
 * back through changed(), which redraws the sections tied to the named field. Tool call visibility
 * and font size live in the user defaults with a copy in the view. A refresh loop polls the model
 * between showEvent and hideEvent and is started again when the selection changes.
 */
#include "Velmarix/Assistant/views/AssistantWorkspaceView.h"

#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTextBlock>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarQtPlatform/URLOpener.h"
#include "VelmarTerminal/TerminalWorkspaceController.h"
#include "Velmarix/Assistant/AssistantViewRules.h"
#include "Velmarix/Assistant/AssistantWorkspaceModel.h"
#include "Velmarix/Assistant/views/AssistantApprovalView.h"
#include "Velmarix/Assistant/views/AssistantTeamPanel.h"
#include "Velmarix/Assistant/views/AssistantTranscript.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ProjectAvatars.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

namespace rules = AssistantViewRules;
using VelmarCore::AssistantPhase;

// ---- composer field -----------------------------------------------------------------------------

class AssistantComposerField : public QPlainTextEdit {
public:
    // Sizes itself to its text through fit(), which runs when the text, the width or the font
    // changes. Tab moves the focus on instead of entering a tab character.
    explicit AssistantComposerField(QWidget* parent = nullptr) : QPlainTextEdit(parent) {
        setObjectName(QStringLiteral("composer-field"));
        setFrameShape(QFrame::NoFrame);
        setTabChangesFocus(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
    }
    // Runs on a plain Enter. While it is empty, Enter is still swallowed and adds no line.
    std::function<void()> onSubmit;

    // Visual lines of the text, at least one.
    int lines() const {
        // Counts laid-out lines rather than paragraphs, so a long paragraph that wraps into four
        // lines counts as four. A block whose layout has not run yet reports zero lines and is
        // counted as one.
        int count = 0;
        for (auto block = document()->begin(); block.isValid(); block = block.next())
            count += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
        return std::max(1, count);
    }
    void fit() {
        // The field is never shorter than three lines or taller than eight: an empty text still
        // gets three, and twelve lines get eight and a scroll bar. With a line spacing of 17, a
        // document margin of 4 and no contents margins, the smallest height is 17 * 3 + 8 = 59.
        const int shown = std::clamp(lines(), 3, 8);
        const int height = fontMetrics().lineSpacing() * shown + int(2 * document()->documentMargin()) +
                           contentsMargins().top() + contentsMargins().bottom();
        // Setting a height triggers resizeEvent, which calls fit() again. The comparison ends that
        // round as soon as the height matches.
        if (height != this->height()) setFixedHeight(height);
    }

protected:
    // Enter submits, and Shift+Enter falls through to the base class, which breaks the line. While
    // an input method is composing, Enter also goes to the base class, so that confirming a
    // candidate does not send a half-written message.
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && !composing_ && !(event->modifiers() & Qt::ShiftModifier)) {
            if (onSubmit) onSubmit();
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    void inputMethodEvent(QInputMethodEvent* event) override {
        // Preedit text is what the input method shows before it commits. The event that commits or
        // cancels carries an empty one, which gives Enter its submitting role back.
        composing_ = !event->preeditString().isEmpty();
        QPlainTextEdit::inputMethodEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QPlainTextEdit::resizeEvent(event);
        // A new width can wrap the text differently, so the line count has to be taken again.
        fit();
    }
    void changeEvent(QEvent* event) override {
        QPlainTextEdit::changeEvent(event);
        // The height is a multiple of the line spacing, so a font size set by updateComposer()
        // needs a new fit even though the text is the same.
        if (event->type() == QEvent::FontChange) fit();
    }

private:
    bool composing_ = false;
};

namespace {


// A rule 1 point high in the given colour.
QWidget* divider(QColor color) {
    // The card frame gets no radius and a fully transparent border here, leaving just its fill
    // visible.
    auto* line = new AssistantCardFrame(color, QColor(0, 0, 0, 0), 0);
    line->setFixedHeight(1);
    return line;
}

// Fills its rectangle, for section backgrounds that are translucent.
class Backdrop : public QWidget {
public:
    explicit Backdrop(QColor color) : color_(color) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_); }

private:
    QColor color_;
};

// First letter of each word in capitals, the rest in lower case.
QString capitalized(const QString& text) {
    // Works on a copy, one character at a time. Anything that is neither letter nor digit starts a
    // new word, so "claude-code" becomes "Claude-Code". A digit counts as the start of a word, so
    // "3d view" becomes "3d View".
    QString out = text;
    bool start = true;
    for (auto& c : out) {
        if (c.isLetterOrNumber()) {
            c = start ? c.toUpper() : c.toLower();
            start = false;
        } else {
            start = true;
        }
    }
    return out;
}

// The button has no parent yet; the layout it is added to hands it to the widget that owns that
// layout.
QToolButton* flatButton(const QString& symbolName) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbolName, 14, Palette::secondaryText()));
    button->setIconSize(QSize(14, 14));
    return button;
}

// Picks the text key for the phase label. A model that is not live reads as disconnected whatever
// its last phase was, so a stale "working" does not show. The switch has no default, and a value
// outside the listed ones ends at the last return.
std::string phaseKey(bool live, AssistantPhase phase) {
    if (!live) return "phase.disconnected";
    switch (phase) {
        case AssistantPhase::starting: return "phase.starting";
        case AssistantPhase::ready: return "phase.ready";
        case AssistantPhase::working: return "phase.working";
        case AssistantPhase::question: return "phase.question";
        case AssistantPhase::stopped: return "phase.stopped";
        case AssistantPhase::failed: return "phase.failed";
    }
    return "phase.disconnected";
}

}  // namespace

// ---- the view -----------------------------------------------------------------------------------

AssistantWorkspaceView::AssistantWorkspaceView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup,
                                               AssistantWorkspaceModel& model, AssistantViewServices services,
                                               QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      setup_(setup),
      model_(model),
      defaults_(services.defaults ? std::move(*services.defaults) : VelmarPlatform::UserDefaults::standard()),
      openURL_(services.openURL ? std::move(services.openURL)
                                : [](const std::string& url) { VelmarQtPlatform::URLOpener::open(url); }),
      motion_(services.motion ? std::move(services.motion) : systemMotionSetting()) {
    setObjectName(QStringLiteral("assistant-page"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Palette::background());
    setPalette(background);
    // Has to come before updateAll() at the end of the constructor, which reads both settings.
    readSettings();

    AssistantWorkspaceModel* target = &model_;
    WorkspaceModel* owner = &workspace_;
    // The refresh closure holds the model and the workspace rather than the view, so both must
    // outlive the loop. It asks for the workspace anew on each round and hands done on to the
    // model.
    loop_ = std::make_unique<AssistantRefreshLoop>(workspace_.mainExecutor(), [target, owner](std::function<void()> done) {
        target->refresh(owner->assistantWorkspace(), std::move(done));
    });

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(makeHeader());
    root->addWidget(divider(Palette::white(0.05)));

    splitter_ = new QSplitter(Qt::Horizontal);
    splitter_->setObjectName(QStringLiteral("assistant-split"));
    // Neither pane can be dragged shut. Together with the minimum widths below, the split needs at
    // least 440 + 280 points plus its 1-point handle.
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(1);

    auto* conversation = new QWidget;
    conversation->setObjectName(QStringLiteral("assistant-conversation"));
    conversation->setMinimumWidth(440);
    auto* column = new QVBoxLayout(conversation);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeControls());
    // Callbacks given to other objects keep a weak pointer to alive_. Once the view's members are
    // gone, lock() returns null and the callback does nothing instead of using a dead this.
    std::weak_ptr<bool> alive = alive_;
    transcript_ = new AssistantTranscript(
        setup_, workspace_.mainExecutor(), motion_,
        [this, alive](const QUrl& url) {
            if (alive.lock()) openLink(url);
        },
        [this, alive](const std::string& path) {
            if (alive.lock()) openFile(path);
        });
    column->addWidget(transcript_, 1);
    // Holds at most one approval card, which updateApproval() adds and removes. The host is hidden
    // without one, so its margins take no space in the column.
    approvalHost_ = new QWidget;
    auto* approvalBox = new QVBoxLayout(approvalHost_);
    approvalBox->setContentsMargins(24, 0, 24, 12);
    column->addWidget(approvalHost_);

    errorRow_ = new QWidget;
    errorRow_->setObjectName(QStringLiteral("assistant-error"));
    auto* errorBox = new QHBoxLayout(errorRow_);
    errorBox->setContentsMargins(24, 0, 24, 10);
    errorBox->setSpacing(6);
    errorBox->addWidget(new SymbolView(QStringLiteral("exclamationmark.circle"), 13, Palette::systemOrange()), 0,
                        Qt::AlignTop);
    errorText_ = plainLabel(QString(), systemFont(11), Palette::systemOrange());
    errorText_->setWordWrap(true);
    // Lets the user select an error message with the mouse and copy it.
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorBox->addWidget(errorText_, 1, Qt::AlignTop);
    column->addWidget(errorRow_);
    column->addWidget(makeComposer());
    splitter_->addWidget(conversation);

    teamScroll_ = new QScrollArea;
    teamScroll_->setObjectName(QStringLiteral("assistant-team-scroll"));
    teamScroll_->setWidgetResizable(true);
    teamScroll_->setFrameShape(QFrame::NoFrame);
    teamScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A permanent bar keeps the width left for the panel the same when the list grows past the
    // visible height.
    teamScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    teamScroll_->setMinimumWidth(280);
    teamScroll_->setMaximumWidth(420);
    QColor sidebar = Palette::sidebar();
    sidebar.setAlphaF(0.75f);
    auto* teamBackdrop = new Backdrop(sidebar);
    auto* teamBox = new QVBoxLayout(teamBackdrop);
    teamBox->setContentsMargins(0, 0, 0, 0);
    // Choosing a worker opens its session in the terminal area. The callback captures the
    // workspace and not the view, so it needs no alive check.
    team_ = new AssistantTeamPanel(setup_, [owner](const AssistantWorker& worker) {
        owner->terminals().open(worker.project, worker.session, false);
    });
    teamBox->addWidget(team_);
    teamScroll_->setWidget(teamBackdrop);
    teamScroll_->viewport()->setAutoFillBackground(false);
    splitter_->addWidget(teamScroll_);
    // When the window grows, the conversation takes the extra width and the team panel keeps its
    // own until the user drags the handle.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    splitter_->setSizes({760, 340});
    root->addWidget(splitter_, 1);

    // The model names the field that changed, and changed() turns that name into the sections to
    // redraw.
    modelChanged_ = model_.changed.connect([this, alive](std::string_view field) {
        if (alive.lock()) changed(field);
    });
    // Input level and mute state appear in the controls bar alone, so a voice change redraws
    // nothing else.
    voiceChanged_ = model_.voice().changed.connect([this, alive](std::string_view) {
        if (alive.lock()) updateControls();
    });
    // Texts are looked up at each update and not stored, so a language change just needs a full
    // pass.
    languageChanged_ = setup_.languageChanged().connect([this, alive](VelmarOnboarding::AppLanguage) {
        if (alive.lock()) updateAll();
    });
    // First fill of the widgets. It must come last, because it reaches into every section built
    // above, including the transcript and the team panel.
    updateAll();
}

AssistantWorkspaceView::~AssistantWorkspaceView() { *alive_ = false; }

bool AssistantWorkspaceView::german() const { return setup_.language() == VelmarOnboarding::AppLanguage::german; }

// The size to draw with. storedFontSize_ keeps the raw setting, which may be out of range or not a
// number, so code that draws text should call this instead.
double AssistantWorkspaceView::fontSize() const { return rules::fontSize(storedFontSize_); }

// A missing font size gives the default, a number is taken as it stands, and any other type
// becomes NaN, which is left to the font rules to resolve. Nothing is written back here, so an odd
// stored value stays until a font button replaces it.
void AssistantWorkspaceView::readSettings() {
    showToolCalls_ = defaults_.boolValue(rules::showToolCallsKey, true);
    const auto stored = defaults_.object(rules::fontSizeKey);
    if (!stored) storedFontSize_ = rules::defaultFontSize;
    else if (stored->is_number()) storedFontSize_ = stored->get<double>();
    else storedFontSize_ = std::nan("");
}

// The member is set before the two updates because both read it. The result of the write is
// ignored: if saving fails, the choice still holds for as long as this view exists.
void AssistantWorkspaceView::setShowToolCalls(bool show) {
    if (show == showToolCalls_) return;
    showToolCalls_ = show;
    (void)defaults_.set(rules::showToolCallsKey, show);
    updateControls();
    updateTranscript();
}

// Redraws everything because the size reaches the controls bar, the transcript and the composer.
// As with the tool call setting, a failed write still leaves the new size in use here.
void AssistantWorkspaceView::storeFontSize(double size) {
    storedFontSize_ = size;
    (void)defaults_.set(rules::fontSizeKey, size);
    updateAll();
}

void AssistantWorkspaceView::openLink(const QUrl& url) {
    // Links come from conversation text, so just web links with a host are passed on. A file or
    // mailto link, or an http link without a host, is dropped silently. The scheme is compared in
    // lower case.
    const QString scheme = url.scheme().toLower();
    if ((scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty())
        openURL_(url.toString(QUrl::FullyEncoded).toStdString());
}

// Opens a file named in the transcript in the project's editor. Nothing happens without a project,
// or when the editorPath rule gives no path for this file under the project's root.
void AssistantWorkspaceView::openFile(const std::string& path) {
    const auto& project = model_.project();
    if (!project) return;
    if (auto relative = rules::editorPath(project->rootPath(), path)) workspace_.openEditor(*project, relative, true);
}

// Shared by Enter in the field, the Send button and the shortcuts. Enter arrives here without
// looking at the button, so the check on the model has to stay. The field is not cleared here: it
// follows the model's draft through updateComposer().
void AssistantWorkspaceView::send() {
    if (!model_.canSend()) return;
    model_.sendText(model_.draft(), model_.attachments(), false);
}

QPlainTextEdit* AssistantWorkspaceView::composerField() const { return field_; }

// Refreshing runs while the page is visible. Starting from the model's current selection also
// picks up a change made while the page was hidden.
void AssistantWorkspaceView::showEvent(QShowEvent*) { loop_->run(model_.selection()); }

void AssistantWorkspaceView::hideEvent(QHideEvent*) { loop_->stop(); }

// ---- sections -----------------------------------------------------------------------------------

QWidget* AssistantWorkspaceView::makeHeader() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("assistant-header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(26, 18, 26, 18);
    row->setSpacing(14);
    avatarSlot_ = new QWidget;
    // The fixed size keeps the titles in place while updateHeader() swaps the avatar inside the
    // slot.
    avatarSlot_->setFixedSize(42, 48);
    avatarRow_ = new QHBoxLayout(avatarSlot_);
    avatarRow_->setContentsMargins(0, 0, 0, 0);
    row->addWidget(avatarSlot_, 0, Qt::AlignVCenter);

    titles_ = new QWidget;
    auto* titles = new QVBoxLayout(titles_);
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(3);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    // Names from the projects file, of any length: each ends with "…" where
    // the header cuts it, so no name widens the page (and the window).
    personaName_ = elidingLabel(QString(), systemFont(21, QFont::Bold), Palette::primaryText());
    personaName_->setObjectName(QStringLiteral("persona-name"));
    nameRow->addWidget(personaName_);
    harness_ = elidingLabel(QString(), systemFont(11), Palette::primaryText());
    harness_->setObjectName(QStringLiteral("harness-chip"));
    harness_->setContentsMargins(7, 3, 7, 3);
    harness_->setStyleSheet(QStringLiteral("QLabel { background: rgba(255,255,255,18); border-radius: 9px; }"));
    nameRow->addWidget(harness_);
    nameRow->addStretch(1);
    titles->addLayout(nameRow);
    projectLine_ = elidingLabel(QString(), systemFont(11), Palette::secondaryText());
    projectLine_->setObjectName(QStringLiteral("project-line"));
    titles->addWidget(projectLine_);
    row->addWidget(titles_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    auto* dot = new AssistantDot(7);
    dot_ = dot;
    dot_->setObjectName(QStringLiteral("status-dot"));
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    phaseLabel_ = plainLabel(QString(), systemFont(11), Palette::secondaryText());
    phaseLabel_->setObjectName(QStringLiteral("phase-label"));
    row->addWidget(phaseLabel_, 0, Qt::AlignVCenter);
    interrupt_ = new QPushButton;
    interrupt_->setObjectName(QStringLiteral("interrupt"));
    interrupt_->setIcon(symbolIcon(QStringLiteral("pause.fill"), 12, Palette::primaryText()));
    QObject::connect(interrupt_, &QPushButton::clicked, this, [this] { model_.interrupt(); });
    row->addWidget(interrupt_, 0, Qt::AlignVCenter);
    resume_ = new QPushButton;
    resume_->setObjectName(QStringLiteral("resume"));
    // The button is hidden without a persona and a project, yet both are tested again before they
    // are dereferenced, since the model may have changed since the last redraw.
    QObject::connect(resume_, &QPushButton::clicked, this, [this] {
        if (model_.persona() && model_.project())
            workspace_.activatePersona(*model_.persona(), *model_.project(), setup_, true);
    });
    row->addWidget(resume_, 0, Qt::AlignVCenter);
    return header;
}

namespace {

// The persona's name and the harness chip share a row: each keeps this much
// of its width. The header still needs less than the split below it.
constexpr int nameRoom = 96;

}  // namespace

// Fills the header from the model. Without both a persona and a project, the avatar and titles are
// hidden and keep their old content, while the dot, the phase and the buttons are still brought up
// to date.
void AssistantWorkspaceView::updateHeader() {
    const bool g = german();
    const bool live = model_.live();
    const auto phase = model_.phase();
    const auto& persona = model_.persona();
    const auto& project = model_.project();
    const bool known = persona && project;
    avatarSlot_->setVisible(known);
    titles_->setVisible(known);
    if (known) {
        const auto status = rules::agentStatus(phase);
        // Joins everything the avatar is built from: colour, status, live or dormant, and theme. A
        // value added to the avatar's constructor call has to join this key as well, or a change
        // to it would not show.
        const std::string key = project->colorHex() + "|" + std::string(VelmarCore::toString(status)) + "|" +
                                (live ? "live" : "dormant") + "|" + std::to_string(int(persona->theme()));
        // This method runs on every conversation change, and the key saves building a new avatar
        // each time. Going from live to dormant alone alters the key and replaces it.
        if (key != avatarKey_ || !avatar_) {
            if (avatar_) discard(avatar_);
            avatar_ = new ProjectPersonaAvatar(projectColor(project->colorHex()), status, !live, persona->theme());
            avatar_->setObjectName(QStringLiteral("header-avatar"));
            avatarRow_->addWidget(avatar_);
            avatarKey_ = key;
        }
        setWholeLine(personaName_, qs(persona->name()));
        const auto& session = model_.session();
        // Both the session and its harness can be absent. The text is then empty and the chip is
        // hidden; otherwise "codex" shows as "Codex".
        const QString harness = session && session->harnessID() ? capitalized(qs(*session->harnessID())) : QString();
        setWholeLine(harness_, harness);
        harness_->setVisible(!harness.isEmpty());
        keepRoom(personaName_, nameRoom);
        keepRoom(harness_, nameRoom);
        setWholeLine(projectLine_, assistantText("header.project", g) + qs(project->name()));
    }
    // The cast holds because makeHeader() stores nothing but an AssistantDot in dot_.
    static_cast<AssistantDot*>(dot_)->setColor(live ? Palette::accent() : Palette::systemGrey());
    phaseLabel_->setText(assistantText(phaseKey(live, phase), g));
    interrupt_->setText(assistantText("header.interrupt", g));
    interrupt_->setVisible(live);
    // The button shows for any live session but can be pressed just while the persona works or
    // waits on a question.
    interrupt_->setEnabled(phase == AssistantPhase::working || phase == AssistantPhase::question);
    resume_->setText(assistantText("header.resume", g));
    // Resume and interrupt exclude each other: one needs a live session, the other needs that
    // there is none.
    resume_->setVisible(!live && known);
}

QWidget* AssistantWorkspaceView::makeControls() {
    auto* bar = new Backdrop(Palette::white(0.02));
    bar->setObjectName(QStringLiteral("assistant-controls"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(26, 10, 26, 10);
    row->setSpacing(10);
    toolCalls_ = flatButton(QStringLiteral("eye"));
    toolCalls_->setObjectName(QStringLiteral("tool-calls"));
    toolCalls_->setCheckable(true);
    toolCalls_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolCalls_->setFont(systemFont(11));
    // Uses clicked and not toggled, because updateControls() calls setChecked(), which emits
    // toggled for a change made in code but never clicked.
    QObject::connect(toolCalls_, &QToolButton::clicked, this, [this](bool on) { setShowToolCalls(on); });
    row->addWidget(toolCalls_);

    voiceGroup_ = new QWidget;
    auto* voice = new QHBoxLayout(voiceGroup_);
    voice->setContentsMargins(0, 0, 0, 0);
    voice->setSpacing(10);
    voice_ = flatButton(QStringLiteral("mic"));
    voice_->setObjectName(QStringLiteral("voice"));
    // One button both starts and stops. The state is read at the time of the click, not when the
    // button was last drawn.
    QObject::connect(voice_, &QToolButton::clicked, this, [this] {
        model_.voiceControl(rules::voiceActive(model_.conversation().voiceState()) ? "stop" : "start");
    });
    voice->addWidget(voice_);
    mic_ = flatButton(QStringLiteral("mic.fill"));
    mic_->setObjectName(QStringLiteral("mute"));
    QObject::connect(mic_, &QToolButton::clicked, this, [this] { model_.voiceControl("mute"); });
    voice->addWidget(mic_);
    level_ = new QProgressBar;
    level_->setObjectName(QStringLiteral("level"));
    // The bar takes whole numbers, so the level from 0 to 1 is shown in thousandths.
    level_->setRange(0, 1000);
    level_->setTextVisible(false);
    level_->setFixedSize(45, 6);
    voice->addWidget(level_);
    row->addWidget(voiceGroup_);
    row->addSpacing(12);
    row->addStretch(1);

    smaller_ = flatButton(QStringLiteral("textformat.size.smaller"));
    smaller_->setObjectName(QStringLiteral("font-smaller"));
    QObject::connect(smaller_, &QToolButton::clicked, this,
                     [this] { storeFontSize(rules::smallerFontSize(storedFontSize_)); });
    row->addWidget(smaller_);
    reset_ = new QToolButton;
    reset_->setAutoRaise(true);
    reset_->setObjectName(QStringLiteral("font-reset"));
    reset_->setMinimumWidth(36);
    // Qt 6.4 has no font features: the digits of the monospaced face keep their width.
    reset_->setFont(monospacedFont(11));
    QObject::connect(reset_, &QToolButton::clicked, this, [this] { storeFontSize(rules::defaultFontSize); });
    row->addWidget(reset_);
    larger_ = flatButton(QStringLiteral("textformat.size.larger"));
    larger_->setObjectName(QStringLiteral("font-larger"));
    QObject::connect(larger_, &QToolButton::clicked, this,
                     [this] { storeFontSize(rules::largerFontSize(storedFontSize_)); });
    row->addWidget(larger_);
    return bar;
}

// Brings the whole bar in line with the settings, the session and the voice state. It also runs on
// each voice notice, so it should stay cheap.
void AssistantWorkspaceView::updateControls() {
    const bool g = german();
    toolCalls_->setChecked(showToolCalls_);
    toolCalls_->setText(assistantText("controls.toolCalls", g));
    toolCalls_->setIcon(symbolIcon(showToolCalls_ ? QStringLiteral("eye") : QStringLiteral("eye.slash"), 14,
                                   Palette::secondaryText()));
    setPlainTip(toolCalls_, assistantText("controls.toolCallsHelp", g));

    const auto& session = model_.session();
    // The voice controls are tied to this one harness. With no session, or a session without a
    // harness, the group is hidden.
    const bool codex = session && session->harnessID() && *session->harnessID() == "codex";
    voiceGroup_->setVisible(codex);
    const bool active = rules::voiceActive(model_.conversation().voiceState());
    voice_->setIcon(symbolIcon(active ? QStringLiteral("stop.circle") : QStringLiteral("mic"), 14,
                               Palette::secondaryText()));
    // The button shows its icon alone, as tool buttons do by default. The text is set to serve as
    // the accessible name on the next line.
    voice_->setText(assistantText(active ? "controls.stopVoice" : "controls.voice", g));
    voice_->setAccessibleName(voice_->text());
    setPlainTip(voice_, assistantText(active ? "controls.stopVoice" : "controls.startVoiceHelp", g));
    // Voice can be neither started nor stopped from here while a message is on its way or the
    // session is not live.
    voice_->setEnabled(model_.live() && !model_.pendingSend());
    mic_->setVisible(active);
    level_->setVisible(active);
    const bool muted = model_.voice().muted();
    mic_->setIcon(symbolIcon(muted ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill"), 14,
                             Palette::secondaryText()));
    // An icon cannot be asked which symbol it shows, so the name is kept beside it as a property.
    mic_->setProperty("symbol", muted ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill"));
    setPlainTip(mic_, assistantText("controls.mute", g));
    // Clamped before scaling, so a level of 1.4 gives 1000 and 0.3337 gives 334.
    level_->setValue(int(std::lround(std::clamp(model_.voice().inputLevel(), 0.0, 1.0) * 1000)));
    setPlainTip(level_, assistantText("controls.level", g));

    const double size = fontSize();
    setPlainTip(smaller_, assistantText("controls.smaller", g));
    smaller_->setAccessibleName(assistantText("controls.smaller", g));
    // The limits test the size in use, not the stored one, so each button turns off once the drawn
    // size reaches its end of the range.
    smaller_->setEnabled(size > rules::smallestFontSize);
    // Cuts the fraction off: a size of 13.5 reads as 13.
    reset_->setText(qs(setup_.text("assistant.font.reset", std::int64_t(std::trunc(size)))));
    setPlainTip(reset_, assistantText("controls.resetHelp", g));
    reset_->setAccessibleName(assistantText("controls.resetName", g));
    setPlainTip(larger_, assistantText("controls.larger", g));
    larger_->setAccessibleName(assistantText("controls.larger", g));
    larger_->setEnabled(size < rules::largestFontSize);
}

// Hands the transcript a complete set of inputs each time rather than a difference. Whatever is
// not set here keeps its default, such as the media folder before there is a launch.
void AssistantWorkspaceView::updateTranscript() {
    AssistantTranscript::Inputs in;
    in.messages = model_.conversation().messages();
    if (model_.persona()) in.personaName = model_.persona()->name();
    // The media folder is a sibling of the launch directory: "/a/b/run" gives "/a/b/media". This
    // relies on a directory without a trailing slash, since parent_path() would then drop just the
    // slash.
    if (model_.launch()) in.mediaFolder = std::filesystem::path(model_.launch()->directory).parent_path() / "media";
    in.showToolCalls = showToolCalls_;
    in.fontSize = fontSize();
    in.isWorking = rules::isWorking(model_.live(), model_.phase());
    in.german = german();
    transcript_->update(std::move(in));
}

// Shows the first waiting approval and leaves the others queued. With approvals a and b, the card
// for a stays until a leaves the list; the next update then discards it and builds one for b.
void AssistantWorkspaceView::updateApproval() {
    const auto& approvals = model_.conversation().approvals();
    // A session that is not live cannot take an answer, so the card goes away even if approvals
    // are still listed.
    if (approvals.empty() || !model_.live()) {
        if (approval_) discard(approval_);
        approval_ = nullptr;
        approvalHost_->setVisible(false);
        return;
    }
    const auto& first = approvals.front();
    const bool submitted = model_.answeringApproval() == first.id;
    // The card is replaced only for a different approval. Keeping it for the same id preserves
    // what the user has already entered while other conversation changes arrive.
    if (approval_ && approval_->approval().id != first.id) {
        discard(approval_);
        approval_ = nullptr;
    }
    if (!approval_) {
        // A copy, because the callback can run long after the model's list, to which first refers,
        // has changed.
        const std::string id = first.id;
        std::weak_ptr<bool> alive = alive_;
        approval_ = new AssistantApprovalView(
            first, german(), fontSize(), submitted,
            [this, alive, id](bool allow, const std::map<std::string, std::vector<std::string>>& answers) {
                if (!alive.lock()) return;
                model_.command(VelmarCore::AssistantCommand::Action::answer, id, allow, answers);
            });
        approvalHost_->layout()->addWidget(approval_);
    }
    // Runs for a kept card too, so one that was already on screen follows the state of its answer.
    approval_->setSubmitted(submitted);
    approvalHost_->setVisible(true);
}

void AssistantWorkspaceView::updateError() {
    // The model's own error takes precedence, and the conversation's last error shows when there
    // is none. With neither, the row is hidden.
    std::optional<std::string> text = model_.error();
    if (!text) text = model_.conversation().lastError();
    errorRow_->setVisible(text.has_value());
    errorText_->setText(text ? qs(*text) : QString());
}

QWidget* AssistantWorkspaceView::makeComposer() {
    auto* inset = new QWidget;
    auto* insetBox = new QVBoxLayout(inset);
    insetBox->setContentsMargins(24, 24, 24, 24);
    auto* card = new AssistantCardFrame(Palette::white(0.04), Palette::white(0.12), 13);
    card->setObjectName(QStringLiteral("composer-card"));
    insetBox->addWidget(card);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(15, 15, 15, 15);
    stack->setSpacing(10);

    attachmentScroll_ = new QScrollArea;
    attachmentScroll_->setObjectName(QStringLiteral("attachments"));
    attachmentScroll_->setFrameShape(QFrame::NoFrame);
    attachmentScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    attachmentScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    attachmentScroll_->setWidgetResizable(true);
    attachmentScroll_->viewport()->setAutoFillBackground(false);
    attachmentScroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    stack->addWidget(attachmentScroll_);

    field_ = new AssistantComposerField;
    field_->viewport()->setAutoFillBackground(false);
    field_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    std::weak_ptr<bool> alive = alive_;
    field_->onSubmit = [this, alive] {
        if (alive.lock()) send();
    };
    // Carries typing into the model. The comparison stops the echo: when updateComposer() puts the
    // model's draft into the field, the text already matches and setDraft() is not called again.
    QObject::connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        const std::string text = field_->toPlainText().toStdString();
        if (text != model_.draft()) model_.setDraft(text);
    });
    stack->addWidget(field_);

    auto* controls = new QHBoxLayout;
    attach_ = flatButton(QStringLiteral("paperclip"));
    attach_->setObjectName(QStringLiteral("attach"));
    QObject::connect(attach_, &QToolButton::clicked, this, [this] { model_.attachFiles(); });
    controls->addWidget(attach_);
    hint_ = plainLabel(QString(), systemFont(10), Palette::tertiaryText());
    hint_->setObjectName(QStringLiteral("composer-hint"));
    controls->addWidget(hint_);
    controls->addStretch(1);
    sending_ = new QProgressBar;
    sending_->setObjectName(QStringLiteral("sending"));
    // An empty range turns the bar into a busy indicator that shows no progress value.
    sending_->setRange(0, 0);
    sending_->setTextVisible(false);
    sending_->setFixedSize(40, 6);
    controls->addWidget(sending_);
    send_ = new QPushButton;
    send_->setObjectName(QStringLiteral("send"));
    send_->setIcon(symbolIcon(QStringLiteral("arrow.up"), 13, QColor(11, 16, 22)));
    send_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: #0b1016; border-radius: 6px; padding: 4px 12px; }"
                                        "QPushButton:disabled { background: rgba(61,214,201,60); color: #6b7480; }")
                             .arg(Palette::accent().name()));
    QObject::connect(send_, &QPushButton::clicked, this, [this] { send(); });
    controls->addWidget(send_);
    stack->addLayout(controls);

    // Super+Return as the platform's Command-Return, and Ctrl+Return as Linux editors have it.
    for (const auto& keys : {QKeySequence(Qt::META | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Return),
                             QKeySequence(Qt::META | Qt::Key_Enter), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        // The shortcuts work while the focus is on the page or on any widget inside it, not just
        // in the field, and stay out of other parts of the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, this, [this] {
            // The button mirrors canSend() as of the last composer update, and send() asks the
            // model again.
            if (send_->isEnabled()) send();
        });
    }
    return inset;
}

void AssistantWorkspaceView::updateComposer() {
    const bool g = german();
    const QString name = model_.persona() ? qs(model_.persona()->name()) : QStringLiteral("Persona");
    field_->setPlaceholderText(assistantText("composer.placeholder", g) + name + QStringLiteral(" \u2026"));
    // Font sizes are stored as fractions but applied to the field in whole points. The font change
    // makes the field fit its height anew.
    field_->setFont(systemFont(int(std::lround(fontSize()))));
    const QString draft = qs(model_.draft());
    // Typing reaches the model and comes back here as a draft change with the same text. Setting
    // it again would move the cursor to the start and clear the undo history at each keystroke, so
    // the field is written just when the draft really differs, as after the model clears it.
    if (field_->toPlainText() != draft) field_->setPlainText(draft);
    setPlainTip(attach_, assistantText("composer.attachHelp", g));
    attach_->setAccessibleName(assistantText("composer.attachHelp", g));
    // Over the limit the hint names it, since Send stays disabled.
    const bool tooLong = model_.draftTooLong();
    hint_->setText(assistantText(tooLong ? "composer.tooLong" : "composer.hint", g));
    setLabelColor(hint_, tooLong ? Palette::systemOrange() : Palette::tertiaryText());
    sending_->setVisible(model_.pendingSend().has_value());
    send_->setText(assistantText("composer.send", g));
    send_->setEnabled(model_.canSend());
}

// Rebuilds the whole row of chips from the model's list. Each chip shows the file name and removes
// its attachment when clicked.
void AssistantWorkspaceView::updateAttachments() {
    const auto& paths = model_.attachments();
    attachmentScroll_->setVisible(!paths.empty());
    auto* row = new QWidget;
    row->setAutoFillBackground(false);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    for (const auto& path : paths) {
        auto* chip = new QPushButton(buttonText(qs(std::filesystem::path(path).filename().string())));
        chip->setObjectName(QStringLiteral("attachment-chip"));
        chip->setProperty("path", qs(path));
        chip->setIcon(symbolIcon(QStringLiteral("xmark.circle"), 12, Palette::secondaryText()));
        chip->setFont(systemFont(11));
        // The path is captured by value, since the list behind the loop variable changes as soon
        // as a chip is removed. Removal goes by value on a copy of the list, so a path listed
        // twice loses both entries.
        QObject::connect(chip, &QPushButton::clicked, this, [this, path] {
            auto kept = model_.attachments();
            std::erase(kept, path);
            model_.setAttachments(std::move(kept));
        });
        box->addWidget(chip);
    }
    box->addStretch(1);
    // setWidget() would delete the old row at once, perhaps while a click on one of its chips is
    // still being handled. Taking the row out first leaves its removal to discard().
    if (auto* old = attachmentScroll_->takeWidget()) discard(old);
    attachmentScroll_->setWidget(row);
    // Both scroll bars are off, so the strip is made as high as its chips, and it collapses to
    // zero without attachments.
    attachmentScroll_->setFixedHeight(paths.empty() ? 0 : row->sizeHint().height());
}

void AssistantWorkspaceView::updateTeam() {
    AssistantTeamPanel::Inputs in;
    in.workers = model_.workers();
    in.tasks = model_.tasks();
    in.project = model_.project();
    in.persona = model_.persona();
    in.live = model_.live();
    in.agentStatus = rules::agentStatus(model_.phase());
    in.german = german();
    team_->update(std::move(in));
}

// The full pass for changes that touch every section: construction, language, font size, and a new
// project, persona or session.
void AssistantWorkspaceView::updateAll() {
    updateHeader();
    updateControls();
    updateTranscript();
    updateApproval();
    updateError();
    updateComposer();
    updateAttachments();
    updateTeam();
}

// Maps a field name from the model to the sections that show it. The names are matched exactly and
// an unknown one is ignored, so a field that is added or renamed in the model needs its branch
// here or its section goes stale.
void AssistantWorkspaceView::changed(std::string_view field) {
    if (field == "workers" || field == "tasks") {
        updateTeam();
    } else if (field == "conversation") {
        // A conversation change reaches every section except the attachments, which are rebuilt
        // just when their own list changes.
        updateHeader();
        updateControls();
        updateTranscript();
        updateApproval();
        updateError();
        updateComposer();
        updateTeam();
    } else if (field == "live") {
        updateHeader();
        updateControls();
        updateTranscript();
        updateApproval();
        updateComposer();
        updateTeam();
    } else if (field == "draft") {
        updateComposer();
    } else if (field == "attachments") {
        updateAttachments();
        // The composer is redrawn too, so that the Send button follows canSend() after the list
        // changes.
        updateComposer();
    } else if (field == "error") {
        updateError();
    } else if (field == "pendingSend" || field == "requestingMicrophone") {
        updateControls();
        updateComposer();
    } else if (field == "answeringApproval") {
        updateApproval();
    } else if (field == "launch") {
        updateTranscript();
    } else if (field == "project" || field == "persona" || field == "session") {
        updateAll();
        // The running loop still holds the old selection and has to start again with the new one.
        // A hidden page skips this, because showEvent() starts the loop with the selection current
        // at that time.
        if (isVisible()) loop_->run(model_.selection());
    }
}

}  // namespace Velmarix
