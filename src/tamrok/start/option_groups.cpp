// The option letters of how the tests run: the data pattern and its checks, the compute delay,
// the telemetry files, the -Q logs, mapped access and the other access modes. options.cpp reads
// the command line and hands each letter to these groups and its own.
#include "start/start.h"

#include "data/buffers.h"
#include "run/exit_status.h"
#include "run/settings.h"
#include "single/single.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Repeats one byte four times to form the 32-bit pattern. Operand 165 is 0xA5 and gives
// 0xA5A5A5A5.
void set_pattern_byte(const char* operand)
{
    sverify = 0;
    // Only the low byte counts: 257 gives 1 and -1 gives 255. An operand of 0 or 256 leaves 0,
    // which selects the default byte from get_pattern() below.
    unsigned int byte = static_cast<unsigned int>(leading_integer(operand)) & 0xFF;
    if (byte == 0)
        byte = static_cast<unsigned char>(get_pattern());
    // byte must be unsigned: a value of 128 or more shifted left by 24 does not fit a signed int.
    pattern = byte | byte << 8 | byte << 16 | byte << 24;
    verify = 1;
    add_header_line("\tVerify Mode. Pattern %x\n", pattern);
    add_header_line("\tPerformance measurements are invalid in this mode.\n");
}

}  // namespace

// The data pattern, the compute delay, the telemetry files and the -Q logs.
bool data_option(int letter, const char* operand)
{
    switch (letter) {
    case 'V':
        set_pattern_byte(operand);
        break;
    case 'J':
        // Milliseconds become seconds, so 250 gives 0.25. A negative operand gives no delay and
        // leaves compute_flag as it was, while 0 does set the flag.
        compute_time = static_cast<float>(leading_integer(operand)) / 1000.0f;
        if (compute_time < 0)
            compute_time = 0;
        else
            compute_flag = 1;
        jflag++;
        break;
    case 'X':
        // The name must be stored first, since the traj calls below take no arguments and depend
        // on shared settings. -V sets sverify to 0 and this option sets it to 2, so the later of
        // the two on the command line decides.
        copy_operand(write_traj_filename, NAME_BYTES, operand, "-X");
        compute_flag = 1;
        sverify = 2;
        w_traj_flag = 1;
        traj_vers();
        w_traj_size();
        w_traj_fd = open_w_traj();
        add_header_line("\tUsing write telemetry file \"%s\"\n", write_traj_filename);
        break;
    case 'Y':
        copy_operand(read_traj_filename, NAME_BYTES, operand, "-Y");
        compute_flag = 1;
        sverify = 2;
        r_traj_flag = 1;
        add_header_line("\tUsing read telemetry file \"%s\"\n", read_traj_filename);
        traj_vers();
        r_traj_size();
        r_traj_fd = open_r_traj();
        break;
    case 'Q':
        Q_flag++;
        add_header_line("\tOffset/latency files enabled.\n");
        break;
    default:
        // Nothing has been changed at this point, so process_letter can offer the same letter to
        // the next group.
        return false;
    }
    return true;
}

// Mapped files and asynchronous I/O.
bool mapping_option(int letter, const char* operand)
{
    switch (letter) {
    case 'B':
        mmapflag++;
        // -D and -G clear mmapnsflag, so order matters: -B -D leaves it at 0, -D -B leaves it at
        // 1.
        mmapnsflag++;
        add_header_line("\tUsing mmap files\n");
        break;
    case 'D':
        mmapflag++;
        mmapasflag++;
        mmapnsflag = 0;
        add_header_line("\tUsing msync(MS_ASYNC) on mmap files\n");
        break;
    case 'G':
        // Unlike -B and -D, this does not raise mmapflag.
        mmapssflag++;
        mmapnsflag = 0;
        add_header_line("\tUsing msync(MS_SYNC) on mmap files\n");
        break;
    case 'H':
        h_flag++;
        // depth is shared with -k, so the last of the two options sets it. A negative operand
        // becomes 0.
        depth = not_negative(leading_integer(operand));
        async_flag++;
        add_header_line("\tPOSIX async I/O (with bcopy). Depth %lld\n", depth);
        break;
    case 'k':
        depth = not_negative(leading_integer(operand));
        no_copy_flag = 1;
        async_flag++;
        k_flag++;
        add_header_line("\tPOSIX Async I/O (no bcopy). Depth %lld \n", depth);
        break;
    case 'Z':
        mmap_mix = 1;
        add_header_line("\tEnable mmap & file I/O mixing.\n");
        break;
    default:
        return false;
    }
    return true;
}

// How the test file is opened, locked, cached and timed.
bool access_option(int letter)
{
    switch (letter) {
    case 'c':
        include_close++;
        add_header_line("\tInclude close in write timing\n");
        break;
    case 'e':
        include_flush++;
        add_header_line("\tInclude fsync in write timing\n");
        break;
    case 'E':
        Eflag++;
        break;
    case 'K':
        disrupt_flag = 1;
        add_header_line("\tDisrupted read patterns selected.\n");
        break;
    case 'm':
        // -a sets fetchon to 1 and multi_buffer to 0, so -a -m keeps this mode while -m -a
        // switches it off again.
        fetchon = 0;
        multi_buffer = 1;
        mflag++;
        // The work area is allocated while options are read, so a shortage of memory ends the run
        // before any test starts.
        mbuffer = alloc_mem(MAX_BUFFER_BYTES, 0);
        if (mbuffer == nullptr) {
            report_error("Memory allocation failed");
            end_process(EXIT_NO_MULTI_BUFFER);
        }
        add_header_line("\tMulti_buffer. Work area %d bytes\n", static_cast<int>(MAX_BUFFER_BYTES));
        break;
    case 'o':
        oflag++;
        add_header_line("\tSYNC Mode. \n");
        break;
    case 'p':
        // As with -m, a later -a undoes this by setting fetchon to 1 and purge to 0.
        fetchon = 0;
        pflag++;
        purge = 1;
        add_header_line("\tPurge Mode On\n");
        break;
    case 'P':
        // getopt still consumes the operand of -P, which is why this group needs no operand
        // parameter; only the header line results.
        add_header_line("\tProcessor binding not available in this version\n");
        break;
    case 'W':
        file_lock = 1;
        add_header_line("\tLock file when reading/writing.\n");
        break;
    default:
        return false;
    }
    return true;
}
