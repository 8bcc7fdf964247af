/*
 * Finds, decodes and caches named pictures, and paints them in a widget. A shown or renamed
 * BrandImage asks the cache, which answers at once from its list, joins a decode already under
 * way, or starts one on the thread pool. The result is queued back to the thread of context_,
 * where it is stored before the waiting callbacks run. The list and the pending map are used
 * without a lock, so they belong to that one thread; the pool job itself only decodes and posts.
 */
#include "Velmarix/Kit/views/BrandImage.h"

#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>

#include "VelmarOnboarding/ResourceLocations.h"

namespace Velmarix {

namespace fs = std::filesystem;

// context_ lives on the constructing thread and finished decodes are delivered there, so the cache
// has to be made on the main thread.
BrandImageCache::BrandImageCache(ResourceURL resourceURL)
    : resourceURL_(std::move(resourceURL)), context_(new QObject) {
    if (!resourceURL_) {
        resourceURL_ = [](const QString& name) -> std::optional<fs::path> {
            const auto resources = VelmarOnboarding::resourcesDirectory();
            if (!resources) return std::nullopt;
            auto file = *resources / "images" / (name.toStdString() + ".png");
            std::error_code error;
            if (!fs::is_regular_file(file, error)) return std::nullopt;
            return file;
        };
    }
}

// Qt discards calls still queued for a deleted receiver, so a queued result does not reach a cache
// that is gone.
BrandImageCache::~BrandImageCache() { delete context_; }

BrandImageCache& BrandImageCache::shared() {
    // Kept for the life of the process.
    static BrandImageCache* cache = new BrandImageCache();
    return *cache;
}

QImage readImageFitting(QImageReader& reader, QSize box, bool enlarge) {
    if (box.isEmpty()) return {};
    // In a 512 by 512 box, 1024 by 256 becomes 512 by 128. A 4000 by 2 strip would round to a
    // height of 0, so each side is raised to at least 1.
    const auto fitting = [&](QSize size) {
        if (!enlarge && size.width() <= box.width() && size.height() <= box.height()) return size;
        return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    };
    const QSize size = reader.size();
    // The scaled size only takes effect if set before read().
    if (size.isValid() && !size.isEmpty() && fitting(size) != size) reader.setScaledSize(fitting(size));
    QImage image = reader.read();
    // A format that tells no size before decoding is scaled after it.
    if (!image.isNull() && fitting(image.size()) != image.size())
        image = image.scaled(fitting(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

std::optional<QImage> BrandImageCache::decode(const fs::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    QImage image = readImageFitting(reader, QSize(maximumPixelSize, maximumPixelSize), false);
    if (image.isNull()) return std::nullopt;
    return image;
}

void BrandImageCache::image(const QString& name, Completion done) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first != name) continue;
        // Splicing moves the hit to the front without copying it, which keeps the back of the list
        // the least recently used.
        entries_.splice(entries_.begin(), entries_, it);
        done(entries_.front().second);
        return;
    }
    if (auto it = pending_.find(name); it != pending_.end()) {
        it->second.push_back(std::move(done));
        return;
    }
    const auto file = resourceURL_(name);
    if (!file) {
        done(std::nullopt);
        return;
    }
    // Registered before the job starts, so further requests for this name wait on the same decode.
    pending_[name].push_back(std::move(done));
    ++decodes_;
    QPointer<QObject> context = context_;
    QThreadPool::globalInstance()->start([this, context, name, file = *file] {
        auto decoded = decode(file);
        QMetaObject::invokeMethod(context.data(), [this, name, decoded = std::move(decoded)] {
            // The waiters are taken out and the entry erased before any of them runs: a callback
            // that asks for the same name again then finds the stored picture or starts afresh,
            // and does not grow the list being walked.
            auto waiters = std::move(pending_[name]);
            pending_.erase(name);
            if (decoded) store(name, *decoded);
            for (auto& waiter : waiters) waiter(decoded);
        }, Qt::QueuedConnection);
    });
}

void BrandImageCache::store(const QString& name, const QImage& image) {
    const std::size_t cost = static_cast<std::size_t>(image.bytesPerLine()) * static_cast<std::size_t>(image.height());
    entries_.emplace_front(name, image);
    cost_ += cost;
    // A 512 by 512 picture at 4 bytes a pixel costs 1 MiB, so the seventeenth such picture evicts
    // the oldest. The newest entry stays even if it alone exceeds the cost limit.
    while (entries_.size() > countLimit || (cost_ > costLimit && entries_.size() > 1)) {
        const auto& last = entries_.back().second;
        cost_ -= static_cast<std::size_t>(last.bytesPerLine()) * static_cast<std::size_t>(last.height());
        entries_.pop_back();
    }
}

BrandImage::BrandImage(const QString& name, QWidget* parent, BrandImageCache* cache)
    : QWidget(parent), name_(name), cache_(cache ? cache : &BrandImageCache::shared()) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void BrandImage::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    // Outdates the callback of a load still running. That callback returns before clearing
    // loading_, so the flag is reset here.
    ++generation_;
    loading_ = false;
    update();
    if (isVisible()) load();
}

void BrandImage::showEvent(QShowEvent*) {
    if (!isLoaded() && !loading_) load();
}

void BrandImage::load() {
    // Set before the request, because a cached picture calls back inside image() and clears the
    // flag there.
    loading_ = true;
    const auto generation = generation_;
    QPointer<BrandImage> self = this;
    const QString name = name_;
    cache_->image(name, [self, generation, name](std::optional<QImage> image) {
        if (!self || self->generation_ != generation) return;
        self->loading_ = false;
        self->image_ = std::move(image);
        // Recorded even without a picture, which brings up the fallback symbol and keeps later
        // show events from asking again.
        self->loadedName_ = name;
        self->update();
    });
}

void BrandImage::paintEvent(QPaintEvent*) {
    if (!isLoaded()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (image_) {
        // A 512 by 256 picture in a 100 by 100 widget is drawn 100 by 50, starting 25 down.
        const QSize fitted = image_->size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawImage(target, *image_);
        return;
    }
    // The generic symbol: three heads, the middle one in front.
    const double side = std::min(width(), height());
    const QPointF origin((width() - side) / 2, (height() - side) / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::WindowText));
    // With a side of 100 the middle head has radius 13 and the outer ones 10.4; the middle figure
    // comes last in the list so that it covers the others.
    const double r = side * 0.13;
    for (const auto& [x, y, scale] : {std::tuple{0.25, 0.42, 0.8}, std::tuple{0.75, 0.42, 0.8}, std::tuple{0.5, 0.36, 1.0}}) {
        const QPointF centre = origin + QPointF(side * x, side * y);
        painter.drawEllipse(centre, r * scale, r * scale);
        painter.drawRoundedRect(QRectF(centre.x() - r * 1.6 * scale, centre.y() + r * 1.3 * scale, r * 3.2 * scale,
                                       r * 2.2 * scale),
                                r * scale, r * scale);
    }
}

}  // namespace Velmarix
