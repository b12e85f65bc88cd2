// MT19937-64, the 64-bit Mersenne Twister of Matsumoto and Nishimura with its standard
// parameters, and the visiting order of the random-access tests built from it. The outputs
// equal the published reference outputs for the same seeding, so every run and every pass
// visits the records in the same order.
#include "data/buffers.h"

namespace {

constexpr int state_words = 312;
constexpr int shift_words = 156;
constexpr uint64_t matrix_a = 0xB5026F5AA96619E9ULL;
constexpr uint64_t upper_mask = 0xFFFFFFFF80000000ULL;  // most significant 33 bits
constexpr uint64_t lower_mask = 0x7FFFFFFFULL;          // least significant 31 bits
constexpr uint64_t default_seed = 5489ULL;

// The upper 33 bits of one word join the lower 31 of the next; the low bit that the shift drops,
// which comes from lower, decides whether matrix_a is mixed in.
uint64_t twist(uint64_t upper, uint64_t lower)
{
    uint64_t x = (upper & upper_mask) | (lower & lower_mask);
    return (x >> 1) ^ ((x & 1ULL) ? matrix_a : 0ULL);
}

// Renews all 312 words in place. The ascending order matters: later words are built from ones
// already renewed.
void regenerate(mt64_state& s)
{
    int i = 0;
    for (; i < state_words - shift_words; i++)
        s.mt[i] = s.mt[i + shift_words] ^ twist(s.mt[i], s.mt[i + 1]);
    // From i = 156 the partner index wraps: word 156 uses the new word 0, word 310 the new word
    // 154.
    for (; i < state_words - 1; i++)
        s.mt[i] = s.mt[i + (shift_words - state_words)] ^ twist(s.mt[i], s.mt[i + 1]);
    s.mt[state_words - 1] = s.mt[shift_words - 1] ^ twist(s.mt[state_words - 1], s.mt[0]);
    s.mti = 0;
}

}  // namespace

mt64_state process_mt64;

const uint64_t random_order_key[4] = {0x12345ULL, 0x23456ULL, 0x34567ULL, 0x45678ULL};

void init_genrand64(mt64_state& s, uint64_t seed)
{
    s.mt[0] = seed;
    for (int i = 1; i < state_words; i++)
        s.mt[i] = 6364136223846793005ULL * (s.mt[i - 1] ^ (s.mt[i - 1] >> 62)) +
                  static_cast<uint64_t>(i);
    // Marks every word as used, so the next draw regenerates before it returns anything.
    s.mti = state_words;
}

// key_length must be at least 1, since key[0] is read before j is checked.
void init_by_array64(mt64_state& s, const uint64_t key[], uint64_t key_length)
{
    init_genrand64(s, 19650218ULL);
    uint64_t i = 1;
    uint64_t j = 0;
    // At least 312 rounds, so a short key is cycled: each word of a 4-word key enters 78 times.
    uint64_t k = key_length > static_cast<uint64_t>(state_words) ? key_length : state_words;
    for (; k != 0; k--) {
        s.mt[i] = (s.mt[i] ^ ((s.mt[i - 1] ^ (s.mt[i - 1] >> 62)) * 3935559000370003845ULL)) +
                  key[j] + j;
        i++;
        j++;
        // Word 0 takes the last word's value so that the step at i = 1 still mixes in its
        // predecessor.
        if (i >= static_cast<uint64_t>(state_words)) {
            s.mt[0] = s.mt[state_words - 1];
            i = 1;
        }
        if (j >= key_length)
            j = 0;
    }
    for (k = state_words - 1; k != 0; k--) {
        s.mt[i] = (s.mt[i] ^ ((s.mt[i - 1] ^ (s.mt[i - 1] >> 62)) * 2862933555777941757ULL)) - i;
        i++;
        if (i >= static_cast<uint64_t>(state_words)) {
            s.mt[0] = s.mt[state_words - 1];
            i = 1;
        }
    }
    s.mt[0] = 1ULL << 63;  // non-zero initial state is assured
}

uint64_t genrand64_int64(mt64_state& s)
{
    if (s.mti >= state_words) {
        // An mti of 313 marks an unseeded state; seeding sets it to 312, and regenerate then to 0.
        if (s.mti == state_words + 1)
            init_genrand64(s, default_seed);
        regenerate(s);
    }
    uint64_t x = s.mt[s.mti++];
    x ^= (x >> 29) & 0x5555555555555555ULL;
    x ^= (x << 17) & 0x71D67FFFEDA60000ULL;
    x ^= (x << 37) & 0xFFF7EEE000000000ULL;
    x ^= (x >> 43);
    return x;
}

int64_t genrand64_int63(mt64_state& s)
{
    return static_cast<int64_t>(genrand64_int64(s) >> 1);
}

double genrand64_real1(mt64_state& s)  // [0, 1]
{
    // The top 53 bits are divided by 2^53 - 1, so the largest draw gives exactly 1.
    return static_cast<double>(genrand64_int64(s) >> 11) * (1.0 / 9007199254740991.0);
}

double genrand64_real2(mt64_state& s)  // [0, 1)
{
    return static_cast<double>(genrand64_int64(s) >> 11) * (1.0 / 9007199254740992.0);
}

double genrand64_real3(mt64_state& s)  // (0, 1)
{
    // The added half keeps 52-bit draws off both ends: zero becomes 2^-53.
    return (static_cast<double>(genrand64_int64(s) >> 12) + 0.5) * (1.0 / 4503599627370496.0);
}

void init_genrand64(uint64_t seed)
{
    init_genrand64(process_mt64, seed);
}

void init_by_array64(const uint64_t key[], uint64_t key_length)
{
    init_by_array64(process_mt64, key, key_length);
}

uint64_t genrand64_int64()
{
    return genrand64_int64(process_mt64);
}

// Reseeds s, discarding its earlier sequence, so the order depends on n alone. With n = 0 neither
// loop runs and the modulo is never reached.
void build_random_order(mt64_state& s, long long* order, long long n)
{
    init_by_array64(s, random_order_key, 4);
    for (long long i = 0; i < n; i++)
        order[i] = i;
    for (long long i = 0; i < n; i++) {
        // r ranges over all n positions, not just those from i on; narrowing it would change the
        // visiting order. Swapping keeps every record present exactly once.
        long long r = static_cast<long long>(genrand64_int64(s) % static_cast<uint64_t>(n));
        long long kept = order[i];
        order[i] = order[r];
        order[r] = kept;
    }
}
