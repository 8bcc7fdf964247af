/*
 * Builds the onboarding window from a sidebar, a page, an optional warning strip and a footer. A
 * change of the model or of the consent runs refresh(), which rebuilds these parts from the
 * current state, then looks after the focus, the background work and the error alert. Until the
 * terms are accepted, gateOpen() holds the wizard back and Return and Escape are answered here;
 * with an open gate the buttons drive the model. pageIdentity_ names the page on show:
 * rebuildPage() uses it to keep a page, eventFilter() to stop key repeats carrying over to the
 * next.
 */
#include "Velmarix/Onboarding/views/OnboardingView.h"

#include <QComboBox>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "VelmarQtPlatform/KeyRepeats.h"
#include "Velmarix/Kit/views/BrandImage.h"
#include "Velmarix/Onboarding/views/LicenseAgreementView.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/LocalAI/views/LocalAISetupView.h"
#include "Velmarix/Onboarding/views/SetupPages.h"
#include "Velmarix/Kit/views/SharedControls.h"

namespace Velmarix {

using VelmarOnboarding::AppLanguage;
using VelmarOnboarding::LocalSetupStep;
using VelmarOnboarding::OnboardingModel;

namespace {

// The step titles in step order.
constexpr const char* stepKeys[] = {"Willkommen", "harness.title", "local.title", "shell.title", "Bereit für den Start"};

QColor orange() { return {255, 159, 10}; }

// A filled circle with a sign on it: the indicator of a step row.
class StepIndicator : public QWidget {
public:
    // The look is fixed at construction. A step that changes its state gets a new indicator when
    // the sidebar is rebuilt.
    StepIndicator(QColor fill, QString sign, QColor signColor, QFont font, QWidget* parent = nullptr)
        : QWidget(parent), fill_(std::move(fill)), sign_(std::move(sign)), signColor_(std::move(signColor)),
          font_(std::move(font)) {
        setFixedSize(26, 26);
    }
    const QString& sign() const { return sign_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // No pen while the circle is filled, so it gets no outline; the sign needs the pen again.
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill_);
        painter.drawEllipse(rect());
        painter.setPen(signColor_);
        painter.setFont(font_);
        painter.drawText(rect(), Qt::AlignCenter, sign_);
    }

private:
    QColor fill_;
    QString sign_;
    QColor signColor_;
    QFont font_;
};

// A control that answers Return and Escape itself, also where it lets them
// pass (a closed combo box does): the footer's buttons leave them to it.
bool ownsReturnAndEscape(const QWidget* focus) {
    // Climbs from the focus to the window, because the focus can be on an inner part of a control,
    // such as the line edit within a spin box. No focus means no owner.
    for (const QWidget* w = focus; w != nullptr && !w->isWindow(); w = w->parentWidget()) {
        if (qobject_cast<const QComboBox*>(w) || qobject_cast<const QLineEdit*>(w) ||
            qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QMenu*>(w))
            return true;
        // Only editable text needs the keys for itself. The terms text is read-only, so what it
        // lets pass still reaches the footer's actions.
        if (auto* edit = qobject_cast<const QTextEdit*>(w); edit != nullptr && !edit->isReadOnly()) return true;
        if (auto* edit = qobject_cast<const QPlainTextEdit*>(w); edit != nullptr && !edit->isReadOnly()) return true;
    }
    return false;
}

QToolButton* plainTextButton(const QString& text, const QColor& color, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(systemFont(13));
    // The style sheet names no text colour, which leaves it to the ButtonText of the palette set
    // below.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    button->setPalette(palette);
    return button;
}

}  // namespace

OnboardingView::OnboardingView(OnboardingModel& model, VelmarOnboarding::LicenseConsent* license,
                               std::function<void()> acceptLicense, std::function<void()> declineLicense,
                               QWidget* parent)
    : QWidget(parent),
      model_(model),
      license_(license),
      acceptLicense_(std::move(acceptLicense)),
      declineLicense_(std::move(declineLicense)) {
    setMinimumSize(windowWidth, windowHeight);
    applyDarkScheme(this);
    // The window's keys land here while no control holds them, so the
    // language menu does not take the focus when the window opens.
    setFocusPolicy(Qt::ClickFocus);

    // frame_ holds the sidebar, inserted at index 0 by rebuildSidebar(), and content_ beside it.
    // content_ holds the page area at index 0, then the warning if there is one, then the footer.
    frame_ = new QHBoxLayout(this);
    frame_->setContentsMargins(0, 0, 0, 0);
    frame_->setSpacing(0);
    content_ = new QVBoxLayout;
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(0);
    pageArea_ = new QVBoxLayout;
    pageArea_->setContentsMargins(0, 0, 0, 0);
    content_->addLayout(pageArea_, 1);
    frame_->addLayout(content_, 1);

    if (license_ != nullptr) {
        // One agreement view serves for the whole life of the window and is only shown and hidden,
        // so the terms keep their reading position across changes. The actions are copied, as the
        // footer and the keys use them too.
        agreement_ = new LicenseAgreementView(model_, *license_, acceptLicense_, declineLicense_);
        agreement_->setObjectName(QStringLiteral("agreement"));
        agreement_->setContentsMargins(36, 36, 36, 36);
        agreement_->hide();
        connections_.push_back(license_->acceptedChanged().connect([this](bool) { refresh(); }));
    }

    connections_.push_back(model_.changed.connect([this] { refresh(); }));
    // Needs the layouts and agreement_ from above. The window is not visible yet, so the
    // background work is left to showEvent().
    refresh();
    // Every key of the window passes here first, whichever control has it.
    qApp->installEventFilter(this);
}

// Installed on the application, it sees the events of all objects, hence the cheap tests first.
// Returning false lets an event go on; only key repeats that began on another page are swallowed.
bool OnboardingView::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
    // A key event also passes through the native window object, which is no widget; it is judged
    // when it reaches the widget.
    if (!watched->isWidgetType()) return false;
    // The window's own controls and the alerts it opens.
    bool ours = false;
    // Climbs across window borders as well, so a message box that is a child of this view counts
    // as its own.
    for (const QWidget* w = static_cast<QWidget*>(watched); w != nullptr && !ours; w = w->parentWidget())
        ours = w == this;
    if (!ours) return false;
    const auto& key = static_cast<QKeyEvent&>(*event);
    // keysDown_ maps a key to the page that was on show when it was pressed. The filter runs
    // before the press takes effect, so this is the page the user was looking at.
    if (!VelmarQtPlatform::KeyRepeats::isRepeat(key)) {
        // A release does not end the key: the X server repeats a held key
        // as a release and a press, mostly unflagged.
        if (type != QEvent::KeyRelease) keysDown_[key.key()] = pageIdentity_;
        return false;
    }
    // A key held down while its press brought another page (Return on the
    // welcome page shows the terms): its repeats press nothing there, so
    // the terms are accepted only by a press that began on them.
    const auto down = keysDown_.find(key.key());
    // Return pressed on the welcome page is stored with "welcome"; once the terms appear,
    // pageIdentity_ is "license" and the repeats no longer match. A repeat whose press was not
    // seen here has no entry and is dropped as well.
    if (down != keysDown_.end() && down->second == pageIdentity_) return false;
    event->accept();
    return true;
}

// Without a consent object there is nothing to accept and the gate counts as open.
bool OnboardingView::gateOpen() const { return license_ == nullptr || license_->accepted().get(); }

// With the gate closed there are two pages: the terms, if the setup was completed before or the
// user has left the welcome page, and otherwise the welcome page. A true result implies that
// license_ is set.
bool OnboardingView::showingLicense() const {
    if (gateOpen()) return false;
    return model_.completed.get() || licenseStep_;
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::background());
}

void OnboardingView::showEvent(QShowEvent*) {
    keepFocus();
    // refresh() skips the task while the view is hidden, so the first showing has to start it.
    // Later showings find an identity stored and do not repeat it.
    if (taskIdentity_.isEmpty()) runRefreshTask();
}

// If no control in the window has the focus, for instance after a rebuild, the view takes it
// itself so that keyPressEvent() still gets the keys. A control that has the focus keeps it.
void OnboardingView::keepFocus() {
    QWidget* focus = window()->focusWidget();
    if (focus == nullptr || focus == window()) setFocus(Qt::OtherFocusReason);
}

// The common end of all state changes. rebuildPage() may keep the page it has, while the sidebar,
// the warning and the footer are made anew, so no state may be kept in their widgets.
void OnboardingView::refresh() {
    rebuildSidebar();
    rebuildPage();
    rebuildWarning();
    rebuildFooter();
    if (isVisible()) {
        keepFocus();
        runRefreshTask();
    }
    presentAlert();
}

// Starts work that belongs to entering a page. The step, the sub-step and the chosen engine form a
// key, and nothing happens while it stays the same, however often refresh() runs.
void OnboardingView::runRefreshTask() {
    const QString identity = QString::number(model_.step.get()) + QStringLiteral("-") +
                             qs(std::string(VelmarOnboarding::toString(model_.localSetupStep.get()))) +
                             QStringLiteral("-") + qs(model_.selectedEngineID());
    if (identity == taskIdentity_) return;
    // Stored before the calls below: if they change the model, the refresh() that follows finds
    // the same identity and does not start them again.
    taskIdentity_ = identity;
    if (!gateOpen()) return;
    // Entering the shell step finds the shells afresh; the model sub-step
    // loads the chosen engine's lists.
    if (model_.step.get() == OnboardingModel::shellStep) model_.scan();
    // The engine is part of the identity, so choosing another one in this sub-step loads its lists
    // as well.
    if (model_.step.get() == OnboardingModel::localAIStep &&
        model_.localSetupStep.get() == VelmarOnboarding::LocalSetupStep::model)
        model_.loadModels();
}

void OnboardingView::rebuildSidebar() {
    discard(sidebar_);
    // The menu was a child of the discarded sidebar.
    languageMenu_ = nullptr;
    auto* panel = new RoundedPanel(0, Palette::sidebar());
    panel->setObjectName(QStringLiteral("sidebar"));
    panel->setFixedWidth(sidebarWidth - 1);  // and the 1-point line along its edge
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(28, 48, 28, 28);
    column->setSpacing(0);

    auto* icon = new BrandImage(QStringLiteral("velmarix-icon-v1"), panel);
    icon->setFixedSize(72, 72);
    column->addWidget(icon);
    column->addSpacing(18);
    column->addWidget(plainLabel(QStringLiteral("Velmarix"), systemFont(25, QFont::Bold), Palette::primaryText()));
    column->addSpacing(9);
    auto* tagline = plainLabel(qs(model_.text("Deine Agenten.\nDeine Regie.")), systemFont(15), Palette::secondaryText());
    tagline->setObjectName(QStringLiteral("tagline"));
    column->addWidget(tagline);
    column->addSpacing(54);

    const bool open = gateOpen();
    const bool showing = showingLicense();
    const int s = model_.step.get();
    // A setup completed earlier with terms still to be accepted: only the row of the terms is
    // shown, without the five steps.
    const bool hideSteps = !open && model_.completed.get();
    auto* steps = new QVBoxLayout;
    steps->setSpacing(23);
    for (int i = 0; i < 5; ++i) {
        auto* entry = new QVBoxLayout;
        entry->setSpacing(12);
        if (!hideSteps) {
            auto* row = new QHBoxLayout;
            row->setSpacing(12);
            // While the terms are shown no step is current; their own row is highlighted instead.
            const bool current = i == s && !showing;
            // With an open gate and step 2, the first two rows are ticked, the third is current
            // and the last two show 4 and 5. While the terms are shown only the welcome row is
            // ticked.
            const bool done = (open && i < s) || (showing && i == 0);
            QString sign = QString::number(i + 1);
            QColor fill = Palette::white(0.07);
            QColor signColor = Palette::secondaryText();
            QFont signFont = systemFont(11, QFont::DemiBold);
            if (current) {
                fill = Palette::accent();
                signColor = Qt::black;
            } else if (done) {
                sign = symbolGlyph("checkmark");
                signColor = Palette::accent();
                signFont = systemFont(11, QFont::Bold);
            }
            auto* indicator = new StepIndicator(fill, sign, signColor, signFont);
            indicator->setObjectName(QStringLiteral("stepIndicator-%1").arg(i));
            row->addWidget(indicator);
            auto* title = plainLabel(qs(model_.text(stepKeys[i])), systemFont(13, current ? QFont::DemiBold : QFont::Normal),
                                     current ? Palette::primaryText() : Palette::secondaryText());
            title->setObjectName(QStringLiteral("stepTitle-%1").arg(i));
            row->addWidget(title, 1);
            entry->addLayout(row);
        }
        // The row of the terms hangs below the welcome step but does not depend on hideSteps, so
        // it remains when the steps are hidden.
        if (i == 0 && license_ != nullptr) {
            const bool accepted = license_->accepted().get();
            // The accent marks terms that are on show or accepted; the tinted circle and the
            // heavier title mark only those on show.
            const bool highlighted = showing || accepted;
            auto* row = new QHBoxLayout;
            row->setSpacing(12);
            QColor circle = Palette::accent();
            circle.setAlphaF(0.15f);
            auto* indicator = new StepIndicator(showing ? circle : Palette::white(0.07),
                                                symbolGlyph(accepted ? "checkmark" : "doc.text"),
                                                highlighted ? Palette::accent() : Palette::secondaryText(),
                                                systemFont(11, QFont::DemiBold));
            indicator->setObjectName(QStringLiteral("termsIndicator"));
            row->addWidget(indicator);
            auto* title = plainLabel(qs(model_.text("license.title")), systemFont(13, showing ? QFont::DemiBold : QFont::Normal),
                                     highlighted ? Palette::accent() : Palette::secondaryText());
            title->setObjectName(QStringLiteral("termsTitle"));
            row->addWidget(title, 1);
            entry->addLayout(row);
        }
        if (i == 2 && s == OnboardingModel::localAIStep && !hideSteps) {
            auto* sub = new QVBoxLayout;
            // The indent of 38 is the indicator's width of 26 plus the row spacing of 12, so the
            // sub-steps line up with the step titles.
            sub->setContentsMargins(38, 0, 0, 0);
            sub->setSpacing(9);
            const bool engine = model_.localSetupStep.get() == LocalSetupStep::engine;
            auto* first = plainLabel(qs(model_.text("local.substep.engine")), systemFont(12),
                                     engine ? Palette::accent() : Palette::secondaryText());
            first->setObjectName(QStringLiteral("substepEngine"));
            auto* second = plainLabel(qs(model_.text("local.substep.model")), systemFont(12),
                                      engine ? Palette::secondaryText() : Palette::accent());
            second->setObjectName(QStringLiteral("substepModel"));
            sub->addWidget(first);
            sub->addWidget(second);
            // The negative space pulls the sub-steps closer to the row they belong to.
            entry->addSpacing(-10);
            entry->addLayout(sub);
        }
        steps->addLayout(entry);
    }
    column->addLayout(steps);
    column->addStretch(1);

    auto* menu = new QComboBox(panel);
    menu->setObjectName(QStringLiteral("languageMenu"));
    menu->setAccessibleName(qs(model_.text("Sprache")));
    menu->setToolTip(qs(model_.text("Sprache")));
    menu->setFont(systemFont(12));
    for (AppLanguage language : VelmarOnboarding::allAppLanguages)
        menu->addItem(qs(std::string(VelmarOnboarding::title(language))));
    // Takes English as index 0 and the other language as 1, while the handler below indexes
    // allAppLanguages; the two agree only as long as English comes first there.
    menu->setCurrentIndex(model_.language() == AppLanguage::english ? 0 : 1);
    // activated() reports only a choice by the user, so setting the index in code does not change
    // the language.
    connect(menu, &QComboBox::activated, this, [this](int index) {
        model_.setLanguage(VelmarOnboarding::allAppLanguages[static_cast<std::size_t>(index)]);
    });
    languageMenu_ = menu;
    column->addWidget(menu);
    column->addSpacing(18);
    auto* madeFor = plainLabel(symbolGlyph("desktopcomputer") + QStringLiteral("  ") + qs(model_.text("Für deinen Mac gemacht")),
                               systemFont(11), Palette::secondaryText());
    madeFor->setObjectName(QStringLiteral("madeFor"));
    column->addWidget(madeFor);

    // The trailing line of the sidebar.
    auto* wrapper = new QWidget;
    auto* line = new QHBoxLayout(wrapper);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    line->addWidget(panel);
    auto* edge = new RoundedPanel(0, Palette::white(0.06));
    edge->setFixedWidth(1);
    line->addWidget(edge);
    sidebar_ = wrapper;
    // Index 0 puts the sidebar before content_, which has been in the frame since construction.
    frame_->insertWidget(0, wrapper);
}

void OnboardingView::rebuildPage() {
    QString identity;
    // Names the page to show. A closed gate comes before the model's step, and the local AI step
    // counts as a separate page for each sub-step.
    if (showingLicense() && license_ != nullptr) identity = QStringLiteral("license");
    else if (!gateOpen()) identity = QStringLiteral("welcome");
    else if (model_.step.get() == OnboardingModel::localAIStep)
        identity = QStringLiteral("local-") + qs(std::string(VelmarOnboarding::toString(model_.localSetupStep.get())));
    else identity = QStringLiteral("step-") + QString::number(model_.step.get());

    // The pages of steps 1 to 3 follow the model themselves; the window's
    // own pages are built again on every change.
    const bool ownPage = identity == QStringLiteral("welcome") || identity == QStringLiteral("step-0") ||
                         (identity.startsWith(QStringLiteral("step-")) && model_.step.get() >= OnboardingModel::readyStep);
    // A page that follows the model itself stays in place, with its scroll position and what was
    // entered. The terms are among these too, since the agreement view refreshes itself.
    if (identity == pageIdentity_ && !ownPage) return;
    pageIdentity_ = identity;

    // The agreement view is used again later, so it is only taken out of the layout and hidden;
    // other pages are discarded.
    if (page_ != nullptr && page_ != agreement_) discard(page_);
    page_ = nullptr;
    if (agreement_ != nullptr) {
        pageArea_->removeWidget(agreement_);
        agreement_->hide();
    }
    if (identity == QStringLiteral("license")) {
        // Showing the view makes its text ask for the focus shortly afterwards, after the
        // keepFocus() of this refresh.
        pageArea_->addWidget(agreement_);
        agreement_->show();
        page_ = agreement_;
        return;
    }

    auto* scroll = new QScrollArea;
    scroll->setObjectName(identity);
    scroll->setFrameShape(QFrame::NoFrame);
    // The holder follows the width of the viewport, so long texts wrap and no horizontal bar is
    // needed; the inner column stops growing at 700.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget;
    auto* outer = new QHBoxLayout(holder);
    outer->setContentsMargins(36, 36, 36, 36);
    auto* inner = new QWidget;
    inner->setMaximumWidth(700);
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->setAlignment(Qt::AlignTop);
    const int step = model_.step.get();
    // The identity is tested first because with a closed gate the welcome page is shown whatever
    // step the model is at.
    if (identity == QStringLiteral("welcome") || step == OnboardingModel::welcomeStep) {
        column->addWidget(welcomePage());
    } else if (step == OnboardingModel::toolsStep) {
        auto* harness = new HarnessSettingsView(model_, true);
        harness->setObjectName(QStringLiteral("harnessPage"));
        column->addWidget(harness);
    } else if (step == OnboardingModel::localAIStep) {
        auto* local = new LocalAISetupView(model_, std::nullopt, true);
        local->setObjectName(QStringLiteral("localPage"));
        column->addWidget(local);
    } else if (step == OnboardingModel::shellStep) {
        auto* shell = new ShellSelectionView(model_, true);
        shell->setObjectName(QStringLiteral("shellPage"));
        column->addWidget(shell);
    } else {
        column->addWidget(readyPage());
    }
    column->addStretch(1);
    outer->addWidget(inner, 1);
    outer->addStretch(0);
    scroll->setWidget(holder);
    page_ = scroll;
    pageArea_->addWidget(scroll);
}

void OnboardingView::rebuildWarning() {
    discard(warning_);
    warning_ = nullptr;
    // Warns only after a finished scan that found no tmux. While a new scan runs the strip is
    // gone, so pressing retry takes it away until the result is known, provided the model reports
    // the change.
    if (!gateOpen() || !model_.didScan.get() || model_.isScanning.get() || model_.hasTmux()) return;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("tmuxWarning"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(36, 8, 36, 8);
    line->addWidget(plainLabel(qs(model_.text("setup.internal_error")), systemFont(12), orange()), 1);
    auto* retry = plainTextButton(qs(model_.text("setup.retry")), orange(), row);
    retry->setObjectName(QStringLiteral("tmuxRetry"));
    retry->setFont(systemFont(12));
    connect(retry, &QToolButton::clicked, this, [this] { model_.scan(); });
    line->addWidget(retry);
    warning_ = row;
    // Index 1 lies directly below the page area and above the footer, which rebuildFooter()
    // appends afterwards.
    content_->insertWidget(1, row);
}

// Builds one of three footers: for the terms, for the wizard with its step's actions, or for the
// welcome page before acceptance. Whether a button is enabled is read from the model now, so it is
// right only because each change comes back through refresh().
void OnboardingView::rebuildFooter() {
    discard(footer_);
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("footer"));
    auto* outer = new QVBoxLayout(bar);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* rule = new RoundedPanel(0, Palette::white(0.07));
    rule->setFixedHeight(1);
    outer->addWidget(rule);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(36, 23, 36, 23);
    row->setSpacing(16);
    outer->addLayout(row);

    // The three helpers append to the same row, so the order of their calls and of the stretch is
    // the order on screen: what comes before the stretch is on the left.
    auto caption = [&] {
        auto* label = plainLabel(qs(model_.text("Einmal einrichten. Danach direkt loslegen.")), systemFont(11),
                                 Palette::tertiaryText());
        label->setObjectName(QStringLiteral("caption"));
        row->addWidget(label);
    };
    auto primary = [&](const char* key, std::function<void()> action, bool enabled) {
        auto* button = new PrimaryButton(qs(model_.text(key)), std::move(action));
        button->setObjectName(QStringLiteral("primary"));
        button->setEnabled(enabled);
        row->addWidget(button);
    };
    auto secondary = [&](const char* key, std::function<void()> action) {
        auto* button = new SecondaryButton(qs(model_.text(key)), std::move(action));
        button->setObjectName(QStringLiteral("secondary"));
        row->addWidget(button);
    };

    const bool termsMode = showingLicense();
    const bool wizardMode = !termsMode && gateOpen();
    if (termsMode) {
        // Shares its path with the Escape key, so both decline under the same conditions.
        secondary("license.decline", [this] { pressEscape(); });
        row->addStretch(1);
        primary("license.accept", [this] { if (acceptLicense_) acceptLicense_(); },
                license_ != nullptr && license_->canAccept());
    } else if (wizardMode) {
        const int step = model_.step.get();
        // The first step has nothing to go back to and shows the caption in place of the back
        // button.
        if (step < OnboardingModel::toolsStep) {
            caption();
        } else {
            auto* back = plainTextButton(qs(model_.text("Zurück")), Palette::secondaryText(), bar);
            back->setObjectName(QStringLiteral("back"));
            connect(back, &QToolButton::clicked, this, [this] { model_.goBack(); });
            row->addWidget(back);
        }
        row->addStretch(1);
        switch (step) {
            case OnboardingModel::welcomeStep: primary("Einrichtung starten", [this] { model_.advance(); }, true); break;
            case OnboardingModel::toolsStep: primary("Weiter", [this] { model_.advance(); }, model_.canContinue()); break;
            case OnboardingModel::localAIStep:
                // Skipping stays possible in both sub-steps. The main button depends on the state:
                // saving in the model sub-step, going on to the models if an engine is available,
                // and none at all if there is no engine.
                secondary("local.skip", [this] { model_.skipLocalAI(); });
                if (model_.localSetupStep.get() == LocalSetupStep::model) {
                    primary("local.save", [this] { model_.saveLocalSelection(true); }, model_.canSaveLocalSelection());
                } else if (model_.hasAvailableEngine()) {
                    primary("local.to_models", [this] { model_.continueToLocalModel(); }, model_.canChooseLocalModel());
                }
                break;
            case OnboardingModel::shellStep:
                primary("Weiter", [this] { model_.saveShellSelection(true); }, model_.canSaveShellSelection());
                break;
            default:
                if (step >= OnboardingModel::readyStep)
                    primary("Velmarix öffnen", [this] { model_.advance(); }, model_.canContinue());
                break;
        }
    } else {
        caption();
        row->addStretch(1);
        // Leads to the terms and does not advance the model: the gate is still closed here.
        primary("Einrichtung starten", [this] { pressReturn(); }, true);
    }
    footer_ = bar;
    content_->addWidget(bar);
}

// Gets the keys that the focused control has not used. With final terms the text answers Return
// itself while it has the focus; this covers the focus on other controls and on the window.
void OnboardingView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Enter on the number pad carries the keypad flag, which must not count as a modifier.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const bool returnKey = key == Qt::Key_Return || key == Qt::Key_Enter;
    // With a popup open or an owning control focused, the key belongs to that control, and the
    // footer's action must not run in addition.
    if (!plain || (!returnKey && key != Qt::Key_Escape) || QApplication::activePopupWidget() != nullptr ||
        ownsReturnAndEscape(focusWidget())) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Only the modes whose footer has a default or a cancel button.
    if (gateOpen()) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (returnKey) pressReturn();
    else pressEscape();
    event->accept();
}

// Serves the key and the welcome button. From the welcome page it opens the terms; on the terms it
// accepts, but only if canAccept() allows it, the same condition that enables the button. It takes
// two calls to get from the welcome page to acceptance.
void OnboardingView::pressReturn() {
    if (showingLicense()) {
        if (license_ != nullptr && license_->canAccept() && acceptLicense_) acceptLicense_();
        return;
    }
    if (gateOpen()) return;
    // licenseStep_ belongs to the view, not to the model, so no signal announces the change and
    // refresh() has to be called here.
    licenseStep_ = true;
    refresh();
}

void OnboardingView::pressEscape() {
    // Does nothing on the welcome page, where there is nothing to decline yet.
    if (showingLicense() && declineLicense_) declineLicense_();
}

void OnboardingView::presentAlert() {
    const auto& message = model_.errorMessage.get();
    // A hidden onboarding window leaves the error to the settings window's alert.
    if (!message || alert_ != nullptr || !window()->isVisible()) return;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("pathAlert"));
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(qs(model_.text("Pfad konnte nicht übernommen werden")));
    // One plain-text label for title and message: nothing in it is read as markup.
    setPlainMessageText(box, qs(model_.text("Pfad konnte nicht übernommen werden")) + QStringLiteral("\n\n") +
                                 qs(model_.text("invalid_executable", *message)));
    box->setStandardButtons(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    alert_ = box;
    // The box deletes itself on closing. The guarded pointer lets the handler clear alert_ only if
    // it still refers to this box.
    QPointer<QMessageBox> guard = box;
    connect(box, &QMessageBox::finished, this, [this, guard] {
        if (alert_ == guard) alert_ = nullptr;
        // Clearing the message ends the error; if it stayed set, the next refresh() would open the
        // alert again. alert_ is reset before this, because the change may itself lead to a
        // refresh.
        model_.errorMessage.set(std::nullopt);
    });
    // Returns at once instead of waiting for the answer, so the refresh() that led here finishes
    // and the result arrives through finished().
    box->open();
}

// The three arguments are keys for model_.text(), not finished texts. The names given to the
// labels repeat on each page that uses a heading.
QWidget* OnboardingView::heading(const char* kicker, const char* title, const char* subtitle) {
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QFont kickerFont = systemFont(10, QFont::Bold);
    kickerFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    // Upper case is applied after the translation, so the key itself stays in its normal spelling.
    auto* k = plainLabel(qs(model_.text(kicker)).toUpper(), kickerFont, Palette::accent());
    k->setObjectName(QStringLiteral("kicker"));
    auto* t = plainLabel(qs(model_.text(title)), systemFont(30, QFont::Bold), Palette::primaryText());
    t->setObjectName(QStringLiteral("title"));
    t->setWordWrap(true);
    auto* s = plainLabel(qs(model_.text(subtitle)), systemFont(14), Palette::secondaryText());
    s->setObjectName(QStringLiteral("subtitle"));
    s->setWordWrap(true);
    column->addWidget(k);
    column->addWidget(t);
    column->addWidget(s);
    return block;
}

// `symbol` is a name for symbolGlyph(); the other two are text keys. The fixed width of the icon
// makes the texts of several rows start at the same edge.
QWidget* OnboardingView::feature(const char* symbol, const char* title, const char* detail) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(14);
    auto* icon = plainLabel(symbolGlyph(symbol), systemFont(17), Palette::accent());
    icon->setFixedWidth(25);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    line->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(plainLabel(qs(model_.text(title)), systemFont(13, QFont::DemiBold), Palette::primaryText()));
    auto* d = plainLabel(qs(model_.text(detail)), systemFont(12), Palette::secondaryText());
    d->setWordWrap(true);
    texts->addWidget(d);
    line->addLayout(texts, 1);
    return row;
}

// Built anew on each refresh() while it is shown, so it takes its texts in the current language
// and keeps nothing between two builds.
QWidget* OnboardingView::welcomePage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("welcomePage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(heading("Willkommen an Bord", "Ein Zuhause für deine Agenten.",
                              "Organisiere deine KI-Werkzeuge an einem Ort. Du gibst die Richtung vor – deine Agenten "
                              "arbeiten in ihren eigenen Sessions."));
    auto* hero = new QHBoxLayout;
    hero->setContentsMargins(0, 2, 0, 2);
    hero->addStretch(1);
    auto* image = new BrandImage(QStringLiteral("agent-head-white-v1"));
    image->setObjectName(QStringLiteral("hero"));
    image->setFixedSize(175, 175);
    auto* glow = new QGraphicsDropShadowEffect(image);
    QColor glowColor = Palette::accent();
    glowColor.setAlphaF(0.08f);
    glow->setColor(glowColor);
    glow->setBlurRadius(28);
    // Without an offset the shadow lies evenly around the picture and looks like a glow.
    glow->setOffset(0, 0);
    image->setGraphicsEffect(glow);
    hero->addWidget(image);
    hero->addStretch(1);
    column->addLayout(hero);
    column->addWidget(feature("square.stack.3d.up", "Projekte mit Persönlichkeit",
                              "Eigene Farben und einfache Namen für deine Agenten."));
    column->addWidget(feature("rectangle.split.2x2", "Alles im Blick", "Mehrere Sessions, ein gemeinsamer Arbeitsbereich."));
    column->addWidget(feature("arrow.trianglehead.2.clockwise.rotate.90", "Sessions bleiben bestehen",
                              "Eine Ansicht schließen bedeutet nicht, den Agenten zu beenden."));
    return page;
}

// Sums up what the model holds at this moment. Like the welcome page it is rebuilt on every
// refresh() and so needs no connections of its own.
QWidget* OnboardingView::readyPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("readyPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(25);
    column->addWidget(heading("Dein erster Schritt ist geschafft", "Dein Setup ist gespeichert.",
                              "Du kannst den Einrichtungsassistenten jederzeit über das Velmarix-Menü erneut öffnen."));
    auto* card = new RoundedPanel(14, Palette::card());
    card->setObjectName(QStringLiteral("summary"));
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(22, 22, 22, 22);
    line->setSpacing(16);
    line->addWidget(plainLabel(symbolGlyph("checkmark.seal.fill"), systemFont(34), Palette::accent()));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(5);
    auto* count = plainLabel(qs(model_.text("ready_count", model_.harnessCount())), systemFont(15, QFont::DemiBold),
                             Palette::primaryText());
    count->setObjectName(QStringLiteral("readyCount"));
    lines->addWidget(count);
    // The shell has a line only if one is chosen, whereas the local AI line below is always there
    // and says saved or skipped.
    if (const auto& shell = model_.shellSelection.get()) {
        auto* saved = plainLabel(qs(model_.text("shell.saved", shell->executablePath)), systemFont(13), Palette::secondaryText());
        saved->setObjectName(QStringLiteral("shellSaved"));
        lines->addWidget(saved);
    }
    auto* local = plainLabel(qs(model_.text(model_.localSelection.get() ? "local.saved" : "local.skipped")), systemFont(13),
                             Palette::secondaryText());
    local->setObjectName(QStringLiteral("localLine"));
    lines->addWidget(local);
    line->addLayout(lines, 1);
    column->addWidget(card);
    // Having no tools does not keep this page from showing; the hint says that they can be added
    // later.
    if (model_.harnessCount() == 0) {
        auto* hint = plainLabel(symbolGlyph("info.circle") + QStringLiteral("  ") +
                                    qs(model_.text("Fehlende Werkzeuge kannst du später ergänzen.")),
                                systemFont(13), Palette::secondaryText());
        hint->setObjectName(QStringLiteral("missingToolsHint"));
        column->addWidget(hint);
    }
    auto* outlook = new QVBoxLayout;
    outlook->setSpacing(10);
    outlook->addWidget(plainLabel(qs(model_.text("Was als Nächstes kommt")), systemFont(14, QFont::DemiBold),
                                  Palette::primaryText()));
    // The two adjacent literals join into one lookup key, including the space at the end of the
    // first; a change to either part changes the key.
    auto* next = plainLabel(qs(model_.text("Als Nächstes legst du ein Projekt aus einem Ordner oder einem Git-Klon an und "
                                           "startest darin deine Agenten, jeden in einem eigenen Terminal-Pane.")),
                            systemFont(13), Palette::secondaryText());
    next->setWordWrap(true);
    outlook->addWidget(next);
    column->addLayout(outlook);
    return page;
}

}  // namespace Velmarix
