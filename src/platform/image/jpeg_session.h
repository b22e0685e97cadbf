// A libjpeg decompressor that prints nothing and turns the library's errors into a false result.
#pragma once

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <span>

#include <jpeglib.h>

namespace platform::image {

class JpegSession {
public:
    JpegSession();
    ~JpegSession();
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;

    /// Starts on an image and reads its header. False also for a picture of more than `kMaxPixels`.
    bool ReadHeader(std::span<const uint8_t> bytes);

    /// Runs `calls` on the decompressor; false if libjpeg gave up. It then leaves by longjmp, so `calls` must hold
    /// nothing that has a destructor.
    template <class Calls>
    bool Try(const Calls& calls) {
        if (setjmp(escape_) != 0) return false;
        calls(info_);
        return true;
    }

    const jpeg_decompress_struct& Info() const { return info_; }
    /// Whether libjpeg has had to make up for missing or corrupt data in this image.
    bool Damaged() const { return damaged_; }
    /// Whether the bytes ended before this image did.
    bool Truncated() const { return truncated_; }
    /// Why this image was given up, or what data libjpeg had to make up in it, as a clause: libjpeg's words quoted, or
    /// the limit that the image passes. Empty if neither.
    const char* Fault() const { return fault_.data(); }

private:
    [[noreturn]] static void Escape(j_common_ptr info);
    /// Keeps libjpeg's words for the message at hand as the fault.
    void KeepMessage(j_common_ptr info);
    static void NoteWarning(j_common_ptr info, int level);
    static void LimitScans(j_common_ptr info);

    jpeg_decompress_struct info_{};
    jpeg_error_mgr errors_{};
    jpeg_progress_mgr progress_{};
    std::jmp_buf escape_{};
    bool created_ = false;
    bool damaged_ = false;
    bool truncated_ = false;
    std::array<char, JMSG_LENGTH_MAX + 16> fault_{};  ///< Room for libjpeg's message and the words around it.
};

}  // namespace platform::image
