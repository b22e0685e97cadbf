#include "foundation/streams/non_seekable_stream.h"

#include <stdexcept>

namespace dazud {
namespace {

class NonSeekableStream final : public ReferenceImp<Stream> {
public:
    NonSeekableStream(Stream* inner, bool throwOnUnsupported)
        : inner_(inner), throwOnUnsupported_(throwOnUnsupported) {}

    bool open() override { return inner_->open(); }
    void close() override { inner_->close(); }
    bool isOpen() override { return inner_->isOpen(); }
    bool canRead() override { return inner_->canRead(); }
    bool canWrite() override { return inner_->canWrite(); }
    bool read(void* buffer, int32_t count, int32_t* bytesRead) override {
        return inner_->read(buffer, count, bytesRead);
    }
    bool write(const void* buffer, int32_t count) override { return inner_->write(buffer, count); }
    bool flush() override { return inner_->flush(); }

    bool canSeek() override { return false; }
    int64_t size() override { return refuse("Stream::size is not supported", -1); }
    int64_t position() override { return refuse("Stream::position is not supported", -1); }
    bool seek(int64_t /*position*/) override { return refuse("Stream::seek is not supported", false); }

private:
    template <class Result>
    Result refuse(const char* message, Result failure) const {
        if (throwOnUnsupported_) throw std::logic_error(message);
        return failure;
    }

    RefPtr<Stream> inner_;
    bool throwOnUnsupported_;
};

}  // namespace

RefPtr<Stream> createNonSeekableStream(Stream* stream, bool throwOnUnsupported) {
    if (!stream) throw std::logic_error("NonSeekableStream: underlying stream is NULL");
    return makeRef<NonSeekableStream>(stream, throwOnUnsupported);
}

}  // namespace dazud
