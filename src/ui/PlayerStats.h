#pragma once

#include <QDialog>
#include <QString>
#include <utility>
#include <vector>

#include "session/PlayerStatsReply.h"

class QLabel;

namespace orvane::ui {

// Shows the statistics the server reports for one player.
class TfrmPlayerStats : public QDialog {
    Q_OBJECT

  public:
    explicit TfrmPlayerStats(QWidget* parent = nullptr);

    // Fills every value label, then shows the window modal to its parent without waiting for it
    // to close (the session carries on); a window already open just takes the new values. The
    // address and port are shown only when showAddress (the user is an administrator);
    // otherwise they read "N/A".
    void ShowStats(const QString& name, const TPlayerStatsReply& stats, bool showAddress);
    // The filling step alone.
    void SetStats(const QString& name, const TPlayerStatsReply& stats, bool showAddress);

  private:
    QLabel* lbName_;
    QLabel* lbConTime_;
    QLabel* lbPacketLoss_;
    QLabel* lbIdleTime_;
    QLabel* lbPing_;
    QLabel* lbIpAdress_;
    QLabel* lbIpPort_;
    QLabel* lbUDPpacketsSend_;
    QLabel* lbUDPBytesSend_;
    QLabel* lbUDPPacketsRecv_;
    QLabel* lbUDPbytesRecv_;
    QLabel* lbTCPPacketsSend_;
    QLabel* lbTCPBytesSend_;
    QLabel* lbTCPPacketsRecv_;
    QLabel* lbTCPBytesRecv_;
    // Every value label with the caption a screen reader says before its value.
    std::vector<std::pair<QLabel*, QString>> spoken_;
};

}  // namespace orvane::ui
