// The standard library generator with one state per thread. The diagnostic pattern and the
// deduplicable data reseed it for every record; worker threads sharing the process-wide
// srand/rand state would interleave their sequences and report false mismatches.
#include "data/buffers.h"

#include <cstdlib>
#include <cstring>

namespace {

#if defined(__GLIBC__)
// rand() draws from a 128-byte additive-feedback state; the same state size here yields the
// same sequence for the same seed.
struct thread_generator {
    random_data data;
    char state[128];
    bool ready = false;
};
thread_local thread_generator generator;

void ensure_ready(unsigned int seed)
{
    if (generator.ready)
        return;
    memset(&generator.data, 0, sizeof generator.data);
    initstate_r(seed, generator.state, sizeof generator.state, &generator.data);
    generator.ready = true;
}
#endif

}  // namespace

void thread_srand(unsigned int seed)
{
#if defined(__GLIBC__)
    ensure_ready(seed);
    srandom_r(seed, &generator.data);
#else
    srand(seed);
#endif
}

int thread_rand()
{
#if defined(__GLIBC__)
    ensure_ready(1);
    int32_t value = 0;
    random_r(&generator.data, &value);
    return value;
#else
    return rand();
#endif
}
