#include "cli/Wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace orvane::cli {
namespace {

std::uint32_t Le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint16_t Le16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }
void PutLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutLe16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

constexpr std::uint16_t FormatPcm = 1;
constexpr std::uint16_t FormatExtensible = 0xFFFE;
// The largest data chunk whose RIFF size still fits 32 bits.
constexpr std::uint32_t MaxDataBytes = 0xFFFFFFFFu - 36u - 1u;

bool WriteAll(int fd, const void* data, std::size_t n) {
    auto p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

TWavReader::TWavReader(const std::string& path) : in_(path, std::ios::binary) {
    auto fail = [&](const std::string& why) { throw EWavFile(path + ": " + why); };
    if (!in_) fail(std::string("cannot open: ") + std::strerror(errno));

    unsigned char riff[12];
    if (!in_.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        fail("not a WAV file (no RIFF/WAVE header)");

    bool haveFormat = false;
    for (;;) {
        unsigned char chunk[8];
        if (!in_.read(reinterpret_cast<char*>(chunk), 8))
            fail(haveFormat ? "no data chunk" : "no format chunk");
        const std::uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) fail("format chunk too short");
            std::vector<unsigned char> fmt(size);
            if (!in_.read(reinterpret_cast<char*>(fmt.data()), size))
                fail("format chunk cut short");
            std::uint16_t tag = Le16(&fmt[0]);
            // An extensible header names the real format in the first two bytes of its GUID.
            if (tag == FormatExtensible && size >= 26) tag = Le16(&fmt[24]);
            const std::uint16_t channels = Le16(&fmt[2]);
            const std::uint32_t rate = Le32(&fmt[4]);
            const std::uint16_t bits = Le16(&fmt[14]);
            if (tag != FormatPcm)
                fail("format " + std::to_string(tag) + " is not PCM; need 8000 Hz 16-bit mono PCM");
            if (channels != 1)
                fail(std::to_string(channels) + " channels; need mono (8000 Hz 16-bit mono PCM)");
            if (rate != SampleRate)
                fail(std::to_string(rate) + " Hz; need 8000 Hz (16-bit mono PCM)");
            if (bits != 16)
                fail(std::to_string(bits) + " bits per sample; need 16-bit (8000 Hz mono PCM)");
            haveFormat = true;
            if (size & 1) in_.ignore(1);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) fail("data before the format chunk");
            // Streamed writers leave the size open (0 or all ones): then the data runs to the end.
            const auto here = in_.tellg();
            in_.seekg(0, std::ios::end);
            const std::uint64_t available = static_cast<std::uint64_t>(in_.tellg() - here);
            in_.seekg(here);
            total_ = (size == 0 || size == 0xFFFFFFFFu) ? available
                                                        : std::min<std::uint64_t>(size, available);
            total_ &= ~std::uint64_t{1};
            remaining_ = total_;
            return;
        } else {
            in_.seekg(size + (size & 1), std::ios::cur);
        }
    }
}

bool TWavReader::Read(std::int16_t* samples, std::size_t count) {
    const bool any = remaining_ > 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, count * 2));
    std::size_t got = 0;
    if (want > 0) {
        std::vector<unsigned char> bytes(want);
        in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(want));
        got = static_cast<std::size_t>(in_.gcount()) & ~std::size_t{1};
        for (std::size_t i = 0; i < got / 2; ++i)
            samples[i] = static_cast<std::int16_t>(Le16(&bytes[2 * i]));
        // A file that shrank under us simply ends here.
        remaining_ = got < want ? 0 : remaining_ - got;
    }
    std::fill(samples + got / 2, samples + count, std::int16_t{0});
    return any;
}

TWavWriter::TWavWriter(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw EWavFile(path + ": cannot create: " + std::strerror(errno));
    unsigned char h[44] = {};
    std::memcpy(h, "RIFF", 4);
    PutLe32(h + 4, 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, FormatPcm);
    PutLe16(h + 22, 1);
    PutLe32(h + 24, TWavReader::SampleRate);
    PutLe32(h + 28, TWavReader::SampleRate * 2);
    PutLe16(h + 32, 2);
    PutLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, 0);
    if (!WriteAll(fd_, h, sizeof h)) {
        ::close(fd_);
        fd_ = -1;
        throw EWavFile(path + ": cannot write: " + std::strerror(errno));
    }
}

TWavWriter::~TWavWriter() { Close(); }

void TWavWriter::Write(const std::int16_t* samples, std::size_t count) {
    if (fd_ < 0) return;
    // Past 4 GiB a WAV header cannot describe the data; the recording stops there.
    count = std::min<std::size_t>(count, (MaxDataBytes - dataBytes_) / 2);
    if (count == 0) return;
    std::vector<unsigned char> bytes(count * 2, 0);
    if (samples)
        for (std::size_t i = 0; i < count; ++i)
            PutLe16(&bytes[2 * i], static_cast<std::uint16_t>(samples[i]));
    if (!WriteAll(fd_, bytes.data(), bytes.size()))
        throw EWavFile(path_ + ": cannot write: " + std::strerror(errno));
    dataBytes_ += static_cast<std::uint32_t>(bytes.size());
    UpdateHeader();
}

void TWavWriter::UpdateHeader() {
    unsigned char size[4];
    PutLe32(size, 36 + dataBytes_);
    bool ok = ::pwrite(fd_, size, 4, 4) == 4;
    PutLe32(size, dataBytes_);
    ok = ::pwrite(fd_, size, 4, 40) == 4 && ok;
    if (!ok) throw EWavFile(path_ + ": cannot write the header: " + std::strerror(errno));
}

void TWavWriter::Close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

void TWavRecording::Play(const std::int16_t* samples, int byteCount, int frameBytes) {
    if (!writer_) return;
    const std::size_t frame = static_cast<std::size_t>(std::max(frameBytes, 0)) / 2;
    const std::size_t played =
        samples ? std::min(frame, static_cast<std::size_t>(std::max(byteCount, 0)) / 2) : 0;
    try {
        if (played > 0) writer_->Write(samples, played);
        if (played < frame) writer_->Write(nullptr, frame - played);
    } catch (const EWavFile&) {
        writer_.reset();
        throw;
    }
}

void TWavRecording::Close() {
    if (writer_) writer_->Close();
}

}  // namespace orvane::cli
