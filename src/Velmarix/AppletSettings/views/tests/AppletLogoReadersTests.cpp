// Every place that reads a package's logo on the main thread, given a logo
// that is no regular file: a local package folder may hold anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <QTest>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "AppletSettingsFixture.h"
#include "Velmarix/AppletSettings/views/AppletSettingsViews.h"
#include "Velmarix/Applets/SecretDialogRules.h"
#include "Velmarix/Applets/views/AppletLogoSvg.h"
#include "Velmarix/Applets/views/AppletWorkspaceViews.h"
#include "Velmarix/Applets/views/SecretDialog.h"
#include "TestApplication.h"

using namespace Velmarix;
using namespace VelmarixAppletSettingsTesting;

namespace {

using VelmarixTesting::application;

// A reader that waits in open() for a writer would hold the test for good:
// after 5 s this opens the FIFO for writing, which releases such a reader
// (and only works while one has it open), and counts each time it did.
class FIFORelease {
public:
    explicit FIFORelease(fs::path fifo) : fifo_(std::move(fifo)), thread_([this] { run(); }) {}
    ~FIFORelease() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    int released() const { return released_; }

private:
    void run() {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
        while (!done_) {
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ++released_;
                ::close(fd);
            }
            wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; });
        }
    }

    fs::path fifo_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<int> released_ = 0;
    std::thread thread_;
};

class AppletLogoReaders : public AppletSettingsFixture {
protected:
    void SetUp() override {
        application();
        writePackage("odd", manifest("com.example.odd", "Odd", {{"logo", "logo.png"}}));
        start();
        service->setEnabled(installation("com.example.odd").id, true);
        executor.runPending();
    }
    void TearDown() override {
        settings.reset();
        launcher.reset();
        AppletSettingsFixture::TearDown();
    }

    fs::path odd() const { return packages() / "odd" / oddName; }
    bool oddIsRegular() const {
        struct stat st {};
        return ::lstat(odd().c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    // The package names the odd file as its logo from now on.
    void pointAtOdd() {
        VelmarTesting::writeText(packages() / "odd/applet.json",
                                 manifest("com.example.odd", "Odd", {{"logo", oddName}}).dump());
        refreshed();
    }
    void refreshed() {
        service->refresh();
        for (int i = 0; i < 3; ++i) {
            executor.runPending();
            QApplication::processEvents();
        }
    }
    AppletCard* card() {
        if (!launcher) {
            launcher = std::make_unique<AppletWorkspaceView>(*model);
            launcher->resize(1000, 700);
            launcher->show();
            QApplication::processEvents();
        }
        if (!launcher->grid() || launcher->grid()->cards().size() != 1) return nullptr;
        return static_cast<AppletCard*>(launcher->grid()->cards()[0]);
    }
    // The first logo inside `holder` (AppletLogo has no meta-object of its
    // own, so findChild would take any widget).
    static bool showsImage(QWidget* holder) {
        if (!holder) return false;
        for (auto* widget : holder->findChildren<QWidget*>())
            if (auto* logo = dynamic_cast<AppletLogo*>(widget)) return logo->showsImage();
        ADD_FAILURE() << "no logo";
        return false;
    }

    std::string oddName = "odd.svg";
    std::unique_ptr<AppletWorkspaceView> launcher;
    std::unique_ptr<AppletSettingsView> settings;
};

}  // namespace

class AppletLogoReadersTable : public AppletLogoReaders {
protected:
    bool launcherCardMade() {
        pointAtOdd();
        auto* made = card();
        EXPECT_TRUE(made);
        return showsImage(made);
    }
    bool launcherCardUpdatedInPlace() {
        auto* before = card();
        EXPECT_TRUE(showsImage(before));
        pointAtOdd();
        EXPECT_EQ(card(), before);
        return showsImage(card());
    }
    bool appletToolbar() {
        pointAtOdd();
        auto* shown = card();
        if (!shown) return true;
        QTest::mouseClick(shown, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_TRUE(launcher->runningView());
        return !launcher->runningView() || showsImage(launcher->runningView());
    }
    bool settingsInstalledRow() {
        pointAtOdd();
        settings = std::make_unique<AppletSettingsView>(*model, std::vector<VelmarCore::VelmarProject>{},
                                                        [](const std::string& key) { return key; });
        settings->resize(900, 700);
        settings->show();
        for (int i = 0; i < 3; ++i) {
            executor.runPending();
            QApplication::processEvents();
        }
        settings->syncNow();
        const auto rows = settings->installedRows();
        EXPECT_EQ(rows.size(), 1u);
        if (rows.size() != 1) return true;
        EXPECT_EQ(rows[0]->row().logo.has_value(), oddIsRegular());
        return rows[0]->logo()->showsImage();
    }
    bool secretDialog() {
        pointAtOdd();
        SecretDialogRequest prompt;
        prompt.installation = installation("com.example.odd");
        prompt.label = "API key";
        const auto logo = SecretDialogRules::logoPath(prompt.installation);
        EXPECT_EQ(logo.has_value(), oddIsRegular());
        return SecretDialogController(prompt, "en", logo).hasLogo();
    }
    // The file itself handed to the image readers, as when it is swapped
    // after its path was resolved.
    bool logoGivenTheFile() { return AppletLogo(odd(), 48).showsImage(); }
    bool secretDialogGivenTheFile() {
        SecretDialogRequest prompt;
        prompt.installation = installation("com.example.odd");
        return SecretDialogController(prompt, "en", odd()).hasLogo();
    }

    // Outside the package folder.
    fs::path outside() const { return root / "outside"; }
    fs::path heldFIFO() const { return outside() / "held"; }

    // With the odd file in place, each reader from the package as it was
    // first published.
    void check(const std::function<void()>& makeOdd, bool drawn = false) {
        makeOdd();
        // Each reader gives whether it showed an image.
        using Read = bool (AppletLogoReadersTable::*)();
        const std::vector<std::pair<const char*, Read>> readers = {
            {"launcher card made", &AppletLogoReadersTable::launcherCardMade},
            {"launcher card updated in place", &AppletLogoReadersTable::launcherCardUpdatedInPlace},
            {"applet toolbar", &AppletLogoReadersTable::appletToolbar},
            {"settings installed row", &AppletLogoReadersTable::settingsInstalledRow},
            {"secret dialog", &AppletLogoReadersTable::secretDialog},
            {"logo given the file", &AppletLogoReadersTable::logoGivenTheFile},
            {"secret dialog given the file", &AppletLogoReadersTable::secretDialogGivenTheFile},
        };
        for (const auto& [name, read] : readers) {
            SCOPED_TRACE(name);
            settings.reset();
            launcher.reset();
            if (model->runtime()) model->forceClose();
            writePackage("odd", manifest("com.example.odd", "Odd", {{"logo", "logo.png"}}));
            refreshed();
            std::optional<FIFORelease> release;
            for (const auto& path : {odd(), heldFIFO()}) {
                struct stat st {};
                if (::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) release.emplace(path);
            }
            // The "app.dashed" symbol unless the logo is drawn, and no wait
            // for a writer.
            EXPECT_EQ((this->*read)(), drawn);
            if (release) {
                EXPECT_EQ(release->released(), 0) << "the reader waited for a writer";
            }
        }
    }
};

TEST_F(AppletLogoReadersTable, AFIFOAsTheLogoShowsTheSymbolAtOnce) {
    check([&] { ASSERT_EQ(::mkfifo(odd().c_str(), 0600), 0); });
}

TEST_F(AppletLogoReadersTable, AFolderAsTheLogoShowsTheSymbol) {
    check([&] { ASSERT_TRUE(fs::create_directories(odd())); });
}

namespace {

const std::string svgStart = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink")"
                             R"( width="48" height="48">)";

std::string svgImage(const std::string& link) {
    return R"(<image width="48" height="48" xlink:href=")" + link + R"("/>)";
}

std::string base64(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

std::string gzipped(const std::string& text) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

const std::string svgShape = R"(<rect width="48" height="48" fill="#36c"/>)";

// A shape inside elements open `deep` at once, the root and the shape
// counted.
std::string nestedSVG(int deep) {
    std::string svg = svgStart;
    for (int i = 2; i < deep; ++i) svg += "<g>";
    svg += svgShape;
    for (int i = 2; i < deep; ++i) svg += "</g>";
    return svg + "</svg>";
}

// A shape and empty groups in a row: `elements` in all, the root counted.
std::string manyElementsSVG(int elements) {
    std::string svg = svgStart + svgShape;
    for (int i = 2; i < elements; ++i) svg += "<g/>";
    return svg + "</svg>";
}

// A shape, whatever `inside` holds and a comment of blanks: `length` bytes
// of text in all.
std::string longSVG(std::int64_t length, const std::string& inside = {}) {
    const std::string start = svgStart + inside + svgShape + "<!--";
    const std::string end = "--></svg>";
    return start + std::string(static_cast<std::size_t>(length) - start.size() - end.size(), ' ') + end;
}

std::string inlineSVG(const std::string& svg) { return svgImage("data:image/svg+xml;base64," + base64(svg)); }

// An inline SVG beside `groups` empty groups.
std::string withInlineSVG(const std::string& svg, int groups) {
    std::string out = svgStart + inlineSVG(svg);
    for (int i = 0; i < groups; ++i) out += "<g/>";
    return out + "</svg>";
}

}  // namespace

// Qt's SVG reader opens what these name with a blocking open while it
// parses: a FIFO there would hold the window, any other file would be drawn
// from outside the package.
TEST_F(AppletLogoReadersTable, AnSVGLogoThatNamesAnotherFileShowsTheSymbolAtOnce) {
    fs::create_directories(outside());
    const std::string fifo = heldFIFO().string();
    const std::string namesFIFO = svgStart + svgImage(fifo) + "</svg>";
    const std::string shape = R"(<rect width="48" height="48" fill="#36c"/>)";
    struct Row {
        const char* name;
        const char* file;
        std::string svg;
    };
    const std::vector<Row> rows = {
        {"an image naming a FIFO", "logo.svg", namesFIFO},
        {"a style sheet naming a FIFO", "logo.svg",
         R"(<?xml-stylesheet type="text/css" href=")" + fifo + R"("?>)" + svgStart + shape + "</svg>"},
        {"gzip bytes", "logo.svg", gzipped(namesFIFO)},
        {"inline SVG that names a FIFO", "logo.svg",
         svgStart + svgImage("data:image/svg+xml;base64," + base64(namesFIFO)) + "</svg>"},
        {"a link spelled by an entity", "logo.svg",
         R"(<!DOCTYPE svg [<!ENTITY place ")" + fifo + R"(">]>)" + svgStart + svgImage("&place;") + "</svg>"},
        {"the link's prefix undeclared", "logo.svg",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48">)" + svgImage(fifo) + "</svg>"},
        {"no suffix", "logo", namesFIFO},
        {"an image naming a PNG", "logo.svg", svgStart + svgImage((outside() / "picture.png").string()) + "</svg>"},
    };
    VelmarTesting::writeText(outside() / "picture.png", pngBytes());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        oddName = row.file;
        fs::remove(heldFIFO());
        ASSERT_EQ(::mkfifo(heldFIFO().c_str(), 0600), 0);
        check([&] { VelmarTesting::writeText(odd(), row.svg); });
        fs::remove(odd());
    }
}

TEST_F(AppletLogoReadersTable, ASelfContainedSVGLogoIsDrawn) {
    oddName = "logo.svg";
    for (const auto& svg : {svgStart + svgImage("data:image/png;base64," + base64(pngBytes())) + "</svg>",
                            svgStart + R"(<circle cx="24" cy="24" r="20" fill="#36c"/></svg>)"}) {
        SCOPED_TRACE(svg);
        check([&] { VelmarTesting::writeText(odd(), svg); }, true);
    }
}

// Qt's reader draws nothing past a depth, yet the judge's parser would keep
// every open element; a logo needs neither a million elements nor gigabytes
// of inflated text, and Qt takes seconds over either.
TEST(AppletLogoSvgBounds, TheJudgeRefusesALogoPastItsBounds) {
    // Half the elements inside an inline SVG: the logo holds its root and
    // the image besides.
    const int half = svgMostElements / 2;
    const std::string halfTheElements = manyElementsSVG(half);
    const std::string inlineGzip = inlineSVG(gzipped(longSVG(svgMostInflatedBytes / 2)));
    struct Row {
        const char* name;
        std::string svg;
        bool refused;
    };
    const std::vector<Row> rows = {
        {"shapes nested 100 deep", nestedSVG(100), false},
        {"as deep as Qt reads", nestedSVG(svgDeepestElements), false},
        {"one deeper than Qt reads", nestedSVG(svgDeepestElements + 1), true},
        {"shapes nested 3,000 deep", nestedSVG(3000), true},
        {"as many elements as a logo may have", manyElementsSVG(svgMostElements), false},
        {"one element more", manyElementsSVG(svgMostElements + 1), true},
        {"with an inline SVG's, as many elements as a logo may have",
         withInlineSVG(halfTheElements, svgMostElements - half - 2), false},
        {"with an inline SVG's, one element more", withInlineSVG(halfTheElements, svgMostElements - half - 1), true},
        {"gzip text as long as the bound", gzipped(longSVG(svgMostInflatedBytes)), false},
        {"gzip text one byte longer", gzipped(longSVG(svgMostInflatedBytes + 1)), true},
        {"with an inline gzip SVG's, gzip text as long as the bound",
         gzipped(longSVG(svgMostInflatedBytes - svgMostInflatedBytes / 2, inlineGzip)), false},
        {"with an inline gzip SVG's, gzip text one byte longer",
         gzipped(longSVG(svgMostInflatedBytes - svgMostInflatedBytes / 2 + 1, inlineGzip)), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(svgOpensFiles(QByteArray::fromStdString(row.svg)), row.refused);
    }
}

// The depth Qt reads is drawn; too many elements or too much inflated text
// is not, and Qt is not left to take seconds over them.
TEST_F(AppletLogoReadersTable, ALogoPastItsBoundsShowsTheSymbol) {
    oddName = "logo.svg";
    struct Row {
        const char* name;
        std::string svg;
        bool drawn;
    };
    const std::vector<Row> rows = {
        {"shapes nested 100 deep", nestedSVG(100), true},
        {"one element more than a logo may have", manyElementsSVG(svgMostElements + 1), false},
        {"gzip text as long as the bound", gzipped(longSVG(svgMostInflatedBytes)), true},
        {"gzip text one byte longer", gzipped(longSVG(svgMostInflatedBytes + 1)), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        check([&] { VelmarTesting::writeText(odd(), row.svg); }, row.drawn);
    }
}
