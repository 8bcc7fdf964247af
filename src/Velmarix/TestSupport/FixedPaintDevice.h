#pragma once

#include <QPaintDevice>
#include <QSize>

#include <climits>

namespace VelmarixTesting {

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
