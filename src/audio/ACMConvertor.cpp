#include "audio/ACMConvertor.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace orvane {

namespace {

const char* ResultText(MMRESULT result) {
    switch (result) {
        case MMSYSERR_INVALHANDLE:
            return " The specified handle is invalid.";
        case MMSYSERR_NODRIVER:
            return " A suitable driver is not available to provide valid format selections.";
        case MMSYSERR_NOMEM:
            return " The system is unable to allocate resources.";
        case MMSYSERR_INVALFLAG:
            return " At least one flag is invalid.";
        case MMSYSERR_INVALPARAM:
            return " At least one parameter is invalid.";
        case ACMERR_NOTPOSSIBLE:
            return " The requested operation cannot be performed.";
        case ACMERR_BUSY:
            return " The conversion stream is already in use.";
        case ACMERR_UNPREPARED:
            return " Cannot perform this action on a header that has not been prepared.";
        default:
            return nullptr;
    }
}

TACMWaveFormat DefaultFormat() { return MakeWaveFormat(WAVE_FORMAT_PCM, 1, 22050, 22050, 1, 8); }

}  // namespace

void ACMCheck(MMRESULT result, const char* prefix) {
    if (result == MMSYSERR_NOERROR) return;
    if (const char* text = ResultText(result)) throw EACMConvertor(std::string(prefix) + text);
    char message[256];
    std::snprintf(message, sizeof message, "%s raised an unknown error (code #%u)", prefix,
                  static_cast<unsigned>(result));
    throw EACMConvertor(message);
}

TACMConvertor::TACMConvertor(TCodecService& service)
    : ACMFormatIn(DefaultFormat()), ACMFormatOut(DefaultFormat()), service_(service) {}

TACMConvertor::~TACMConvertor() {
    try {
        SetActive(false);
    } catch (...) {
        // The service refused the orderly close; release what is ours anyway.
        service_.StreamUnprepareHeader(stream_, &header_, 0);
        service_.StreamClose(stream_, 0);
    }
}

void TACMConvertor::SetActive(bool value) {
    if (value == active_) return;
    if (value)
        OpenStream();
    else
        CloseStream();
}

void TACMConvertor::SetUseRealTime(bool value) {
    if (active_) throw EACMConvertor("You cannot change the real time flag while active.");
    useRealTime_ = value;
}

void TACMConvertor::SetInputBufferSize(std::uint32_t value) {
    if (active_) throw EACMConvertor("You cannot change the buffer size while active.");
    inputBufferSize_ = value;
}

void TACMConvertor::OpenStream() {
    HACMSTREAM stream = nullptr;
    ACMCheck(service_.StreamOpen(&stream, &ACMFormatIn, &ACMFormatOut,
                                 useRealTime_ ? 0 : ACM_STREAMOPENF_NONREALTIME),
             "acmStreamOpen:");
    // From here on a failure closes the stream again, so a failed open leaks nothing.
    try {
        std::uint32_t outputSize = 0;
        ACMCheck(service_.StreamSize(stream, inputBufferSize_, &outputSize, ACM_STREAMSIZEF_SOURCE),
                 "acmStreamSize:");
        std::unique_ptr<std::uint8_t[]> in(new (std::nothrow) std::uint8_t[inputBufferSize_]());
        std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[outputSize]());
        if ((inputBufferSize_ && !in) || (outputSize && !out))
            ACMCheck(MMSYSERR_NOMEM, "acmStreamPrepareHeader:");

        TACMStreamHeader header{};
        header.cbStruct = sizeof(TACMStreamHeader);
        header.pbSrc = in.get();
        header.cbSrcLength = inputBufferSize_;
        header.pbDst = out.get();
        header.cbDstLength = outputSize;
        header_ = header;
        ACMCheck(service_.StreamPrepareHeader(stream, &header_, 0), "acmStreamPrepareHeader:");

        stream_ = stream;
        outputBufferSize_ = outputSize;
        bufferIn_ = std::move(in);
        bufferOut_ = std::move(out);
        active_ = true;
    } catch (...) {
        header_ = TACMStreamHeader{};
        service_.StreamClose(stream, 0);
        throw;
    }
}

std::uint32_t TACMConvertor::Convert() {
    if (bufferOut_) std::memset(bufferOut_.get(), 0, outputBufferSize_);
    ACMCheck(service_.StreamConvert(stream_, &header_,
                                    ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END),
             "acmStreamConvert:");
    ACMCheck(service_.StreamReset(stream_, 0), "acmStreamReset");
    return header_.cbDstLengthUsed;
}

void TACMConvertor::CloseStream() {
    ACMCheck(service_.StreamUnprepareHeader(stream_, &header_, 0), "acmStreamUnPrepareHeader:");
    ACMCheck(service_.StreamClose(stream_, 0), "acmStreamClose:");
    stream_ = nullptr;
    header_ = TACMStreamHeader{};
    bufferIn_.reset();
    bufferOut_.reset();
    outputBufferSize_ = 0;
    active_ = false;
}

}  // namespace orvane
