/* The floor for bench_nmh_start: a native-messaging host that reads one frame and answers it with
   a constant, nothing else. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* A pipe may deliver fewer bytes than requested, so it reads until n have arrived. End of input
   and errors both give 0. */
static int readExact(unsigned char *buffer, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t got = read(0, buffer + done, n - done);
        if (got <= 0) return 0;
        done += (size_t)got;
    }
    return 1;
}

int main(void) {
    unsigned char header[4];
    if (!readExact(header, 4)) return 0;
    /* The lowest byte comes first: 05 01 00 00 is 5 + 256 = 261. */
    uint32_t length = (uint32_t)header[0] | (uint32_t)header[1] << 8 | (uint32_t)header[2] << 16 |
                      (uint32_t)header[3] << 24;
    if (length > 0x2000000u) return 0;
    /* malloc(0) may return NULL, which would look like a failure for an empty frame. */
    unsigned char *body = malloc(length ? length : 1);
    if (body == NULL || !readExact(body, length)) return 0;
    free(body);
    static const char reply[] =
        "{\"success\":true,\"message\":\"pong\",\"data\":{\"host\":\"tavrel\",\"version\":\"1\"}}";
    /* Leaves out the string's terminating zero. */
    const uint32_t size = sizeof reply - 1;
    unsigned char out[4 + sizeof reply];
    for (int i = 0; i < 4; ++i) out[i] = (unsigned char)(size >> (8 * i));
    for (uint32_t i = 0; i < size; ++i) out[4 + i] = (unsigned char)reply[i];
    /* Header and body go out in one write. */
    return write(1, out, 4 + size) == (ssize_t)(4 + size) ? 0 : 1;
}
