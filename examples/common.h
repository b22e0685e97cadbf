/* What the examples share: the library's texts are UTF-16, and a terminal's are UTF-8. */
#pragma once

#include <kestrune/kestrune.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Gives the socket a file whose name is in UTF-8. */
static inline void set_file(KstMediaSocket* socket, const char* name) {
    KstChar16* wide = calloc(strlen(name) + 1, 2 * sizeof *wide);
    KstChar16* out = wide;
    for (const unsigned char* in = (const unsigned char*)name; wide && *in;) {
        int following = *in >= 0xF0 ? 3 : *in >= 0xE0 ? 2 : *in >= 0xC0 ? 1 : 0;
        uint32_t code = following ? *in & (0x3F >> following) : *in;
        for (++in; following > 0 && (*in & 0xC0) == 0x80; --following) code = code << 6 | (*in++ & 0x3F);
        if (code > 0xFFFF) *out++ = (KstChar16)(0xD7C0 + (code >> 10));
        *out++ = (KstChar16)(code > 0xFFFF ? 0xDC00 | (code & 0x3FF) : code);
    }
    MediaSocket_setFile(socket, wide);
    free(wide);
}

static inline void print_wide(FILE* file, const KstChar16* text) {
    static const int lead[] = {0x00, 0xC0, 0xE0, 0xF0};
    while (text && *text) {
        uint32_t code = *text++;
        if (code >> 10 == 0x36 && *text >> 10 == 0x37) code = (code - 0xD7C0) << 10 | (*text++ & 0x3FF);
        int following = (code > 0x7F) + (code > 0x7FF) + (code > 0xFFFF);
        fputc(lead[following] | (int)(code >> 6 * following), file);
        while (following-- > 0) fputc(0x80 | (int)(code >> 6 * following & 0x3F), file);
    }
}

/* Prints which component failed, why, and the details. */
static inline void print_error(const KstErrorInfo* error) {
    const KstChar16* lines[] = {ErrorInfo_block(error), ErrorInfo_message(error), ErrorInfo_hint(error)};
    const char* labels[] = {"in:    ", "error: ", "hint:  "};
    for (int i = 0; i < 3; ++i) {
        if (!*lines[i]) continue;
        fputs(labels[i], stderr);
        print_wide(stderr, lines[i]);
        fputc('\n', stderr);
    }
}

/* Adds a pin to the socket. Takes over the reference to `description`, and lends it back for setting its fields. */
static inline KstStreamInfo* add_pin(KstMediaSocket* socket, KstStreamInfo* description) {
    KstMediaPin* pin = kst_create_media_pin();
    MediaPin_setStreamInfo(pin, description);
    MediaPinList_add(MediaSocket_pins(socket), pin);
    Reference_release(description);
    Reference_release(pin);
    return description;
}

/* Adds a socket to the list. Takes over the reference to `socket`, and lends it back. */
static inline KstMediaSocket* add_socket(KstMediaSocketList* list, KstMediaSocket* socket) {
    MediaSocketList_add(list, socket);
    Reference_release(socket);
    return socket;
}
