// GIO first: its headers use names Qt's keywords would take.
#include <gio/gio.h>

#include "Velmarix/Assistant/views/AssistantViewParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

// A filled circle of fixed size. The "color" property repeats color_, so the present colour can be
// read from outside without a getter; both must change together.
AssistantDot::AssistantDot(int size, QColor color, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(size, size);
    setProperty("color", color);
}

void AssistantDot::setColor(QColor color) {
    // The same colour again costs no repaint.
    if (color == color_) return;
    color_ = color;
    setProperty("color", color);
    update();
}

// There is no outline, so the circle fills the widget right to its edges.
void AssistantDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()));
}

// The texts of the assistant's views by key, each as English first and German second. The table is
// built on the first call and lives until the program ends, so references to it stay valid.
// Several entries are fragments with a space at one end, meant to be joined with a name or a
// number; trimming them would run the words together.
const std::map<std::string_view, std::pair<const char*, const char*>>& assistantTexts() {
    static const std::map<std::string_view, std::pair<const char*, const char*>> texts{
        // header
        {"phase.disconnected", {"Disconnected", "Nicht verbunden"}},
        {"phase.starting", {"Connecting \u2026", "Wird verbunden \u2026"}},
        {"phase.ready", {"Ready", "Bereit"}},
        {"phase.working", {"Working \u2026", "Arbeitet \u2026"}},
        {"phase.question", {"Waiting for your answer", "Wartet auf deine Antwort"}},
        {"phase.stopped", {"Stopped", "Beendet"}},
        {"phase.failed", {"Connection failed", "Verbindung fehlgeschlagen"}},
        {"header.project", {"Project assistant \u00B7 ", "Projektassistent \u00B7 "}},
        {"header.interrupt", {"Interrupt", "Anhalten"}},
        {"header.resume", {"Resume", "Fortsetzen"}},
        // controls
        {"controls.toolCalls", {"Tool calls", "Tool Calls"}},
        {"controls.toolCallsHelp",
         {"Show or hide tool calls in the conversation", "Werkzeugaufrufe im Dialog anzeigen oder ausblenden"}},
        {"controls.stopVoice", {"Stop voice", "Sprache stoppen"}},
        {"controls.voice", {"Voice", "Sprache"}},
        {"controls.startVoiceHelp", {"Start voice conversation", "Sprachunterhaltung starten"}},
        {"controls.mute", {"Mute microphone", "Mikrofon stummschalten"}},
        {"controls.level", {"Microphone level", "Mikrofonpegel"}},
        {"controls.smaller", {"Decrease font size", "Schrift verkleinern"}},
        {"controls.resetHelp", {"Reset font size", "Standardschriftgr\u00F6\u00DFe wiederherstellen"}},
        {"controls.resetName", {"Reset font size", "Schriftgr\u00F6\u00DFe zur\u00FCcksetzen"}},
        {"controls.larger", {"Increase font size", "Schrift vergr\u00F6\u00DFern"}},
        // transcript
        {"transcript.emptyTitle", {"What shall we work on?", "Woran arbeiten wir?"}},
        {"transcript.emptyLine",
         {"Give your Persona a task. Replies, questions and its team's work appear here.",
          "Gib deiner Persona eine Aufgabe. Antworten, R\u00FCckfragen und die Arbeit ihres Teams erscheinen hier."}},
        {"transcript.you", {"You", "Du"}},
        {"transcript.toolCalls", {" tool calls", " Werkzeugaufrufe"}},
        {"transcript.working", {"Still working", "Arbeitet weiter"}},
        // composer
        {"composer.placeholder", {"Message or /help to ", "Nachricht oder /help an "}},
        {"composer.attachHelp", {"Reference files", "Dateien referenzieren"}},
        {"composer.hint", {"Files are attached as references", "Dateien werden als Referenz angeh\u00E4ngt"}},
        {"composer.tooLong",
         {"This message is longer than 131,072 bytes and cannot be sent. Shorten it or attach the text as a file.",
          "Diese Nachricht ist l\u00E4nger als 131.072 Bytes und kann nicht gesendet werden. K\u00FCrze sie oder h\u00E4nge den Text als Datei an."}},
        {"composer.send", {"Send", "Senden"}},
        // team
        {"team.search", {"Search agents or tasks", "Agents oder Aufgaben suchen"}},
        {"team.status", {"Status", "Status"}},
        {"team.filter.all", {"All agents", "Alle Agents"}},
        {"team.filter.active", {"Active agents", "Aktive Agents"}},
        {"team.filter.question", {"Questions", "R\u00FCckfragen"}},
        {"team.filter.finished", {"Completed / stopped", "Abgeschlossen / beendet"}},
        {"team.none",
         {"No agents yet. Your Persona can delegate tasks to its team when needed.",
          "Noch keine Agents. Deine Persona kann bei Bedarf Aufgaben an ihr Team delegieren."}},
        {"team.noMatch", {"No matching agents", "Keine passenden Agents"}},
        {"team.tasks", {"Tasks", "Aufgaben"}},
        {"team.collapse", {"Collapse graph", "Grafik einklappen"}},
        {"team.showAllPrefix", {"Show all ", "Alle "}},
        {"team.showAllSuffix", {" in graph", " in der Grafik anzeigen"}},
        {"team.stopped", {"Stopped", "Beendet"}},
        {"team.view", {"View", "Ansehen"}},
        // approval card
        {"approval.answer", {"Your answer", "Eigene Antwort"}},
        {"approval.decline", {"Decline", "Ablehnen"}},
        {"approval.confirm", {"Confirm", "Best\u00E4tigen"}},
    };
    return texts;
}

// A key that is not in the table comes back as the text itself, so a missing entry shows up in the
// view instead of leaving a blank. The size is passed along because a string_view need not end in
// a zero.
QString assistantText(std::string_view key, bool german) {
    const auto found = assistantTexts().find(key);
    if (found == assistantTexts().end()) return QString::fromUtf8(key.data(), qsizetype(key.size()));
    return QString::fromUtf8(german ? found->second.second : found->second.first);
}

// ---- card ---------------------------------------------------------------------------------------

AssistantCardFrame::AssistantCardFrame(QColor fill, QColor border, double radius, QWidget* parent)
    : QWidget(parent), fill_(fill), border_(border), radius_(radius) {}

// Paints the fill to the full size and the border on top of it. Children paint after this, so they
// lie above both.
void AssistantCardFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(outer, radius_, radius_);
    painter.fillPath(shape, fill_);
    // A fully transparent border is skipped; AssistantDisclosure uses that to have a fill alone.
    if (border_.alpha() > 0) {
        painter.setPen(QPen(border_, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(outer.adjusted(0.5, 0.5, -0.5, -0.5), radius_ - 0.5, radius_ - 0.5);
    }
}

// ---- disclosure ---------------------------------------------------------------------------------

namespace {
// A button that draws nothing itself and shows the widget laid out inside it. It gets focus,
// keyboard presses and clicked() from QAbstractButton, and mouse presses that the content does not
// accept pass up to it.
class FlatToggle : public QAbstractButton {
public:
    explicit FlatToggle(QWidget* content, QWidget* parent) : QAbstractButton(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(content);
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the button, while a mouse click does not take the focus away from where the
        // user is typing.
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    // QAbstractButton leaves painting to its subclasses, so the class needs this even though it
    // has nothing to draw.
    void paintEvent(QPaintEvent*) override {}
};
}  // namespace

// Builds the title line as a toggle and leaves the body to setContent(). The frame's border is
// transparent, so just the faint fill shows.
AssistantDisclosure::AssistantDisclosure(const QString& symbolName, const QString& title, const QFont& font,
                                         const QColor& color, bool expanded, QWidget* parent)
    : AssistantCardFrame(Palette::white(0.035), QColor(0, 0, 0, 0), 10, parent), expanded_(expanded) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(13, 13, 13, 13);
    column_->setSpacing(0);
    auto* label = new QWidget;
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    chevron_ = new SymbolView(QStringLiteral("chevron.right"), 12, color);
    row->addWidget(chevron_);
    row->addWidget(new SymbolView(symbolName, font.pixelSize(), color));
    auto* text = plainLabel(title, font, color);
    text->setObjectName(QStringLiteral("disclosure-title"));
    row->addWidget(text, 1);
    toggle_ = new FlatToggle(label, this);
    // The title is a label inside the button. The button has no text of its own that a screen
    // reader could read out.
    toggle_->setAccessibleName(title);
    column_->addWidget(toggle_);
    // The state changes first, so onToggled gets the new value. It is called for clicks alone, not
    // for setExpanded() from code; the transcript can therefore store what it is told as the
    // user's choice.
    QObject::connect(toggle_, &QAbstractButton::clicked, this, [this] {
        setExpanded(!expanded_);
        if (onToggled) onToggled(expanded_);
    });
    // content_ is still null here, so this sets just the chevron. setContent() applies the state
    // to the body later.
    setExpanded(expanded);
}

// Meant to be called once, since a second body would be added below the first. The content starts
// shown or hidden by the present state, so the order of setContent() and setExpanded() does not
// matter.
void AssistantDisclosure::setContent(QWidget* content, int spacing) {
    content_ = content;
    column_->addSpacing(spacing);
    column_->addWidget(content);
    content->setVisible(expanded_);
}

// Hiding the body takes it out of the layout, and the card shrinks to its title line.
void AssistantDisclosure::setExpanded(bool expanded) {
    expanded_ = expanded;
    chevron_->setSymbol(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
    if (content_) content_->setVisible(expanded);
}

// ---- reduce motion ------------------------------------------------------------------------------

namespace {

// Reads the desktop's animation switch through GSettings and passes its changes on. settings_
// stays null when the schema or the key is missing, and the methods must allow for that.
class GnomeMotionSetting : public AssistantMotionSetting {
public:
    GnomeMotionSetting() {
        // This is null when no schemas are installed at all, as may be the case outside GNOME.
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        if (source == nullptr) return;
        // Settings of a schema that is not installed would abort the process.
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
        if (schema == nullptr) return;
        // The schema alone is not enough: reading a key it does not have would end the process as
        // well.
        const bool hasKey = g_settings_schema_has_key(schema, "enable-animations");
        g_settings_schema_unref(schema);
        if (!hasKey) return;
        settings_ = g_settings_new("org.gnome.desktop.interface");
        // The handler gets a bare pointer to this object, so its id is kept for the destructor to
        // disconnect.
        handler_ = g_signal_connect(settings_, "changed::enable-animations", G_CALLBACK(&GnomeMotionSetting::onChanged),
                                    this);
    }
    ~GnomeMotionSetting() override {
        if (settings_ == nullptr) return;
        // Disconnect before giving up the reference: if something else still held the settings
        // object, it could go on calling into a destroyed one.
        g_signal_handler_disconnect(settings_, handler_);
        g_object_unref(settings_);
    }
    bool reduceMotion() const override {
        // The sense is turned round: animations off means reduced motion. Without settings the
        // answer is false, so the dots move.
        return settings_ != nullptr && !g_settings_get_boolean(settings_, "enable-animations");
    }

private:
    static void onChanged(GSettings*, gchar*, gpointer self) {
        auto* setting = static_cast<GnomeMotionSetting*>(self);
        // Reads the setting again instead of using the signal's arguments, which carry the key but
        // not its value.
        setting->changed.emit(setting->reduceMotion());
    }
    GSettings* settings_ = nullptr;
    gulong handler_ = 0;
};

}  // namespace

// One object for the whole process, made on the first call, so all indicators that use it share a
// single GSettings subscription.
std::shared_ptr<AssistantMotionSetting> systemMotionSetting() {
    static const std::shared_ptr<AssistantMotionSetting> setting = std::make_shared<GnomeMotionSetting>();
    return setting;
}

// ---- working indicator --------------------------------------------------------------------------

class AssistantWorkingIndicator::Dots : public QWidget {
public:
    explicit Dots(QWidget* parent) : QWidget(parent) {
        // Three dots of 5 with two gaps of 4 make 23 by 5.
        setFixedSize(3 * 5 + 2 * 4, 5);
        setAccessibleName(QString());
    }
    std::array<double, 3> opacity{1, 0.25, 0.25};

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 3; ++i) {
            QColor c = Palette::accent();
            c.setAlphaF(float(opacity[std::size_t(i)]));
            painter.setBrush(c);
            // A step of 9 is one dot and one gap. The dots start at 0, 9 and 18, and the last one
            // ends at 23, the full width.
            painter.drawEllipse(QRectF(i * 9, 0, 5, 5));
        }
    }
};

// Sets up the label and the dots but starts no timer; showEvent() does that, so an indicator that
// is never shown costs no ticks.
AssistantWorkingIndicator::AssistantWorkingIndicator(const QString& label, double fontSize,
                                                     VelmarPlatform::Executor& main,
                                                     std::shared_ptr<AssistantMotionSetting> motion,
                                                     VelmarPlatform::WallClock clock, QWidget* parent)
    : QWidget(parent), main_(main), motion_(std::move(motion)), clock_(std::move(clock)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(9);
    dots_ = new Dots(this);
    row->addWidget(dots_, 0, Qt::AlignVCenter);
    label_ = plainLabel(label, systemFont(int(std::lround(std::max(fontSize - 1, 11.0)))), Palette::secondaryText());
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    setAccessibleName(label);
    // The callbacks test whether this pointer can still be locked, not the value of the bool. It
    // expires with the indicator, so a call that comes late returns before touching it.
    std::weak_ptr<bool> alive = alive_;
    motionChanged_ = motion_->changed.connect([this, alive](bool) {
        if (!alive.lock()) return;
        // Redraws at once, then starts or stops the ticking to suit the new setting.
        redraw();
        schedule();
    });
    redraw();
}

AssistantWorkingIndicator::~AssistantWorkingIndicator() {
    *alive_ = false;
    // A tick still waiting in the executor would otherwise keep its place there after the
    // indicator is gone.
    if (tick_ != 0) main_.cancel(tick_);
}

// Picks the lit dot from the time, not from a counter, so a late tick does not put the sequence
// behind and indicators with the same clock agree. Part intervals are cut off: 2.5 intervals after
// the offset give dot 2, and 3 give dot 0 again.
int AssistantWorkingIndicator::phase(double unixSeconds) {
    const double since = unixSeconds - 978307200.0;
    return int(static_cast<long long>(std::trunc(since / interval)) % 3);
}

std::array<double, 3> AssistantWorkingIndicator::opacities() const { return dots_->opacity; }

void AssistantWorkingIndicator::redraw() {
    if (motion_->reduceMotion()) {
        // With reduced motion all three dots are fully opaque, so none stands out and nothing
        // needs to move.
        dots_->opacity = {1, 1, 1};
    } else {
        const int lit = phase(VelmarPlatform::now(clock_));
        for (int i = 0; i < 3; ++i) dots_->opacity[std::size_t(i)] = i == lit ? 1 : 0.25;
    }
    dots_->update();
}

// Keeps at most one tick waiting. A pending one is cancelled first, so calls from showEvent(),
// tick() and the motion handler cannot start two chains side by side.
void AssistantWorkingIndicator::schedule() {
    if (tick_ != 0) {
        main_.cancel(tick_);
        tick_ = 0;
    }
    // The chain ends here while the indicator is hidden or motion is reduced. showEvent() or a
    // change of the setting starts it again.
    if (!isVisible() || motion_->reduceMotion()) return;
    std::weak_ptr<bool> alive = alive_;
    tick_ = main_.postAfter(interval, [this, alive] {
        if (!alive.lock()) return;
        // This tick has fired, so its id is cleared before tick() runs; schedule() would otherwise
        // cancel an id that is already spent.
        tick_ = 0;
        tick();
    });
}

// Each tick asks for the next one, so the animation is a chain of single calls and not a repeating
// timer.
void AssistantWorkingIndicator::tick() {
    redraw();
    schedule();
}

// The dots may be out of date after a time hidden, so they are redrawn before the chain restarts.
void AssistantWorkingIndicator::showEvent(QShowEvent*) {
    redraw();
    schedule();
}

// Stops the ticking at once. Zero stands for no tick waiting, which schedule() and the destructor
// rely on.
void AssistantWorkingIndicator::hideEvent(QHideEvent*) {
    if (tick_ != 0) main_.cancel(tick_);
    tick_ = 0;
}

}  // namespace Velmarix
