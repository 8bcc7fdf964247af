// Real image files of the five stored types, stored by the real store and
// previewed by the view; saving copies the stored bytes.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <fstream>

#include "AssistantViewsSupport.h"
#include "../../../../VelmarCore/tests/ImageEncoders.h"
#include "VelmarCore/AssistantImages.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "Velmarix/Assistant/views/AssistantGeneratedImage.h"

using namespace VelmarCore;
using namespace VelmarCore::AssistantImages;
namespace fs = std::filesystem;
using namespace VelmarCoreTesting;

namespace {


using Velmarix::AssistantGeneratedImage;
using namespace VelmarixAssistantTesting;

// Members are built in this order, so dir can use home. Home is also destroyed last, after
// everything that may still use its folder.
struct Media {
    VelmarTesting::TemporaryHome home;
    fs::path dir = home.root() / "media";
    SetupModel setup;
    // Runs the work in the calling thread, so the decode is finished when the constructor returns
    // and only the delivery of its result is still pending.
    Velmarix::BackgroundRunner inlineWork = [](std::function<void()> work) { work(); };

    // Returns an empty path when the store refuses the data. The check is an EXPECT because a
    // fatal assertion can't be used in a function that returns a value.
    fs::path stored(const std::string& data) {
        auto path = store(base64(data), dir);
        EXPECT_TRUE(path);
        return path ? *path : fs::path();
    }
    std::unique_ptr<AssistantGeneratedImage> view(const fs::path& path, bool german = false,
                                                  Velmarix::AssistantImageSaveChooser chooser = {}) {
        auto v = std::make_unique<AssistantGeneratedImage>(path, german, dir, *setup.model, nullptr, inlineWork,
                                                           chooser);
        QApplication::processEvents();  // the decoded preview arrives as a queued call
        return v;
    }
};

// Asks for visibility relative to the view, since the tests never show the view itself and plain
// isVisible() would be false throughout. The save button has to be there as well as the picture.
bool previewShown(AssistantGeneratedImage& v) {
    return v.thumbnail() && v.findChild<QWidget*>("image-save") && v.findChild<QWidget*>("image-save")->isVisibleTo(&v);
}

TEST(AssistantGeneratedImage, RealFilesOfTheFiveTypesShowAPreviewAtTheFittedSize) {
    app();
    Media m;
    auto heic = heicOf(1400, 700);
    // The encoder may be missing on the machine, in which case the helper gives nothing and the
    // test ends here, before the other types are tried.
    ASSERT_TRUE(heic) << "no HEVC encoder to make a HEIC fixture";
    const std::pair<const char*, std::string> files[] = {
        {"png", pngOf(1400, 700)}, {"jpeg", jpegOf(1400, 700)}, {"webp", webpOf(1400, 700)},
        {"gif", gifOf(1400, 700)}, {"heic", *heic},
    };
    for (const auto& [name, data] : files) {
        auto v = m.view(m.stored(data));
        ASSERT_TRUE(previewShown(*v)) << name;
        // Decoded at the size it is shown, not at the file's.
        EXPECT_EQ(v->thumbnail()->size(), QSize(680, 340)) << name;
        // The label has exactly the size of the decoded picture, so nothing is scaled a second
        // time on screen.
        EXPECT_EQ(v->findChild<QLabel*>("image-picture")->size(), QSize(680, 340)) << name;
        EXPECT_EQ(v->findChild<QPushButton*>("image-save")->text(), "Save image …");
    }
    // The tall picture is bound by its height: 540 / 1400 of 700 gives 270. The wide one is bound
    // by its width: 680 / 1400 of 700 gives 340.
    EXPECT_EQ(AssistantGeneratedImage::fittedSize({700, 1400}), QSize(270, 540));
    EXPECT_EQ(AssistantGeneratedImage::fittedSize({1400, 700}), QSize(680, 340));
}

// Rows built again (a font-size or language change) show the kept preview at
// once: one decode, at the preview's size, whatever the picture's own size.
TEST(AssistantGeneratedImage, APreviewIsDecodedOnceAtItsSizeAndKeptForRebuiltRows) {
    app();
    Media m;
    int decoded = 0;
    // The runner belongs to the shared previews, so the count covers decodes for all views that
    // use them. It also works inline, leaving just the delivery queued.
    auto previews = Velmarix::AssistantImagePreviews::make([&](std::function<void()> work) {
        ++decoded;
        work();
    });
    const auto path = m.stored(pngOf(4000, 1000));
    // The view gets an empty runner of its own; the decode goes through the one inside previews,
    // as the count below shows.
    auto first = std::make_unique<AssistantGeneratedImage>(path, false, m.dir, *m.setup.model, nullptr,
                                                           Velmarix::BackgroundRunner{}, Velmarix::AssistantImageSaveChooser{},
                                                           previews);
    // The decode has already run, but its result waits in the event queue, so there is no
    // thumbnail until events are processed.
    EXPECT_FALSE(first->thumbnail());
    QApplication::processEvents();
    ASSERT_TRUE(previewShown(*first));
    // 4000 by 1000 is scaled by 0.17, which gives 680 by 170.
    EXPECT_EQ(first->thumbnail()->size(), QSize(680, 170));
    for (int rebuild = 0; rebuild < 3; ++rebuild) {
        // The new view is complete before the assignment deletes the old one, as when a row is
        // replaced. The language alternates, German for rounds 0 and 2, so a kept preview must not
        // depend on it.
        first = std::make_unique<AssistantGeneratedImage>(path, rebuild % 2 == 0, m.dir, *m.setup.model, nullptr,
                                                          Velmarix::BackgroundRunner{},
                                                          Velmarix::AssistantImageSaveChooser{}, previews);
        EXPECT_TRUE(previewShown(*first)) << "shown before any event is handled";
    }
    // Four views of the same file, one decode.
    EXPECT_EQ(decoded, 1);
    EXPECT_EQ(previews->decodes(), 1u);

    // Two views asking before the first answer share one decode; a view gone
    // by then gets nothing.
    const auto other = m.stored(pngOf(800, 400));
    // A different file, so the preview kept above can't answer for it.
    auto waiting = std::make_unique<AssistantGeneratedImage>(other, false, m.dir, *m.setup.model, nullptr,
                                                             Velmarix::BackgroundRunner{},
                                                             Velmarix::AssistantImageSaveChooser{}, previews);
    auto gone = std::make_unique<AssistantGeneratedImage>(other, false, m.dir, *m.setup.model, nullptr,
                                                          Velmarix::BackgroundRunner{},
                                                          Velmarix::AssistantImageSaveChooser{}, previews);
    // Removed while its answer is still queued: the delivery must pass over this view and still
    // reach the waiting one.
    gone.reset();
    QApplication::processEvents();
    EXPECT_TRUE(previewShown(*waiting));
    // One decode for the first file and one shared by the two views here.
    EXPECT_EQ(decoded, 2);
}

TEST(AssistantGeneratedImage, FilesTheStoreWouldNotNameShowNoPreview) {
    app();
    Media m;
    // The control: a file just as the store left it does show. Each case below changes one thing
    // about such a file, or has no file at all.
    const auto good = m.stored(pngOf(40, 20));
    auto v = m.view(good);
    EXPECT_TRUE(previewShown(*v));

    struct Bad {
        const char* name;
        fs::path path;
    };
    std::vector<Bad> bad;
    // The name has 64 hex digits and the right extension, but it is not the one the store gave
    // these bytes.
    auto renamed = m.dir / (std::string(64, 'a') + ".png");
    fs::copy_file(good, renamed);
    bad.push_back({"renamed", renamed});
    auto upper = good;
    upper.replace_extension(".PNG");
    // The copy is then set to 0600, so its mode can't be the reason for the refusal and only the
    // extension is wrong. This needs a file system that tells upper case from lower; elsewhere the
    // copy would meet the stored file and throw.
    fs::copy_file(good, upper);
    ::chmod(upper.c_str(), 0600);
    bad.push_back({"upper-case extension", upper});
    // One pixel wider than the first picture, so it is stored as a file of its own. It is moved
    // away first to free its name, then a link takes that name: name and content match, but the
    // entry is no regular file.
    const auto linkTarget = m.stored(pngOf(41, 20));
    auto link = m.dir / "link.png";
    fs::rename(linkTarget, link);
    fs::create_symlink(link, linkTarget);
    bad.push_back({"symbolic link", linkTarget});
    // Name and content stay right here; only the mode is opened to other users.
    const auto open = m.stored(pngOf(42, 20));
    ::chmod(open.c_str(), 0644);
    bad.push_back({"mode 0644", open});
    bad.push_back({"missing", m.dir / (std::string(64, 'b') + ".png")});
    for (const auto& b : bad) {
        auto shown = m.view(b.path);
        EXPECT_FALSE(shown->thumbnail()) << b.name;
        auto* label = shown->findChild<QLabel*>("image-unavailable-label");
        EXPECT_TRUE(label->isVisibleTo(shown.get())) << b.name;
        EXPECT_EQ(label->text(), "Image preview unavailable") << b.name;
        EXPECT_FALSE(shown->findChild<QWidget*>("image-save")->isVisibleTo(shown.get())) << b.name;
    }
}

TEST(AssistantGeneratedImage, SavingCopiesTheStoredBytesAndFailuresShowTheAlert) {
    app();
    Media m;
    const std::string data = jpegOf(64, 32);
    const auto path = m.stored(data);
    const fs::path out = m.home.root() / "out";
    fs::create_directories(out);
    QString suggested, filter;
    std::optional<fs::path> answer = out / "copy.jpg";
    // Returns whatever answer holds at the time of the call, so the test steers each later save by
    // assigning it: a path saves there, an empty value means the user cancelled.
    auto chooser = [&](QWidget*, const QString& name, const QString& types) {
        suggested = name;
        filter = types;
        return answer;
    };
    auto v = m.view(path, false, chooser);
    ASSERT_TRUE(previewShown(*v));
    v->save();
    EXPECT_EQ(suggested, "Generated image.jpg");
    EXPECT_TRUE(filter.contains("*.jpg"));
    // Compares every byte. Encoding the picture again would lose to this check even if it looked
    // the same.
    EXPECT_EQ(VelmarTesting::readText(out / "copy.jpg"), data);
    // The mask can be read only by setting it, so it is replaced for a moment and put back on the
    // next line.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // The copy gets the mode of any newly created file, for example 0644 with a mask of 022,
    // rather than a private one taken over from the store.
    EXPECT_EQ(fs::status(out / "copy.jpg").permissions(), static_cast<fs::perms>(0666 & ~mask));

    // Cancelled: nothing, no alert.
    answer.reset();
    v->save();
    EXPECT_FALSE(v->saveError());

    // A read-only folder: the alert, in both languages; OK closes it.
    const fs::path locked = m.home.root() / "locked";
    // The folder is then set to 0500: it can be listed and entered, but no file can be created in
    // it.
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    answer = locked / "copy.jpg";
    // Root writes into read-only folders: there, a folder that is a file stands in.
    if (::geteuid() == 0) answer = path / "copy.jpg";
    for (bool german : {false, true}) {
        auto w = m.view(path, german, chooser);
        ASSERT_TRUE(previewShown(*w));
        QString shown;
        bool errorWhileShown = false;
        // Queued before save(), which does not return while the alert is open. The timer fires in
        // the alert's event loop and presses its button, so the captured locals are still alive.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            shown = box->text();
            // The flag is true only while the alert is up, so it is noted here and checked after
            // save() has returned.
            errorWhileShown = w->saveError();
            EXPECT_EQ(box->buttons().front()->text(), "OK");
            box->buttons().front()->click();
        });
        w->save();
        EXPECT_EQ(shown, german ? "Bild konnte nicht gesichert werden" : "Could not save image");
        EXPECT_TRUE(errorWhileShown);
        // Also holds for the path below a regular file that root uses, since exists() reports such
        // a path as not found.
        EXPECT_FALSE(fs::exists(*answer));
        EXPECT_FALSE(w->saveError());
        if (german) {
            EXPECT_EQ(suggested, "Generiertes Bild.jpg");
            EXPECT_EQ(w->findChild<QPushButton*>("image-save")->text(), "Bild sichern …");
        }
    }
    ::chmod(locked.c_str(), 0700);

    // The stored file removed while the preview is shown: the alert.
    fs::remove(path);
    // The target is in the writable folder again, so the failure can come only from the missing
    // source. The view still has its decoded preview, but saving needs the stored file.
    answer = out / "again.jpg";
    QString shown;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->buttons().front()->click();
        }
    });
    v->save();
    EXPECT_EQ(shown, "Could not save image");
    // The failed save must not leave an empty or partial file at the chosen place.
    EXPECT_FALSE(fs::exists(out / "again.jpg"));
}

}  // namespace
