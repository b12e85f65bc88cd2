// The 64-bit Mersenne Twister against the reference outputs, and the visiting orders built
// from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "data/buffers.h"

namespace {

TEST(Mt64, KeyedOutputsEqualTheReference)
{
    const uint64_t expected[] = {7266447313870364031ULL, 4946485549665804864ULL,
                                 16945909448695747420ULL, 16394063075524226720ULL,
                                 4873882236456199058ULL};
    mt64_state state;
    init_by_array64(state, random_order_key, 4);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(genrand64_int64(state), expected[i]) << "output " << i;

    // The process-wide state follows the same rules, and reseeding restarts the sequence.
    init_by_array64(random_order_key, 4);
    EXPECT_EQ(genrand64_int64(), expected[0]);
    init_by_array64(random_order_key, 4);
    EXPECT_EQ(genrand64_int64(), expected[0]);
    EXPECT_EQ(genrand64_int64(), expected[1]);
}

TEST(Mt64, UnseededStateUsesTheDefaultSeed)
{
    mt64_state unseeded;
    EXPECT_EQ(genrand64_int64(unseeded), 14514284786278117030ULL);
    mt64_state seeded;
    init_genrand64(seeded, 5489);
    EXPECT_EQ(genrand64_int64(seeded), 14514284786278117030ULL);
}

TEST(Mt64, OutputsPastOneStateRefillStayReproducible)
{
    // 312 words per refill: draws 311..313 cross the first regeneration.
    mt64_state a, b;
    init_by_array64(a, random_order_key, 4);
    init_by_array64(b, random_order_key, 4);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(genrand64_int64(a), genrand64_int64(b)) << "draw " << i;
    double r = genrand64_real2(a);
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
    EXPECT_GE(genrand64_int63(a), 0);
}

TEST(RandomOrder, IsAPermutationAndTheSameEveryTime)
{
    for (long long n : {1LL, 2LL, 17LL, 1000LL}) {
        mt64_state s1, s2;
        std::vector<long long> a(n), b(n);
        genrand64_int64(s1);  // state left over from an earlier pass must not matter
        build_random_order(s1, a.data(), n);
        build_random_order(s2, b.data(), n);
        EXPECT_EQ(a, b) << "n " << n;
        std::vector<long long> sorted = a;
        std::sort(sorted.begin(), sorted.end());
        std::vector<long long> identity(n);
        std::iota(identity.begin(), identity.end(), 0LL);
        EXPECT_EQ(sorted, identity) << "n " << n;
    }
    mt64_state s;
    long long one = -1;
    build_random_order(s, &one, 1);
    EXPECT_EQ(one, 0);
}

}  // namespace
