/*
 * TAnnouncer is a zero-size, unfocusable widget that mouse clicks pass through; its constructor
 * installs, once per process, an accessibility factory that gives widgets of this class the
 * notification role. Announce sets the accessible name to the text, sends an ObjectShow event,
 * then emits announced.
 */
#include "ui/Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace orvane::ui {
namespace {

class TAnnouncerAccessible : public QAccessibleWidget {
  public:
    explicit TAnnouncerAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Notification) {}
};

QAccessibleInterface* AnnouncerFactory(const QString& key, QObject* object) {
    if (key == QLatin1String(TAnnouncer::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new TAnnouncerAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

TAnnouncer::TAnnouncer(QWidget* parent) : QWidget(parent) {
    // A function-local static is initialised once, so any number of announcers install the factory
    // only once.
    static const bool installed = [] {
        QAccessible::installFactory(&AnnouncerFactory);
        return true;
    }();
    (void)installed;
    setObjectName("Announcer");
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
}

void TAnnouncer::Announce(const QString& text) {
    setAccessibleName(text);
    // Sent also while the window is hidden in the tray, when showing the widget would not be.
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    emit announced(text);
}

}  // namespace orvane::ui
