// Reading of numeric and size operands. A size operand is a leading decimal integer whose
// unit is chosen by the operand's last character alone; some products wrap in 32-bit
// arithmetic because that is what users' scripts have always seen. Wrapping is done in
// unsigned arithmetic so it is defined behaviour. Every other product is checked: a size whose
// byte count does not fit in 63 bits, or whose digits overflow, is SIZE_TOO_LARGE.
#include "start/start.h"

#include "run/settings.h"

#include "run/exit_status.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

char last_character(const char* operand)
{
    size_t length = strlen(operand);
    return length == 0 ? '\0' : operand[length - 1];
}

// value x factor, wrapped to 32 bits and sign-extended.
long long wrap32(long long value, long long factor)
{
    uint32_t product = static_cast<uint32_t>(static_cast<uint64_t>(value) * static_cast<uint64_t>(factor));
    return static_cast<int32_t>(product);
}

// value x factor into *product; false when it does not fit in 64 bits.
bool times(long long value, long long factor, long long* product)
{
    return !__builtin_mul_overflow(value, factor, product);
}

// The leading integer, false when its digits overflow (strtoll's ERANGE).
bool leading_integer_in_range(const char* operand, long long* value, char** end = nullptr)
{
    errno = 0;
    *value = strtoll(operand, end, 10);
    return errno != ERANGE;
}

}  // namespace

long long leading_integer(const char* operand)
{
    return strtoll(operand, nullptr, 10);
}

bool bounded_integer(const char* operand, long long lowest, long long highest, long long* value)
{
    return leading_integer_in_range(operand, value) && *value >= lowest && *value <= highest;
}

long long counted_operand(const char* operand, const char* option, long long lowest, long long highest)
{
    long long value = 0;
    if (!bounded_integer(operand, lowest, highest, &value))
        fatal_own(EXIT_SIZE_TOO_LARGE, "Error: operand %s of %s is out of range: %lld to %lld\n",
                  operand, option, lowest, highest);
    return value;
}

long long file_size_operand(const char* operand, long long previous)
{
    long long kilobytes = previous;
    char* end = nullptr;
    long long value = 0;
    if (!leading_integer_in_range(operand, &value, &end))
        return SIZE_TOO_LARGE;
    if (end != operand)
        kilobytes = value;
    switch (last_character(operand)) {
    case 'm':
    case 'M':
        if (!times(kilobytes, 1024, &kilobytes))
            return SIZE_TOO_LARGE;
        break;
    case 'g':
    case 'G':
        if (!times(kilobytes, 1048576, &kilobytes))
            return SIZE_TOO_LARGE;
        break;
    default:
        break;
    }
    if (kilobytes > MAX_KILOBYTES)
        return SIZE_TOO_LARGE;
    return kilobytes <= 0 ? 512 : kilobytes;
}

long long record_size_operand(const char* operand, long long fallback)
{
    long long value = 0;
    if (!leading_integer_in_range(operand, &value))
        return SIZE_TOO_LARGE;
    long long bytes;
    switch (last_character(operand)) {
    case 'k':
    case 'K':
        bytes = wrap32(value, 1024);
        break;
    case 'm':
    case 'M':
        bytes = wrap32(value, 1048576);
        break;
    case 'g':
    case 'G':
        if (!times(value, 1073741824, &bytes))
            return SIZE_TOO_LARGE;
        break;
    default:
        if (!times(value, 1024, &bytes))
            return SIZE_TOO_LARGE;
        break;
    }
    return bytes <= 0 ? fallback : bytes;
}

long long bound_size_operand(const char* operand)
{
    long long value = 0;
    if (!leading_integer_in_range(operand, &value))
        return SIZE_TOO_LARGE;
    long long kilobytes;
    switch (last_character(operand)) {
    case 'm':
    case 'M':
        kilobytes = wrap32(value, 1024);
        break;
    case 'g':
    case 'G':
        if (!times(value, 1048576, &kilobytes))
            return SIZE_TOO_LARGE;
        break;
    default:
        kilobytes = value;
        break;
    }
    if (kilobytes > MAX_KILOBYTES)
        return SIZE_TOO_LARGE;
    return kilobytes < 4 ? 4 : kilobytes;
}
