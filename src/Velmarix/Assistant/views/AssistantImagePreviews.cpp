/*
 * Turns stored image files into decoded previews in the background and keeps the latest used ones.
 * A request is answered from the kept list or joins the waiters for its key; the first waiter
 * starts the decode, and the result returns through the application's event loop to finished().
 * The list, its index and the waiters belong to the main thread and have no lock; the job queue,
 * shared with the worker thread, has one.
 */
#include "Velmarix/Assistant/views/AssistantImagePreviews.h"

#include <QCoreApplication>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "VelmarCore/AssistantImages.h"

namespace Velmarix {

namespace {

// Made once and never destroyed: the worker may still wait on it at exit.
struct SerialQueue {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> jobs;
    bool started = false;
};

SerialQueue& serialQueue() {
    static auto* queue = new SerialQueue;
    return *queue;
}

QImage toImage(const VelmarCore::AssistantImage& image) {
    // The rows are read as tightly packed at four bytes a pixel, so a width of 100 makes a stride
    // of 400.
    QImage wrapped(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                   static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888);
    return wrapped.copy();  // owns its pixels
}

}  // namespace

BackgroundRunner serialImageWorker() {
    return [](std::function<void()> work) {
        auto& queue = serialQueue();
        std::lock_guard lock(queue.mutex);
        queue.jobs.push_back(std::move(work));
        queue.posted.notify_one();
        if (queue.started) return;
        // Set under the lock, so two first posts can't start two threads.
        queue.started = true;
        std::thread([&queue] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock wait(queue.mutex);
                    // The condition covers a job posted before the wait began and a wake with no
                    // job.
                    queue.posted.wait(wait, [&] { return !queue.jobs.empty(); });
                    job = std::move(queue.jobs.front());
                    queue.jobs.pop_front();
                }
                // Run outside the lock, so posting doesn't wait for a decode.
                job();
            }
        }).detach();
    };
}

AssistantImagePreviews::AssistantImagePreviews(BackgroundRunner worker, std::size_t kept)
    : worker_(worker ? std::move(worker) : serialImageWorker()), limit_(std::max<std::size_t>(kept, 1)) {}

std::shared_ptr<AssistantImagePreviews> AssistantImagePreviews::make(BackgroundRunner worker, std::size_t kept) {
    return std::shared_ptr<AssistantImagePreviews>(new AssistantImagePreviews(std::move(worker), kept));
}

std::shared_ptr<AssistantImagePreviews> AssistantImagePreviews::shared() {
    static auto previews = make();
    return previews;
}

void AssistantImagePreviews::request(const std::filesystem::path& file, const std::filesystem::path& directory,
                                     QSize box, QObject* receiver, std::function<void(const QImage&)> done) {
    if (box.isEmpty()) return;
    // The store names files by their content, so the path names the picture.
    const std::string key = file.lexically_normal().string() + "\n" + directory.lexically_normal().string() + "\n" +
                            std::to_string(box.width()) + "x" + std::to_string(box.height());
    if (auto it = index_.find(key); it != index_.end()) {
        // splice moves the node itself, so the iterator in index_ stays valid.
        order_.splice(order_.begin(), order_, it->second);
        done(it->second->second);
        return;
    }
    auto& waiting = waiting_[key];
    waiting.push_back({QPointer<QObject>(receiver), std::move(done)});
    if (waiting.size() > 1) return;  // one decode for everyone who waits
    ++decodes_;
    // Weak, so a pending decode doesn't keep the previews alive; if they are gone when it ends,
    // the result is dropped.
    std::weak_ptr<AssistantImagePreviews> weak = weak_from_this();
    const auto width = static_cast<std::uint32_t>(box.width()), height = static_cast<std::uint32_t>(box.height());
    worker_([weak, key, file, directory, width, height] {
        auto decoded = VelmarCore::AssistantImages::thumbnail(file, directory, width, height);
        auto image = decoded ? std::make_shared<QImage>(toImage(*decoded)) : nullptr;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, key, image] {
                if (auto self = weak.lock()) self->finished(key, image);
            },
            Qt::QueuedConnection);
    });
}

void AssistantImagePreviews::finished(const std::string& key, std::shared_ptr<QImage> image) {
    // Taken out before the callbacks run, so one that makes a new request can't change the list
    // being walked. A failed decode leaves no entry, so the next request for the key tries again.
    auto waiting = std::move(waiting_[key]);
    waiting_.erase(key);
    if (!image) return;
    order_.emplace_front(key, *image);
    index_[key] = order_.begin();
    while (order_.size() > limit_) {
        // The index entry goes first, as its key is read from the node about to be removed.
        index_.erase(order_.back().first);
        order_.pop_back();
    }
    for (auto& w : waiting)
        if (w.receiver) w.done(*image);
}

}  // namespace Velmarix
