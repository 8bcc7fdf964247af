/*
 * Shows a modal sheet in which the user names a persona, configures its agent, picks a theme and
 * creates it in the project's store. Edits land in name_, theme_ and selection_, and refresh()
 * then sets the widgets from that state. create() writes to the store where options_.background
 * puts the work; the answer comes back on the main executor, updates the project overview and
 * closes the sheet or shows an error. While saving_ is set the content is disabled and the sheet
 * does not let itself be closed.
 */
#include "Velmarix/Sheets/views/PersonaCreationView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VelmarQtPlatform/AnyObject.h"
#include "VelmarCore/TextRules.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarQtPlatform/KeyEvent.h"
#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ProjectAvatars.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Sheets/ProjectSheetRules.h"
#include "Velmarix/Workspace/WorkspaceModel.h"

namespace Velmarix {

using VelmarCore::PersonaTheme;
namespace Themes = VelmarCore::PersonaThemes;

// ---- theme cards --------------------------------------------------------------------------------

PersonaThemeCard::PersonaThemeCard(PersonaTheme theme, const QColor& projectColor, const QString& title,
                                   const QString& shortcut, QWidget* parent)
    : QAbstractButton(parent), theme_(theme) {
    setCheckable(true);
    // Cards under the same parent form one group: checking one unchecks the others, and a click on
    // the checked card does not clear it.
    setAutoExclusive(true);
    // A click on a card leaves the keyboard focus where it was, for example in the name field.
    setFocusPolicy(Qt::NoFocus);
    // Not painted by paintEvent(), which draws only the frame; the visible title is the label
    // below.
    setText(title);
    setAccessibleName(title);
    setToolTip(plainTip(shortcut));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 12, 4, 12);
    column->setSpacing(8);
    auto* avatar = new ProjectPersonaAvatar(projectColor, VelmarCore::AgentStatus::idle, false, theme, this);
    avatar->setFixedSize(60, 76);
    // The avatar and both labels let the mouse through, so a click on them reaches the card.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    auto* name = plainLabel(title, systemFont(11, QFont::Medium), Palette::primaryText(), this);
    name->setAlignment(Qt::AlignHCenter);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(name);
    auto* hint = plainLabel(shortcut, systemFont(10), Palette::tertiaryText(), this);
    hint->setObjectName(QStringLiteral("shortcut"));
    hint->setAlignment(Qt::AlignHCenter);
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(hint);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QSize PersonaThemeCard::sizeHint() const { return layout()->sizeHint(); }

void PersonaThemeCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Inset by half a pixel because the one pixel pen is centred on the path: at a width of 100
    // the line runs from 0.5 to 99.5 and fills whole pixels instead of being cut at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    shape.addRoundedRect(box, 10, 10);
    const bool selected = isChecked();
    p.fillPath(shape, selected ? withOpacity(Palette::accent(), 0.12) : Palette::card());
    p.setPen(QPen(selected ? Palette::accent() : Palette::white(0.12), 1));
    p.drawPath(shape);
}

// ---- the sheet ----------------------------------------------------------------------------------

std::optional<PersonaTheme> PersonaCreationView::themeForKey(std::uint16_t keyCode, std::uint64_t modifierFlags) {
    // Of the modifiers in the mask, exactly command and option must be down; bits outside the mask
    // are ignored.
    if ((modifierFlags & HotkeyBinding::modifierMask) != (HotkeyBinding::command | HotkeyBinding::option)) return std::nullopt;
    // Key codes and themes are paired by position. The constructor labels the cards with the same
    // pairing, so the two lists must keep the same order, or a card would name a key that picks
    // another theme.
    for (std::size_t i = 0; i < Themes::allCases.size(); ++i)
        if (themeKeyCodes[i] == keyCode) return Themes::allCases[i];
    return std::nullopt;
}

PersonaCreationView::PersonaCreationView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                                         VelmarCore::VelmarProject project, ProjectSheetOptions options, QWidget* parent)
    : QDialog(parent),
      setup_(setup),
      workspace_(workspace),
      project_(std::move(project)),
      options_(std::move(options)),
      selection_(std::make_unique<AgentConfigurationModel>(workspace.mainExecutor())),
      keyboard_(std::make_unique<CreationKeyboardNavigation>(CreationFocusTarget::name, workspace.mainExecutor())) {
    setObjectName(QStringLiteral("personaCreationView"));
    setWindowTitle(qs(setup_.text("persona.create")));
    setModal(true);
    applyDarkScheme(this);
    setFixedSize(650, 660);
    const QColor color = projectColor(project_.colorHex());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Everything visible sits in this one widget, so that refresh() can disable it in one call
    // while saving and the destructor can take it down in one step.
    content_ = new QWidget(this);
    auto* contentColumn = new QVBoxLayout(content_);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);
    outer->addWidget(content_);

    auto* scroll = new QScrollArea(content_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent; setWidget() below hands it to the scroll area.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    column->addWidget(plainLabel(qs(setup_.text("persona.create")), systemFont(24, QFont::Bold), Palette::primaryText(), body));
    // The sheet's width is fixed: a long project name is cut, whole in its tooltip.
    auto* projectName = elidingLabel(QString(), systemFont(13), Palette::secondaryText(), body);
    setWholeLine(projectName, qs(project_.name()));
    column->addWidget(projectName);

    auto* identity = new QHBoxLayout;
    identity->setSpacing(24);
    avatarSlot_ = new QWidget(body);
    // The slot has a fixed size of its own, so exchanging the avatar in setTheme() does not move
    // the fields beside it.
    avatarSlot_->setFixedSize(100, 120);
    auto* slotLayout = new QVBoxLayout(avatarSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    avatar_ = new ProjectPersonaAvatar(color, VelmarCore::AgentStatus::idle, false, theme_, avatarSlot_);
    slotLayout->addWidget(avatar_);
    identity->addWidget(avatarSlot_, 0, Qt::AlignVCenter);
    auto* nameColumn = new QVBoxLayout;
    nameColumn->setSpacing(10);
    nameColumn->addWidget(plainLabel(qs(setup_.text("persona.name")), systemFont(13, QFont::DemiBold), Palette::primaryText(), body));
    // name_ is the copy that valid() and create() read; refresh() writes it back to the field.
    name_field_ = new CreationTextField(*keyboard_, CreationFocusTarget::name, [this](std::string text) {
        name_ = std::move(text);
        refresh();
    }, body);
    name_field_->setObjectName(QStringLiteral("name"));
    name_field_->setFixedHeight(24);
    nameColumn->addWidget(name_field_);
    auto* nameHint = plainLabel(qs(setup_.text("persona.name_hint")), systemFont(11), Palette::secondaryText(), body);
    nameHint->setWordWrap(true);
    nameColumn->addWidget(nameHint);
    identity->addLayout(nameColumn, 1);
    column->addLayout(identity);

    form_ = new AgentConfigurationView(*selection_, project_, setup_, *keyboard_, true, body);
    column->addWidget(form_);

    column->addWidget(plainLabel(qs(setup_.text("persona.theme")), systemFont(13, QFont::DemiBold), Palette::primaryText(), body));
    auto* themes = new QHBoxLayout;
    themes->setSpacing(10);
    const bool german = setup_.language() == VelmarOnboarding::AppLanguage::german;
    for (std::size_t i = 0; i < Themes::allCases.size(); ++i) {
        const auto theme = Themes::allCases[i];
        const auto shortcut = HotkeyBinding(themeKeyCodes[i], HotkeyBinding::command | HotkeyBinding::option).label(german);
        auto* card = new PersonaThemeCard(theme, color, qs(setup_.text(Themes::localizationKey(theme))), qs(shortcut), body);
        card->setObjectName(qs("theme-" + Themes::rawValue(theme)));
        // Listens to clicked, which setChecked() does not emit, so refresh() can set the cards
        // without ending up in setTheme() again.
        connect(card, &QAbstractButton::clicked, this, [this, theme] { setTheme(theme); });
        themes->addWidget(card, 1);
        cards_.push_back(card);
    }
    column->addLayout(themes);
    for (const auto* key : {"persona.theme_hint", "persona.create_hint"}) {
        // Comparing with a string_view compares the text; two plain char pointers would be
        // compared by address. The theme hint gets size 11, the create hint 12.
        auto* hint = plainLabel(qs(setup_.text(key)), systemFont(key == std::string_view("persona.theme_hint") ? 11 : 12),
                                Palette::secondaryText(), body);
        hint->setWordWrap(true);
        column->addWidget(hint);
    }
    error_ = plainLabel({}, systemFont(12), Palette::systemOrange(), body);
    error_->setObjectName(QStringLiteral("error"));
    error_->setWordWrap(true);
    column->addWidget(error_);
    column->addStretch(1);
    scroll->setWidget(body);
    contentColumn->addWidget(scroll, 1);

    auto* divider = new QFrame(content_);
    divider->setFrameShape(QFrame::HLine);
    // HexArgb keeps the alpha of the colour, which the default form of name() leaves out.
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::white(0.1).name(QColor::HexArgb)));
    contentColumn->addWidget(divider);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(20, 20, 20, 20);
    cancel_ = plainButton(qs(setup_.text("download.cancel")), content_);
    cancel_->setObjectName(QStringLiteral("cancel"));
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    bar->addWidget(cancel_);
    bar->addStretch(1);
    spinner_ = smallSpinner(content_);
    bar->addWidget(spinner_);
    // Return reaches Create through the keyboard driver, once.
    create_ = accentButton(qs(setup_.text("persona.create")), content_);
    create_->setObjectName(QStringLiteral("create"));
    create_->setDefault(true);
    connect(create_, &QPushButton::clicked, this, [this] { create(); });
    bar->addWidget(create_);
    contentColumn->addLayout(bar);

    // The keyboard takes the same two functions as the buttons, so the checks against a second
    // save or an early close sit inside create() and reject().
    keyboard_->submit = [this] { create(); };
    keyboard_->cancel = [this] { reject(); };
    connections_.push_back(selection_->changed.connect([this](std::string_view) { refresh(); }));
    connections_.push_back(setup_.changed.connect([this] { refresh(); }));
    name_field_->update(qs(setup_.text("persona.name_placeholder")), name_);
    // Installed on the application, because a key press goes to the focused control first and
    // might be used up there. The filter therefore sees the events of other windows too and has to
    // sort them out.
    qApp->installEventFilter(this);
    // Comes last: it touches the field, the cards, the error line, the spinner and the Create
    // button, which must all exist by then.
    refresh();
}

// The order matters. Connections are cut first, so that no signal reaches refresh() while the
// controls go away. content_ is deleted here because the QWidget destructor would do it only after
// the members, selection_ and keyboard_ among them, are gone.
PersonaCreationView::~PersonaCreationView() {
    qApp->removeEventFilter(this);
    connections_.clear();
    // The form goes first: its controls unregister from the navigation.
    delete content_;
    keyboard_->unmount();
}

QLineEdit* PersonaCreationView::nameField() const { return name_field_; }

bool PersonaCreationView::valid() const {
    // Worked out anew at each call from the form's present state, so there is no stored flag to
    // keep in step.
    return personaCreationValid(selection_->configuration(project_, setup_), name_);
}

void PersonaCreationView::setTheme(PersonaTheme theme) {
    // Picking the present theme again keeps the avatar and only brings the cards back in line.
    if (theme_ == theme) return refresh();
    theme_ = theme;
    // The avatar draws its theme from its start: a new one takes its place.
    auto* replacement =
        new ProjectPersonaAvatar(projectColor(project_.colorHex()), VelmarCore::AgentStatus::idle, false, theme_, avatarSlot_);
    avatarSlot_->layout()->replaceWidget(avatar_, replacement);
    discard(avatar_);
    avatar_ = replacement;
    // A child added to a parent that is already visible stays hidden until it is shown.
    avatar_->show();
    refresh();
}

void PersonaCreationView::refresh() {
    // Qt ignores setChecked(false) on the checked button of an exclusive group. The old card is
    // released when the new one is checked, so the order of the cards does not matter.
    for (auto* card : cards_) card->setChecked(card->theme() == theme_);
    name_field_->update(qs(setup_.text("persona.name_placeholder")), name_);
    error_->setVisible(errorKey_.has_value());
    // The key is kept rather than the text, so a change signalled by setup_ looks the message up
    // again.
    if (errorKey_) error_->setText(qs(setup_.text(*errorKey_)));
    spinner_->setVisible(saving_);
    // Covers Cancel and the form as well; the keyboard driver is separate and is switched off on
    // the next line.
    content_->setEnabled(!saving_);
    keyboard_->enabled = !saving_;
    create_->setEnabled(valid() && !saving_);
}

void PersonaCreationView::create() {
    // Checked here again because the keyboard's submit does not pass through the button and its
    // enabled state.
    if (!valid() || saving_) return;
    saving_ = true;
    errorKey_.reset();
    refresh();
    // The inputs are copied before the work starts, since the widget must not be read from the
    // background. The shared overview keeps its store alive until the work has ended.
    const auto trimmed = VelmarCore::trimmingWhitespaceAndNewlines(name_);
    const auto theme = theme_;
    const auto configuration = selection_->configuration(project_, setup_);
    const auto projectID = project_.id();
    auto overview = workspace_.overview().shared_from_this();
    auto readBack = options_.readBack ? options_.readBack
                                      : [](VelmarProjects::ProjectStore& store) { return store.load(); };
    struct Outcome {
        VelmarProjects::ProjectResult<VelmarCore::Persona> created;
        // Set exactly when the persona was created, which is why the handler reads it without a
        // check once it has ruled out a failed creation.
        std::optional<ProjectListResult> list;
    };
    // Becomes null when the sheet is destroyed. The handler is tied to the overview instead, so
    // the project list is updated even without the sheet.
    QPointer<PersonaCreationView> self(this);
    awaitOnMain<ProjectOverviewModel, Outcome>(
        options_.background, workspace_.mainExecutor(), std::weak_ptr<ProjectOverviewModel>(overview),
        [=] {
            Outcome outcome{overview->store().createPersona(projectID, trimmed, theme, configuration), std::nullopt};
            if (outcome.created) outcome.list = readBack(overview->store());
            return outcome;
        },
        [self](ProjectOverviewModel& overview, Outcome outcome) {
            if (!outcome.created) {
                if (!self) return;
                // The sheet stays open with its fields as they were, and clearing saving_ lets the
                // user change the name and try again.
                self->errorKey_ = personaCreationErrorKey(outcome.created.error());
                self->saving_ = false;
                self->refresh();
                return;
            }
            if (!*outcome.list) {
                // The persona is kept already: a second Create would only be
                // refused as a duplicate. The sheet closes and the overview
                // reads its list again.
                if (self) self->accept();
                overview.setErrorKey("projects.load_error");
                overview.refresh();
                return;
            }
            // The first star opens the optional, the second the result inside it. The list is
            // replaced before accept(), so whatever runs on closing already sees the new one.
            overview.replaceProjects(std::move(**outcome.list));
            if (self) self->accept();
        });
}

VELMAR_ANY_QOBJECT bool PersonaCreationView::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // Qt asks with ShortcutOverride before it sends the key press. Accepting that question keeps a
    // shortcut elsewhere from taking the keys, and the press then arrives here.
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    auto* widget = VelmarQtPlatform::anyWidget(watched);
    // Leaves alone other windows, a save in progress and a menu being tracked by the keyboard
    // driver.
    if (!widget || widget->window() != this || saving_ || keyboard_->menuTracking) return false;
    // When a widget has the focus, only the event addressed to it counts, not one passed on to a
    // parent.
    if (QApplication::focusWidget() && widget != QApplication::focusWidget()) return false;
    const auto translated = VelmarQtPlatform::KeyEventTranslator::translate(*static_cast<QKeyEvent*>(event));
    if (!translated || translated->type != VelmarQtPlatform::KeyEvent::Type::keyDown) return false;
    const auto theme = themeForKey(translated->keyCode, translated->modifierFlags);
    if (!theme) return false;
    // The theme changes on the press only; both events are consumed, but the question must have no
    // effect of its own.
    if (type == QEvent::KeyPress) setTheme(*theme);
    event->accept();
    return true;
}

void PersonaCreationView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Pre-filled on the first show only: un-minimising shows the sheet again.
    if (!seeded_) {
        seeded_ = true;
        selection_->seed(project_, setup_);
    }
    keyboard_->mount(this);
}

void PersonaCreationView::reject() {
    // Escape reaches a QDialog through reject(), so this check holds the sheet open until the save
    // has answered.
    if (saving_) return;
    QDialog::reject();
}

void PersonaCreationView::closeEvent(QCloseEvent* event) {
    // Closing by the window's own controls arrives here, and ignoring the event keeps the sheet on
    // screen to show a failure.
    if (saving_) return event->ignore();
    QDialog::closeEvent(event);
}

void PersonaCreationView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::background());
}

QDialog* makePersonaCreationView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                                 const VelmarCore::VelmarProject& project, QWidget* parent) {
    return new PersonaCreationView(setup, workspace, project, {}, parent);
}

}  // namespace Velmarix
