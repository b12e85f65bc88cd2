// The -+ options. Only the first character of the + operand selects the option; an option with
// a value takes it from the next command-line argument and consumes it, and ends the run with
// its own message when the line has no next argument.
#include "start/start.h"

#include "cluster/cluster.h"
#include "run/exit_status.h"
#include "run/settings.h"
#include "timing/timing.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The next argument, consumed; without one the run ends with message and status.
const char* plus_value(int argc, char** argv, int missing_status, const char* missing_message)
{
    // optind is getopt's index of the next argument to read. Moving it past the value keeps getopt
    // from reading that value as an option. For "-+p 70 -t 4" it stands at 70 on entry and at -t
    // afterwards. The value is taken even when it begins with '-'.
    if (optind >= argc)
        fatal(missing_status, "%s", missing_message);
    return argv[optind++];
}

// Percentages are kept in a signed byte: the value is reduced to its low byte first, so 300
// gives 44 and 200 gives 0.
signed char percent_byte(const char* value)
{
    // The cast comes before the limits, so these see only -128 to 127. 200 has the low byte 0xC8,
    // which is -56 when signed, and is raised to 0; 120 fits and is lowered to 100.
    signed char percent = static_cast<signed char>(leading_integer(value));
    if (percent < 0)
        percent = 0;
    if (percent > 100)
        percent = 100;
    return percent;
}

// Narrows without a range check; the callers apply their own limits to the result.
int int_value(const char* value)
{
    return static_cast<int>(leading_integer(value));
}

// The options in groups by what they set. A group returns false for an option it does not know.

// Cluster roles, host names, the time service and the network speed check.
bool cluster_plus_option(char option, int argc, char** argv)
{
    switch (option) {
    case 'c':
        // plus_value runs before copy_operand, so a missing value is reported first and an
        // overlong one second.
        copy_operand(controlling_host_name, HOST_NAME_BYTES,
                     plus_value(argc, argv, EXIT_PLUS_OPERAND, "-+c takes an operand !!"), "-+c");
        // -+c and -+m set the client and master roles to opposite values, so a run has one role
        // and the later option decides it.
        distributed = 1;
        client_tamrok = 1;
        master_tamrok = 0;
        break;
    case 'h':
        // Writes the same buffer as -+c but leaves the role alone; when both are given, the later
        // name stays.
        copy_operand(controlling_host_name, HOST_NAME_BYTES,
                     plus_value(argc, argv, EXIT_PLUS_OPERAND, "-+h takes an operand !!"), "-+h");
        add_header_line("\tHostname = %s\n", controlling_host_name);
        break;
    case 'H':
        copy_operand(pit_hostname, PIT_HOST_BYTES,
                     plus_value(argc, argv, EXIT_PLUS_OPERAND, "-+H takes operand !!"), "-+H");
        add_header_line("\tPIT_host %s\n", pit_hostname);
        break;
    case 'm':
        copy_operand(client_filename, CLIENT_FILE_NAME_BYTES,
                     plus_value(argc, argv, EXIT_PLUS_M_OPERAND, "-+m takes an operand. ( filename )"),
                     "-+m");
        // get_client_info() takes no argument, so client_filename has to be filled before it. Zero
        // clients is refused like a failed read, and the master role is set only after at least
        // one client was found.
        clients_found = get_client_info();
        if (clients_found <= 0)
            fatal(EXIT_NO_CLIENTS, "Error reading client file");
        distributed = 1;
        master_tamrok = 1;
        client_tamrok = 0;
        add_header_line("\tNetwork distribution mode enabled.\n");
        break;
    case 'P':
        copy_operand(pit_service, PIT_SERVICE_BYTES,
                     plus_value(argc, argv, EXIT_PLUS_OPERAND, "-+P takes operand !!"), "-+P");
        add_header_line("\tPIT_port %s\n", pit_service);
        break;
    case 't':
        speed_code = 1;
        break;
    default:
        // No value has been consumed on this path, so optind still points at the same argument
        // when the next group tries the option.
        return false;
    }
    return true;
}

// Verification, diagnostic and deduplicable data.
bool data_plus_option(char option, int argc, char** argv)
{
    switch (option) {
    case 'C':
        dedup_compress = percent_byte(plus_value(argc, argv, EXIT_PLUS_OPERAND, "-+C takes an operand !!"));
        add_header_line("\tDedupe within %d percent.\n", dedup_compress);
        break;
    case 'd':
        diag_v = 1;
        // sverify is one setting written by -V, -X, -Y, -+d, -+E, -+X and -+Z, and the last of
        // them on the line decides it. The other flags they set stay: -V 5 followed by -+E leaves
        // verify at 1 with sverify at 2.
        sverify = 0;
        add_header_line("\t>>> I/O Diagnostic mode enabled. <<<\n");
        add_header_line("\tPerformance measurements are invalid in this mode.\n");
        break;
    case 'E':
        sverify = 2;
        no_unlink = 1;
        no_write = 1;
        add_header_line("\t>>> No Verify mode. <<<\n");
        break;
    case 'S':
        dedup_mseed = int_value(plus_value(argc, argv, EXIT_PLUS_OPERAND, "-+S takes an operand !!"));
        // Only 0 is replaced; a negative seed is kept.
        if (dedup_mseed == 0)
            dedup_mseed = 1;
        add_header_line("\tDedup manual seed %d .\n", dedup_mseed);
        break;
    case 'w':
        dedup = percent_byte(plus_value(argc, argv, EXIT_PLUS_OPERAND, "-+w takes an operand !!"));
        add_header_line("\tDedup activated %d percent.\n", dedup);
        break;
    case 'X':
        X_flag = 1;
        sverify = 1;
        verify = 1;
        // Four equal bytes, the same form that -V builds. It replaces a pattern from an earlier -V
        // and is itself replaced by a later one.
        pattern = 0xBBBBBBBB;
        add_header_line("\tShort circuit mode. For\n");
        add_header_line("\t filesystem development testing ONLY !\n");
        break;
    case 'y':
        dedup_interior = percent_byte(plus_value(argc, argv, EXIT_PLUS_OPERAND, "-+y takes an operand !!"));
        add_header_line("\tDedupe within & across %d percent.\n", dedup_interior);
        break;
    case 'Z':
        Z_flag = 1;
        sverify = 1;
        verify = 1;
        pattern = 0xA5A5A5A5;
        add_header_line("\tUsing old data sets.\n");
        add_header_line("\t Performance measurements may be invalid in this\n");
        add_header_line("\t mode due to published hack.\n");
        break;
    default:
        return false;
    }
    return true;
}

// The workload, the output, the pauses and the accounting of a run.
bool run_plus_option(char option, int argc, char** argv)
{
    switch (option) {
    case 'a':
        // The value is passed over unused, and its absence is no error. The step must stay as long
        // as plus_option_takes_value() lists 'a', or the scans of the command line and this reader
        // would disagree on where the next option starts.
        if (optind < argc)
            optind++;
        break;
    case 'b':
        break;
    case 'B':
        seq_mix = 1;
        add_header_line("\t>>> Sequential Mixed workload. <<<\n");
        break;
    case 'k':
        aggflag = 1;
        break;
    case 'K':
        Kplus_readers = int_value(plus_value(argc, argv, EXIT_PLUS_K_OPERAND, "-+K takes an operand !!"));
        if (Kplus_readers <= 0)
            Kplus_readers = 1;
        Kplus_flag = 1;
        add_header_line("\tManual control of test 8. >>> Very Experimental. Quon special <<<\n");
        break;
    case 'n':
        noretest = 1;
        add_header_line("\tNo retest option selected\n");
        break;
    case 'N':
        notruncate = 1;
        break;
    case 'p':
        pct_read = int_value(plus_value(argc, argv, EXIT_PLUS_OPERAND, "-+p takes an operand !!"));
        // Keeps the share within 1 to 100: 0 becomes 1 and 250 becomes 100.
        if (pct_read <= 0)
            pct_read = 1;
        if (pct_read >= 100)
            pct_read = 100;
        add_header_line("\tPercent read in mix test is %d\n", pct_read);
        break;
    case 'q': {
        int seconds = int_value(plus_value(argc, argv, EXIT_PLUS_OPERAND, "-+q takes an operand !!"));
        // A negative pause becomes 0, and restf is set even then.
        rest_val = seconds <= 0 ? 0 : seconds;
        restf = 1;
        add_header_line("\tDelay %d seconds between tests enabled.\n", seconds);
        break;
    }
    case 's':
        // scan_options() also looks for this option, so silence can be known before the options
        // proper are read.
        silent = 1;
        break;
    case 'T':
        L_flag = 1;
        break;
    case 'u':
        cpuutilflag = 1;
        // Must come before the header line below, which prints cputime_res.
        get_rusage_resolution();
        add_header_line("\tCPU utilization Resolution = %5.3f seconds.\n", cputime_res);
        add_header_line("\tCPU utilization Excel chart enabled\n");
        break;
    case 'x':
        // The limits of int are passed as bounds to suit the cast. Results below 2 are then
        // raised, so 1, 0 and negative values all give 2.
        multiplier = static_cast<int>(counted_operand(
            plus_value(argc, argv, EXIT_PLUS_OPERAND, "-+x takes an operand !!"), "-+x", INT_MIN, INT_MAX));
        if (multiplier < 2)
            multiplier = 2;
        break;
    default:
        return false;
    }
    return true;
}

// Synchronous, unbuffered, locked and shared file access.
bool access_plus_option(char option)
{
    switch (option) {
    case 'D':
        odsync = 1;
        add_header_line("\t>>> O_DSYNC mode enabled. <<<\n");
        break;
    case 'l':
        rlocking = 1;
        add_header_line("\t>>> Record locking mode enabled. <<<\n");
        break;
    case 'L':
        // Has the effect of -+V and -+l together: one shared file with record locking.
        share_file = 1;
        rlocking = 1;
        add_header_line("\t>>> Record locking, shared file mode enabled. <<<\n");
        break;
    case 'U':
        unbuffered = 1;
        add_header_line("\tUnbuffered Windows API usage. >>> Very Experimental <<<\n");
        break;
    case 'V':
        share_file = 1;
        add_header_line("\t>>> Shared file mode enabled. <<<\n");
        break;
    default:
        return false;
    }
    return true;
}

}  // namespace

// scan_options() and last_operand_index() rely on this to step over values without acting on them.
// The list must match the options that advance optind: those that call plus_value(), and 'a'. A
// letter missing here would make both take its value for an option.
bool plus_option_takes_value(char option)
{
    // strchr also finds the terminating zero of the list, so without the first test an empty +
    // operand would count as taking a value.
    return option != '\0' && strchr("chHmPCSwyaKpqx", option) != nullptr;
}

void process_plus_option(const char* plus_operand, int argc, char** argv)
{
    // Further characters are ignored, so -+mlist is read as -+m and its file name still comes from
    // the next argument. An empty operand gives a zero character, which no group knows, and ends
    // in the refusal below.
    char option = plus_operand[0];
    // The groups know disjoint characters, and || stops at the first that accepts, so a value is
    // consumed once at most.
    if (cluster_plus_option(option, argc, argv) || data_plus_option(option, argc, argv) ||
        run_plus_option(option, argc, argv) || access_plus_option(option))
        return;
    fatal(EXIT_UNSUPPORTED_PLUS, "Unsupported Plus option -> %s <-\n", plus_operand);
}
