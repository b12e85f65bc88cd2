// The command line, option by option: the settings each option changes and the header lines
// it adds (in option order), and the refusals of bad operands with their exact messages and
// statuses. Every parse runs in a forked child, so the process-wide settings of one case
// never leak into the next.
#include <gtest/gtest.h>

#include "start/start.h"

#include "data/buffers.h"
#include "run/exit_status.h"
#include "run/settings.h"
#include "support/test_support.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <cstdarg>
#include <fstream>

namespace {

using tamrok_test::run_result;

// The attribute sits on a declaration of its own because GCC does not accept it after the
// declarator of a function definition. With it the compiler checks the arguments against fmt,
// which matters here: a setting whose type changed from int to long long would otherwise be read
// wrongly through %d.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    // vsnprintf writes at most 2047 characters and a terminator, so a longer result is cut. The
    // observers of the operand length test return the stored name as a std::string and do not
    // depend on this limit.
    char text[2048];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Called in the parent while a table is being built. A forked child inherits the current
// directory, so this is also the path the child puts before a relative -U operand.
std::string working_directory()
{
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? cwd : "?";
}

// Splits a child's output in two: the observed settings before it, the header lines after it. It
// is printed only when process_options returns, so output without it shows that the process ended
// inside the parse, as it does for a refusal, -h or -v.
constexpr char separator[] = "\n--header--\n";

// Parses args (after the program name) in a child; the child prints observe() and then every
// header line the options added.
run_result parse(const std::vector<std::string>& args, const std::function<std::string()>& observe = {})
{
    // The lambda runs in the child, and what the options change stays there. It captures args and
    // observe by reference, which works because both outlive the run_in_child call.
    return tamrok_test::run_in_child([&] {
        alarm(10);  // a parse that never ends fails instead of hanging the suite
        // The header lines are process-wide as well. Emptying the list first means that the loop
        // at the end prints only what this parse added.
        clear_header_lines();
        std::vector<char*> argv;
        // The option scan starts after argv[0], so some program name has to stand there. The casts
        // only satisfy the char* element type; the characters still belong to the literal and to
        // args.
        argv.push_back(const_cast<char*>("tamrok"));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // The null entry ends argv as C programs expect and is not counted in argc: for the
        // arguments -s 4 the vector holds four entries and argc is 3.
        argv.push_back(nullptr);
        // Zero, not one, makes glibc's getopt start afresh and also drop the position it keeps
        // inside a group of letters.
        optind = 0;
        process_options(static_cast<int>(argv.size()) - 1, argv.data());
        // Called after the whole command line has been read, so it reports the final values and
        // not those in force while an option was being handled. The default, an empty function,
        // leaves the first part of the output empty.
        std::string observed = observe ? observe() : "";
        printf("%s%s", observed.c_str(), separator);
        for (int i = 0; i < header_line_count(); i++)
            printf("%s", header_line(i));
    });
}

// One row of the effect tables. observe turns globals of several types into one line of text, so a
// single string comparison covers them all. A row with an empty observe must have empty settings,
// as the -+b row does.
struct effect_case {
    const char* name;
    std::vector<std::string> args;
    std::function<std::string()> observe;
    std::string settings;  // what observe prints after the parse
    std::string header;    // the header lines the options added, concatenated
};

// Compares settings and header lines separately, so a failure shows which half differs. An ASSERT
// that fails returns from this function and drops the rest of the table, while a failed EXPECT
// lets the later rows run.
void expect_effects(const std::vector<effect_case>& cases)
{
    for (const auto& c : cases) {
        run_result outcome = parse(c.args, c.observe);
        ASSERT_TRUE(outcome.exited) << c.name;
        EXPECT_EQ(outcome.exit_status, 0) << c.name << "\n" << outcome.out;
        size_t cut = outcome.out.find(separator);
        // The two substr calls below need a real position. When the separator is missing the parse
        // ended the process, and the output shown with the failure then holds whatever it printed
        // before that.
        ASSERT_NE(cut, std::string::npos) << c.name << "\n" << outcome.out;
        EXPECT_EQ(outcome.out.substr(0, cut), c.settings) << c.name;
        EXPECT_EQ(outcome.out.substr(cut + strlen(separator)), c.header) << c.name;
    }
}

// Each expected number is in its setting's own unit. File sizes are kept in KB and record sizes in
// bytes, so -s 1024 stays 1024 while -r 64 becomes 64 * 1024 = 65536. Suffixes scale the operand:
// -n 1m is 1024 KB and -s 1g is 1048576 KB. -S is given in KB but cache_size is in bytes: 2048 *
// 1024 = 2097152.
TEST(Options, LetterEffectsAndHeaderLines)
{
    // Operands that are too low are raised instead of refused: -g 2, -n 1 and -r 0 become 4 KB, -l
    // 0 and -u 0 give one worker, -t 0 gives eight, and a negative -d, -j or -k gives 0. -J takes
    // milliseconds and stores seconds, so 5 becomes 0.0050; with -5 jflag is still set but
    // compute_flag stays 0.
    expect_effects({
        {"typical single run",
         {"-i", "0", "-i", "1", "-s", "1024", "-r", "64", "-f", "/tmp/x/file"},
         [] {
             // Two -i options leave include_tflag at 2, so it counts them. The dummy file's name
             // is the -f name with .DUMMY added, which is why the longest accepted -f operand is
             // six characters shorter than the buffer alone would allow.
             return format("%lld %lld %d %lld %lld %d %d %s %s", include_test[0], include_test[1], include_tflag,
                           kilobytes64, reclen, sflag, rflag, filename, dummyfile[0]);
         },
         "1 1 2 1024 65536 1 1 /tmp/x/file /tmp/x/file.DUMMY",
         "\tFile size set to 1024 KB\n\tRecord Size 64 KB\n"},
        {"-a",
         {"-a"},
         [] { return format("%lld %lld %lld %lld %d", fetchon, purge, multi_buffer, auto_mode, aflag); },
         "1 0 0 1 1",
         "\tAuto Mode\n"},
        {"-A selects tests 0 and 1 without the crossover",
         {"-A"},
         [] {
             // include_test[2] is printed to show that the selection stops after tests 0 and 1.
             // include_tflag is 1 here although two tests are selected, unlike in the first row,
             // where each -i raises it.
             return format("%d %d %d %d %lld %lld %lld %lld", aflag, RWONLYflag, NOCROSSflag, include_tflag,
                           include_test[0], include_test[1], include_test[2], auto_mode);
         },
         "1 1 1 1 1 1 0 1",
         "\tAuto Mode 2. This option is obsolete. Use -az -i0 -i1 \n"},
        {"-b implies -R",
         {"-b", "out.xls"},
         [] { return format("%d %d %s", Rflag, bif_flag, bif_filename); },
         "1 1 out.xls",
         ""},
        {"-B then -D then -G",
         {"-B", "-D", "-G"},
         [] { return format("%d %d %d %d", mmapflag, mmapnsflag, mmapasflag, mmapssflag); },
         "2 0 1 1",
         "\tUsing mmap files\n\tUsing msync(MS_ASYNC) on mmap files\n\tUsing msync(MS_SYNC) on mmap files\n"},
        {"-G alone does not turn mapping on",
         {"-G"},
         [] { return format("%d %d %d", mmapflag, mmapnsflag, mmapssflag); },
         "0 0 1",
         "\tUsing msync(MS_SYNC) on mmap files\n"},
        {"-c -e -C -E -I",
         {"-c", "-e", "-C", "-E", "-I"},
         [] { return format("%d %d %d %d", include_close, include_flush, Cflag, Eflag); },
         "1 1 1 1",
         "\tInclude close in write timing\n\tInclude fsync in write timing\n"},
        {"grouped letters", {"-ce"}, [] { return format("%d %d", include_close, include_flush); }, "1 1",
         "\tInclude close in write timing\n\tInclude fsync in write timing\n"},
        {"-d negative gives 0", {"-d", "-5"}, [] { return format("%lld", delay_start); }, "0", ""},
        {"-d", {"-d", "250"}, [] { return format("%lld", delay_start); }, "250", ""},
        {"-g and -n floors",
         {"-g", "2", "-n", "1"},
         [] { return format("%d %lld %d %lld", gflag, maximum_file_size, nflag, minimum_file_size); },
         "1 4 1 4",
         "\tUsing maximum file size of 4 kilobytes.\n\tUsing minimum file size of 4 kilobytes.\n"},
        {"-n with m suffix", {"-n", "1m"}, [] { return format("%lld", minimum_file_size); }, "1024",
         "\tUsing minimum file size of 1024 kilobytes.\n"},
        {"-H", {"-H", "4"}, [] { return format("%d %lld %d", h_flag, depth, async_flag); }, "1 4 1",
         "\tPOSIX async I/O (with bcopy). Depth 4\n"},
        {"-k negative depth",
         {"-k", "-3"},
         [] { return format("%lld %d %d %d", depth, no_copy_flag, async_flag, k_flag); },
         "0 1 1 1",
         "\tPOSIX Async I/O (no bcopy). Depth 0 \n"},
        {"-i negative selects test 0", {"-i", "-3"}, [] { return format("%lld %d", include_test[0], include_tflag); },
         "1 1", ""},
        {"-i 8", {"-i", "8"}, [] { return format("%lld", include_test[8]); }, "1", ""},
        {"-j negative gives 0", {"-j", "-2"}, [] { return format("%lld %d", stride, stride_flag); }, "0 1", ""},
        {"-J milliseconds",
         {"-J", "5"},
         [] { return format("%.4f %d %d", compute_time, compute_flag, jflag); },
         "0.0050 1 1",
         ""},
        {"-J negative sets no compute delay",
         {"-J", "-5"},
         [] { return format("%.4f %d %d", compute_time, compute_flag, jflag); },
         "0.0000 0 1",
         ""},
        {"-K", {"-K"}, [] { return format("%d", disrupt_flag); }, "1", "\tDisrupted read patterns selected.\n"},
        {"-l 0 gives one worker",
         {"-l", "0"},
         [] { return format("%lld %lld %d %d", mint, num_child, lflag, trflag); },
         "1 1 1 1",
         ""},
        {"-l 3", {"-l", "3"}, [] { return format("%lld %lld %lld", mint, num_child, maxt); }, "3 3 0", ""},
        {"-L and -S zero keep the defaults",
         {"-L", "0", "-S", "0"},
         [] { return format("%d %u", cache_line_size, cache_size); },
         "32 1048576",
         ""},
        {"-L and -S", {"-L", "64", "-S", "2048"}, [] { return format("%d %u", cache_line_size, cache_size); },
         "64 2097152", ""},
        {"-m",
         {"-m"},
         [] { return format("%lld %lld %d %d", fetchon, multi_buffer, mflag, mbuffer != nullptr); },
         "0 1 1 1",
         "\tMulti_buffer. Work area 16777216 bytes\n"},
        {"-N -o -O -p -P -Q -R",
         {"-N", "-o", "-O", "-p", "-P", "3", "-Q", "-R"},
         [] {
             // With -p given, purge is 1 and fetchon 0, the reverse of what the -a row shows. -P
             // still takes its operand and sets pflag although its header line says that binding
             // is not available; Q_flag being 1 shows that the 3 was consumed and parsing went on
             // with -Q.
             return format("%d %d %d %lld %d %lld %d %d", MS_flag, oflag, OPS_flag, fetchon, pflag, purge, Q_flag,
                           Rflag);
         },
         "1 1 1 0 1 1 1 1",
         "\tMicroseconds/op Mode. Output is in microseconds per operation.\n\tSYNC Mode. \n"
         "\tOPS Mode. Output is in operations per second.\n\tPurge Mode On\n"
         "\tProcessor binding not available in this version\n\tOffset/latency files enabled.\n"
         "\tExcel chart generation enabled\n"},
        {"-q and -y",
         {"-q", "64", "-y", "8"},
         [] { return format("%d %lld %d %lld", qflag, max_rec_size, yflag, min_rec_size); },
         "1 65536 1 8192",
         "\tUsing Maximum Record Size 64 KB\n\tUsing Minimum Record Size 8 KB\n"},
        {"two -r values",
         {"-r", "4", "-r", "64"},
         [] {
             // r_range keeps the values in bytes and in the order given, and rflag goes up with
             // each -r just as r_count does.
             return format("%d %lld %lld %lld %lld %d", r_count, r_range[0], r_range[1], min_rec_size, max_rec_size,
                           rflag);
         },
         "2 4096 65536 4096 65536 2",
         "\tRecord Size 4 KB\n\tRecord Size 64 KB\n"},
        {"-r 0 gives 4 KB", {"-r", "0"}, [] { return format("%lld", reclen); }, "4096", "\tRecord Size 4 KB\n"},
        {"two -s values",
         {"-s", "1g", "-s", "2m"},
         [] {
             // The first size is the larger one, 1048576 KB against 2048 KB, yet min_file_size
             // holds the first and max_file_size the last: they record the order of the options,
             // not a sorted range. kilobytes64 ends with the last value. In the next row the
             // operand is only a suffix, which multiplies the size already in force: 512 * 1024 =
             // 524288.
             return format("%d %lld %lld %lld %lld %d", s_count, s_range[0], min_file_size, max_file_size, kilobytes64,
                           sflag);
         },
         "2 1048576 1048576 2048 2048 2",
         "\tFile size set to 1048576 KB\n\tFile size set to 2048 KB\n"},
        {"-s without a number scales the previous size",
         {"-s", "m"},
         [] { return format("%lld", kilobytes64); },
         "524288",
         "\tFile size set to 524288 KB\n"},
        {"-t 0 runs 8 workers",
         {"-t", "0"},
         [] { return format("%lld %d %d %lld %d", num_child, t_count, t_range[0], maxt, trflag); },
         "8 1 8 8 1",
         ""},
        {"-t keeps the largest as maxt",
         {"-t", "4", "-t", "2"},
         [] { return format("%lld %d %d %d %lld", num_child, t_count, t_range[0], t_range[1], maxt); },
         "2 2 4 2 4",
         ""},
        {"-T -x", {"-T", "-x"}, [] { return format("%d %d", use_thread, xflag); }, "1 1", "\tStonewall disabled\n"},
        {"-u 0 gives 1", {"-u", "0"}, [] { return format("%lld %d %d", maxt, uflag, trflag); }, "1 1 1", ""},
        {"-U", {"-U", "/mnt/t"}, [] { return format("%d %s", Uflag, mountname); }, "1 /mnt/t", ""},
        // Relative mount points are kept absolute, so "-a" can never reach umount as an option.
        {"-U relative", {"-U", "mnt"}, [] { return format("%d %s", Uflag, mountname); },
         "1 " + working_directory() + "/mnt", ""},
        {"-U starting with a dash", {"-U", "-a"}, [] { return format("%s", mountname); },
         working_directory() + "/-a", ""},
        {"-V pattern byte",
         {"-V", "165"},
         [] { return format("%d %d %x", sverify, verify, pattern); },
         "0 1 a5a5a5a5",
         "\tVerify Mode. Pattern a5a5a5a5\n\tPerformance measurements are invalid in this mode.\n"},
        {"-V 0 uses the start-up pattern byte", {"-V", "0"}, [] {
             // The byte is chosen at start-up, so no fixed text can be expected. The observer
             // compares inside the child and prints 1 when pattern matches. The cast keeps eight
             // bits, so no sign extension can spill into the shifted copies.
             unsigned int byte = static_cast<unsigned char>(get_pattern());
             // Verification uses the byte four times over. In the row above, 165 is a5 in
             // hexadecimal and gives a5a5a5a5. In the row below, 258 is 102 in hexadecimal, so
             // only 02 is left, and %x prints 2020202 without the leading zero.
             return format("%d", pattern == (byte | byte << 8 | byte << 16 | byte << 24));
         },
         "1", format("\tVerify Mode. Pattern %x\n\tPerformance measurements are invalid in this mode.\n", [] {
             // This lambda is called on the spot, in the parent, while the table is built. The row
             // therefore relies on get_pattern giving the same byte in the parent and in the
             // forked child.
             unsigned int byte = static_cast<unsigned char>(get_pattern());
             return byte | byte << 8 | byte << 16 | byte << 24;
         }())},
        {"-V with 258 uses byte 2", {"-V", "258"}, [] { return format("%x", pattern); }, "2020202",
         "\tVerify Mode. Pattern 2020202\n\tPerformance measurements are invalid in this mode.\n"},
        {"-w -W -z -Z",
         {"-w", "-W", "-z", "-Z"},
         [] { return format("%d %d %d %d", no_unlink, file_lock, NOCROSSflag, mmap_mix); },
         "1 1 1 1",
         "\tSetting no_unlink\n\tLock file when reading/writing.\n\tCross over of record size disabled.\n"
         "\tEnable mmap & file I/O mixing.\n"},
        {"-F takes maxt names and parsing goes on after them",
         {"-t", "2", "-F", "a", "b", "-w"},
         [] { return format("%d %s %s %d", mfflag, filearray[0], filearray[1], no_unlink); },
         "1 a b 1",
         "\tSetting no_unlink\n"},
        {"-F with -l alone stores nothing and re-reads its operand",
         {"-l", "2", "-F", "a", "-w"},
         [] { return format("%d %d %d", mfflag, filearray[0] == nullptr, no_unlink); },
         "1 1 1",
         "\tSetting no_unlink\n"},
        {"unknown letters are skipped", {"-9", "-w"}, [] { return format("%d", no_unlink); }, "1",
         "\tSetting no_unlink\n"},
    });
}

// Backing up onto an operand attached to -F ("-Fa") re-parsed the same argument forever.
TEST(Options, AttachedMinusFOperandWithoutWorkerCountDoesNotLoop)
{
    // -F takes as many names as maxt says, and -l sets mint and num_child but leaves maxt at 0, so
    // no name is taken here. no_unlink being 1 proves that the scan got past -Fa and reached -w.
    run_result outcome = parse({"-l", "2", "-Fa", "-w"}, [] { return format("%d %d", mfflag, no_unlink); });
    // If the parse looped, the child's alarm would end it with SIGALRM, which is not a normal
    // exit, so this is the check that fails.
    ASSERT_TRUE(outcome.exited) << "the parse did not end";
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find(separator)), "1 1");
}

// The description of the machine differs from host to host, so the test checks its shape: the
// fixed lead-in, then one line of 1 to 99 characters.
TEST(Options, MachineLineOfMinusM)
{
    run_result outcome = parse({"-M"});
    ASSERT_TRUE(outcome.exited);
    std::string header = outcome.out.substr(outcome.out.find(separator) + strlen(separator));
    const std::string prefix = "\n\tMachine = ";
    ASSERT_EQ(header.compare(0, prefix.size(), prefix), 0) << header;
    std::string machine = header.substr(prefix.size());
    // Calling back or pop_back on an empty string is undefined behaviour, so the test has to stop
    // here when nothing follows the lead-in.
    ASSERT_FALSE(machine.empty());
    EXPECT_EQ(machine.back(), '\n');
    // The line's own newline comes off first, so that the search below can only find one inside
    // the text and the length limit counts the text alone.
    machine.pop_back();
    EXPECT_EQ(machine.find('\n'), std::string::npos) << "cut at the first newline";
    EXPECT_LE(machine.size(), 99u);
    EXPECT_GT(machine.size(), 0u);
}

// Several rows put -w after a plus option to show where parsing resumes: no_unlink is 1 only when
// -w was read as an option. -+a consumes -x, so xflag stays 0. In the -+Z row the header keeps
// pattern 1010101, written when -V was handled, while the observer sees the a5a5a5a5 that -+Z left
// behind.
TEST(Options, PlusEffectsAndHeaderLines)
{
    // -+C and -+w keep the low byte of the operand as a signed value and then clamp it. 300 - 256
    // = 44 is kept; 150 reads as -106 and 200 as -56, and both become 0; -+C lowers 127 to 100.
    // -+p stays between 1 and 100, -+K 0 and -+S 0 are raised to 1, and -+x 1 is raised to 2.
    expect_effects({
        {"-+a skips its argument", {"-+a", "-x", "-w"}, [] { return format("%d %d", xflag, no_unlink); }, "0 1",
         "\tSetting no_unlink\n"},
        {"-+b", {"-+b"}, {}, "", ""},
        {"-+B", {"-+B"}, [] { return format("%d", seq_mix); }, "1", "\t>>> Sequential Mixed workload. <<<\n"},
        {"-+c",
         {"-+c", "masterhost"},
         [] {
             // Naming a controlling host makes this process a client. -+m, tested further down,
             // gives the opposite role: distributed is 1 in both, while client_tamrok and
             // master_tamrok change places.
             return format("%s %d %d %d", controlling_host_name, distributed, client_tamrok, master_tamrok);
         },
         "masterhost 1 1 0",
         ""},
        {"-+C low byte of 300", {"-+C", "300"}, [] { return format("%d", dedup_compress); }, "44",
         "\tDedupe within 44 percent.\n"},
        {"-+C above 100", {"-+C", "127"}, [] { return format("%d", dedup_compress); }, "100",
         "\tDedupe within 100 percent.\n"},
        {"-+C 150 has a negative low byte", {"-+C", "150"}, [] { return format("%d", dedup_compress); }, "0",
         "\tDedupe within 0 percent.\n"},
        {"-+C negative", {"-+C", "-4"}, [] { return format("%d", dedup_compress); }, "0",
         "\tDedupe within 0 percent.\n"},
        {"-+d", {"-+d"}, [] { return format("%d %d", diag_v, sverify); }, "1 0",
         "\t>>> I/O Diagnostic mode enabled. <<<\n\tPerformance measurements are invalid in this mode.\n"},
        {"-+D", {"-+D"}, [] { return format("%d", odsync); }, "1", "\t>>> O_DSYNC mode enabled. <<<\n"},
        {"-+E", {"-+E"}, [] { return format("%d %d %d", sverify, no_unlink, no_write); }, "2 1 1",
         "\t>>> No Verify mode. <<<\n"},
        {"-+h", {"-+h", "myhost"}, [] { return format("%s", controlling_host_name); }, "myhost",
         "\tHostname = myhost\n"},
        {"-+H and -+P", {"-+H", "timehost", "-+P", "7777"},
         [] { return format("%s %s", pit_hostname, pit_service); }, "timehost 7777",
         "\tPIT_host timehost\n\tPIT_port 7777\n"},
        {"-+k", {"-+k"}, [] { return format("%d", aggflag); }, "1", ""},
        {"-+K not positive gives 1", {"-+K", "0"}, [] { return format("%d %d", Kplus_readers, Kplus_flag); },
         "1 1", "\tManual control of test 8. >>> Very Experimental. Quon special <<<\n"},
        {"-+l", {"-+l"}, [] { return format("%d %d", rlocking, share_file); }, "1 0",
         "\t>>> Record locking mode enabled. <<<\n"},
        {"-+L", {"-+L"}, [] { return format("%d %d", rlocking, share_file); }, "1 1",
         "\t>>> Record locking, shared file mode enabled. <<<\n"},
        {"-+n -+N -+s -+t -+T",
         {"-+n", "-+N", "-+s", "-+t", "-+T"},
         [] { return format("%d %d %d %d %d", noretest, notruncate, silent, speed_code, L_flag); },
         "1 1 1 1 1",
         "\tNo retest option selected\n"},
        {"-+p above 100", {"-+p", "150"}, [] { return format("%d", pct_read); }, "100",
         "\tPercent read in mix test is 100\n"},
        {"-+p 0 gives 1", {"-+p", "0"}, [] { return format("%d", pct_read); }, "1",
         "\tPercent read in mix test is 1\n"},
        {"-+q shows the value before the clamp",
         {"-+q", "-3"},
         [] { return format("%lld %d", rest_val, restf); },
         "0 1",
         "\tDelay -3 seconds between tests enabled.\n"},
        {"-+q", {"-+q", "2"}, [] { return format("%lld", rest_val); }, "2", "\tDelay 2 seconds between tests enabled.\n"},
        {"-+S 0 gives 1", {"-+S", "0"}, [] { return format("%d", dedup_mseed); }, "1", "\tDedup manual seed 1 .\n"},
        {"-+U", {"-+U"}, [] { return format("%d", unbuffered); }, "1",
         "\tUnbuffered Windows API usage. >>> Very Experimental <<<\n"},
        {"-+V", {"-+V"}, [] { return format("%d %d", share_file, rlocking); }, "1 0",
         "\t>>> Shared file mode enabled. <<<\n"},
        {"-+w low byte of 300", {"-+w", "300"}, [] { return format("%d", dedup); }, "44",
         "\tDedup activated 44 percent.\n"},
        {"-+w 0", {"-+w", "0"}, [] { return format("%d", dedup); }, "0", "\tDedup activated 0 percent.\n"},
        {"-+w 200 has a negative low byte", {"-+w", "200"}, [] { return format("%d", dedup); }, "0",
         "\tDedup activated 0 percent.\n"},
        {"-+w takes a value that looks like an option", {"-+w", "-5", "-w"},
         [] { return format("%d %d", dedup, no_unlink); }, "0 1",
         "\tDedup activated 0 percent.\n\tSetting no_unlink\n"},
        {"-+x 1 gives 2", {"-+x", "1"}, [] { return format("%d", multiplier); }, "2", ""},
        {"-+x", {"-+x", "4"}, [] { return format("%d", multiplier); }, "4", ""},
        {"-+X", {"-+X"}, [] { return format("%d %d %d %x", X_flag, sverify, verify, pattern); }, "1 1 1 bbbbbbbb",
         "\tShort circuit mode. For\n\t filesystem development testing ONLY !\n"},
        {"-+y", {"-+y", "30"}, [] { return format("%d", dedup_interior); }, "30",
         "\tDedupe within & across 30 percent.\n"},
        {"-+Z after -V", {"-V", "1", "-+Z"}, [] { return format("%d %d %d %x", Z_flag, sverify, verify, pattern); },
         "1 1 1 a5a5a5a5",
         "\tVerify Mode. Pattern 1010101\n\tPerformance measurements are invalid in this mode.\n"
         "\tUsing old data sets.\n\t Performance measurements may be invalid in this\n"
         "\t mode due to published hack.\n"},
        {"plus option grouped after a letter", {"-a+p", "50"}, [] { return format("%d %d", aflag, pct_read); },
         "1 50", "\tAuto Mode\n\tPercent read in mix test is 50\n"},
        {"plus operand as a separate argument", {"-+", "B"}, [] { return format("%d", seq_mix); }, "1",
         "\t>>> Sequential Mixed workload. <<<\n"},
    });
}

// The resolution printed can differ between hosts and runs, so only the text on either side of the
// number is fixed. The second line has no such figure and is compared whole.
TEST(Options, PlusUShowsTheCpuResolution)
{
    run_result outcome = parse({"-+u"}, [] { return format("%d", cpuutilflag); });
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, 0);
    size_t cut = outcome.out.find(separator);
    EXPECT_EQ(outcome.out.substr(0, cut), "1");
    std::vector<std::string> lines =
        tamrok_test::split_lines(outcome.out.substr(cut + strlen(separator)), true);
    ASSERT_EQ(lines.size(), 2u) << outcome.out;
    EXPECT_EQ(lines[0].rfind("\tCPU utilization Resolution = ", 0), 0u) << lines[0];
    // 10 is the length of the expected ending, counting its leading space and its newline.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 10), " seconds.\n") << lines[0];
    EXPECT_EQ(lines[1], "\tCPU utilization Excel chart enabled\n");
}

TEST(Options, PlusMReadsTheClientFile)
{
    tamrok_test::scoped_temp_dir dir;
    std::string clients = dir.file("clients");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child opens it. The first line is a comment, so two clients must be counted
    // out of three lines.
    std::ofstream(clients) << "# two clients\nhost1 /tmp /usr/bin/tamrok\nhost2 /tmp /usr/bin/tamrok\n";
    run_result outcome = parse({"-+m", clients}, [] {
        return format("%s %d %d %d %d", client_filename, clients_found, distributed, master_tamrok, client_tamrok);
    });
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.out;
    // The whole output is compared in one go: the path as given, the count of 2, the role flags,
    // the separator and the single header line.
    EXPECT_EQ(outcome.out, clients + " 2 1 1 0" + separator + "\tNetwork distribution mode enabled.\n");

    std::string empty = dir.file("empty");
    std::ofstream(empty) << "# no clients\n";
    outcome = parse({"-+m", empty});
    // A file with nothing but a comment gives no clients. The output below has no separator, so
    // the process ended inside the parse and never reached the header lines.
    EXPECT_EQ(outcome.exit_status, EXIT_NO_CLIENTS);
    EXPECT_EQ(outcome.out, "Error reading client file");
}

// One row of the refusal tables. out is everything the child wrote to standard output, not just a
// part that must occur in it.
struct refusal_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
};

// No observer is passed because process_options is not expected to return. If it did, the
// separator would be in the output and the comparison would fail, so even a row with EXIT_OK and
// empty output, like -h after -+s, proves that the process ended inside the parse.
void expect_refusals(const std::vector<refusal_case>& cases)
{
    for (const auto& c : cases) {
        run_result outcome = parse(c.args);
        ASSERT_TRUE(outcome.exited) << c.name;
        EXPECT_EQ(outcome.exit_status, c.status) << c.name;
        EXPECT_EQ(outcome.out, c.out) << c.name;
    }
}

// Options that exclude each other appear in both orders because the status depends on which one is
// read second: -t after -U and -U after -t print the same text but end with different statuses.
TEST(Options, RefusedOperandsAndOrders)
{
    const std::string remount = "Can not run throughput tests with unmount & remounts.";
    const std::string streams = "Invalid options: maximum streams for throughput is MAXSTREAMS";
    const std::string exclusive = "invalid options: -f and -F are mutually exclusive";
    const std::string record = "Error: maximum record size 32768 KB is greater than maximum buffer size 16384 KB\n ";
    // -F needs a worker count before it, so -F a -t 1 is refused although the count follows. The
    // -t message prints the number parsed and then the operand as typed, hence 300 300x; 256
    // itself is accepted. -q 32m is 32768 KB, twice the 16384 KB limit, and -r 32768 reaches the
    // same refusal.
    expect_refusals({
        {"-f after -F", {"-t", "1", "-F", "a", "-f", "b"}, EXIT_F_AFTER_BIG_F, exclusive},
        {"-F after -f", {"-t", "1", "-f", "b", "-F", "a"}, EXIT_BIG_F_AFTER_F, exclusive},
        {"-F before -t", {"-F", "a", "-t", "1"}, EXIT_BIG_F_BEFORE_T, "invalid options: must specify -t N before -F"},
        {"-F with too few names", {"-t", "3", "-F", "a", "b"}, EXIT_TOO_FEW_NAMES,
         "invalid options: not enough filenames for 3 streams\n"},
        {"-t after -U", {"-U", "/m", "-t", "2"}, EXIT_T_WITH_UMOUNT, remount},
        {"-U after -t", {"-t", "2", "-U", "/m"}, EXIT_UMOUNT_WITH_T, remount},
        {"-U after -l", {"-l", "2", "-U", "/m"}, EXIT_UMOUNT_WITH_T, remount},
        {"-l after -U", {"-U", "/m", "-l", "2"}, EXIT_L_WITH_U, remount},
        {"-u after -U", {"-U", "/m", "-u", "2"}, EXIT_U_WITH_UMOUNT, remount},
        {"-t above 256", {"-t", "257"}, EXIT_TOO_MANY_T,
         "invalid options: maximum streams for throughput is MAXSTREAMSNumchild 257 257\n"},
        {"-t 256 is allowed, 300x is not", {"-t", "256", "-t", "300x"}, EXIT_TOO_MANY_T,
         "invalid options: maximum streams for throughput is MAXSTREAMSNumchild 300 300x\n"},
        {"-l above 256", {"-l", "300"}, EXIT_TOO_MANY_MINT, streams},
        {"-u above 256", {"-u", "300"}, EXIT_TOO_MANY_MAXT, streams},
        {"-i 9", {"-i", "9"}, EXIT_PREAD_TEST, "\tPread tests not available on this operating system."},
        {"-i 12", {"-i", "0", "-i", "12"}, EXIT_PREAD_TEST, "\tPread tests not available on this operating system."},
        {"-q above 16 MB", {"-q", "32m"}, EXIT_REC_ABOVE_MAX, record},
        {"-r above 16 MB", {"-r", "32768"}, EXIT_REC_ABOVE_MAX, record},
        {"-+r is not supported", {"-+r"}, EXIT_UNSUPPORTED_PLUS, "Unsupported Plus option -> r <-\n"},
        {"the whole + operand is shown", {"-+rq"}, EXIT_UNSUPPORTED_PLUS, "Unsupported Plus option -> rq <-\n"},
        {"-h after -+s prints nothing", {"-+s", "-h"}, EXIT_OK, ""},
    });
}

TEST(Options, PlusOptionWithoutItsValue)
{
    std::vector<refusal_case> cases;
    // Each option is the last argument, so there is nothing left for it to take. An argument after
    // it would not do for this test, since -+w accepts even -5 as its value.
    for (const char* letter : {"c", "C", "h", "p", "q", "S", "w", "x", "y"})
        cases.push_back({letter, {"-w", std::string("-+") + letter}, EXIT_PLUS_OPERAND,
                         std::string("-+") + letter + " takes an operand !!"});
    // The messages of -+H and -+P lack the word "an", so they cannot come from the loop above. -+K
    // and -+m follow separately because each has a status of its own.
    cases.push_back({"H", {"-+H"}, EXIT_PLUS_OPERAND, "-+H takes operand !!"});
    cases.push_back({"P", {"-+P"}, EXIT_PLUS_OPERAND, "-+P takes operand !!"});
    cases.push_back({"K", {"-+K"}, EXIT_PLUS_K_OPERAND, "-+K takes an operand !!"});
    cases.push_back({"m", {"-+m"}, EXIT_PLUS_M_OPERAND, "-+m takes an operand. ( filename )"});
    expect_refusals(cases);
}

// Names longer than their buffers used to be copied past the end or cut short; they are
// refused, naming the option and its limit, and the longest name that fits is kept whole.
TEST(Options, OperandTooLongIsRefusedNotTruncated)
{
    // Each row gives the longest operand that must be accepted, which leaves one byte of the
    // buffer for the terminator. -f gives up six more for .DUMMY: with NAME_BYTES at 1000 its
    // limit is 1000 - 1 - 6 = 993.
    struct case_ {
        const char* name;
        std::vector<std::string> leading;  // arguments before the option
        const char* option;
        int limit;  // longest accepted operand
        std::function<std::string()> stored;
        // Only -U sets this. A relative mount point is stored with the working directory in front,
        // so its length would depend on where the tests run; a leading slash keeps the operand as
        // it is.
        const char* start = "";  // what the operand starts with
    } cases[] = {
        {"-f (its .DUMMY name must fit too)", {}, "-f", NAME_BYTES - 1 - 6, [] { return std::string(filename); }},
        {"-b", {}, "-b", NAME_BYTES - 1, [] { return std::string(bif_filename); }},
        {"-U (absolute)", {}, "-U", NAME_BYTES - 1, [] { return std::string(mountname); }, "/"},
        {"-+c", {}, "-+c", HOST_NAME_BYTES - 1, [] { return std::string(controlling_host_name); }},
        {"-+h", {}, "-+h", HOST_NAME_BYTES - 1, [] { return std::string(controlling_host_name); }},
        {"-+H", {}, "-+H", PIT_HOST_BYTES - 1, [] { return std::string(pit_hostname); }},
        {"-+P", {}, "-+P", PIT_SERVICE_BYTES - 1, [] { return std::string(pit_service); }},
    };
    for (const auto& c : cases) {
        // The start counts towards the limit: for -U one slash and 998 letters make the 999
        // allowed.
        std::string fits = c.start + std::string(static_cast<size_t>(c.limit) - strlen(c.start), 'n');
        std::vector<std::string> args = c.leading;
        args.push_back(c.option);
        args.push_back(fits);
        run_result outcome = parse(args, c.stored);
        EXPECT_EQ(outcome.exit_status, 0) << c.name;
        // Comparing the full name, not just its length, would also show a name that was altered on
        // its way into the buffer.
        EXPECT_EQ(outcome.out.substr(0, outcome.out.find(separator)), fits) << c.name;

        // One character above the limit, with all other arguments unchanged, so only the length
        // can cause the refusal.
        args.back() += "n";
        outcome = parse(args);
        EXPECT_EQ(outcome.exit_status, EXIT_OPERAND_TOO_LONG) << c.name;
        // This message is expected on standard error, while the rows of the refusal tables expect
        // theirs on standard output. A new case has to check the right stream.
        EXPECT_EQ(outcome.err, format("invalid options: the operand of %s is longer than %d characters\n", c.option,
                                      c.limit))
            << c.name;
    }
    // Refused before anything is opened or read.
    for (const char* option : {"-X", "-Y"}) {
        run_result outcome = parse({option, std::string(NAME_BYTES, 't')});
        EXPECT_EQ(outcome.exit_status, EXIT_OPERAND_TOO_LONG) << option;
        EXPECT_EQ(outcome.err, format("invalid options: the operand of %s is longer than 999 characters\n", option))
            << option;
    }
    // As many characters as the buffer has bytes, so the name would fit only without its
    // terminator; the limit shown is one less.
    run_result outcome = parse({"-+m", std::string(CLIENT_FILE_NAME_BYTES, 'c')});
    EXPECT_EQ(outcome.exit_status, EXIT_OPERAND_TOO_LONG);
    EXPECT_EQ(outcome.err, "invalid options: the operand of -+m is longer than 255 characters\n");
}

// Only the second name is long, which shows that the length check also covers the names -F takes
// after its first operand.
TEST(Options, WorkerFileNameTooLongIsRefused)
{
    std::string fits(NAME_BYTES - 1, 'w');
    // -t 2 has to come first so that -F takes two names. Its second name lands in filearray[1],
    // where all 999 characters must arrive.
    run_result outcome = parse({"-t", "2", "-F", "a", fits}, [] { return format("%zu", strlen(filearray[1])); });
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find(separator)), "999");

    outcome = parse({"-t", "2", "-F", "a", fits + "w"});
    EXPECT_EQ(outcome.exit_status, EXIT_OPERAND_TOO_LONG);
    // The message counts names from 1, so file name 2 is the one meant for filearray[1].
    EXPECT_EQ(outcome.err, "invalid options: the file name 2 of -F is longer than 999 characters\n");
}

// More than 100 -s, -r or -t values used to be written past the end of their lists.
TEST(Options, MoreThanAHundredListValuesAreRefused)
{
    for (const char* option : {"-s", "-r", "-t"}) {
        std::vector<std::string> args;
        // Fills the list exactly, which must still be accepted. The operand 4 is valid for all
        // three options, so only the number of values can matter.
        for (int i = 0; i < RANGE_ENTRIES; i++) {
            args.push_back(option);
            args.push_back("4");
        }
        run_result outcome = parse(args, [] { return format("%d %d %d", s_count, r_count, t_count); });
        EXPECT_EQ(outcome.exit_status, 0) << option;
        // The 101st value is the first one without a place in the list.
        args.push_back(option);
        args.push_back("4");
        outcome = parse(args);
        EXPECT_EQ(outcome.exit_status, EXIT_TOO_MANY_VALUES) << option;
        EXPECT_EQ(outcome.err, format("invalid options: at most 100 %s values can be given\n", option)) << option;
    }
}

// A hundred -s values give more header lines than splash has slots; nothing is lost or
// written past it.
TEST(Options, HeaderLinesBeyondTheSplashSlotsAreKept)
{
    std::vector<std::string> args;
    for (int i = 1; i <= RANGE_ENTRIES; i++) {
        args.push_back("-s");
        // Every size is different, so the last header line can also show that the order was kept,
        // not only the count.
        args.push_back(std::to_string(i));
    }
    run_result outcome = parse(args, [] { return format("%d %d", splash_line, header_line_count()); });
    ASSERT_EQ(outcome.exit_status, 0);
    size_t cut = outcome.out.find(separator);
    // splash_line stops at 80 while header_line_count goes on to 100: the last 20 lines exist only
    // in the list that header_line reads.
    EXPECT_EQ(outcome.out.substr(0, cut), "80 100");
    std::vector<std::string> lines =
        tamrok_test::split_lines(outcome.out.substr(cut + strlen(separator)), true);
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines[99], "\tFile size set to 100 KB\n");
}

TEST(Options, LongHeaderLineIsKeptWholeAndSplashStaysBounded)
{
    std::string long_name = std::string(HOST_NAME_BYTES - 1, 'h');
    // The same line is read in two places. splash[0] holds a cut copy of 79 characters whose slot
    // still ends with a null byte, while header_line gives the complete text, checked after the
    // separator.
    run_result outcome = parse({"-+h", long_name}, [] {
        return format("%zu %d", strlen(splash[0]), splash[0][SPLASH_BYTES - 1] == '\0');
    });
    ASSERT_EQ(outcome.exit_status, 0);
    size_t cut = outcome.out.find(separator);
    EXPECT_EQ(outcome.out.substr(0, cut), "79 1");
    EXPECT_EQ(outcome.out.substr(cut + strlen(separator)), "\tHostname = " + long_name + "\n");
}

TEST(Options, HelpText)
{
    run_result outcome = parse({"-h"});
    ASSERT_EQ(outcome.exit_status, 0);
    std::vector<std::string> lines = tamrok_test::split_lines(outcome.out, true);
    ASSERT_EQ(lines.size(), 107u);
    EXPECT_EQ(lines[0], "tamrok: help mode\n");
    EXPECT_EQ(lines[1], "\n");
    EXPECT_EQ(lines[2], "    Usage: tamrok [-s filesize_Kb] [-r record_size_Kb] [-f [path]filename] [-h]\n");
    EXPECT_EQ(lines[14], " \n");
    EXPECT_EQ(lines[15], "           -a  Auto mode\n");
    EXPECT_EQ(lines[106], "           -+P Service     Service  of the PIT server.\n");
}

TEST(Options, VersionText)
{
    run_result outcome = parse({"-v"});
    ASSERT_EQ(outcome.exit_status, 0);
    std::string expected = "       'Tamrok' Filesystem Benchmark Program\n \n        Version $Revision: 3.343 $\n";
    // The width is the pointer size of the test's own build, 8 bytes * 8 = 64 on a 64-bit
    // platform, so the test and the parsing code have to be built for the same one.
    expected += format("\tCompiled for %d bit mode.\n \n", static_cast<int>(sizeof(void*) * 8));
    // The names come from the array itself, so editing that list does not break the comparison;
    // the last check of this test still requires the developers' line to be there.
    for (const char* line : author_lines)
        expected += std::string(line) + "\n";
    EXPECT_EQ(outcome.out, expected);
    // On 64-bit builds the line is also checked as a literal, so that this check does not rest on
    // the same calculation as the expected text.
    if (sizeof(void*) == 8) {
        EXPECT_NE(outcome.out.find("\tCompiled for 64 bit mode.\n"), std::string::npos);
    }
    EXPECT_NE(outcome.out.find("the tamrok developers"), std::string::npos);
}

}  // namespace
