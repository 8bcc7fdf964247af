#pragma once
// The application's own pictures by name: one process-wide cache that
// decodes each PNG at most once at a time off the main thread into a bitmap
// of at most 512 pixels on its longer side, and the view that shows one.
#include <QImage>
#include <QObject>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <vector>

class QImageReader;

namespace Velmarix {

// The reader's image scaled to fit `box` with its aspect ratio kept, the
// decoder asked for that size where it can decode straight to it; a smaller
// image is enlarged only with `enlarge`. Null when it does not decode.
QImage readImageFitting(QImageReader& reader, QSize box, bool enlarge);

class BrandImageCache {
public:
    using ResourceURL = std::function<std::optional<std::filesystem::path>(const QString& name)>;
    using Completion = std::function<void(std::optional<QImage>)>;
    static constexpr std::size_t countLimit = 32;
    static constexpr std::size_t costLimit = 16 * 1024 * 1024;
    static constexpr int maximumPixelSize = 512;

    // Without a lookup: "images/<name>.png" in the shipped resources folder.
    explicit BrandImageCache(ResourceURL resourceURL = {});
    ~BrandImageCache();
    BrandImageCache(const BrandImageCache&) = delete;
    BrandImageCache& operator=(const BrandImageCache&) = delete;

    static BrandImageCache& shared();

    // Main thread. `done` runs on the main thread, at once for a cached
    // picture; nothing when the picture is missing or does not decode, and
    // such failures are not remembered.
    void image(const QString& name, Completion done);

    std::size_t decodeCount() const { return decodes_; }
    std::size_t cachedCount() const { return entries_.size(); }

    static std::optional<QImage> decode(const std::filesystem::path& file);

private:
    void store(const QString& name, const QImage& image);

    ResourceURL resourceURL_;
    QObject* context_;
    // Most recently used first.
    std::list<std::pair<QString, QImage>> entries_;
    std::size_t cost_ = 0;
    std::map<QString, std::vector<Completion>> pending_;
    std::size_t decodes_ = 0;
};

// Shows the named picture fitted into its frame with its aspect ratio kept;
// transparent until the load for the current name ends, then the picture or,
// when there is none, a generic symbol.
class BrandImage : public QWidget {
public:
    explicit BrandImage(const QString& name, QWidget* parent = nullptr, BrandImageCache* cache = nullptr);
    void setName(const QString& name);
    const QString& name() const { return name_; }
    bool isLoaded() const { return loadedName_ == name_; }
    bool showsFallback() const { return isLoaded() && !image_; }
    const std::optional<QImage>& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void load();
    QString name_;
    std::optional<QImage> image_;
    std::optional<QString> loadedName_;
    BrandImageCache* cache_;
    std::uint64_t generation_ = 0;
    bool loading_ = false;
};

}  // namespace Velmarix
