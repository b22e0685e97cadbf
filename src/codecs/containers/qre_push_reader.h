// The codec core's byte source over bytes that another thread pushes.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/containers/base/data_reader.h"

namespace dazud::codecs {

/// A read or a peek waits until its bytes have come or the input has ended. It cannot move otherwise.
class QrePushReader final : public qre::DataReader {
public:
    void push(std::span<const uint8_t> bytes);
    void endInput();

    qre::Status ReadData(std::span<uint8_t> destination, size_t& count) override;
    qre::Status PeekData(std::span<uint8_t> destination, size_t& count, size_t offset) override;
    uint64_t GetPosition() override { return position_; }
    uint64_t GetSize() override { return 0; }

    qre::Status Reset() override { return qre::Status::NotImplemented; }
    qre::Status MovePosition(uint64_t count) override {
        return count == 0 ? qre::Status::Ok : qre::Status::NotImplemented;
    }
    qre::Status SetPosition(double /*fraction*/) override { return qre::Status::NotImplemented; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uint8_t> queue_;
    bool endOfInput_ = false;
    uint64_t position_ = 0;  // The reading thread's own.
};

}  // namespace dazud::codecs
