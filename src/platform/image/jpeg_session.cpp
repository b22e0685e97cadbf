/*
 * Wraps a libjpeg decompressor so that its errors return to the caller instead of ending the
 * process. The callbacks find the session through `client_data` and leave their findings in
 * `fault_`, `damaged_` and `truncated_`, which ReadHeader clears for each image.
 */
#include "platform/image/jpeg_session.h"

#include <cstdio>

#include <jerror.h>

#include "platform/image/image.h"

namespace platform::image {

JpegSession::JpegSession() {
    info_.err = jpeg_std_error(&errors_);
    info_.client_data = this;
    errors_.error_exit = Escape;
    errors_.emit_message = NoteWarning;
    progress_.progress_monitor = LimitScans;
    // The error handlers must be in place before this, since creation itself can fail. It clears
    // the struct except for `err` and `client_data`, so `progress` can only be set afterwards.
    created_ = Try([](jpeg_decompress_struct& info) { jpeg_create_decompress(&info); });
    info_.progress = &progress_;
}

JpegSession::~JpegSession() {
    jpeg_destroy_decompress(&info_);
}

bool JpegSession::ReadHeader(std::span<const uint8_t> bytes) {
    damaged_ = false;
    truncated_ = false;
    fault_[0] = '\0';
    const auto read = [&](jpeg_decompress_struct& info) {
        // Drops whatever an earlier image left behind, finished or not, so that one session can
        // read many.
        jpeg_abort_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), bytes.size());
        jpeg_read_header(&info, TRUE);
    };
    if (!created_ || !Try(read)) return false;
    // Exactly 8192 x 8192 pixels still pass.
    if (uint64_t{info_.image_width} * info_.image_height <= kMaxPixels) return true;
    std::snprintf(fault_.data(), fault_.size(), "it is %u x %u pixels, more than the %llu that are decoded",
                  info_.image_width, info_.image_height, static_cast<unsigned long long>(kMaxPixels));
    return false;
}

void JpegSession::KeepMessage(j_common_ptr info) {
    std::array<char, JMSG_LENGTH_MAX> message{};
    info->err->format_message(info, message.data());
    std::snprintf(fault_.data(), fault_.size(), "libjpeg says \"%s\"", message.data());
}

void JpegSession::Escape(j_common_ptr info) {
    auto* session = static_cast<JpegSession*>(info->client_data);
    session->KeepMessage(info);
    // libjpeg does not expect error_exit to return.
    std::longjmp(session->escape_, 1);
}

void JpegSession::NoteWarning(j_common_ptr info, int level) {
    const int code = info->err->msg_code;
    const bool lostData =
        code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_MUST_RESYNC;
    auto* session = static_cast<JpegSession*>(info->client_data);
    // Negative levels are warnings, others are trace messages. The first loss of data supplies the
    // message, as later ones are often its consequences.
    if (level < 0 && lostData) {
        if (!session->damaged_) session->KeepMessage(info);
        session->damaged_ = true;
    }
    if (code == JWRN_JPEG_EOF) session->truncated_ = true;
}

// Each scan of a progressive image is a pass over the whole picture, however few bytes it takes.
void JpegSession::LimitScans(j_common_ptr info) {
    constexpr int kMaxScans = 100;
    auto* session = static_cast<JpegSession*>(info->client_data);
    // Scan 100 is still decoded; scan 101 abandons the image.
    if (session->info_.input_scan_number <= kMaxScans) return;
    std::snprintf(session->fault_.data(), session->fault_.size(), "it has more than the %d scans that are decoded",
                  kMaxScans);
    std::longjmp(session->escape_, 1);
}

}  // namespace platform::image
