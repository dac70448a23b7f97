#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

#include "audio/device/FakeSoundBackend.h"
#include "ui/Prompts.h"

namespace orvane::ui::test {

// The sound system of the window's tests: a microphone and a speaker that take and give
// nothing until a test drives them.
using TFakeDevices = TFakeSoundBackend;

// Answers every question from a script and keeps a log of what was shown, in order.
class TFakePrompts : public TPrompts {
  public:
    QStringList shown;
    std::deque<std::optional<TConnectRequest>> connectAnswers;  // none = Cancel
    QStringList connectOffered;  // "name@server" the connect dialog was given, each run
    QStringList remembered;      // "name@server" of each connect that reached its server
    bool confirmAnswer = false;
    QString adminPassword, roomName;
    std::optional<QString> newPassword;
    std::optional<std::uint16_t> chosenKey;
    int chooseKeyRuns = 0;

    void Information(const QString& text) override { shown << "info: " + text; }
    void Error(const QString& text) override { shown << "error: " + text; }
    bool Confirm(const QString& text) override {
        shown << "confirm: " + text;
        return confirmAnswer;
    }
    bool RunConnect(TConnectRequest& request) override {
        shown << "connect dialog";
        connectOffered << request.Name + "@" + request.Server;
        if (connectAnswers.empty() || !connectAnswers.front()) {
            if (!connectAnswers.empty()) connectAnswers.pop_front();
            return false;
        }
        request = *connectAnswers.front();
        connectAnswers.pop_front();
        return true;
    }
    void RememberConnect(const TConnectRequest& request) override {
        remembered << request.Name + "@" + request.Server;
    }
    QString RunAdminPassword() override { return adminPassword; }
    QString RunNewRoomName() override { return roomName; }
    std::optional<QString> RunNewPassword(const QString& caption, bool) override {
        shown << "password dialog: " + caption;
        return newPassword;
    }
    void RunChooseKey(std::uint16_t& key) override {
        ++chooseKeyRuns;
        if (chosenKey) key = *chosenKey;
    }
    void RunAbout() override { shown << "about"; }
    // Turns the listed events on in every column, as a user would, and confirms.
    std::vector<TAnnounceEvent> switchOn;
    bool RunEventSwitches(const std::vector<TAnnouncements*>& columns) override {
        shown << "event switches";
        for (TAnnouncements* c : columns)
            for (TAnnounceEvent e : switchOn) c->SetEnabled(e, true);
        return true;
    }
    void ShowStats(const QString& name, const TPlayerStatsReply&, bool) override {
        shown << "stats: " + name;
    }
};

}  // namespace orvane::ui::test
