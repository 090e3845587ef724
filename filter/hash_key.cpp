#include "hash_key.h"

#include <cerrno>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

uint64_t fn_hash_key = draw_hash_key();

static uint64_t clock_ns(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000 + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t fallback_hash_key() {
    // The count tells apart draws that meet the same clock reading.
    static uint64_t draws;
    int local = 0;
    uint64_t h = mix_bits(clock_ns(CLOCK_REALTIME) ^ ++draws);
    h = mix_bits(h ^ clock_ns(CLOCK_MONOTONIC));
    h = mix_bits(h ^ static_cast<uint64_t>(getpid()));
    h = mix_bits(h ^ reinterpret_cast<uintptr_t>(&local));
    h = mix_bits(h ^ reinterpret_cast<uintptr_t>(&draws));
    return mix_bits(h ^ reinterpret_cast<uintptr_t>(&fallback_hash_key));
}

uint64_t draw_hash_key() {
    int saved_errno = errno;
    uint64_t key;
    auto *p = reinterpret_cast<char *>(&key);
    size_t left = sizeof key;
    // Never waits: a random source not yet ready at early boot means the fallback.
    while (left > 0) {
        ssize_t n = getrandom(p, left, GRND_NONBLOCK);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            key = fallback_hash_key();
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    errno = saved_errno;
    return key;
}
