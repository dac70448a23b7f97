#pragma once

#include <functional>
#include <optional>
#include <string>

#include "session/Client.h"
#include "ui/AudioPreferences.h"

namespace orvane::ui {

// The listener's own volume per player, between what is remembered (TPlayerVolumes, per
// player name and server) and the session's players: a player who joins gets what was
// remembered for their name on this server (the user's own player excepted); what the user
// sets is remembered and applied. Plain: the session is read, volumes reach the sound through
// the apply function.
class TPlayerVolumePolicy {
  public:
    using TApply = std::function<void(PlayerId player, const TPlayerVolume& volume)>;

    TPlayerVolumePolicy(TPlayerVolumes& remembered, TApply apply)
        : remembered_(remembered), apply_(std::move(apply)) {}

    // The server the next session's volumes are remembered under.
    void SetServer(std::string server) { server_ = std::move(server); }
    const std::string& Server() const { return server_; }

    // Gives a player of the session the volume remembered for them (or 100 %, not muted).
    void Restore(const TClient& session, PlayerId player) const;
    void RestoreAll(const TClient& session) const;

    // The volume remembered for a player of the session; none for no player or one the session
    // does not list.
    std::optional<TPlayerVolume> Settable(const TClient& session, PlayerId player) const;
    // Applies percent (keeping the remembered muting) while the player of that name is still
    // there: a dialog's preview, which the session may have outlived (session nullptr).
    void Preview(const TClient* session, PlayerId player, const std::string& name,
                 int percent) const;
    // The user's choice for the player of that name: remembered, and applied as Preview does.
    void SetPercent(const TClient* session, PlayerId player, const std::string& name, int percent);
    // Mutes an unmuted player and the other way round; remembered and applied. The new state,
    // none when the player is not settable.
    std::optional<bool> ToggleMuted(const TClient& session, PlayerId player);

  private:
    TPlayerVolumes& remembered_;
    TApply apply_;
    std::string server_;
};

}  // namespace orvane::ui
