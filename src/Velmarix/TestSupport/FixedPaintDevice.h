#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QSize>

#include <climits>

namespace VelmarixTesting {

// A paint engine that keeps nothing but what a subclass takes from
// `drawTextItem`. It claims every feature, so the painter draws text as text
// items and never turns it into paths.
class TextPaintEngine : public QPaintEngine {
public:
    TextPaintEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    Type type() const override { return QPaintEngine::User; }
};

// A paint device of a fixed size at 96 dpi that paints through `Engine`, so
// that a test reads what a view draws without a screen.
template <typename Engine>
class FixedPaintDevice : public QPaintDevice {
public:
    explicit FixedPaintDevice(QSize size) : size_(size.expandedTo(QSize(1, 1))) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    Engine& engine() const { return engine_; }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth: return size_.width();
            case PdmHeight: return size_.height();
            case PdmWidthMM: return size_.width() * 254 / 960;
            case PdmHeightMM: return size_.height() * 254 / 960;
            case PdmNumColors: return INT_MAX;
            case PdmDepth: return 32;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY: return 96;
            case PdmDevicePixelRatio: return 1;
            case PdmDevicePixelRatioScaled: return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
            default: return 0;
        }
    }

private:
    QSize size_;
    mutable Engine engine_;
};

}  // namespace VelmarixTesting
