#pragma once

#include <QIcon>

namespace orvane::ui {

enum class TTreeIcon { Player, PlayerTalking, Room, Server, PlayerMuted };

// The program's pictures, drawn by us and built into the program as resources.
QIcon TreeIcon(TTreeIcon which);
QIcon AppIcon();

}  // namespace orvane::ui
