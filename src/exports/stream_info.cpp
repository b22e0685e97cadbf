/*
 * Gives flat access to stream descriptions, with one set of functions for what all streams share
 * and further sets for audio and video. Shared functions pass the base handle straight to call,
 * whereas the audio and video ones first convert it with as to reach members of the concrete
 * class. Enumerated settings cross as int32_t and are converted on the way in. The functions keep
 * no state and do not compare one property with another, so consistent values are the caller's
 * concern.
 */
#include <kestrune/stream_info.h>

#include "codecs/media/stream_info.h"
#include "exports/call.h"

using namespace dazud::codecs;
using namespace dazud::exports;

// createDataStreamInfo takes no arguments, so it is handed to guarded directly, with no lambda
// around it. Audio and video infos are made with create instead.
KstStreamInfo* kst_create_data_stream_info() {
    return guarded(createDataStreamInfo);
}

// Tells a caller holding the base handle which kind of stream it describes, and so whether the
// audio or video functions apply.
int32_t StreamInfo_mediaType(const KstStreamInfo* info) {
    return call(info, &StreamInfo::mediaType);
}

int32_t StreamInfo_streamType(const KstStreamInfo* info) {
    return call(info, &StreamInfo::streamType);
}

// The braces convert the integer to the enumeration and would reject a narrowing conversion at
// compile time; whether the value is a known one is not tested at this level.
KstBool StreamInfo_setStreamType(KstStreamInfo* info, int32_t type) {
    return call(info, &StreamInfo::setStreamType, StreamType{type});
}

int32_t StreamInfo_streamSubType(const KstStreamInfo* info) {
    return call(info, &StreamInfo::streamSubType);
}

KstBool StreamInfo_setStreamSubType(KstStreamInfo* info, int32_t subType) {
    return call(info, &StreamInfo::setStreamSubType, StreamSubType{subType});
}

double StreamInfo_duration(const KstStreamInfo* info) {
    return call(info, &StreamInfo::duration);
}

// Seconds as a double, so 2.5 stands for 2500 milliseconds.
KstBool StreamInfo_setDuration(KstStreamInfo* info, double seconds) {
    return call(info, &StreamInfo::setDuration, seconds);
}

int32_t StreamInfo_ID(const KstStreamInfo* info) {
    return call(info, &StreamInfo::ID);
}

KstBool StreamInfo_setID(KstStreamInfo* info, int32_t id) {
    return call(info, &StreamInfo::setID, id);
}

int32_t StreamInfo_programNumber(const KstStreamInfo* info) {
    return call(info, &StreamInfo::programNumber);
}

KstBool StreamInfo_setProgramNumber(KstStreamInfo* info, int32_t number) {
    return call(info, &StreamInfo::setProgramNumber, number);
}

int32_t StreamInfo_bitrate(const KstStreamInfo* info) {
    return call(info, &StreamInfo::bitrate);
}

// Counts bits, not bytes or kilobits: 1.5 megabits per second is 1500000. The int32_t limit of
// 2147483647 allows a little over 2.1 gigabits per second.
KstBool StreamInfo_setBitrate(KstStreamInfo* info, int32_t bitsPerSecond) {
    return call(info, &StreamInfo::setBitrate, bitsPerSecond);
}

int32_t StreamInfo_bitrateMode(const KstStreamInfo* info) {
    return call(info, &StreamInfo::bitrateMode);
}

KstBool StreamInfo_setBitrateMode(KstStreamInfo* info, int32_t mode) {
    return call(info, &StreamInfo::setBitrateMode, BitrateMode{mode});
}

const char* StreamInfo_unreadFormat(const KstStreamInfo* info) {
    return call(info, &StreamInfo::unreadFormat);
}

// Returns a base handle. For audio and video, the typed clone functions below give back a typed
// handle instead.
KstStreamInfo* StreamInfo_clone(const KstStreamInfo* info) {
    return call(info, &StreamInfo::clone);
}

// The first argument is the source and stays const; the second is the one that gets changed.
KstBool StreamInfo_copyTo(const KstStreamInfo* info, KstStreamInfo* target) {
    return call(info, &StreamInfo::copyTo, target);
}

KstBool StreamInfo_reset(KstStreamInfo* info) {
    return call(info, &StreamInfo::reset);
}

// Worth asking before a series of setters, as each of them reports its own result and a series can
// stop halfway.
KstBool StreamInfo_immutable(const KstStreamInfo* info) {
    return call(info, &StreamInfo::immutable);
}

KstAudioStreamInfo* kst_create_audio_stream_info() {
    return create<AudioStreamInfo>();
}

// Goes through as, so the clone is taken from AudioStreamInfo and comes back as an audio handle.
KstAudioStreamInfo* AudioStreamInfo_clone(const KstAudioStreamInfo* info) {
    return call(as<AudioStreamInfo>(info), &AudioStreamInfo::clone);
}

int32_t AudioStreamInfo_pcmFlags(const KstAudioStreamInfo* info) {
    return call(as<AudioStreamInfo>(info), &AudioStreamInfo::pcmFlags);
}

// The flags pass as a plain integer with no enumeration around them, so the whole combination
// arrives in a single value.
KstBool AudioStreamInfo_setPcmFlags(KstAudioStreamInfo* info, int32_t flags) {
    return call(as<AudioStreamInfo>(info), &AudioStreamInfo::setPcmFlags, flags);
}

int32_t AudioStreamInfo_channels(const KstAudioStreamInfo* info) {
    return call(as<AudioStreamInfo>(info), &AudioStreamInfo::channels);
}

// Does not adjust the channel layout; a caller who changes the channel count has to set the layout
// separately.
KstBool AudioStreamInfo_setChannels(KstAudioStreamInfo* info, int32_t channels) {
    return call(as<AudioStreamInfo>(info), &AudioStreamInfo::setChannels, channels);
}

int32_t AudioStreamInfo_channelLayout(const KstAudioStreamInfo* info) {
    return call(as<AudioStreamInfo>(info), &AudioStreamInfo::channelLayout);
}

KstBool AudioStreamInfo_setChannelLayout(KstAudioStreamInfo* info, int32_t layout) {
    return call(as<AudioStreamInfo>(info), &AudioStreamInfo::setChannelLayout, layout);
}

int32_t AudioStreamInfo_sampleRate(const KstAudioStreamInfo* info) {
    return call(as<AudioStreamInfo>(info), &AudioStreamInfo::sampleRate);
}

// Samples per second for one channel, as usual for audio: 48000 stays 48000 whether there are 2
// channels or 6.
KstBool AudioStreamInfo_setSampleRate(KstAudioStreamInfo* info, int32_t rate) {
    return call(as<AudioStreamInfo>(info), &AudioStreamInfo::setSampleRate, rate);
}

int32_t AudioStreamInfo_bitsPerSample(const KstAudioStreamInfo* info) {
    return call(as<AudioStreamInfo>(info), &AudioStreamInfo::bitsPerSample);
}

KstBool AudioStreamInfo_setBitsPerSample(KstAudioStreamInfo* info, int32_t bits) {
    return call(as<AudioStreamInfo>(info), &AudioStreamInfo::setBitsPerSample, bits);
}

int32_t AudioStreamInfo_bytesPerFrame(const KstAudioStreamInfo* info) {
    return call(as<AudioStreamInfo>(info), &AudioStreamInfo::bytesPerFrame);
}

// Not derived here from the other settings. For uncompressed audio with 2 channels of 16 bits, the
// matching value is 2 * 16 / 8 = 4.
KstBool AudioStreamInfo_setBytesPerFrame(KstAudioStreamInfo* info, int32_t bytes) {
    return call(as<AudioStreamInfo>(info), &AudioStreamInfo::setBytesPerFrame, bytes);
}

KstVideoStreamInfo* kst_create_video_stream_info() {
    return create<VideoStreamInfo>();
}

KstVideoStreamInfo* VideoStreamInfo_clone(const KstVideoStreamInfo* info) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::clone);
}

int32_t VideoStreamInfo_frameWidth(const KstVideoStreamInfo* info) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::frameWidth);
}

// Width and height are set by separate calls with separate results, so both need checking when the
// frame size changes.
KstBool VideoStreamInfo_setFrameWidth(KstVideoStreamInfo* info, int32_t width) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::setFrameWidth, width);
}

int32_t VideoStreamInfo_frameHeight(const KstVideoStreamInfo* info) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::frameHeight);
}

KstBool VideoStreamInfo_setFrameHeight(KstVideoStreamInfo* info, int32_t height) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::setFrameHeight, height);
}

int32_t VideoStreamInfo_displayRatioWidth(const KstVideoStreamInfo* info) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::displayRatioWidth);
}

// The ratio is held as two integers, such as 16 and 9. Going from 4:3 to 16:9 takes two calls and
// passes through 16:3, so the info should not be read in between.
KstBool VideoStreamInfo_setDisplayRatioWidth(KstVideoStreamInfo* info, int32_t width) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::setDisplayRatioWidth, width);
}

int32_t VideoStreamInfo_displayRatioHeight(const KstVideoStreamInfo* info) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::displayRatioHeight);
}

KstBool VideoStreamInfo_setDisplayRatioHeight(KstVideoStreamInfo* info, int32_t height) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::setDisplayRatioHeight, height);
}

double VideoStreamInfo_frameRate(const KstVideoStreamInfo* info) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::frameRate);
}

// A double leaves room for rates that are not whole, such as 30000 / 1001, about 29.97 frames per
// second.
KstBool VideoStreamInfo_setFrameRate(KstVideoStreamInfo* info, double rate) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::setFrameRate, rate);
}

int32_t VideoStreamInfo_colorFormat(const KstVideoStreamInfo* info) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::colorFormat);
}

// Same conversion as for the stream type, here to ColorFormat.
KstBool VideoStreamInfo_setColorFormat(KstVideoStreamInfo* info, int32_t format) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::setColorFormat, ColorFormat{format});
}

int32_t VideoStreamInfo_scanType(const KstVideoStreamInfo* info) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::scanType);
}

KstBool VideoStreamInfo_setScanType(KstVideoStreamInfo* info, int32_t scanType) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::setScanType, ScanType{scanType});
}

KstBool VideoStreamInfo_frameBottomUp(const KstVideoStreamInfo* info) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::frameBottomUp);
}

// Comparing with 0 turns the KstBool into a real bool, so any nonzero value means bottom-up.
KstBool VideoStreamInfo_setFrameBottomUp(KstVideoStreamInfo* info, KstBool bottomUp) {
    return call(as<VideoStreamInfo>(info), &VideoStreamInfo::setFrameBottomUp, bottomUp != 0);
}
