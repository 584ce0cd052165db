// A slow disk for end-to-end runs: loaded into the app with LD_PRELOAD, it
// answers each open for reading of a path containing TESSEL_SLOW_READ_MATCH
// only after TESSEL_SLOW_READ_MS milliseconds, as a busy or network disk may
// when a file is first read. Opens for writing, and of any other path, go
// through at once.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define NEXT(fn, name)                                    \
    do {                                                  \
        if (!fn) {                                        \
            void* found = dlsym(RTLD_NEXT, name);         \
            memcpy(&fn, &found, sizeof fn);               \
        }                                                 \
    } while (0)

static void wait_if_matching(const char* path, int flags) {
    if ((flags & O_ACCMODE) != O_RDONLY || !path) return;
    const char* match = getenv("TESSEL_SLOW_READ_MATCH");
    const char* ms_text = getenv("TESSEL_SLOW_READ_MS");
    if (!match || !*match || !ms_text || !strstr(path, match)) return;
    long ms = strtol(ms_text, NULL, 10);
    if (ms <= 0 || ms > 60000) return;
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The mode is there only when the flags ask for a file to be made.
#define MODE_OF(flags, mode)                              \
    do {                                                  \
        if ((flags) & (O_CREAT | O_TMPFILE)) {            \
            va_list args;                                 \
            va_start(args, flags);                        \
            mode = va_arg(args, int);                     \
            va_end(args);                                 \
        }                                                 \
    } while (0)

int open(const char* path, int flags, ...) {
    static int (*real)(const char*, int, ...);
    NEXT(real, "open");
    int mode = 0;
    MODE_OF(flags, mode);
    wait_if_matching(path, flags);
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static int (*real)(const char*, int, ...);
    NEXT(real, "open64");
    int mode = 0;
    MODE_OF(flags, mode);
    wait_if_matching(path, flags);
    return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    static int (*real)(int, const char*, int, ...);
    NEXT(real, "openat");
    int mode = 0;
    MODE_OF(flags, mode);
    wait_if_matching(path, flags);
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    static int (*real)(int, const char*, int, ...);
    NEXT(real, "openat64");
    int mode = 0;
    MODE_OF(flags, mode);
    wait_if_matching(path, flags);
    return real(dir, path, flags, mode);
}
