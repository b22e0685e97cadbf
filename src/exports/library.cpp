/*
 * Gives C the library's start and shutdown, its version, factories, hardware switches, reference
 * counting and error records. The switches all work on the one object that `config()` refers to,
 * while functions that take a handle go through `call` or `callForText`, which answer a null one
 * with 0, null or an empty text.
 */
#include <kestrune/library.h>

#include "api/library.h"
#include "codecs/audio/mp3_encoder.h"
#include "codecs/mpeg2_systems/mpeg2_systems.h"
#include "codecs/video/mpeg2_encoder.h"
#include "exports/call.h"

using namespace dazud;
using namespace dazud::kestrune;
using namespace dazud::exports;

KstBool kst_initialize() {
    return initialize();
}

void kst_shutdown() {
    shutdown();
}

KstBool kst_is_initialized() {
    return isInitialized();
}

const char* kst_get_description() {
    return KESTRUNE_DESCRIPTION;
}

int32_t kst_get_major_version() {
    return KESTRUNE_VERSION_MAJOR;
}

int32_t kst_get_minor_version() {
    return KESTRUNE_VERSION_MINOR;
}

int32_t kst_get_patch_version() {
    return KESTRUNE_VERSION_PATCH;
}

// No object exists yet that could hold an error record, so a factory that throws shows it only by
// returning null.
KstCodec* kst_ds_create_mpeg_audio_encoder() {
    return guarded(codecs::createMp3Encoder);
}

KstCodec* kst_ds_create_mpeg2_video_encoder() {
    return guarded(codecs::createMpeg2Encoder);
}

KstMuxer* kst_ds_create_mpeg_muxer() {
    return guarded(codecs::createMpeg2Muxer);
}

KstConfig* kst_config() {
    // The address of the existing object, with no reference added here. Changes made through it
    // and through the switches below meet in the same place.
    return &config();
}

int32_t kst_hwconfig_intel_media() {
    return config().hwConfig().intelMedia();
}

void kst_hwconfig_set_intel_media(int32_t enabled) {
    config().hwConfig().setIntelMedia(enabled);
}

int32_t kst_hwconfig_nvenc() {
    return config().hwConfig().nvenc();
}

void kst_hwconfig_set_nvenc(int32_t enabled) {
    config().hwConfig().setNvenc(enabled);
}

int32_t kst_hwconfig_amd_openvideo() {
    return config().hwConfig().amdOpenVideo();
}

void kst_hwconfig_set_amd_openvideo(int32_t enabled) {
    config().hwConfig().setAmdOpenVideo(enabled);
}

int32_t kst_hwconfig_amd_mft() {
    return config().hwConfig().amdMft();
}

void kst_hwconfig_set_amd_mft(int32_t enabled) {
    config().hwConfig().setAmdMft(enabled);
}

void kst_hwconfig_reset_default() {
    config().hwConfig().resetDefault();
}

// The cast fixes the type that `call` deduces to `Reference`, whose methods are named here. It
// keeps null as null, so a null handle gives 0 in all three functions.
int32_t Reference_retain(const KstReference* object) {
    return call(static_cast<const Reference*>(object), &Reference::retain);
}

int32_t Reference_release(const KstReference* object) {
    return call(static_cast<const Reference*>(object), &Reference::release);
}

int32_t Reference_count(const KstReference* object) {
    return call(static_cast<const Reference*>(object), &Reference::count);
}

KstErrorInfo* kst_create_error_info() {
    return create<ErrorInfo>();
}

uint32_t ErrorInfo_facility(const KstErrorInfo* record) {
    return call(record, &ErrorInfo::facility);
}

uint32_t ErrorInfo_code(const KstErrorInfo* record) {
    return call(record, &ErrorInfo::code);
}

const KstChar16* ErrorInfo_message(const KstErrorInfo* record) {
    // The empty text is a static array, so it stays valid without an owner and must not be freed.
    return callForText(record, &ErrorInfo::message);
}

const KstChar16* ErrorInfo_hint(const KstErrorInfo* record) {
    return callForText(record, &ErrorInfo::hint);
}

const KstChar16* ErrorInfo_block(const KstErrorInfo* record) {
    return callForText(record, &ErrorInfo::block);
}

KstErrorInfo* ErrorInfo_clone(const KstErrorInfo* record) {
    return call(record, &ErrorInfo::clone);
}
