#pragma once
// Objects of any library (a web page's own among them), told apart without
// their type information.
#include "VelmarQtPlatform/AnyQObject.h"

#include <QWidget>
#include <unordered_set>
#include <vector>

namespace VelmarQtPlatform {

// The widget `object` is, or none, for an object of any library.
VELMAR_ANY_QOBJECT inline QWidget* anyWidget(QObject* object) {
    return object != nullptr && object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
}

// The live objects of one of our own classes, known by their address: an
// object of any library (the focus widget, what a factory or a filter is
// handed) is told apart without a cast that needs its type information.
// Each object adds itself as it is made and removes itself as it goes.
template <typename T>
class KnownObjects {
public:
    void add(T* object) { objects_.insert(static_cast<const QObject*>(object)); }
    void remove(T* object) { objects_.erase(static_cast<const QObject*>(object)); }
    T* find(const QObject* object) const {
        return objects_.contains(object) ? static_cast<T*>(const_cast<QObject*>(object)) : nullptr;
    }

private:
    std::unordered_set<const QObject*> objects_;
};

// The widgets under `root`, in the order of QObject::findChildren, but for
// what lies inside a web view: the page's own widgets come from Qt
// WebEngine and carry no type information to cast by.
VELMAR_ANY_QOBJECT inline void collectOwnWidgets(const QObject* root, std::vector<QWidget*>& out) {
    for (QObject* child : root->children()) {
        QWidget* widget = anyWidget(child);
        if (!widget) continue;  // widgets hang under widgets only
        out.push_back(widget);
        if (!widget->inherits("QWebEngineView")) collectOwnWidgets(widget, out);
    }
}
VELMAR_ANY_QOBJECT inline std::vector<QWidget*> ownWidgets(const QObject* root) {
    std::vector<QWidget*> out;
    if (root) collectOwnWidgets(root, out);
    return out;
}

}  // namespace VelmarQtPlatform
