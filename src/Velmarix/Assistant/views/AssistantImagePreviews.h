#pragma once
// Previews of generated images: decoded at the size they are shown, one at a
// time on one worker thread shared by every conversation, and kept for the
// rows that are built again (a font-size or language change remakes every
// row of the transcript). Main thread only.
#include <QImage>
#include <QPointer>
#include <QSize>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Velmarix/Kit/ModelWork.h"

namespace Velmarix {

// The one serial worker of image decoding: jobs run in the order given.
BackgroundRunner serialImageWorker();

class AssistantImagePreviews : public std::enable_shared_from_this<AssistantImagePreviews> {
public:
    static constexpr std::size_t defaultKept = 32;

    // `worker` runs each decode; by default the serial image worker.
    static std::shared_ptr<AssistantImagePreviews> make(BackgroundRunner worker = {}, std::size_t kept = defaultKept);
    // The previews of views made without a transcript of their own.
    static std::shared_ptr<AssistantImagePreviews> shared();

    // `done` gets the preview of `file` fitted into `box` pixels on the main
    // thread, at once when it is kept, unless `receiver` is gone by then. A
    // file that is no valid stored image answers nothing.
    void request(const std::filesystem::path& file, const std::filesystem::path& directory, QSize box,
                 QObject* receiver, std::function<void(const QImage&)> done);

    std::size_t decodes() const { return decodes_; }
    std::size_t kept() const { return order_.size(); }

private:
    AssistantImagePreviews(BackgroundRunner worker, std::size_t kept);
    struct Waiting {
        QPointer<QObject> receiver;
        std::function<void(const QImage&)> done;
    };
    void finished(const std::string& key, std::shared_ptr<QImage> image);

    BackgroundRunner worker_;
    std::size_t limit_;
    std::size_t decodes_ = 0;
    std::list<std::pair<std::string, QImage>> order_;  // most recent first
    std::map<std::string, std::list<std::pair<std::string, QImage>>::iterator> index_;
    std::map<std::string, std::vector<Waiting>> waiting_;
};

}  // namespace Velmarix
