#include "platform/image/jpeg_session.h"

#include <jerror.h>

#include "platform/image/image.h"

namespace platform::image {

JpegSession::JpegSession() {
    info_.err = jpeg_std_error(&errors_);
    info_.client_data = this;
    errors_.error_exit = Escape;
    errors_.emit_message = NoteWarning;
    progress_.progress_monitor = LimitScans;
    created_ = Try([](jpeg_decompress_struct& info) { jpeg_create_decompress(&info); });
    info_.progress = &progress_;
}

JpegSession::~JpegSession() {
    jpeg_destroy_decompress(&info_);
}

bool JpegSession::ReadHeader(std::span<const uint8_t> bytes) {
    damaged_ = false;
    truncated_ = false;
    const auto read = [&](jpeg_decompress_struct& info) {
        jpeg_abort_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), bytes.size());
        jpeg_read_header(&info, TRUE);
    };
    return created_ && Try(read) && uint64_t{info_.image_width} * info_.image_height <= kMaxPixels;
}

void JpegSession::Escape(j_common_ptr info) {
    std::longjmp(static_cast<JpegSession*>(info->client_data)->escape_, 1);
}

void JpegSession::NoteWarning(j_common_ptr info, int level) {
    const int code = info->err->msg_code;
    const bool lostData =
        code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_MUST_RESYNC;
    if (level < 0 && lostData) static_cast<JpegSession*>(info->client_data)->damaged_ = true;
    if (code == JWRN_JPEG_EOF) static_cast<JpegSession*>(info->client_data)->truncated_ = true;
}

// Each scan of a progressive image is a pass over the whole picture, however few bytes it takes.
void JpegSession::LimitScans(j_common_ptr info) {
    constexpr int kMaxScans = 100;
    if (static_cast<JpegSession*>(info->client_data)->info_.input_scan_number > kMaxScans) Escape(info);
}

}  // namespace platform::image
