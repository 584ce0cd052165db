// A slow disk for end-to-end runs: loaded into the app with LD_PRELOAD, it
// answers each rename onto a path containing TESSEL_SLOW_RENAME_MATCH only
// after TESSEL_SLOW_RENAME_MS milliseconds (the rename itself happens then),
// as a busy or network disk may. Every other rename goes through at once.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// The next definition of a function (libc's); dlsym answers with an object
// pointer, copied bit for bit into the function pointer.
#define NEXT(fn, name)                                    \
    do {                                                  \
        if (!fn) {                                        \
            void* found = dlsym(RTLD_NEXT, name);         \
            memcpy(&fn, &found, sizeof fn);               \
        }                                                 \
    } while (0)

static void wait_if_matching(const char* target) {
    const char* match = getenv("TESSEL_SLOW_RENAME_MATCH");
    const char* ms_text = getenv("TESSEL_SLOW_RENAME_MS");
    if (!match || !*match || !ms_text || !target || !strstr(target, match)) return;
    long ms = strtol(ms_text, NULL, 10);
    if (ms <= 0 || ms > 60000) return;
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    NEXT(real, "rename");
    wait_if_matching(to);
    return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static int (*real)(int, const char*, int, const char*);
    NEXT(real, "renameat");
    wait_if_matching(to);
    return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    static int (*real)(int, const char*, int, const char*, unsigned int);
    NEXT(real, "renameat2");
    wait_if_matching(to);
    return real(from_dir, from, to_dir, to, flags);
}
