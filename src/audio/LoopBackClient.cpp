#include "audio/LoopBackClient.h"

#include <algorithm>
#include <string>

#include "audio/SoundTexts.h"
#include "session/Mix.h"
#include "util/Errors.h"

namespace orvane {

namespace {
int NextSlot(int slot) { return (slot + 1) % TLoopBackClient::SlotCount; }
}  // namespace

TLoopBackClient::TLoopBackClient(const std::string& playerName, TVoiceCodecs codecs) {
    BitsPerSample = 16;
    SampleRate = 8000;
    FrameBytes = 3840;
    // Every slot starts silent; slot 3 is first written by SendVoice but may be played before.
    for (auto& slot : Slots) slot.assign(static_cast<std::size_t>(FrameBytes / 2), 0);
    for (int i = 0; i < 3; ++i) ClearSlot(i);
    WriteSlot = 3;
    LocalPlayerName = playerName;
    codecs_ = std::move(codecs);
}

TLoopBackClient::~TLoopBackClient() {
    // Ends a live session (OnStatus 5) while the codecs still exist.
    BeginDestroy();
}

void TLoopBackClient::ReportLoopbackError(int code) {
    ReportError(code, std::string(errors::LoopbackErrorText(code)));
}

void TLoopBackClient::ClearSlot(int slot) {
    std::fill(Slots[slot].begin(), Slots[slot].end(), std::int16_t{0});
    SlotHasVoice[slot] = false;
}

void TLoopBackClient::Connect() {
    if (Connected) {
        ReportLoopbackError(errors::ClientFailure);
        return;
    }
    if (!Compressor) Compressor = OpenVoiceCodec(codecs_, TCodeDirection::Encode);
    if (!Decompressor) Decompressor = OpenVoiceCodec(codecs_, TCodeDirection::Decode);
    ServerName = "Local Loopback Test Server";
    OwnPlayerId = 1;
    OwnRoomId = 1;
    DoAddRoom(1, "Lobby");
    DoAddPlayer(1, 1, LocalPlayerName);
    Connected = true;
    ReportStatus(ssConnected, "Connected to loopback");
}

void TLoopBackClient::Disconnect() {
    EndReason = TEndReason::Left;  // the own player leaves: asked for, not a kick
    PlayerLeft(OwnPlayerId);
}

bool TLoopBackClient::SendVoice(const TCapturedFrame& frame) {
    // The codecs exist only once Connect has made them.
    if (!Compressor || !Decompressor)
        throw EOrvaneError(std::string(SoundText(TSoundText::LoopbackNotConnected)));

    // The frame is FrameBytes (3840) long, as the constructor set, exactly what the codec takes.
    const bool sent = PrepareVoiceFrame(frame, sent_.data());
    if (!sent) {
        ClearSlot(WriteSlot);
    } else {
        Compressor->Code(reinterpret_cast<const std::uint8_t*>(sent_.data()), coded_.data());
        const std::uint32_t decoded =
            Decompressor->Code(coded_.data(), reinterpret_cast<std::uint8_t*>(decoded_.data()));
        // A longer decoder output is cut at the slot; a shorter one leaves the rest as it was.
        const int count =
            static_cast<int>(std::min<std::size_t>(decoded / 2, Slots[WriteSlot].size()));
        const std::int16_t* decodedSamples = decoded_.data();
        std::int16_t* slot = Slots[WriteSlot].data();
        // The own voice takes the listener's volume for this player first, as in a mix.
        const float playerGain = PlaybackGain(OwnPlayerId);
        if (playerGain != 1.0f) {
            ScaleSamples(decodedSamples, slot, count, playerGain);
            decodedSamples = slot;
        }
        ScaleSamples(decodedSamples, slot, count, static_cast<float>(OutputGain));
        SlotHasVoice[WriteSlot] = true;
    }
    WriteSlot = NextSlot(WriteSlot);
    return sent;
}

void TLoopBackClient::GetPlayback(const std::int16_t*& buffer, int& byteCount,
                                  TPlayerSet& talking) {
    buffer = Slots[ReadSlot].data();
    byteCount = FrameBytes;
    talking.Clear();
    if (SlotHasVoice[ReadSlot]) talking.Include(OwnPlayerId);
    ReadSlot = NextSlot(ReadSlot);
}

void TLoopBackClient::ChangeRoom(RoomId room) {
    if (FindRoom(room) < 0) {
        ReportLoopbackError(errors::RoomToJoinUnknown);
        return;
    }
    DoChangeRoom(OwnPlayerId, room);
}

void TLoopBackClient::CreateRoom(const std::string& name) {
    for (int id = 1; id <= 4; ++id) {
        if (FindRoom(static_cast<RoomId>(id)) < 0) {
            RoomCreated(static_cast<RoomId>(id), name);
            return;
        }
    }
    ReportLoopbackError(errors::RoomLimitReached);
}

void TLoopBackClient::DeleteRoom(RoomId room) {
    if (FindRoom(room) < 0) {
        ReportLoopbackError(errors::RoomUnknown);
        return;
    }
    if (RoomCount() == 1) {
        ReportLoopbackError(errors::LastRoom);
        return;
    }
    RoomDeleted(room);
}

void TLoopBackClient::KickPlayer(PlayerId player) {
    if (FindPlayer(player) < 0) {
        ReportLoopbackError(errors::PlayerToKickUnknown);
        return;
    }
    PlayerLeft(player);
}

void TLoopBackClient::ChangePassword(const std::string&) { PasswordChanged(); }

void TLoopBackClient::ChangeAdminPassword(const std::string&) { PasswordChanged(); }

void TLoopBackClient::AdminLogin(const std::string&) { AdminGranted(); }

}  // namespace orvane
