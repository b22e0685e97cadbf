#include "damage.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "support/referee.h"

namespace test {
namespace {

uint32_t ReadBe32(ByteSpan bytes, size_t at) {
    return at + 4 <= bytes.size() ? uint32_t{bytes[at]} << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]
                                  : 0;
}

uint32_t ReadLe32(ByteSpan bytes, size_t at) {
    return at + 4 <= bytes.size() ? uint32_t{bytes[at + 3]} << 24 | bytes[at + 2] << 16 | bytes[at + 1] << 8 | bytes[at]
                                  : 0;
}

std::string TypeAt(ByteSpan bytes, size_t at) {
    return at + 4 <= bytes.size() ? std::string(bytes.begin() + at, bytes.begin() + at + 4) : "";
}

/// The first name of `path`, and the rest.
std::pair<std::string, std::string_view> Head(std::string_view path) {
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) return {std::string(path), {}};
    return {std::string(path.substr(0, slash)), path.substr(slash + 1)};
}

// ISO/IEC 14496-12, 4.2: the boxes from `begin` to `end`; those of a sample description follow its count.
/// Bytes of a sample entry before its boxes: ISO/IEC 14496-12, 12.1.3 and 12.2.3.
size_t SampleEntryFields(const std::string& type) {
    if (type == "mp4a" || type == "samr" || type == "sowt" || type == "twos") return 28;
    if (type == "avc1" || type == "mp4v" || type == "s263") return 78;
    return 0;
}

std::optional<size_t> FindBoxIn(ByteSpan file, size_t begin, size_t end, std::string_view path, int& nth) {
    const auto [name, rest] = Head(path);
    for (size_t at = begin; at + 8 <= end;) {
        uint64_t size = ReadBe32(file, at);
        size_t header = 8;
        if (size == 1) {
            size = uint64_t{ReadBe32(file, at + 8)} << 32 | ReadBe32(file, at + 12);
            header = 16;
        }
        if (size == 0) size = end - at;
        if (size < header || size > end - at) return std::nullopt;
        if (TypeAt(file, at + 4) == name && (!rest.empty() || nth-- == 0)) {
            if (rest.empty()) return at;
            const size_t children = at + header + (name == "stsd" ? 8 : SampleEntryFields(name));
            if (auto found = FindBoxIn(file, children, at + size, rest, nth)) return found;
        }
        at += size;
    }
    return std::nullopt;
}

// The RIFF chunks from `begin` to `end`; a list's children follow its type.
std::optional<size_t> FindChunkIn(ByteSpan file, size_t begin, size_t end, std::string_view path, int& nth) {
    const auto [name, rest] = Head(path);
    for (size_t at = begin; at + 8 <= end;) {
        const uint64_t size = ReadLe32(file, at + 4);
        const std::string id = TypeAt(file, at);
        const bool list = id == "RIFF" || id == "LIST";
        const std::string type = list ? TypeAt(file, at + 8) : id;
        if (type == name) {
            if (rest.empty() && nth-- == 0) return at;
            if (!rest.empty() && list) {
                if (auto found = FindChunkIn(file, at + 12, std::min<uint64_t>(end, at + 8 + size), rest, nth)) {
                    return found;
                }
            }
        } else if (list && !name.empty()) {
            if (auto found = FindChunkIn(file, at + 12, std::min<uint64_t>(end, at + 8 + size), path, nth))
                return found;
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

Bytes BigEndian(uint64_t value, int size) {
    Bytes bytes(size);
    for (int i = size - 1; i >= 0; --i, value >>= 8) bytes[i] = static_cast<uint8_t>(value);
    return bytes;
}

Bytes LittleEndian(uint64_t value, int size) {
    Bytes bytes(size);
    for (int i = 0; i < size; ++i, value >>= 8) bytes[i] = static_cast<uint8_t>(value);
    return bytes;
}

struct Pulled {
    std::vector<size_t> pictureSizes;
    size_t soundBytes = 0;
};

}  // namespace

std::optional<size_t> FindBox(ByteSpan file, std::string_view path, int nth) {
    return FindBoxIn(file, 0, file.size(), path, nth);
}

std::optional<size_t> FindChunk(ByteSpan file, std::string_view path, int nth) {
    return FindChunkIn(file, 0, file.size(), path, nth);
}

Bytes Damage(ByteSpan bytes, size_t offset, ByteSpan field) {
    Bytes damaged(bytes.begin(), bytes.end());
    if (offset + field.size() > damaged.size()) throw std::runtime_error("a field past the end of the file");
    std::ranges::copy(field, damaged.begin() + static_cast<ptrdiff_t>(offset));
    return damaged;
}

Bytes Be16(uint16_t value) {
    return BigEndian(value, 2);
}
Bytes Be32(uint32_t value) {
    return BigEndian(value, 4);
}
Bytes Le16(uint16_t value) {
    return LittleEndian(value, 2);
}
Bytes Le32(uint32_t value) {
    return LittleEndian(value, 4);
}

Decoded RefereeDecoded(const Path& file) {
    Decoded decoded;
    int channels = 0;
    int rate = 0;
    for (const auto& stream : referee::Probe(file, "-count_frames -show_streams")) {
        const auto value = [&](const char* key) {
            const auto found = stream.find(key);
            return found == stream.end() ? 0 : std::atoi(found->second.c_str());
        };
        if (stream.contains("codec_type") && stream.at("codec_type") == "video" && !decoded.hasVideo) {
            decoded.hasVideo = value("nb_read_frames") > 0;
            decoded.pictures = value("nb_read_frames");
            decoded.width = value("width");
            decoded.height = value("height");
        }
        if (stream.contains("codec_type") && stream.at("codec_type") == "audio" && !decoded.hasAudio) {
            channels = value("channels");
            rate = value("sample_rate");
            decoded.hasAudio = channels > 0 && rate > 0;
        }
    }
    if (decoded.hasVideo) {
        // The size at which ffmpeg decodes the pictures, which is the stream's even where the container claims another.
        const auto frames = referee::Probe(file, "-select_streams v:0 -show_frames -read_intervals %+#1");
        if (!frames.empty() && frames[0].contains("width") && frames[0].contains("height")) {
            decoded.width = std::atoi(frames[0].at("width").c_str());
            decoded.height = std::atoi(frames[0].at("height").c_str());
        }
    }
    if (decoded.hasAudio) {
        const auto samples = referee::DecodeAudio(file);
        decoded.seconds = static_cast<double>(samples.size()) / channels / rate;
        decoded.hasAudio = !samples.empty();
    }
    return decoded;
}

std::string Judge(const Path& file, const Decoded& referee, bool mustRead) {
    if (!referee.hasVideo && !referee.hasAudio) return mustRead ? "ffmpeg reads nothing of it" : "";
    std::vector<Socket> outputs;
    if (referee.hasVideo) {
        outputs.push_back(Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420)));
    }
    // Sound as 16-bit mono at 8 kHz, so that its length is known whatever the stream's rate and channels.
    if (referee.hasAudio) outputs.push_back(Socket::Bare().Add(Pcm(8000, 1)));

    std::ostringstream wrong;
    const auto begin = std::chrono::steady_clock::now();
    Pulled pulled;
    std::optional<Error> error;
    {
        Job job({Socket::File(file)}, outputs);
        try {
            if (!job.Open()) throw std::runtime_error("");
            for (const Packet& packet : job.Pull()) {
                const bool video = referee.hasVideo && packet.output == 0;
                if (video) pulled.pictureSizes.push_back(packet.data.size());
                if (!video) pulled.soundBytes += packet.data.size();
            }
        } catch (const std::runtime_error&) {
            error = job.LastError();
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (elapsed > 30) wrong << "took " << elapsed << " s; ";

    if (error) {
        if (mustRead) wrong << "refused, as ffmpeg does not: ";
        if (*error == Error::Codec(KST_CODEC_ERROR_FAILED) || *error == Error{}) wrong << "no cause: ";
        if (error->hint.empty() || error->hint == error->block) wrong << "no hint: ";
        if (!wrong.str().empty()) wrong << *error;
        return wrong.str();
    }
    if (referee.hasVideo) {
        const size_t expected = static_cast<size_t>(referee.width) * referee.height +
                                2 * static_cast<size_t>((referee.width + 1) / 2) * ((referee.height + 1) / 2);
        const auto pictures = std::ssize(pulled.pictureSizes);
        if (pictures * 10 < referee.pictures * 9) {
            wrong << pictures << " of " << referee.pictures << " pictures; ";
        }
        if (std::ranges::any_of(pulled.pictureSizes, [&](size_t size) { return size != expected; })) {
            wrong << "pictures of " << (pictures > 0 ? pulled.pictureSizes[0] : 0) << " bytes, not " << referee.width
                  << "x" << referee.height << "; ";
        }
    }
    if (referee.hasAudio) {
        const double seconds = static_cast<double>(pulled.soundBytes) / 2 / 8000;
        if (seconds < 0.9 * referee.seconds) wrong << seconds << " s of " << referee.seconds << " s of sound; ";
    }
    return wrong.str();
}

std::string JudgeRead(const Path& file) {
    return Judge(file, RefereeDecoded(file), true);
}

}  // namespace test
