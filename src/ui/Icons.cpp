/*
 * Gives out the icons that are built into the program as resources, by their ":/" paths. Every
 * icon is made through Load, which registers the compiled-in resources the first time it is
 * called, so the paths resolve even from a static library.
 */
#include "ui/Icons.h"

#include <QFile>

// Resources of a static library are registered by hand, once, before the first use.
static void InitResources() { Q_INIT_RESOURCE(Resources); }

namespace orvane::ui {
namespace {

QIcon Load(const char* path) {
    // A function-local static initialiser runs exactly once, thread-safely, before the first QIcon
    // is made; the flag exists only to carry that.
    static const bool initialised = [] {
        InitResources();
        return true;
    }();
    (void)initialised;
    return QIcon(QString::fromLatin1(path));
}

}  // namespace

QIcon TreeIcon(TTreeIcon which) {
    switch (which) {
        case TTreeIcon::Player:
            return Load(":/icons/player.svg");
        case TTreeIcon::PlayerTalking:
            return Load(":/icons/player-talking.svg");
        case TTreeIcon::Room:
            return Load(":/icons/room.svg");
        case TTreeIcon::Server:
            return Load(":/icons/server.svg");
        case TTreeIcon::PlayerMuted:
            return Load(":/icons/player-muted.svg");
    }
    // Only a value outside the enum reaches this line; it gets an empty icon.
    return {};
}

QIcon AppIcon() { return Load(":/icons/orvane.svg"); }

}  // namespace orvane::ui
