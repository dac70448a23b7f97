#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/Prompts.h"

namespace orvane::ui {

// The real dialogs and message boxes, modal over the main window.
class TQtPrompts : public TPrompts {
  public:
    void SetOwner(QWidget* owner) { owner_ = owner; }

    void Information(const QString& text) override;
    void Error(const QString& text) override;
    bool Confirm(const QString& text) override;
    bool RunConnect(TConnectRequest& request) override;
    QString RunAdminPassword() override;
    QString RunNewRoomName() override;
    std::optional<QString> RunNewPassword(const QString& caption, bool allowEmpty) override;
    void RunChooseKey(std::uint16_t& key) override;
    void RunAbout() override;
    void ShowStats(const QString& playerName, const TPlayerStatsReply& stats,
                   bool isAdmin) override;

  private:
    QPointer<QWidget> owner_;
};

}  // namespace orvane::ui
