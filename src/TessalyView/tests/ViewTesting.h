#pragma once
// What the view tests share: one offscreen application with the pinned
// fonts, pumping a manual executor while real children write, and golden
// image comparison with a small tolerance for anti-aliasing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "VelmarPlatform/ManualExecutor.h"

namespace TessalyViewTesting {

inline QApplication& app() {
    static QApplication* instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("FONTCONFIG_FILE", VELMAR_TEST_SOURCE_DIR "/fixtures/fonts.conf", 1);
        static int argc = 1;
        static char name[] = "TessalyViewTests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// Runs posted work (from the process's reader among others) until done or
// the real-time limit passes; virtual time moves only when asked.
inline bool pumpUntil(VelmarPlatform::ManualExecutor& executor, const std::function<bool()>& done,
                      double limitSeconds = 20, double advancePerTurn = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        executor.waitAndRun(0.01);
        if (advancePerTurn > 0) executor.advance(advancePerTurn);
        QCoreApplication::processEvents();
    }
    return true;
}

struct ImageDifference {
    int differingPixels = 0;
    int maxChannelDelta = 0;
    bool sizeMatches = true;
};

inline ImageDifference compareImages(const QImage& a, const QImage& b, int channelTolerance) {
    ImageDifference d;
    if (a.size() != b.size()) {
        d.sizeMatches = false;
        return d;
    }
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int delta = std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                                        std::abs(qBlue(p[col]) - qBlue(q[col])), std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
            d.maxChannelDelta = std::max(d.maxChannelDelta, delta);
            if (delta > channelTolerance) ++d.differingPixels;
        }
    }
    return d;
}

// Compares with tests/golden/<name>.png. VELMAR_UPDATE_GOLDENS=1 writes the
// image instead; a missing golden fails with the image written beside the build.
inline void expectMatchesGolden(const QImage& image, const std::string& name) {
    const QString golden = QString(VELMAR_TEST_SOURCE_DIR "/golden/") + QString::fromStdString(name) + ".png";
    const QString actual = QString(VELMAR_TEST_BINARY_DIR "/") + QString::fromStdString(name) + ".actual.png";
    image.save(actual);
    if (std::getenv("VELMAR_UPDATE_GOLDENS")) {
        QDir().mkpath(VELMAR_TEST_SOURCE_DIR "/golden");
        ASSERT_TRUE(image.save(golden)) << golden.toStdString();
        return;
    }
    QImage expected(golden);
    ASSERT_FALSE(expected.isNull()) << "no golden " << golden.toStdString() << "; see " << actual.toStdString();
    const auto d = compareImages(image, expected, 48);
    ASSERT_TRUE(d.sizeMatches) << name << ": " << image.width() << "x" << image.height() << " vs "
                               << expected.width() << "x" << expected.height();
    // Anti-aliasing may differ a little between builds; shapes may not.
    EXPECT_LE(d.differingPixels, image.width() * image.height() / 500)
        << name << " differs in " << d.differingPixels << " pixels; see " << actual.toStdString();
}

}  // namespace TessalyViewTesting
