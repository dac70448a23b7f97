/*
 * Connects remembered per-name volumes to the players who are present. Each lookup goes to the
 * remembered store, keyed by server_ and the player's current name, and each change reaches the
 * sound only through apply_.
 */
#include "ui/PlayerVolumePolicy.h"

namespace orvane::ui {

void TPlayerVolumePolicy::Restore(const TClient& session, PlayerId player) const {
    // The user's own player is never given a remembered volume.
    if (player == session.OwnPlayerId) return;
    apply_(player, remembered_.Find(server_, session.PlayerNameById(player)));
}

void TPlayerVolumePolicy::RestoreAll(const TClient& session) const {
    for (int i = 0; i < session.PlayerCount(); ++i) Restore(session, session.PlayerKey(i).Player());
}

std::optional<TPlayerVolume> TPlayerVolumePolicy::Settable(const TClient& session,
                                                           PlayerId player) const {
    // Player id 0, or an id FindPlayer cannot locate, gives none.
    if (player == 0 || session.FindPlayer(player) < 0) return std::nullopt;
    return remembered_.Find(server_, session.PlayerNameById(player));
}

void TPlayerVolumePolicy::Preview(const TClient* session, PlayerId player, const std::string& name,
                                  int percent) const {
    // The name check drops a preview once the id no longer carries that name, or once there is no
    // session.
    if (!session || session->PlayerNameById(player) != name) return;
    TPlayerVolume v = remembered_.Find(server_, name);
    v.Percent = percent;
    apply_(player, v);
}

void TPlayerVolumePolicy::SetPercent(const TClient* session, PlayerId player,
                                     const std::string& name, int percent) {
    // The value is remembered even without a session, so the choice holds when that name next
    // joins.
    TPlayerVolume v = remembered_.Find(server_, name);
    v.Percent = percent;
    remembered_.Set(server_, name, v);
    Preview(session, player, name, percent);
}

std::optional<bool> TPlayerVolumePolicy::ToggleMuted(const TClient& session, PlayerId player) {
    std::optional<TPlayerVolume> v = Settable(session, player);
    if (!v) return std::nullopt;
    // The new state is the opposite of the session's current mute, not of the remembered one.
    v->Muted = !session.PlayerMuted(player);
    remembered_.Set(server_, session.PlayerNameById(player), *v);
    apply_(player, *v);
    return v->Muted;
}

}  // namespace orvane::ui
