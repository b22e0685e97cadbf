// What the transcoder and the media-information object have in common.
#pragma once

#include "api/component_errors.h"
#include "api/media_socket.h"

namespace dazud::kestrune {

/// Something with input sockets and output sockets that is opened, fed and closed. An operation that answers false
/// leaves the reason in `error`; none throws. One thread at a time.
class Block : public ReferenceImp<> {
public:
    /// Borrowed, never null.
    MediaSocketList* inputs() const { return inputs_.get(); }
    MediaSocketList* outputs() const { return outputs_.get(); }
    ErrorInfo* error() const { return error_.get(); }

    virtual bool open() = 0;
    virtual bool push(int32_t inputIndex, codecs::MediaSample* sample) = 0;
    virtual bool pull(int32_t* outputIndex, codecs::MediaSample* sample) = 0;
    virtual void close() = 0;
    virtual bool flush() = 0;
    virtual bool endOfStream(int32_t inputIndex) = 0;

protected:
    /// Records an outcome. True when it is no error.
    bool report(const ErrorInfo& outcome) {
        error_->assign(outcome);
        return !outcome.failed();
    }

    /// Runs `operation` and records the `ErrorInfo` that it returns, or whatever it throws. A failure that an input's
    /// file caused names the file.
    template <class Operation>
    bool attempt(Operation operation) {
        try {
            return report(operation());
        } catch (const Failure& failure) {
            return report(withInputName(failure.error(), inputs_->at(failure.inputIndex())));
        } catch (...) {
            error_->setFromCurrentException();
            return false;
        }
    }

    void replaceOutputs(RefPtr<MediaSocketList> outputs) { outputs_ = std::move(outputs); }

private:
    RefPtr<MediaSocketList> inputs_ = makeRef<MediaSocketList>();
    RefPtr<MediaSocketList> outputs_ = makeRef<MediaSocketList>();
    RefPtr<ErrorInfo> error_ = makeRef<ErrorInfo>();
};

}  // namespace dazud::kestrune
