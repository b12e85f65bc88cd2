// Reading of numeric and size operands. A size operand is a leading decimal integer whose
// unit is chosen by the operand's last character alone; some products wrap in 32-bit
// arithmetic because that is what users' scripts have always seen. Wrapping is done in
// unsigned arithmetic so it is defined behaviour.
#include "run/run.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

char last_character(const char* operand)
{
    size_t length = strlen(operand);
    return length == 0 ? '\0' : operand[length - 1];
}

// value x factor, wrapped to 64 bits.
long long wrap64(long long value, long long factor)
{
    return static_cast<long long>(static_cast<uint64_t>(value) * static_cast<uint64_t>(factor));
}

// value x factor, wrapped to 32 bits and sign-extended.
long long wrap32(long long value, long long factor)
{
    uint32_t product = static_cast<uint32_t>(static_cast<uint64_t>(value) * static_cast<uint64_t>(factor));
    return static_cast<int32_t>(product);
}

}  // namespace

long long leading_integer(const char* operand)
{
    return strtoll(operand, nullptr, 10);
}

long long file_size_operand(const char* operand, long long previous)
{
    long long kilobytes = previous;
    char* end = nullptr;
    long long value = strtoll(operand, &end, 10);
    if (end != operand)
        kilobytes = value;
    switch (last_character(operand)) {
    case 'm':
    case 'M':
        kilobytes = wrap64(kilobytes, 1024);
        break;
    case 'g':
    case 'G':
        kilobytes = wrap64(kilobytes, 1048576);
        break;
    default:
        break;
    }
    return kilobytes <= 0 ? 512 : kilobytes;
}

long long record_size_operand(const char* operand, long long fallback)
{
    long long value = leading_integer(operand);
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
        bytes = wrap64(value, 1073741824);
        break;
    default:
        bytes = wrap64(value, 1024);
        break;
    }
    return bytes <= 0 ? fallback : bytes;
}

long long bound_size_operand(const char* operand)
{
    long long value = leading_integer(operand);
    long long kilobytes;
    switch (last_character(operand)) {
    case 'm':
    case 'M':
        kilobytes = wrap32(value, 1024);
        break;
    case 'g':
    case 'G':
        kilobytes = wrap64(value, 1048576);
        break;
    default:
        kilobytes = value;
        break;
    }
    return kilobytes < 4 ? 4 : kilobytes;
}
