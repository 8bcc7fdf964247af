/*
 * Builds the applet settings page with its sections for installed applets, the online catalog and
 * project launches, and the sheets for permissions, removal and launch actions. User actions go to
 * the page model or its service, and a change signal from the page or workspace model schedules
 * sync, which brings header, filters, rows, error line and sheets back in line with the models.
 * Row views are built empty and filled by setRow, so one view can serve successive publications.
 * The catalog keeps views only near the visible part and lets two spacers stand in for the rest.
 * Logos load through a shared loader that the catalog rows hold weakly, and are decoded on a
 * worker thread. Pointers into the content area hold only until rebuildContent replaces that area.
 */
#include <algorithm>

#include <QApplication>
#include <QBuffer>
#include <QPointer>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "VelmarCore/TextRules.h"
#include "VelmarQtPlatform/URLOpener.h"
#include "Velmarix/AppletSettings/views/AppletSettingsViews.h"
#include "Velmarix/Applets/views/AppletWorkspaceViews.h"
#include "Velmarix/Kit/views/BrandImage.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Kit/views/SharedControls.h"

namespace Velmarix {

using VelmarApplets::AppletInstallation;

namespace {

// Word wrap is on by default here; callers that need a single line, such as names, versions and
// badges, turn it off again afterwards.
QLabel* styled(const std::string& text, TextStyle style, const QColor& color, QWidget* parent = nullptr) {
    auto* label = plainLabel(qs(text), textStyleFont(style), color, parent);
    label->setWordWrap(true);
    return label;
}

// Works on its own copy of the font, so the caller's font keeps its weight.
QFont bold(QFont font) {
    font.setBold(true);
    return font;
}

// Applet-supplied text that the user approves or revokes: control and
// bidirectional characters drawn as marks.
QString shown(const std::string& text) { return qs(VelmarCore::withVisibleMarks(text)); }

// Catalog rows kept on either side of the visible ones; the rest are released.
constexpr std::size_t catalogMargin = 10;

}  // namespace

// ---- catalog logo -----------------------------------------------------------------------------

AppletCatalogLogo::AppletCatalogLogo(std::weak_ptr<AppletCatalogLogoLoader> loader, std::optional<std::string> url,
                                     QWidget* parent)
    : QWidget(parent), loader_(std::move(loader)), url_(std::move(url)) {
    setFixedSize(side, side);
    setAccessibleName({});
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // With no URL, or with the loader already gone, start returns at once and paintEvent draws the
    // placeholder glyph.
    start();
}

// Cancelling gives the loader its handle back, so the load does not run on for a logo that no
// longer exists.
AppletCatalogLogo::~AppletCatalogLogo() { cancel(); }

// Ends both stages of a load. The loader is told to drop the request, and the raised generation
// makes decodeAway throw away a picture that a worker is still decoding, since that work cannot be
// stopped.
void AppletCatalogLogo::cancel() {
    ++generation_;
    // A loader that is gone took its loads with it.
    if (auto loader = loader_.lock(); loader && handle_) loader->cancel(handle_);
    // Zero means that no load is pending, so a second cancel does not pass an old handle to the
    // loader.
    handle_ = 0;
}

// An unchanged URL returns early. Rows are refilled on each publication, and without this test
// every refill would cancel and repeat the load.
void AppletCatalogLogo::setURL(std::optional<std::string> url) {
    if (url == url_) return;
    // Cancel comes before the new URL is stored and started, so the old load's result can no
    // longer arrive and take the place of the new one.
    cancel();
    url_ = std::move(url);
    start();
}

void AppletCatalogLogo::start() {
    auto loader = loader_.lock();
    if (!loader || !url_) return;
    // The weak pointer expires with the logo. The callback tests it before touching any member,
    // because `this` alone cannot tell whether the object still exists.
    std::weak_ptr<int> alive = alive_;
    handle_ = loader->load(*url_, [this, alive](std::optional<std::string> body) {
        if (alive.expired()) return;
        handle_ = 0;
        // Without a body nothing is decoded, and image_ stays as it was.
        if (body) decodeAway(std::move(*body));
    });
}

void AppletCatalogLogo::decodeAway(std::string body) {
    // A large picture takes long to decode even scaled: a worker decodes it,
    // and the image is set here on the main thread, unless the logo went or
    // began another load meanwhile.
    const auto generation = generation_;
    // The screen ratio is read here because widget calls belong on the main thread; the worker
    // gets the number by value.
    const double ratio = devicePixelRatioF();
    std::weak_ptr<int> alive = alive_;
    // The worker owns the bytes, which are moved into the closure, and takes the ratio as a copy.
    // It hands the decoded image back through the event loop and leaves the logo's members alone.
    QThreadPool::globalInstance()->start([this, alive, generation, ratio, body = std::move(body)] {
        QImage image = decode(body, ratio);
        // The receiver is qApp and not the logo, since the logo may be destroyed while the worker
        // runs; qApp also puts the call on the main thread.
        QMetaObject::invokeMethod(qApp, [this, alive, generation, image = std::move(image)] {
            // The order matters: generation_ is a member, so it may be read only after alive has
            // shown that the logo still exists.
            if (alive.expired() || generation != generation_) return;
            image_ = image;
            update();
        }, Qt::QueuedConnection);
    });
}

// Turns downloaded bytes into an image that fits the logo's square at the given screen ratio.
// Content of a format outside the accepted list gives a null image, for which paintEvent draws the
// placeholder.
QImage AppletCatalogLogo::decode(const std::string& bytes, double ratio) {
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // The buffer reads from data without taking it over, so data has to stay alive and unchanged
    // until the reader is done.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format is found from the bytes themselves, so the list below tests what the content is
    // and not what its name or address claims.
    reader.setDecideFormatFromContent(true);
    // Bounds the memory one picture may claim: a small compressed file can declare huge
    // dimensions, and the reader refuses an image that would need more than this.
    reader.setAllocationLimit(64);  // megabytes
    const auto format = reader.format().toLower();
    if (format != "png" && format != "jpeg" && format != "jpg" && format != "gif" && format != "webp") return {};
    // Only the frame's pixels are kept; painting draws them as they are.
    const int pixels = std::max(1, qRound(side * ratio));
    QImage image = readImageFitting(reader, QSize(pixels, pixels), true);
    // Marks the pixels as belonging to that ratio, so 55 pixels at 1.25 count as 44 units when
    // paintEvent asks for the device-independent size.
    image.setDevicePixelRatio(ratio);
    return image;
}

void AppletCatalogLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!image_.isNull()) {
        // Drawn at its own size; only a screen of another ratio scales it.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF size = image_.deviceIndependentSize();
        // Half of the unused space goes on each side. In a square of 44, a picture of 44 by 22 is
        // drawn at 0 and 11.
        painter.drawImage(QPointF((side - size.width()) / 2, (side - size.height()) / 2), image_);
        return;
    }
    painter.setPen(Palette::accent());
    auto font = systemFont(30);
    painter.setFont(font);
    painter.drawText(rect(), Qt::AlignCenter, symbolGlyph(QStringLiteral("app.dashed")));
}

// ---- installed row -----------------------------------------------------------------------------

AppletInstalledRowView::AppletInstalledRowView(AppletSettingsModel& page, QWidget* parent)
    : QWidget(parent), page_(page) {
    // Only the structure is made here and the texts stay empty. setRow has to run before the row
    // shows or acts on an installation.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new RoundedPanel(12, Palette::card(), QColor(), this);
    outer->addWidget(panel);
    card_ = new QHBoxLayout(panel);
    card_->setContentsMargins(16, 16, 16, 16);
    card_->setSpacing(16);
    card_->setAlignment(Qt::AlignTop);

    auto* details = new QVBoxLayout;
    details->setSpacing(8);
    auto* title = new QHBoxLayout;
    name_ = styled({}, TextStyle::headline, Palette::primaryText());
    name_->setWordWrap(false);
    // A long name is cut at the row's edge; it never widens the row.
    name_->setMinimumWidth(1);
    version_ = styled({}, TextStyle::caption, Palette::secondaryText());
    version_->setWordWrap(false);
    badge_ = styled({}, TextStyle::caption, Palette::secondaryText());
    badge_->setWordWrap(false);
    title->addWidget(name_);
    title->addWidget(version_);
    title->addWidget(badge_);
    title->addStretch(1);
    details->addLayout(title);
    category_ = styled({}, TextStyle::caption, Palette::accent());
    details->addWidget(category_);
    description_ = styled({}, TextStyle::callout, Palette::secondaryText());
    details->addWidget(description_);

    auto* actions = new QHBoxLayout;
    auto* permissions = new QPushButton;
    permissions->setFont(textStyleFont(TextStyle::callout));
    permissions->setAutoDefault(false);
    // The handler reads row_ at the moment of the click, so a view that has been refilled acts on
    // its latest installation. The update, menu and removal handlers do the same.
    QObject::connect(permissions, &QPushButton::clicked, this, [this] { page_.setGrants(row_.installation); });
    permissions_ = permissions;
    auto* update = new QPushButton;
    update->setFont(textStyleFont(TextStyle::callout));
    update->setAutoDefault(false);
    QObject::connect(update, &QPushButton::clicked, this, [this] {
        // The button is hidden when there is no update, but the optional is still tested before it
        // is dereferenced.
        if (row_.update) page_.installUpdate(*row_.update);
    });
    update_ = update;
    manage_ = new QToolButton;
    // InstantPopup opens the menu on press; the button has no action of its own. The menu is empty
    // until setRow fills it.
    manage_->setPopupMode(QToolButton::InstantPopup);
    manage_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    manage_->setFont(textStyleFont(TextStyle::callout));
    manage_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    manage_->setMenu(new QMenu(manage_));
    actions->addWidget(permissions_);
    actions->addWidget(update_);
    actions->addWidget(manage_);
    actions->addStretch(1);
    details->addLayout(actions);

    logo_ = new AppletLogo(std::nullopt, 44);
    card_->addWidget(logo_, 0, Qt::AlignTop);
    card_->addLayout(details, 1);
    card_->addSpacing(10);
    switch_ = new SwitchToggle({}, false, [this](bool on) {
        // The switch shows what the service published, also while the
        // consent question is open; the service's answer moves it. The
        // question may outlive this row, so it is asked from the event loop.
        switch_->setOn(row_.installation.enabled);
        // The model is reached through a weak handle whose content may also be null, the row
        // through a QPointer, and the installation is a copy. Each may have gone or changed by the
        // time the event loop runs this, and setEnabled must not depend on the row still being
        // there.
        QTimer::singleShot(0, qApp, [page = page_.handle(), row = QPointer<AppletInstalledRowView>(this),
                                     installation = row_.installation, on] {
            if (auto p = page.lock(); p && *p) (*p)->setEnabled(installation, on);
            // The row is tested only after setEnabled, which may have led to its removal. The
            // state is read again from row_, so the switch ends on the value last published.
            if (row) row->switch_->setOn(row->row_.installation.enabled);
        });
    });
    card_->addWidget(switch_, 0, Qt::AlignTop);
}

// Refills the view from a new publication of the same installation. Everything is set again except
// the logo, which is replaced only when it changed.
void AppletInstalledRowView::setRow(const AppletInstalledRow& row) {
    // The comparison has to come before row_ is overwritten; afterwards both sides would be equal
    // and a new logo would go unnoticed.
    const bool logoChanged = row.logo != row_.logo || !logo_;
    row_ = row;
    const auto& m = row.installation.manifest;
    if (logoChanged) {
        auto* logo = new AppletLogo(row.logo, 44);
        // replaceWidget puts the new logo in the old one's place and returns the old layout item,
        // which the caller has to delete. The old widget is not deleted with it and is discarded
        // separately.
        delete card_->replaceWidget(logo_, logo);
        discard(logo_);
        logo_ = logo;
    }
    name_->setText(markedLine(m.name));
    version_->setText(shown(m.version));
    badge_->setText(qs(row.badge));
    category_->setText(shown(row.categoryLine));
    description_->setText(shown(m.description));
    permissions_->setText(qs(page_.text("Permissions", "Freigaben")));
    update_->setText(qs(page_.text("Install update", "Update installieren")));
    update_->setVisible(row.update.has_value());
    manage_->setText(qs(page_.text("Manage", "Verwalten")) + QStringLiteral(" ") + symbolGlyph(QStringLiteral("ellipsis")));
    auto* menu = manage_->menu();
    // The menu owns its actions, so clearing it deletes them together with their connections.
    // Without this each refill would append another set of items.
    menu->clear();
    if (row.automaticUpdatesItem) {
        auto* automatic = menu->addAction(qs(page_.text("Automatic updates", "Automatische Updates")));
        automatic->setCheckable(true);
        // The check mark is set before toggled is connected, so filling the menu does not call
        // setAutomaticUpdates as if the user had clicked.
        automatic->setChecked(row.installation.automaticUpdates);
        QObject::connect(automatic, &QAction::toggled, this,
                         [this](bool on) { page_.setAutomaticUpdates(row_.installation, on); });
        menu->addSeparator();
    }
    auto* remove = menu->addAction(qs(page_.text("Remove", "Entfernen")));
    QObject::connect(remove, &QAction::triggered, this, [this] { page_.askRemoval(row_.installation); });
    switch_->setOn(row.installation.enabled);
    switch_->setAccessibleName(qs(page_.text("Enabled", "Aktiv")));
    switch_->setToolTip(plainTip(qs(page_.text("Enable or disable applet", "Applet aktivieren oder deaktivieren"))));
}

// ---- catalog row -------------------------------------------------------------------------------

AppletCatalogRowView::AppletCatalogRowView(AppletSettingsModel& page, std::weak_ptr<AppletCatalogLogoLoader> logos,
                                           QWidget* parent)
    : QWidget(parent), page_(page) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new RoundedPanel(12, Palette::card(), QColor(), this);
    outer->addWidget(panel);
    auto* card = new QHBoxLayout(panel);
    card->setContentsMargins(16, 16, 16, 16);
    card->setSpacing(16);
    // The logo starts without a URL and requests nothing until setRow names one.
    logo_ = new AppletCatalogLogo(std::move(logos), std::nullopt);
    card->addWidget(logo_, 0, Qt::AlignTop);
    auto* details = new QVBoxLayout;
    details->setSpacing(7);
    auto* title = new QHBoxLayout;
    name_ = styled({}, TextStyle::headline, Palette::primaryText());
    name_->setWordWrap(false);
    version_ = styled({}, TextStyle::caption, Palette::secondaryText());
    version_->setWordWrap(false);
    title->addWidget(name_);
    title->addWidget(version_);
    title->addStretch(1);
    details->addLayout(title);
    category_ = styled({}, TextStyle::caption, Palette::accent());
    description_ = styled({}, TextStyle::callout, Palette::secondaryText());
    author_ = styled({}, TextStyle::caption, Palette::secondaryText());
    status_ = styled({}, TextStyle::caption, Palette::secondaryText());
    for (auto* label : {category_, description_, author_, status_}) details->addWidget(label);
    card->addLayout(details, 1);
    install_ = new QPushButton;
    install_->setAutoDefault(false);
    // Installs the entry held at the time of the click, not the one present when the button was
    // made.
    QObject::connect(install_, &QPushButton::clicked, this, [this] { page_.install(row_.entry); });
    mark_ = plainLabel(symbolGlyph(QStringLiteral("checkmark.circle.fill")), systemFont(18), Palette::accent());
    card->addWidget(install_, 0, Qt::AlignTop);
    card->addWidget(mark_, 0, Qt::AlignTop);
}

// Fills the row from a catalog entry. The loading flag concerns the whole page and comes as an
// argument, because it is not part of the entry; a change of it reaches a kept row only through
// another setRow.
void AppletCatalogRowView::setRow(const AppletCatalogRow& row, bool loading) {
    row_ = row;
    const auto& m = row.entry.manifest;
    // setURL ignores an unchanged address, so a refresh of the catalog does not make kept logos
    // load again.
    logo_->setURL(row.entry.logoURL);
    name_->setText(markedLine(m.name));
    version_->setText(shown(m.version));
    category_->setText(shown(row.categoryLine));
    description_->setText(shown(m.description));
    author_->setText(shown(m.author));
    // A missing status hides its label, which takes the line out of the layout. The old text may
    // remain in the hidden label.
    status_->setVisible(row.status.has_value());
    if (row.status) {
        status_->setText(shown(*row.status));
        setLabelColor(status_, row.statusAccent ? Palette::accent() : Palette::secondaryText());
    }
    // The button and the check mark share one place. Every control other than installed shows the
    // button with the title the model chose; installed shows only the mark.
    const bool button = row.control != AppletCatalogRow::Control::installed;
    install_->setVisible(button);
    install_->setText(qs(row.controlTitle));
    // While the page is loading the button stays visible but cannot be pressed.
    install_->setEnabled(!loading);
    mark_->setVisible(!button);
}

// ---- permissions sheet -------------------------------------------------------------------------

AppletPermissionsView::AppletPermissionsView(AppletSettingsModel& page, AppletInstallation installation,
                                             AppletTextLookup lookup, QWidget* parent)
    : QDialog(parent), page_(page), installation_(std::move(installation)), lookup_(std::move(lookup)) {
    setObjectName(QStringLiteral("appletPermissions"));
    // Blocks only the parent window, so other windows of the application remain usable while the
    // sheet is open.
    setWindowModality(Qt::WindowModal);
    setFixedSize(640, 400);
    applyDarkScheme(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    column->addWidget(plainLabel(qs(page_.text("Permissions", "Freigaben")) + QStringLiteral(" \u00b7 ") +
                                     markedLine(installation_.manifest.name),
                                 bold(textStyleFont(TextStyle::title2)), Palette::primaryText()));
    column->addWidget(styled(page_.text("You can revoke server, folder and additional secret permissions at any time. "
                                        "Requests in progress will be cancelled.",
                                        "Server, Ordner und zus\u00e4tzliche Secret-Rechte kannst du jederzeit "
                                        "widerrufen. Laufende Anfragen werden dabei abgebrochen."),
                                 TextStyle::body, Palette::secondaryText()));
    // A revoke whose registry save failed tells it here, not behind the sheet.
    errorLine_ = new QWidget;
    auto* errorRow = new QHBoxLayout(errorLine_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    error_ = styled({}, TextStyle::callout, Palette::systemOrange());
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The lookup is an optional function. Calling an empty std::function throws, so without one
    // the plain word is used.
    auto* ok = new QPushButton(qs(lookup_ ? lookup_("OK") : std::string("OK")));
    ok->setAutoDefault(false);
    QObject::connect(ok, &QPushButton::clicked, this, [this] {
        // The error belongs to the service, so it is cleared there; rebuild then reads it again
        // and hides the line.
        if (auto* s = page_.service()) s->setError(std::nullopt);
        rebuild();
    });
    errorRow->addWidget(error_, 1);
    errorRow->addWidget(ok, 0, Qt::AlignTop);
    column->addWidget(errorLine_);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* holder = new QWidget;
    list_ = new QVBoxLayout(holder);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(12);
    // Top alignment keeps a short list together at the upper edge instead of spreading its rows
    // over the scroll area's height.
    list_->setAlignment(Qt::AlignTop);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    done_ = new QPushButton(qs(page_.text("Done", "Fertig")));
    done_->setDefault(true);
    QObject::connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(done_);
    column->addLayout(bottom);
    // Runs last, because it writes to errorLine_, error_ and list_, which all have to exist by
    // then.
    rebuild();
}

// Finds the buttons by the object name that rebuild gives them, so a change of that name has to be
// made in both places.
std::vector<QPushButton*> AppletPermissionsView::revokeButtons() const {
    std::vector<QPushButton*> out;
    for (auto* button : findChildren<QPushButton*>(QStringLiteral("revoke"))) out.push_back(button);
    return out;
}

// Empties the list and builds it again from the service's current permissions and error. It runs
// at construction, after each revoke and after an error is dismissed.
void AppletPermissionsView::rebuild() {
    // takeAt hands over the layout item but leaves its widget with the parent, so the widget and
    // the item are released separately. The loop ends when takeAt returns null for an empty
    // layout.
    while (auto* item = list_->takeAt(0)) {
        if (auto* w = item->widget()) discard(w);
        delete item;
    }
    const auto* service = page_.service();
    const auto error = service ? service->error() : std::nullopt;
    errorLine_->setVisible(error.has_value());
    error_->setText(error ? qs(*error) : QString());
    // Permissions are asked for by id on each rebuild and not taken from installation_, which is a
    // copy made when the sheet opened. Without a service the list is empty and the text below
    // appears.
    const auto permissions = service ? service->permissions(installation_.id) : std::vector<VelmarApplets::AppletPermission>{};
    if (permissions.empty()) {
        list_->addWidget(styled(page_.text("No additional permissions.", "Keine zus\u00e4tzlichen Freigaben."),
                                TextStyle::body, Palette::secondaryText()));
        return;
    }
    for (const auto& permission : permissions) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        auto* label = plainLabel(shown(permission.label), textStyleFont(TextStyle::body), Palette::primaryText());
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(label);
        texts->addWidget(plainLabel(shown(permission.kind), textStyleFont(TextStyle::caption), Palette::secondaryText()));
        line->addLayout(texts, 1);
        auto* revoke = new QPushButton(qs(page_.text("Revoke", "Widerrufen")));
        revoke->setObjectName(QStringLiteral("revoke"));
        revoke->setAutoDefault(false);
        // The id is captured by value, because the vector it comes from ends with this call while
        // the button lives on.
        QObject::connect(revoke, &QPushButton::clicked, this, [this, id = permission.id] {
            page_.revoke(installation_, id);
            ++revision_;
            // The list is read again after the revoke, so the permission leaves it only if the
            // service no longer reports it. A failed save shows in the error line by the same
            // call.
            rebuild();
        });
        line->addWidget(revoke);
        list_->addWidget(row);
    }
}

// ---- removal sheet -----------------------------------------------------------------------------

AppletRemovalSheet::AppletRemovalSheet(AppletSettingsModel& page, QWidget* parent) : QDialog(parent), page_(page) {
    setObjectName(QStringLiteral("appletRemoval"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(500);
    applyDarkScheme(this);
    // With nothing marked for removal the name is empty. It is copied here, so the title does not
    // depend on the model afterwards.
    const auto name = page_.removing() ? page_.removing()->manifest.name : std::string();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);
    auto* title = plainLabel(qs(page_.text("Remove " + name + "?", name + " entfernen?")),
                             bold(textStyleFont(TextStyle::title2)), Palette::primaryText());
    column->addWidget(title);
    column->addWidget(styled(page_.text("The applet package and its permissions will be removed. Saved data and "
                                        "credentials remain available for a later installation.",
                                        "Das Applet-Paket und seine Freigaben werden entfernt. Gespeicherte Daten und "
                                        "Zugangsdaten bleiben f\u00fcr eine sp\u00e4tere Installation erhalten."),
                             TextStyle::body, Palette::primaryText()));
    data_ = new QCheckBox(qs(page_.text("Also delete saved data and credentials",
                                        "Gespeicherte Daten und Zugangsdaten ebenfalls l\u00f6schen")));
    // The box starts from the model's value and is connected only afterwards, so setting it up
    // does not write back to the model.
    data_->setChecked(page_.deleteData());
    QObject::connect(data_, &QCheckBox::toggled, this, [this](bool on) { page_.setDeleteData(on); });
    column->addWidget(data_);
    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton(qs(page_.text("Cancel", "Abbrechen")));
    remove_ = new QPushButton(qs(page_.text("Remove", "Entfernen")));
    // Neither is the default: Return removes nothing.
    for (auto* b : {cancel_, remove_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    QPalette destructive = remove_->palette();
    destructive.setColor(QPalette::ButtonText, Palette::systemRed());
    remove_->setPalette(destructive);
    QObject::connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(remove_, &QPushButton::clicked, this, [this] {
        // The removal is confirmed before accept, since accept emits finished and the handler from
        // presentSheets then clears the page's removal candidate.
        page_.confirmRemoval();
        accept();
    });
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(remove_);
    column->addLayout(buttons);
}

// ---- page --------------------------------------------------------------------------------------

AppletSettingsView::AppletSettingsView(AppletWorkspaceModel& model, std::vector<VelmarCore::VelmarProject> projects,
                                       AppletTextLookup lookup, QWidget* parent, AppletCatalogLogoSettings logos)
    : QWidget(parent), model_(model), page_(std::make_unique<AppletSettingsModel>(model, std::move(projects))),
      lookup_(std::move(lookup)),
      logos_(std::make_shared<AppletCatalogLogoLoader>(*model.executor(), std::move(logos))) {
    setObjectName(QStringLiteral("appletSettings"));
    // The opener is held in a replaceable function; the folder button tests it for being empty
    // before use.
    openURL = [](const std::string& url) { VelmarQtPlatform::URLOpener::open(url); };
    // Model signals go through this object and do not call sync directly. sync replaces widgets,
    // and some of those, such as tabs and the search field, are the ones whose handlers change the
    // model.
    deferred_ = std::make_unique<DeferredRebuild>(this, [this] { sync(); });
    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(0, 0, 0, 0);
    outer_->setSpacing(0);
    tabsHolder_ = new QWidget;
    auto* tabsLayout = new QVBoxLayout(tabsHolder_);
    tabsLayout->setContentsMargins(0, 0, 0, 0);
    outer_->addWidget(tabsHolder_);

    header_ = new QWidget;
    auto* header = new QHBoxLayout(header_);
    header->setContentsMargins(24, 14, 24, 14);
    header->setSpacing(12);
    auto* refresh = new QToolButton;
    refresh->setText(symbolGlyph(QStringLiteral("arrow.clockwise")));
    QObject::connect(refresh, &QToolButton::clicked, this, [this] { page_->refresh(); });
    refresh_ = refresh;
    spinner_ = new QProgressBar;
    // An equal minimum and maximum of 0 make the bar a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setFixedSize(40, 8);
    spinner_->setTextVisible(false);
    auto* folder = new QPushButton;
    folder->setAutoDefault(false);
    QObject::connect(folder, &QPushButton::clicked, this, [this] {
        const auto* s = page_->service();
        if (!s || !openURL) return;
        // The path is turned into a file URL, since openURL takes an address and not a path.
        openURL(QUrl::fromLocalFile(QString::fromStdString(s->packagesDirectory().string())).toString().toStdString());
    });
    folder_ = folder;
    header->addStretch(1);
    header->addWidget(refresh_);
    header->addWidget(spinner_);
    header->addWidget(folder_);
    outer_->addWidget(header_);

    filterBar_ = new QWidget;
    auto* filters = new QHBoxLayout(filterBar_);
    filters->setContentsMargins(24, 0, 24, 14);
    filters->setSpacing(18);
    categoryPicker_ = new QComboBox;
    categoryPicker_->setEditable(false);
    categoryPicker_->setMaximumWidth(260);
    subcategoryPicker_ = new QComboBox;
    subcategoryPicker_->setEditable(false);
    subcategoryPicker_->setMaximumWidth(280);
    // activated is emitted for a choice by the user, not for index changes made in code, so
    // syncFilterBar can refill the pickers without setting the filter. The item's data carries the
    // raw value; the label is only its translation.
    QObject::connect(categoryPicker_, &QComboBox::activated, this, [this](int index) {
        page_->setSelectedCategory(categoryPicker_->itemData(index).toString().toStdString());
    });
    QObject::connect(subcategoryPicker_, &QComboBox::activated, this, [this](int index) {
        page_->setSelectedSubcategory(subcategoryPicker_->itemData(index).toString().toStdString());
    });
    filters->addWidget(categoryPicker_);
    filters->addWidget(subcategoryPicker_);
    filters->addStretch(1);
    outer_->addWidget(filterBar_);

    // Both models are watched: the page model for section, query and sheets, the workspace model
    // for changes of its own. The connections are kept so that the destructor can end them first.
    connections_.push_back(page_->changed.connect([this] { deferred_->schedule(); }));
    connections_.push_back(model_.changed.connect([this] { deferred_->schedule(); }));
    // The content area has to exist before sync, which builds one only when builtSection_ differs
    // from the page's section.
    rebuildContent();
    sync();
}

AppletSettingsView::~AppletSettingsView() {
    // Signals are cut off first, so nothing that happens during teardown schedules another sync of
    // this view.
    connections_.clear();
    // The sheet's parent is the window and not this view, so it would outlive the view. The
    // permissions and removal sheets hold a reference to the page model, which is destroyed right
    // after this body.
    if (sheet_) delete sheet_.data();
}

void AppletSettingsView::setProjects(std::vector<VelmarCore::VelmarProject> projects) {
    page_->setProjects(std::move(projects));
}

// appear runs each time the page is shown, not only the first time.
void AppletSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    page_->appear();
}

// Brings the page up to date at once. The pending run is cancelled first, since it would only
// repeat the same work.
void AppletSettingsView::syncNow() {
    deferred_->cancel();
    sync();
}

// Walks the layout and not the map, so the views come in the order shown on screen; the map is
// sorted by id.
std::vector<AppletInstalledRowView*> AppletSettingsView::installedRows() const {
    std::vector<AppletInstalledRowView*> out;
    if (!rowsLayout_) return out;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* row = dynamic_cast<AppletInstalledRowView*>(rowsLayout_->itemAt(i)->widget())) out.push_back(row);
    return out;
}

// Returns only the rows that currently have a view, which may be fewer than the catalog holds. The
// cast passes over the two spacers in the same layout.
std::vector<AppletCatalogRowView*> AppletSettingsView::catalogRows() const {
    std::vector<AppletCatalogRowView*> out;
    if (!rowsLayout_) return out;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* row = dynamic_cast<AppletCatalogRowView*>(rowsLayout_->itemAt(i)->widget())) out.push_back(row);
    return out;
}

// Replaces everything below the filter bar for the current section. The tabs, header and filters
// stay, so they keep their state. The rows themselves are added later by the section's own sync
// method.
void AppletSettingsView::rebuildContent() {
    // A section gets a content area of its own, scrolled to the top.
    if (content_) discard(content_);
    // The views in these collections belong to the discarded content area. Their pointers are
    // dropped together with it, so that no later sync reuses or discards them a second time.
    installedRows_.clear();
    catalogRows_.clear();
    catalogAll_.clear();
    catalogFirst_ = catalogEnd_ = 0;
    // Zero makes placeCatalogWindow measure a row again for the new content area.
    catalogStride_ = 0;
    catalogAbove_ = catalogBelow_ = nullptr;
    diagnostics_.clear();
    configure_.clear();
    projectCards_.clear();
    empty_ = nullptr;
    // Stays null outside the catalog section, which syncCatalog tests before it moves the switch.
    automatic_ = nullptr;
    content_ = new SettingsContent;
    outer_->addWidget(content_, 1);
    auto* column = content_->contentLayout();
    errorLine_ = new QWidget;
    auto* errorRow = new QHBoxLayout(errorLine_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorText_ = styled({}, TextStyle::callout, Palette::systemOrange());
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* ok = new QPushButton(qs(lookup_ ? lookup_("OK") : std::string("OK")));
    ok->setAutoDefault(false);
    QObject::connect(ok, &QPushButton::clicked, this, [this] {
        if (auto* s = page_->service()) s->setError(std::nullopt);
        deferred_->schedule();
    });
    errorOK_ = ok;
    errorRow->addWidget(errorText_, 1);
    errorRow->addWidget(ok, 0, Qt::AlignTop);
    column->addWidget(errorLine_);

    const auto& section = page_->section();
    QString note;
    if (section == "installed")
        note = qs(page_->text("Your applets live in Velmarix\u2019s user folder. Copy an applet folder here or install "
                              "one from the catalog, then enable it below.",
                              "Deine Applets liegen im Velmarix-Benutzerordner. Kopiere einen Applet-Ordner dorthin "
                              "oder installiere eines aus dem Katalog und aktiviere es hier."));
    else if (section == "projects")
        note = qs(page_->text("Launch an applet with project-specific parameters. Applets also remain available "
                              "without a project.",
                              "Starte Applets mit projektspezifischen Parametern. Alle Applets bleiben auch ohne "
                              "Projekt nutzbar."));
    if (section == "catalog") {
        auto* card = new SettingsCard;
        automatic_ = new SwitchToggle(qs(page_->text("Automatically update official applets",
                                                     "Offizielle Applets automatisch aktualisieren")),
                                      page_->service() && page_->service()->automaticUpdates(), [this](bool on) {
                                          if (auto* s = page_->service()) s->setAutomaticUpdates(on);
                                          deferred_->schedule();
                                      });
        card->contentLayout()->addWidget(automatic_);
        card->contentLayout()->addWidget(styled(page_->text("Open applets update after closing. Local modifications "
                                                            "are preserved.",
                                                            "Ge\u00f6ffnete Applets werden nach dem Schlie\u00dfen "
                                                            "aktualisiert. Lokale \u00c4nderungen bleiben erhalten."),
                                                TextStyle::callout, Palette::secondaryText()));
        column->addWidget(card);
    } else {
        column->addWidget(plainLabel(note, textStyleFont(TextStyle::callout), Palette::secondaryText()));
        // The note just added is the last item of the column, so it is fetched back from there to
        // turn on wrapping.
        qobject_cast<QLabel*>(column->itemAt(column->count() - 1)->widget())->setWordWrap(true);
    }
    auto* rows = new QWidget;
    rowsLayout_ = new QVBoxLayout(rows);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(16);
    column->addWidget(rows);
    // Below the rows, the footer holds diagnostics and the empty state. Being outside rowsLayout_,
    // they do not disturb the positions of the rows.
    footer_ = new QWidget;
    footerLayout_ = new QVBoxLayout(footer_);
    footerLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(footer_);
    // The stretch takes the spare height, so a short section stays at the top.
    column->addStretch(1);
    if (section == "catalog") {
        // Stand-ins for the rows above and below the window, so the scroll
        // bar spans the whole list.
        catalogAbove_ = new QWidget;
        catalogBelow_ = new QWidget;
        for (auto* spacer : {catalogAbove_, catalogBelow_}) {
            // Both spacers start empty and hidden, because a visible one would already cost a
            // layout spacing. placeCatalogWindow sizes them once it knows the rows.
            spacer->setFixedHeight(0);
            spacer->hide();
        }
        rowsLayout_->addWidget(catalogAbove_);
        rowsLayout_->addWidget(catalogBelow_);
        auto* bar = content_->verticalScrollBar();
        // Scrolling passes false: the catalog data has not changed, so rows that stay in the
        // window need no refill.
        QObject::connect(bar, &QScrollBar::valueChanged, this, [this](int) { placeCatalogWindow(false); });
        // A taller viewport shows more rows without a scroll.
        QObject::connect(bar, &QScrollBar::rangeChanged, this, [this](int, int) { placeCatalogWindow(false); });
    }
    builtSection_ = section;
}

// Makes the page match the models. A changed section is rebuilt first, because the later steps
// write to its widgets. Sheets come last, over a page that is already up to date.
void AppletSettingsView::sync() {
    if (builtSection_ != page_->section()) rebuildContent();
    syncHeader();
    syncFilterBar();
    syncError();
    const auto& section = page_->section();
    if (section == "installed") syncInstalled();
    else if (section == "catalog") syncCatalog();
    else syncProjects();
    syncEmpty(page_->emptyState());
    presentSheets();
}

void AppletSettingsView::syncHeader() {
    const auto& section = page_->section();
    const SettingsTabs::Items items{{"installed", qs(page_->text("Installed", "Installiert"))},
                                    {"catalog", qs(page_->text("Online catalog", "Online-Katalog"))},
                                    {"projects", qs(page_->text("Project launches", "Projekt-Startaktionen"))}};
    // The tabs are replaced when the selection came from elsewhere or when the language changed,
    // which the first title stands for. A click that already moved the selection leaves them in
    // place.
    if (!tabs_ || tabs_->selection() != qs(section) || tabsTitle_ != items[0].second) {
        if (tabs_) discard(tabs_);
        tabs_ = new SettingsTabs(items, qs(section),
                                 [this](const QString& value) { page_->setSection(value.toStdString()); });
        tabsHolder_->layout()->addWidget(tabs_);
        tabsTitle_ = items[0].second;
    }
    const auto placeholder = section == "projects" ? page_->text("Search projects", "Projekte suchen")
                                                   : page_->text("Search applets", "Applets suchen");
    // While the user types, setQuery makes the model's query equal to the field's text, so the
    // field survives the sync. It is replaced when the query was changed elsewhere, or when
    // section or language asks for another placeholder.
    if (!search_ || placeholder != searchPlaceholder_ || search_->field()->text().toStdString() != page_->query()) {
        auto* old = search_;
        search_ = new SettingsSearchField(qs(placeholder), qs(page_->query()), qs(model_.language),
                                          [this](const QString& text) { page_->setQuery(text.toStdString()); });
        auto* layout = static_cast<QHBoxLayout*>(header_->layout());
        if (old) {
            // Focus and cursor are read before the exchange and given to the new field, so typing
            // can go on if the field is replaced while it is in use.
            const bool focused = old->field()->hasFocus();
            const int cursor = old->field()->cursorPosition();
            delete layout->replaceWidget(old, search_);
            discard(old);
            if (focused) {
                search_->field()->setFocus();
                search_->field()->setCursorPosition(cursor);
            }
        } else {
            // The first field goes in front of the header's other items. Later ones take over its
            // place through replaceWidget.
            layout->insertWidget(0, search_, 1);
        }
        searchPlaceholder_ = placeholder;
    }
    // Refreshing, the busy bar and the folder button concern applets, so the projects section
    // hides them.
    const bool applets = section != "projects";
    refresh_->setVisible(applets);
    refresh_->setEnabled(!page_->loading());
    refresh_->setToolTip(plainTip(qs(page_->text("Refresh", "Aktualisieren"))));
    refresh_->setAccessibleName(qs(page_->text("Refresh", "Aktualisieren")));
    spinner_->setVisible(applets && page_->loading());
    folder_->setVisible(applets);
    folder_->setText(symbolGlyph(QStringLiteral("folder")) + QStringLiteral(" ") +
                     qs(page_->text("Applet folder", "Applet-Ordner")));
}

void AppletSettingsView::syncFilterBar() {
    filterBar_->setVisible(page_->filterBarShown());
    categoryPicker_->setVisible(page_->categoryPickerShown());
    subcategoryPicker_->setVisible(page_->subcategoryPickerShown());
    auto fill = [](QComboBox* picker, const std::vector<std::pair<std::string, std::string>>& items,
                   const std::string& selection, const std::string& title) {
        // Clearing and adding items moves the current index; the blocker keeps those intermediate
        // changes from reaching listeners and ends with the function.
        QSignalBlocker block(picker);
        picker->clear();
        for (const auto& [value, label] : items) picker->addItem(qs(label), qs(value));
        // The selection is looked up by the raw value, so it holds in either language. A value
        // that is no longer offered gives -1, which leaves the picker without a current item.
        const int index = picker->findData(qs(selection));
        picker->setCurrentIndex(index);
        picker->setAccessibleName(qs(title));
        picker->setToolTip(plainTip(qs(title)));
    };
    // The entry \"*\" stands for no restriction and always comes first, ahead of the categories
    // from the model.
    std::vector<std::pair<std::string, std::string>> categories{{"*", page_->text("All categories", "Alle Kategorien")}};
    for (const auto& c : page_->categories()) categories.emplace_back(c, page_->categoryName(c));
    fill(categoryPicker_, categories, page_->selectedCategory(), page_->text("Category", "Kategorie"));
    std::vector<std::pair<std::string, std::string>> subcategories{
        {"*", page_->text("All subcategories", "Alle Unterkategorien")}};
    for (const auto& c : page_->subcategories()) subcategories.emplace_back(c, page_->categoryName(c));
    // The value \"_none\" selects entries without a subcategory, and is offered only when the
    // model reports that there are some.
    if (page_->hasUncategorized()) subcategories.emplace_back("_none", page_->text("No subcategory", "Keine Unterkategorie"));
    fill(subcategoryPicker_, subcategories, page_->selectedSubcategory(), page_->text("Subcategory", "Unterkategorie"));
}

void AppletSettingsView::syncError() {
    const auto* s = page_->service();
    const auto error = s ? s->error() : std::nullopt;
    errorLine_->setVisible(error.has_value());
    errorText_->setText(error ? qs(*error) : QString());
}

void AppletSettingsView::syncInstalled() {
    std::map<std::string, AppletInstalledRowView*> kept;
    // Take every row out, then put back the wanted ones in the service's order.
    for (auto* row : installedRows()) rowsLayout_->removeWidget(row);
    for (const auto& row : page_->installedRows()) {
        const auto key = row.installation.id.uuidString();
        AppletInstalledRowView* view = nullptr;
        // Views are matched by installation id. If A and B are shown and the service now lists B
        // and C, B is taken over, C is made, and A is left in installedRows_ for the loop below to
        // discard.
        if (auto it = installedRows_.find(key); it != installedRows_.end()) {
            view = it->second;
            installedRows_.erase(it);
        } else {
            view = new AppletInstalledRowView(*page_);
        }
        view->setRow(row);
        rowsLayout_->addWidget(view);
        view->show();
        kept[key] = view;
    }
    for (auto& [key, view] : installedRows_) discard(view);
    installedRows_ = std::move(kept);

    // Diagnostics have no id to match them by, so their lines are made anew on each sync.
    for (auto* line : diagnostics_) discard(line);
    diagnostics_.clear();
    if (const auto* s = page_->service())
        for (const auto& text : s->diagnostics()) {
            auto* line = styled(text, TextStyle::callout, Palette::systemOrange());
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            footerLayout_->addWidget(line);
            diagnostics_.push_back(line);
        }
}

void AppletSettingsView::syncCatalog() {
    if (automatic_ && page_->service()) automatic_->setOn(page_->service()->automaticUpdates());
    // The list is replaced before the window is placed, since that call counts and fills its rows
    // from it. Passing true refills the kept rows even when the window itself did not move.
    catalogAll_ = page_->catalogRows();
    placeCatalogWindow(true);
}

// Makes the rows near the visible part of the list and releases the others.
// A row made again takes everything it shows from `catalogAll_`, which each
// publication of the service renews; `refresh` gives kept rows those values.
void AppletSettingsView::placeCatalogWindow(bool refresh) {
    // Outside the catalog section the spacers are null and there is nothing to place.
    if (!catalogAbove_ || !catalogBelow_ || !content_) return;
    const std::size_t count = catalogAll_.size();
    const int spacing = rowsLayout_->spacing();
    auto* rows = rowsLayout_->parentWidget();
    auto makeRow = [this] { return new AppletCatalogRowView(*page_, logos_); };
    // The height is measured once per content area, as soon as there is a row to measure, and
    // serves as an estimate for all rows.
    if (catalogStride_ <= 0 && count > 0) {
        // Rows are about the same height; the first one made gives it.
        auto* probe = makeRow();
        probe->setRow(catalogAll_.front(), page_->loading());
        const int width = rows->width() > 0 ? rows->width() : content_->viewport()->width();
        int height = probe->sizeHint().height();
        // Wrapped texts need more height in a narrow row, so the height at the real width counts
        // when it exceeds the size hint.
        if (probe->hasHeightForWidth() && width > 0) height = std::max(height, probe->heightForWidth(width));
        // The stride is the distance from one row's top to the next, so it includes the layout
        // spacing: a height of 100 and a spacing of 16 give 116.
        catalogStride_ = std::max(1, height) + spacing;
        // The measured view goes into the map as an ordinary row. If its entry lies in the window
        // it is used there, otherwise the loop over leftovers discards it.
        catalogRows_.emplace(catalogAll_.front().entry.manifest.id, probe);
    }
    // Layouts cap a height near 524,287 pixels, so a long list gives each
    // row it stands in for less than a real row's height.
    constexpr long long standInLimit = 400'000;
    // With a stride of 116, 3,000 rows make 348,000 and keep it, while 5,000 would make 580,000
    // and get 400,000 / 5,000 = 80 instead. The product is formed in long long so it cannot
    // overflow an int, and the stride never falls below 1, which the division by it below needs.
    const int stride = count > 0 && static_cast<long long>(count) * catalogStride_ > standInLimit
                           ? std::max(1, static_cast<int>(standInLimit / static_cast<long long>(count)))
                           : std::max(1, catalogStride_);
    std::size_t first = 0;
    std::size_t end = 0;
    if (count > 0) {
        auto* bar = content_->verticalScrollBar();
        // Gives the viewport's upper edge in the coordinates of the rows. It is negative while the
        // content above the rows is still in view, and is raised to 0 below.
        const int top = bar->value() - rows->mapTo(content_->widget(), QPoint(0, 0)).y();
        const int height = content_->viewport()->height();
        const auto index = [&](int y) {
            return static_cast<std::size_t>(std::clamp<long long>(y / stride, 0, static_cast<long long>(count)));
        };
        const auto visibleFirst = index(std::max(0, top));
        // The added 1 includes the row that the lower edge cuts through. With a stride of 116, a
        // top of 2,320 and a height of 600, the visible rows are 20 up to but not including 26.
        const auto visibleEnd = std::min(count, index(std::max(0, top + height)) + 1);
        // The margin widens 20 to 26 into 10 to 36. The subtraction is guarded because an unsigned
        // value below zero would wrap to a huge index.
        first = visibleFirst > catalogMargin ? visibleFirst - catalogMargin : 0;
        end = std::min(count, visibleEnd + catalogMargin);
    }
    // Most small scrolls stay within the same window and end here without touching the layout.
    if (!refresh && first == catalogFirst_ && end == catalogEnd_) return;

    std::map<std::string, AppletCatalogRowView*> kept;
    // removeWidget only takes the views out of the layout; they remain in catalogRows_ and can be
    // put back below.
    for (auto* row : catalogRows()) rowsLayout_->removeWidget(row);
    // Rows go in directly after the upper spacer, and each insertion moves the position on, which
    // keeps the lower spacer last.
    int at = rowsLayout_->indexOf(catalogAbove_) + 1;
    for (std::size_t i = first; i < end; ++i) {
        const auto& row = catalogAll_[i];
        const auto& key = row.entry.manifest.id;
        // An id that occurs twice in the window gets one view. Otherwise the second entry would
        // take the first one's place in kept, and the first view would stay in the layout with no
        // pointer to it.
        if (kept.contains(key)) continue;
        AppletCatalogRowView* view = nullptr;
        bool fresh = true;
        if (auto it = catalogRows_.find(key); it != catalogRows_.end()) {
            view = it->second;
            catalogRows_.erase(it);
            fresh = false;
        } else {
            view = makeRow();
        }
        // A new view is still empty and has to be filled in any case. A reused one is refilled
        // only on a refresh.
        if (fresh || refresh) view->setRow(row, page_->loading());
        rowsLayout_->insertWidget(at++, view);
        view->show();
        kept[key] = view;
    }
    for (auto& [key, view] : catalogRows_) discard(view);
    catalogRows_ = std::move(kept);
    // The window is stored before the spacers change height. A change of the scroll range that
    // follows calls this method again, and then compares against the new window.
    catalogFirst_ = first;
    catalogEnd_ = end;

    const auto place = [&](QWidget* spacer, std::size_t rowsStoodFor) {
        spacer->setVisible(rowsStoodFor > 0);
        // One spacing is left out because the layout adds its own beside the spacer. Ten rows at
        // 116 give 1,160 - 16 = 1,144, so the first real row still starts at 1,160. For zero rows
        // the negative result is clamped to 0.
        const auto pixels = static_cast<long long>(rowsStoodFor) * stride - spacing;
        spacer->setFixedHeight(static_cast<int>(std::clamp<long long>(pixels, 0, standInLimit)));
    };
    place(catalogAbove_, first);
    place(catalogBelow_, count - end);
}

// The cards carry no state of their own, so all of them are made again on each sync. The two lists
// are filled together, so a card and its button have the same index.
void AppletSettingsView::syncProjects() {
    for (auto* card : projectCards_) discard(card);
    projectCards_.clear();
    configure_.clear();
    for (const auto& project : page_->projectRows()) {
        auto* card = new SettingsCard;
        auto* row = new QHBoxLayout;
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* name = elidingLabel(QString(), textStyleFont(TextStyle::headline), Palette::primaryText());
        setWholeLine(name, qs(project.name()));
        texts->addWidget(name);
        texts->addWidget(plainLabel(qs(page_->launchCountText(project)), textStyleFont(TextStyle::callout),
                                    Palette::secondaryText()));
        row->addLayout(texts);
        row->addStretch(1);
        auto* configure = new QPushButton(qs(page_->text("Configure", "Konfigurieren")));
        configure->setAutoDefault(false);
        // The project is copied into the handler, since the loop variable does not outlive this
        // call.
        QObject::connect(configure, &QPushButton::clicked, this, [this, project] { page_->setProject(project); });
        row->addWidget(configure, 0, Qt::AlignVCenter);
        card->contentLayout()->addLayout(row);
        rowsLayout_->addWidget(card);
        projectCards_.push_back(card);
        configure_.push_back(configure);
    }
}

// Removes the previous message before deciding on a new one, so one that no longer applies
// disappears even when there is no successor.
void AppletSettingsView::syncEmpty(const std::optional<AppletEmptyState>& state) {
    if (empty_) discard(empty_);
    empty_ = nullptr;
    if (!state) return;
    empty_ = new SettingsEmptyState(qs(state->title), qs(state->message), qs(state->icon));
    footerLayout_->addWidget(empty_);
}

// Opens the sheet that the page model asks for. Only one is open at a time, and a removal goes
// before permissions and those before launch actions; the others wait in the model for a later
// sync.
void AppletSettingsView::presentSheets() {
    if (sheet_) return;
    QDialog* dialog = nullptr;
    std::function<void()> clear;
    if (page_->removing()) {
        dialog = new AppletRemovalSheet(*page_, window());
        // Closing the sheet has to reset the value that opened it, or the next sync would open the
        // same sheet again.
        clear = [this] { page_->setRemoving(std::nullopt); };
    } else if (page_->grants()) {
        dialog = new AppletPermissionsView(*page_, *page_->grants(), lookup_, window());
        clear = [this] { page_->setGrants(std::nullopt); };
    } else if (page_->project()) {
        dialog = new AppletLaunchActionsView(model_, *page_->project(), window());
        clear = [this] { page_->setProject(std::nullopt); };
    }
    if (!dialog) return;
    sheet_ = dialog;
    dialog->setWindowModality(Qt::WindowModal);
    std::weak_ptr<int> alive = alive_;
    QObject::connect(dialog, &QDialog::finished, this, [this, alive, dialog, clear](int) {
        if (alive.expired()) return;
        // sheet_ is emptied before clear changes the model, so that a sync brought on by that
        // change is free to open the next sheet.
        if (sheet_ == dialog) sheet_ = nullptr;
        // The dialog is still emitting its signal here, so its deletion is left to the event loop.
        dialog->deleteLater();
        clear();
    });
    // open returns at once and the outcome arrives through finished, so sync is not held up while
    // the sheet is on screen.
    dialog->open();
}

}  // namespace Velmarix
