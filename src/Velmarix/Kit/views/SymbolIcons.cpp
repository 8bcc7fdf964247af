/*
 * Turns a symbol name into a tinted picture: the name is looked up in a fixed table, the SVG it
 * stands for is read from the resources folder, the colour is written into its text, and the
 * result is rendered to a pixmap. symbolPixmap runs this whole path, and both symbolIcon and
 * SymbolView go through it. The SVG text is kept after its first read, behind a mutex, but the
 * rendered pixmap is not, so each request renders again. Text that cannot be read or parsed ends
 * in a null pixmap, which SymbolView leaves undrawn.
 */
#include "Velmarix/Kit/views/SymbolIcons.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <map>
#include <mutex>

#include "VelmarOnboarding/ResourceLocations.h"

namespace Velmarix {

namespace {

// The one table: symbol name -> icon of the set.
const std::map<QString, QString>& table() {
    // Built on the first call and unchanged afterwards. Several names may share one icon: "mic"
    // and "mic.fill" both give "mic". A name belongs here once, since the map keeps a single entry
    // per key. Each value must be the base name of an SVG in the icons folder: a listed name whose
    // file is absent ends in a null pixmap, not in the generic icon.
    static const std::map<QString, QString> icons{
        {QStringLiteral("square.grid.2x2.fill"), QStringLiteral("layout-dashboard")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("circle-x")},
        {QStringLiteral("pin"), QStringLiteral("pin")},
        {QStringLiteral("pin.fill"), QStringLiteral("pin")},
        {QStringLiteral("pin.slash"), QStringLiteral("pin-off")},
        {QStringLiteral("book.closed"), QStringLiteral("book")},
        {QStringLiteral("doc.text.viewfinder"), QStringLiteral("file-search")},
        {QStringLiteral("pencil"), QStringLiteral("pencil")},
        {QStringLiteral("lock"), QStringLiteral("lock")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("clipboard-copy")},
        {QStringLiteral("trash"), QStringLiteral("trash-2")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("history")},
        {QStringLiteral("note.text.badge.plus"), QStringLiteral("file-plus")},
        {QStringLiteral("exclamationmark.arrow.triangle.2.circlepath"), QStringLiteral("refresh-ccw-dot")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("square.grid.2x2"), QStringLiteral("layout-grid")},
        {QStringLiteral("terminal"), QStringLiteral("terminal")},
        {QStringLiteral("rectangle.split.2x2"), QStringLiteral("grid-2x2")},
        {QStringLiteral("bubble.left.and.text.bubble.right"), QStringLiteral("messages-square")},
        {QStringLiteral("arrow.triangle.branch"), QStringLiteral("git-branch")},
        {QStringLiteral("note.text"), QStringLiteral("notebook-text")},
        {QStringLiteral("curlybraces"), QStringLiteral("braces")},
        {QStringLiteral("checkmark.shield"), QStringLiteral("shield-check")},
        {QStringLiteral("bell"), QStringLiteral("bell")},
        {QStringLiteral("bell.fill"), QStringLiteral("bell-ring")},
        {QStringLiteral("plus"), QStringLiteral("plus")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("triangle-alert")},
        {QStringLiteral("xmark"), QStringLiteral("x")},
        {QStringLiteral("globe"), QStringLiteral("globe")},
        {QStringLiteral("doc.text"), QStringLiteral("file-text")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("arrow-up-right")},
        {QStringLiteral("chevron.right"), QStringLiteral("chevron-right")},
        {QStringLiteral("sparkles"), QStringLiteral("sparkles")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("copy")},
        {QStringLiteral("photo"), QStringLiteral("image")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("download")},
        {QStringLiteral("person.crop.circle.fill"), QStringLiteral("circle-user-round")},
        {QStringLiteral("sparkle"), QStringLiteral("sparkle")},
        {QStringLiteral("info.circle"), QStringLiteral("info")},
        {QStringLiteral("wrench.and.screwdriver"), QStringLiteral("wrench")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("circle-alert")},
        {QStringLiteral("pause.fill"), QStringLiteral("pause")},
        {QStringLiteral("eye"), QStringLiteral("eye")},
        {QStringLiteral("eye.slash"), QStringLiteral("eye-off")},
        {QStringLiteral("mic"), QStringLiteral("mic")},
        {QStringLiteral("mic.fill"), QStringLiteral("mic")},
        {QStringLiteral("mic.slash.fill"), QStringLiteral("mic-off")},
        {QStringLiteral("stop.circle"), QStringLiteral("circle-stop")},
        {QStringLiteral("textformat.size.smaller"), QStringLiteral("a-arrow-down")},
        {QStringLiteral("textformat.size.larger"), QStringLiteral("a-arrow-up")},
        {QStringLiteral("paperclip"), QStringLiteral("paperclip")},
        {QStringLiteral("arrow.up"), QStringLiteral("arrow-up")},
        {QStringLiteral("xmark.circle"), QStringLiteral("circle-x")},
        {QStringLiteral("questionmark.bubble"), QStringLiteral("message-circle-question")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("circle-check-big")},
        {QStringLiteral("circle"), QStringLiteral("circle")},
        {QStringLiteral("cpu"), QStringLiteral("cpu")},
        {QStringLiteral("list.bullet"), QStringLiteral("list")},
        {QStringLiteral("chevron.down"), QStringLiteral("chevron-down")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("search")},
        {QStringLiteral("photo.on.rectangle"), QStringLiteral("image")},
        {QStringLiteral("minus"), QStringLiteral("minus")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("sliders-horizontal")},
        // The editor pane.
        {QStringLiteral("sidebar.left"), QStringLiteral("panel-left")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder-closed")},
        {QStringLiteral("doc.badge.ellipsis"), QStringLiteral("file-pen-line")},
        {QStringLiteral("return"), QStringLiteral("corner-down-left")},
        // The settings sidebar, with the nearest icons of the shipped set.
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("refresh-cw")},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("braces")},
        {QStringLiteral("paintpalette"), QStringLiteral("a-arrow-up")},
        {QStringLiteral("keyboard"), QStringLiteral("grid-2x2")},
        {QStringLiteral("cursorarrow.click.2"), QStringLiteral("arrow-up-right")},
        {QStringLiteral("point.3.connected.trianglepath.dotted"), QStringLiteral("messages-square")},
        {QStringLiteral("ellipsis"), QStringLiteral("menu")},
        {QStringLiteral("arrow.left"), QStringLiteral("arrow-left")},
        {QStringLiteral("arrow.right"), QStringLiteral("arrow-right")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("maximize-2")},
        {QStringLiteral("chevron.up"), QStringLiteral("chevron-up")},
        {QStringLiteral("arrow.turn.down.right"), QStringLiteral("corner-down-right")},
        {QStringLiteral("line.3.horizontal"), QStringLiteral("menu")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("refresh-cw")},
        {QStringLiteral("person.crop.square"), QStringLiteral("circle-user-round")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("triangle-alert")},
        {QStringLiteral("checkmark.bubble"), QStringLiteral("circle-check-big")},
        {QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("messages-square")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("circle-check-big")},
        {QStringLiteral("bell.slash"), QStringLiteral("bell")},
    };
    return icons;
}

// Stands in for names the table lacks. It is loaded through svgText like the others, so its own
// SVG has to be in the icons folder too.
const QString genericIcon = QStringLiteral("circle-help");

// The SVG texts, read once each.
std::optional<QByteArray> svgText(const QString& file) {
    static std::mutex mutex;
    static std::map<QString, std::optional<QByteArray>> cache;
    // Held across the file read as well, so when two threads ask for the same icon at once, one
    // reads it and the other finds the stored entry.
    std::lock_guard lock(mutex);
    if (auto found = cache.find(file); found != cache.end()) return found->second;
    std::optional<QByteArray> text;
    if (auto resources = VelmarOnboarding::resourcesDirectory()) {
        QFile svg(QString::fromStdString((*resources / "icons" / (file.toStdString() + ".svg")).string()));
        // A missing file reports size 0, passes the size test and then fails to open. A file of
        // 65536 bytes is still read; one of 65537 counts as missing.
        if (svg.size() <= 65536 && svg.open(QIODevice::ReadOnly)) text = svg.readAll();
    }
    // Stored even when empty, so a failed read is not tried again: an icon missing at its first
    // request stays missing until the process ends.
    cache.emplace(file, text);
    return text;
}

}  // namespace

QString symbolIconFile(const QString& symbolName) {
    auto found = table().find(symbolName);
    return found == table().end() ? genericIcon : found->second;
}

// Asks the table, not the disk: the answer is true for a listed name even if its SVG cannot be
// read. Callers use it to choose between the icon and another drawing, because symbolIconFile
// gives a name in both cases and hides the difference.
bool hasSymbolIcon(const QString& symbolName) { return table().count(symbolName) > 0; }

QPixmap symbolPixmap(const QString& symbolName, int size, const QColor& color, qreal devicePixelRatio) {
    auto text = svgText(symbolIconFile(symbolName));
    if (!text || size <= 0) return {};
    // The replace below detaches this copy, so the cached text keeps its "currentColor" marks and
    // can be tinted differently next time.
    QByteArray tinted = *text;
    // HexRgb leaves the alpha out, so it is applied separately as the painter's opacity: white at
    // alpha 0.5 is written as #ffffff here and drawn at opacity 0.5. Parts of an SVG that name a
    // colour of their own are not tinted.
    tinted.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(tinted);
    if (!renderer.isValid()) return {};
    // Device pixels, at least one: size 13 at ratio 2.0 gives 26, size 15 at ratio 1.5 gives 22.5,
    // rounded to 23, and size 1 at ratio 0.25 would round to 0 but gives 1.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    // A new pixmap's pixels are uninitialised, so they are cleared before the icon is drawn over
    // them.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setOpacity(color.alphaF());
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    painter.end();
    // Set after the drawing, because the render rectangle is in device pixels. With the ratio set
    // first, the painter would scale that rectangle again and the icon would run past the edges:
    // 26 would cover 52 pixels at ratio 2.0.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon symbolIcon(const QString& symbolName, int size, const QColor& color) {
    // An icon has no screen to ask, so it holds one picture at ratio 2.0: size 16 is rendered at
    // 32 by 32 pixels. A null pixmap gives a null icon.
    return QIcon(symbolPixmap(symbolName, size, color, 2.0));
}

SymbolView::SymbolView(const QString& symbolName, int size, const QColor& color, QWidget* parent)
    : QWidget(parent), symbol_(symbolName), size_(size), color_(color) {
    // size_ has no setter, so the widget keeps this size for life and a new symbol or colour needs
    // a repaint but no new layout.
    setFixedSize(size, size);
    // Mouse events go to the widget underneath, so a symbol placed on a button or row does not
    // take its clicks or hover.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(const QString& symbolName) {
    // An unchanged value asks for no repaint, which matters because each paint renders the SVG
    // anew.
    if (symbolName == symbol_) return;
    symbol_ = symbolName;
    update();
}

void SymbolView::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The ratio is read at each paint, so the symbol is rendered for the screen the widget is on
    // at that moment.
    const auto pixmap = symbolPixmap(symbol_, size_, color_, devicePixelRatioF());
    if (!pixmap.isNull()) painter.drawPixmap(0, 0, pixmap);
}

}  // namespace Velmarix
