#pragma once
// For tests: the process as a run as root decides it, showing no web pages,
// with the sentence that stands in for them; the earlier decision comes
// back at the end.
#include <QWidget>

#include <functional>
#include <string>

#include "VelmarWebView/WebViewSchemes.h"

namespace VelmarWebViewTesting {

class WithoutWebPages {
public:
    explicit WithoutWebPages(std::function<std::string()> text) : was_(VelmarWebView::webPagesAvailable()) {
        VelmarWebView::setWebPagesAvailableForTesting(false);
        VelmarWebView::setWebPagesUnavailableText(std::move(text));
    }
    ~WithoutWebPages() {
        VelmarWebView::setWebPagesAvailableForTesting(was_);
        VelmarWebView::setWebPagesUnavailableText({});
    }
    WithoutWebPages(const WithoutWebPages&) = delete;
    WithoutWebPages& operator=(const WithoutWebPages&) = delete;

private:
    bool was_;
};

// The stand-in shown inside `root`, if one is visible there.
inline QWidget* shownStandIn(const QWidget& root) {
    for (auto* widget : root.findChildren<QWidget*>(QStringLiteral("web-pages-unavailable")))
        if (widget->isVisible()) return widget;
    return nullptr;
}

}  // namespace VelmarWebViewTesting
