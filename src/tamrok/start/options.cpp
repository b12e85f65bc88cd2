// The option letters of the command line: each one read in command-line order into its
// settings and header lines, with the refusals of bad operands. The -+ options live in
// plus_options.cpp. A name that does not fit its buffer and a list longer than its capacity
// are refused, never cut short.
#include "start/start.h"

#include "cluster/cluster.h"
#include "data/buffers.h"
#include "engine/engine.h"
#include "run/exit_status.h"
#include "run/settings.h"
#include "single/single.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr char option_string[] =
    "ZQNIBDGCTOMREWovAxamwphcezKJ:j:k:V:r:t:s:f:F:d:l:u:U:S:L:H:+:P:i:b:X:Y:g:n:y:q: ";
constexpr char dummy_suffix[] = ".DUMMY";
constexpr char throughput_with_remount[] = "Can not run throughput tests with unmount & remounts.";
constexpr char too_many_streams[] = "Invalid options: maximum streams for throughput is MAXSTREAMS";

void check_list_room(int count, const char* option)
{
    if (count >= RANGE_ENTRIES)
        fatal_own(EXIT_TOO_MANY_VALUES, "invalid options: at most %d %s values can be given\n",
                  RANGE_ENTRIES, option);
}

void refuse_record_above_buffer(long long bytes)
{
    if (bytes > MAX_BUFFER_BYTES)
        fatal(EXIT_REC_ABOVE_MAX,
              "Error: maximum record size %lld KB is greater than maximum buffer size %lld KB\n ",
              bytes / 1024, MAX_BUFFER_BYTES / 1024);
}

// A size operand that overflowed its reader (SIZE_TOO_LARGE) is refused with the status of bad
// sizes; any other value is returned.
long long refuse_huge_size(long long value, const char* operand, const char* option)
{
    if (value == SIZE_TOO_LARGE)
        fatal_own(EXIT_SIZE_TOO_LARGE,
                  "Error: size %s of %s is too large: its byte count must fit in 63 bits\n",
                  operand, option);
    return value;
}

void set_auto_mode()
{
    fetchon = 1;
    purge = 0;
    multi_buffer = 0;
    auto_mode = 1;
    aflag++;
}

void read_machine_name()
{
    FILE* pipe = popen("uname -a", "r");
    if (pipe == nullptr) {
        add_header_line("\n\tError using popen() on uname\n");
        add_header_line("\t-M option suppressed.\n");
        return;
    }
    char text[100] = {};
    size_t got = fread(text, 1, sizeof text - 1, pipe);
    text[got] = '\0';
    pclose(pipe);
    char* newline = strchr(text, '\n');
    if (newline != nullptr)
        *newline = '\0';
    add_header_line("\n\tMachine = %s\n", text);
}

void set_test_file(const char* operand)
{
    if (mfflag)
        fatal(EXIT_F_AFTER_BIG_F, "invalid options: -f and -F are mutually exclusive");
    // The ".DUMMY" name is formed from the same operand, so it must fit as well.
    copy_operand(filename, NAME_BYTES - static_cast<int>(strlen(dummy_suffix)), operand, "-f");
    fflag++;
    size_t length = strlen(filename);
    memcpy(dummyfile[0], filename, length);
    memcpy(dummyfile[0] + length, dummy_suffix, sizeof dummy_suffix);
}

void set_worker_files(const char* operand, int argc, char** argv)
{
    mfflag++;
    if (fflag)
        fatal(EXIT_BIG_F_AFTER_F, "invalid options: -f and -F are mutually exclusive");
    if (!trflag)
        fatal(EXIT_BIG_F_BEFORE_T, "invalid options: must specify -t N before -F");
    if (maxt <= 0) {
        // No worker count yet (-l alone): the operand is an ordinary argument again. Only a
        // separate argument can be re-read; backing up onto "-Fname" would parse it forever.
        if (optind > 0 && argv[optind - 1] == operand)
            optind--;
        return;
    }
    const char* name = operand;
    for (long long taken = 0; taken < maxt; taken++) {
        if (taken > 0) {
            if (optind >= argc)
                fatal(EXIT_TOO_FEW_NAMES, "invalid options: not enough filenames for %lld streams\n",
                      num_child);
            name = argv[optind++];
        }
        if (strlen(name) >= static_cast<size_t>(NAME_BYTES))
            fatal_own(EXIT_OPERAND_TOO_LONG,
                      "invalid options: the file name %lld of -F is longer than %d characters\n",
                      taken + 1, NAME_BYTES - 1);
        filearray[taken] = const_cast<char*>(name);
    }
}

void set_worker_count(const char* operand)
{
    num_child = leading_integer(operand);
    if (num_child <= 0)
        num_child = 8;
    if (num_child > MAXSTREAMS) {
        printf("invalid options: maximum streams for throughput is MAXSTREAMS");
        fatal(EXIT_TOO_MANY_T, "Numchild %lld %s\n", num_child, operand);
    }
    if (Uflag)
        fatal(EXIT_T_WITH_UMOUNT, "%s", throughput_with_remount);
    check_list_room(t_count, "-t");
    t_range[t_count++] = static_cast<int>(num_child);
    if (num_child > maxt)
        maxt = num_child;
    trflag++;
}

// The remount runs from "/", and an operand starting with '-' would reach umount and mount as
// an option (-a is every file system in fstab): the mount point is kept absolute.
void set_mount_point(const char* operand)
{
    if (operand[0] == '/') {
        copy_operand(mountname, NAME_BYTES, operand, "-U");
        return;
    }
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr)
        fatal_own(EXIT_REMOUNT_FAILED,
                  "tamrok: cannot read the working directory for mount point '%s': %s\n", operand,
                  strerror(errno));
    std::string absolute = std::string(cwd) + "/" + operand;
    free(cwd);
    copy_operand(mountname, NAME_BYTES, absolute.c_str(), "-U");
}

// The letter getopt gives for an unknown letter or a missing operand.
void missing_or_unknown_letter()
{
    // getopt has said so already. A letter it knows came without its operand: going on
    // would run the defaults the user did not ask for. An unknown letter is passed over.
    if (optopt != 0 && optopt != ':') {
        const char* known = strchr(option_string, optopt);
        if (known != nullptr && known[1] == ':')
            end_process(EXIT_MISSING_OPERAND);
    }
}

// The letters in groups by what they set. A group returns false for a letter it does not know.

// What is run and how its results are given: the mode, the tests, the units, the reports.
bool run_option(int letter, const char* operand)
{
    switch (letter) {
    case 'a':
        set_auto_mode();
        add_header_line("\tAuto Mode\n");
        break;
    case 'A':
        set_auto_mode();
        RWONLYflag++;
        NOCROSSflag++;
        include_tflag++;
        include_test[0]++;
        include_test[1]++;
        add_header_line("\tAuto Mode 2. This option is obsolete. Use -az -i0 -i1 \n");
        break;
    case 'b':
        copy_operand(bif_filename, NAME_BYTES, operand, "-b");
        Rflag++;
        bif_flag++;
        break;
    case 'h':
        hflag++;
        show_help();
        fflush(stdout);
        end_process(EXIT_OK);
    case 'i': {
        long long test = leading_integer(operand);
        if (test < 0)
            test = 0;
        if (test > 8)
            fatal(EXIT_PREAD_TEST, "\tPread tests not available on this operating system.");
        include_test[test]++;
        include_tflag++;
        break;
    }
    case 'I':
        direct_option = 1;
        break;
    case 'M':
        read_machine_name();
        break;
    case 'N':
        MS_flag++;
        add_header_line("\tMicroseconds/op Mode. Output is in microseconds per operation.\n");
        break;
    case 'O':
        OPS_flag++;
        add_header_line("\tOPS Mode. Output is in operations per second.\n");
        break;
    case 'R':
        Rflag++;
        add_header_line("\tExcel chart generation enabled\n");
        break;
    case 'v':
        show_version();
        fflush(stdout);
        end_process(EXIT_OK);
    case 'z':
        NOCROSSflag = 1;
        add_header_line("\tCross over of record size disabled.\n");
        break;
    default:
        return false;
    }
    return true;
}

// File sizes, record sizes, the stride and the cache sizes.
bool size_option(int letter, const char* operand)
{
    switch (letter) {
    case 'g':
        gflag = 1;
        maximum_file_size = refuse_huge_size(bound_size_operand(operand), operand, "-g");
        add_header_line("\tUsing maximum file size of %lld kilobytes.\n", maximum_file_size);
        break;
    case 'n':
        nflag = 1;
        minimum_file_size = refuse_huge_size(bound_size_operand(operand), operand, "-n");
        if (minimum_file_size < page_size / 1024)
            minimum_file_size = page_size / 1024;
        add_header_line("\tUsing minimum file size of %lld kilobytes.\n", minimum_file_size);
        break;
    case 'q':
        qflag = 1;
        max_rec_size = refuse_huge_size(record_size_operand(operand, MAX_BUFFER_BYTES), operand, "-q");
        add_header_line("\tUsing Maximum Record Size %lld KB\n", max_rec_size / 1024);
        refuse_record_above_buffer(max_rec_size);
        break;
    case 'r':
        check_list_room(r_count, "-r");
        rflag++;
        reclen = refuse_huge_size(record_size_operand(operand, 4096), operand, "-r");
        r_range[r_count++] = reclen;
        max_rec_size = reclen;
        min_rec_size = r_range[0];
        add_header_line("\tRecord Size %lld KB\n", reclen / 1024);
        refuse_record_above_buffer(max_rec_size);
        break;
    case 's':
        check_list_room(s_count, "-s");
        kilobytes64 = refuse_huge_size(file_size_operand(operand, kilobytes64), operand, "-s");
        s_range[s_count++] = kilobytes64;
        max_file_size = kilobytes64;
        min_file_size = s_range[0];
        sflag++;
        add_header_line("\tFile size set to %lld KB\n", kilobytes64);
        break;
    case 'y':
        yflag = 1;
        min_rec_size = refuse_huge_size(record_size_operand(operand, 4096), operand, "-y");
        add_header_line("\tUsing Minimum Record Size %lld KB\n", min_rec_size / 1024);
        break;
    case 'j':
        stride = not_negative(counted_operand(operand, "-j", LLONG_MIN, LLONG_MAX));
        stride_flag = 1;
        break;
    case 'L':
        cache_line_size = static_cast<int>(counted_operand(operand, "-L", INT_MIN, INT_MAX));
        if (cache_line_size == 0)
            cache_line_size = 32;
        break;
    case 'S':
        // KB into a 32-bit byte count.
        cache_size = static_cast<unsigned int>(counted_operand(operand, "-S", 0, UINT_MAX / 1024)) * 1024u;
        if (cache_size == 0)
            cache_size = 1048576;
        break;
    default:
        return false;
    }
    return true;
}

// The test file names and the throughput workers.
bool worker_option(int letter, const char* operand, int argc, char** argv)
{
    switch (letter) {
    case 'C':
        Cflag++;
        break;
    case 'd':
        delay_start = not_negative(leading_integer(operand));
        break;
    case 'f':
        set_test_file(operand);
        break;
    case 'F':
        set_worker_files(operand, argc, argv);
        break;
    case 'l':
        mint = leading_integer(operand);
        if (mint <= 0)
            mint = 1;
        num_child = mint;
        lflag++;
        trflag++;
        if (mint > MAXSTREAMS)
            fatal(EXIT_TOO_MANY_MINT, "%s", too_many_streams);
        if (Uflag)
            fatal(EXIT_L_WITH_U, "%s", throughput_with_remount);
        break;
    case 't':
        set_worker_count(operand);
        break;
    case 'T':
        use_thread++;
        break;
    case 'u':
        maxt = leading_integer(operand);
        if (maxt <= 0)
            maxt = 1;
        uflag++;
        trflag++;
        if (maxt > MAXSTREAMS)
            fatal(EXIT_TOO_MANY_MAXT, "%s", too_many_streams);
        if (Uflag)
            fatal(EXIT_U_WITH_UMOUNT, "%s", throughput_with_remount);
        break;
    case 'U':
        if (trflag)
            fatal(EXIT_UMOUNT_WITH_T, "%s", throughput_with_remount);
        set_mount_point(operand);
        Uflag++;
        break;
    case 'w':
        no_unlink = 1;
        add_header_line("\tSetting no_unlink\n");
        break;
    case 'x':
        xflag++;
        add_header_line("\tStonewall disabled\n");
        break;
    default:
        return false;
    }
    return true;
}

void process_letter(int letter, const char* operand, int argc, char** argv)
{
    if (letter == '+') {
        process_plus_option(operand, argc, argv);
        return;
    }
    if (letter == '?') {
        missing_or_unknown_letter();
        return;
    }
    // The groups know disjoint letters; the first that knows the letter sets it.
    (void)(run_option(letter, operand) || size_option(letter, operand) ||
           worker_option(letter, operand, argc, argv) || data_option(letter, operand) ||
           mapping_option(letter, operand) || access_option(letter));
}

}  // namespace

long long not_negative(long long value)
{
    return value < 0 ? 0 : value;
}

void copy_operand(char* dest, int capacity, const char* operand, const char* option)
{
    size_t length = strlen(operand);
    if (length >= static_cast<size_t>(capacity))
        fatal_own(EXIT_OPERAND_TOO_LONG,
                  "invalid options: the operand of %s is longer than %d characters\n", option,
                  capacity - 1);
    memcpy(dest, operand, length + 1);
}

options_seen scan_options(int argc, char** argv)
{
    std::vector<char*> copy(argv, argv + argc + 1);
    int reports = opterr;
    opterr = 0;
    optind = 0;
    options_seen seen;
    int letter;
    while ((letter = getopt(argc, copy.data(), option_string)) != -1) {
        if (letter == 'h' || letter == 'v')
            seen.text_only = true;
        if (letter != '+' || optarg == nullptr)
            continue;
        if (optarg[0] == 's')
            seen.silence = true;
        // A plus option's value is the next argument, as the option reader takes it.
        if (plus_option_takes_value(optarg[0]) && optind < argc)
            optind++;
    }
    opterr = reports;
    // The options proper are read from the start again.
    optind = 0;
    return seen;
}

int last_operand_index(int argc, char** argv, int index)
{
    const char* arg = argv[index];
    if (arg[0] != '-' || arg[1] == '\0' || arg[1] == '-')
        return index;
    for (const char* letter = arg + 1; *letter != '\0'; letter++) {
        const char* known = *letter == ':' ? nullptr : strchr(option_string, *letter);
        if (known == nullptr || known[1] != ':')
            continue;
        // The operand is the rest of this argument, or else the next one.
        const char* operand = letter[1] != '\0' ? letter + 1 : nullptr;
        if (operand == nullptr && index + 1 < argc)
            operand = argv[++index];
        if (*letter == '+' && operand != nullptr && plus_option_takes_value(operand[0]) &&
            index + 1 < argc)
            index++;
        return index;
    }
    return index;
}

void process_options(int argc, char** argv)
{
    int letter;
    while ((letter = getopt(argc, argv, option_string)) != -1)
        process_letter(letter, optarg, argc, argv);
}
