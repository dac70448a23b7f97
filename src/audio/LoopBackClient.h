#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/VoiceCodec.h"
#include "session/Client.h"

namespace orvane {

// A session without a server: the user's voice goes through the send gate, gain and the CELP
// codec and comes back three frames (720 ms) later; room and administration commands are
// answered at once as a small server would, with the server's error codes.
class TLoopBackClient : public TClient {
  public:
    static constexpr int SlotCount = 4;

    explicit TLoopBackClient(const std::string& playerName,
                             TVoiceCodecs codecs = DefaultVoiceCodecs());
    ~TLoopBackClient() override;

    void OpenVoiceChannels() override {}
    void OpenVoiceChannel(PlayerId) override {}
    void CloseVoiceChannel(PlayerId) override {}
    void CloseVoiceChannels() override {}
    bool SendVoice(const TCapturedFrame& frame) override;
    void GetPlayback(const std::int16_t*& buffer, int& byteCount, TPlayerSet& talking) override;
    void ChangeRoom(RoomId room) override;
    void Connect() override;
    void Disconnect() override;
    void ProcessMessages() override {}
    void CreateRoom(const std::string& name) override;
    void DeleteRoom(RoomId room) override;
    void KickPlayer(PlayerId player) override;
    void ChangePassword(const std::string& newPassword) override;
    void ChangeAdminPassword(const std::string& newPassword) override;
    void AdminLogin(const std::string& password) override;
    void RequestPlayerStats(PlayerId) override {}
    void SaveServerRooms() override {}

    // The echo queue: each slot holds one decoded frame (FrameBytes bytes) or silence.
    std::array<std::vector<std::int16_t>, SlotCount> Slots;
    std::array<bool, SlotCount> SlotHasVoice{};
    std::int32_t ReadSlot = 0;
    std::int32_t WriteSlot = 0;
    std::string LocalPlayerName;
    // The CELP encoder and decoder, made by the first Connect.
    std::unique_ptr<TVoiceCodec> Compressor;
    std::unique_ptr<TVoiceCodec> Decompressor;

  private:
    TVoiceCodecs codecs_;
    // The frame on its way through the codec: as sent, coded, decoded.
    std::array<std::int16_t, TVoiceCodec::FrameSamples> sent_{};
    std::array<std::uint8_t, TVoiceCodec::CodedBytes> coded_{};
    std::array<std::int16_t, TVoiceCodec::FrameSamples> decoded_{};

    // Reports a code with the loopback's own text for it.
    void ReportLoopbackError(int code);
    void ClearSlot(int slot);
};

}  // namespace orvane
