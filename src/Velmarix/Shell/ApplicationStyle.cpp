/*
 * Sets the application's style and palette, changing a single style hint and passing the others on
 * to Fusion.
 */
#include "Velmarix/Shell/ApplicationStyle.h"

#include <QApplication>

#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

ApplicationStyle::ApplicationStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

int ApplicationStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                QStyleHintReturn* returnData) const {
    if (hint == SH_MenuBar_AltKeyNavigation) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void applyApplicationLook(QApplication& application) {
    // The application takes ownership of the style. It is set first, so the dark palette derives
    // from the palette then in force.
    application.setStyle(new ApplicationStyle);
    application.setPalette(darkPalette(application.palette()));
}

}  // namespace Velmarix
