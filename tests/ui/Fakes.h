#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <stdexcept>
#include <vector>

#include "audio/Playout.h"
#include "ui/AudioDevices.h"
#include "ui/Prompts.h"

namespace orvane::ui::test {

// Sound devices that record what they are asked to do.
struct TFakeLog {
    int captureOpens = 0;
    int captureBufferBytes = 0;
    int waveOutOpens = 0;
    int dxCreated = 0;
    int lowDelayCreated = 0;
    double capturePeriod = 0.0;
    std::vector<int> waveOutWrites;  // sizes
    std::vector<int> dxWrites;       // sizes
    bool failCapture = false;
};

class TFakeCapture : public TCaptureDevice {
  public:
    explicit TFakeCapture(TFakeLog& log) : log_(log) {}
    void Open(const TACMWaveFormat&, int bufferBytes) override {
        if (log_.failCapture) throw std::runtime_error("WaveIn-Open: no device");
        ++log_.captureOpens;
        log_.captureBufferBytes = bufferBytes;
        open_ = true;
    }
    void Close() override { open_ = false; }
    bool Capturing() const override { return open_; }
    void SetPeriod(double seconds) override { log_.capturePeriod = seconds; }

  private:
    TFakeLog& log_;
    bool open_ = false;
};

class TFakePlayback : public TPlaybackDevice {
  public:
    TFakePlayback(TFakeLog& log, bool dx) : log_(log), dx_(dx), open_(dx) {}
    void Open(const TACMWaveFormat&) override {
        ++log_.waveOutOpens;
        open_ = true;
    }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    void Write(const std::int16_t*, int size) override {
        (dx_ ? log_.dxWrites : log_.waveOutWrites).push_back(size);
    }

  private:
    TFakeLog& log_;
    bool dx_;
    bool open_;
};

class TFakeDevices : public TDeviceFactory {
  public:
    TFakeLog log;
    TFakeCapture* capture = nullptr;
    std::unique_ptr<TCaptureDevice> CreateCapture() override {
        auto c = std::make_unique<TFakeCapture>(log);
        capture = c.get();
        return c;
    }
    std::unique_ptr<TPlaybackDevice> CreateWaveOut() override {
        return std::make_unique<TFakePlayback>(log, false);
    }
    std::unique_ptr<TPlaybackDevice> CreateDxOut(const TACMWaveFormat&, int) override {
        ++log.dxCreated;
        return std::make_unique<TFakePlayback>(log, true);
    }
    // The playout the last low-delay output pulls from; the test plays it by hand.
    TLowDelayPlayout* playout = nullptr;
    std::unique_ptr<TPlaybackDevice> CreateLowDelayOut(TLowDelayPlayout& p, int) override {
        ++log.lowDelayCreated;
        playout = &p;
        return std::make_unique<TFakePlayback>(log, true);
    }
};

// Answers every question from a script and keeps a log of what was shown, in order.
class TFakePrompts : public TPrompts {
  public:
    QStringList shown;
    std::deque<std::optional<TConnectRequest>> connectAnswers;  // none = Cancel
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
        if (connectAnswers.empty() || !connectAnswers.front()) {
            if (!connectAnswers.empty()) connectAnswers.pop_front();
            return false;
        }
        request = *connectAnswers.front();
        connectAnswers.pop_front();
        return true;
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
    void ShowStats(const QString& name, const TPlayerStatsReply&, bool) override {
        shown << "stats: " + name;
    }
};

}  // namespace orvane::ui::test
