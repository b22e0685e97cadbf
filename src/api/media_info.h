// Probing: what a file, a stream or pushed bytes hold.
#pragma once

#include "api/block.h"

namespace dazud::kestrune {

/// Describes its one input socket as one frozen output socket with a pin for each stream. A file or stream is probed by
/// `open`; an input with neither is probed as its bytes are pushed, until `isReady`.
class MediaInfo final : public Block {
public:
    MediaInfo();

    bool open() override;
    bool push(int32_t inputIndex, codecs::MediaSample* sample) override;
    /// Always "Invalid operation".
    bool pull(int32_t* outputIndex, codecs::MediaSample* sample) override;
    /// The outputs stay.
    void close() override;
    bool flush() override { return report({}); }
    /// Ends pushed input, whose streams may then become known. "Invalid stream" when none has been found.
    bool endOfStream(int32_t inputIndex) override;

    /// True once the outputs describe the input.
    bool isReady() const { return ready_; }

private:
    void openForPushing(codecs::StreamType type);
    void probeContainer(Stream& stream, const MediaSocket& input);
    void probeImage(Stream& stream, const MediaSocket& input);
    void probePushedBytes(codecs::MediaBuffer& bytes);
    void probePushedEnd();
    bool readPushedSample();
    void publish(const codecs::SplitterInfo& found);

    RefPtr<codecs::Demuxer> pushDemuxer_;
    bool pushedBytes_ = false;  ///< Whether pushed input has had a byte.
    bool ready_ = false;
};

/// Gives `socket` the type, file, stream, metadata and pins that `info` has found, as copies that can be changed.
void fillSocketFromMediaInfo(const MediaInfo& info, MediaSocket& socket);
/// Gives the socket that `info` has probed what was found in its file or stream, as findings that setting another
/// file or stream forgets.
void addFindingsOfMediaInfo(const MediaInfo& info, MediaSocket& socket);

/// Appends an unconnected pin with a copy of `description`, as the socket's own or as a finding.
void addPin(MediaSocket& socket, const codecs::StreamInfo& description);
void addFoundPin(MediaSocket& socket, const codecs::StreamInfo& description);

}  // namespace dazud::kestrune
