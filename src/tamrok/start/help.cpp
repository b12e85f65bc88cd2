// The texts that end a run at once: the help text of -h and the version text of -v.
#include "start/start.h"

#include "run/settings.h"

#include <cstdio>

namespace {

// Text of the help screen, one entry per output line, printed by show_help in array order. Entries
// carry no newline because the loop there adds one, and a lone space makes a separator line. Keep
// the comma after each entry: adjacent string literals join, so a dropped comma compiles quietly
// and runs two lines together. A description too long for one line continues in an entry of its
// own, indented by hand, as under -i. The test numbers listed for -i are the indices the start-up
// checks use in include_test, so both must change together; 11, pwritev, for instance, is among
// those check_read_only turns down under -+E.
const char* const help_lines[] = {
    "    Usage: tamrok [-s filesize_Kb] [-r record_size_Kb] [-f [path]filename] [-h]",
    "                  [-i test] [-E] [-p] [-a] [-A] [-z] [-Z] [-m] [-M] [-t children]",
    "                  [-l min_number_procs] [-u max_number_procs] [-v] [-R] [-x] [-o]",
    "                  [-d microseconds] [-F path1 path2...] [-V pattern] [-j stride]",
    "                  [-T] [-C] [-B] [-D] [-G] [-I] [-H depth] [-k depth] [-U mount_point]",
    "                  [-S cache_size] [-O] [-L cacheline_size] [-K] [-g maxfilesize_Kb]",
    "                  [-n minfilesize_Kb] [-N] [-Q] [-P start_cpu] [-e] [-c] [-b Excel.xls]",
    "                  [-J milliseconds] [-X write_telemetry_filename] [-w] [-W]",
    "                  [-Y read_telemetry_filename] [-y minrecsize_Kb] [-q maxrecsize_Kb]",
    "                  [-+u] [-+m cluster_filename] [-+d] [-+x multiplier] [-+p # ]",
    "                  [-+r] [-+t] [-+X] [-+Z] [-+w percent dedupable] [-+y percent_interior_dedup]",
    "                  [-+C percent_dedup_within]",
    " ",
    "           -a  Auto mode",
    "           -A  Auto2 mode",
    "           -b Filename  Create Excel worksheet file",
    "           -B  Use mmap() files",
    "           -c  Include close in the timing calculations",
    "           -C  Show bytes transferred by each child in throughput testing",
    "           -d #  Microsecond delay out of barrier",
    "           -D  Use msync(MS_ASYNC) on mmap files",
    "           -e  Include flush (fsync,fflush) in the timing calculations",
    "           -E  Run extension tests",
    "           -f filename  to use",
    "           -F filenames  for each process/thread in throughput test",
    "           -g #  Set maximum file size (in Kbytes) for auto mode (or #m or #g)",
    "           -G  Use msync(MS_SYNC) on mmap files",
    "           -h  help",
    "           -H #  Use POSIX async I/O with # async operations",
    "           -i #  Test to run (0=write/rewrite, 1=read/re-read, 2=random-read/write",
    "                 3=Read-backwards, 4=Re-write-record, 5=stride-read, 6=fwrite/re-fwrite",
    "                 7=fread/Re-fread, 8=random_mix, 9=pwrite/Re-pwrite, 10=pread/Re-pread",
    "                 11=pwritev/Re-pwritev, 12=preadv/Re-preadv)",
    "           -I  Use VxFS VX_DIRECT, O_DIRECT,or O_DIRECTIO for all file operations",
    "           -j #  Set stride of file accesses to (# * record size)",
    "           -J #  milliseconds of compute cycle before each I/O operation",
    "           -k #  Use POSIX async I/O (no bcopy) with # async operations",
    "           -K  Create jitter in the access pattern for readers",
    "           -l #  Lower limit on number of processes to run",
    "           -L #  Set processor cache line size to value (in bytes)",
    "           -m  Use multiple buffers",
    "           -M  Report uname -a output",
    "           -n #  Set minimum file size (in Kbytes) for auto mode (or #m or #g)",
    "           -N  Report results in microseconds per operation",
    "           -o  Writes are synch (O_SYNC)",
    "           -O  Give results in ops/sec.",
    "           -p  Purge on",
    "           -P #  Bind processes/threads to processors, starting with this cpu",
    "           -q #  Set maximum record size (in Kbytes) for auto mode (or #m or #g)",
    "           -Q  Create offset/latency files",
    "           -r #  record size in Kb",
    "              or -r #k .. size in Kb",
    "              or -r #m .. size in Mb",
    "              or -r #g .. size in Gb",
    "           -R  Generate Excel report",
    "           -s #  file size in Kb",
    "              or -s #k .. size in Kb",
    "              or -s #m .. size in Mb",
    "              or -s #g .. size in Gb",
    "           -S #  Set processor cache size to value (in Kbytes)",
    "           -t #  Number of threads or processes to use in throughput test",
    "           -T  Use POSIX pthreads for throughput tests",
    "           -u #  Upper limit on number of processes to run",
    "           -U  Mount point to remount between tests",
    "           -v  version information",
    "           -V #  Verify data pattern write/read",
    "           -w  Do not unlink temporary file",
    "           -W  Lock file when reading or writing",
    "           -x  Turn off stone-walling",
    "           -X filename  Write telemetry file. Contains lines with (offset reclen compute_time) in ascii",
    "           -y #  Set minimum record size (in Kbytes) for auto mode (or #m or #g)",
    "           -Y filename  Read  telemetry file. Contains lines with (offset reclen compute_time) in ascii",
    "           -z  Used in conjunction with -a to test all possible record sizes",
    "           -Z  Enable mixing of mmap I/O and file I/O",
    "           -+E Use existing non-Tamrok file for read-only testing",
    "           -+K Quon special. Manual control of test 8.",
    "           -+m  Cluster_filename   Enable Cluster testing",
    "           -+d  File I/O diagnostic mode. (To troubleshoot a broken file I/O subsystem)",
    "           -+u  Enable CPU utilization output (Experimental)",
    "           -+x # Multiplier to use for incrementing file and record sizes",
    "           -+p # Percentage of mix to be reads",
    "           -+r Enable O_RSYNC|O_SYNC for all testing.",
    "           -+t Enable network performance test. Requires -+m ",
    "           -+n No retests selected.",
    "           -+k Use constant aggregate data set size.",
    "           -+q Delay in seconds between tests.",
    "           -+l Enable record locking mode.",
    "           -+L Enable record locking mode, with shared file.",
    "           -+B Sequential mixed workload.",
    "           -+D Enable O_DSYNC mode.",
    "           -+N Do not truncate existing files on sequential writes.",
    "           -+S # Dedup-able data is limited to sharing within each numerically",
    "                 identified file set",
    "           -+V Enable shared file. No locking.",
    "           -+U Windows Unbufferd I/O API (Very Experimental)",
    "           -+X Enable short circuit mode for filesystem testing ONLY",
    "               ALL Results are NOT valid in this mode.",
    "           -+Z Enable old data set compatibility mode. WARNING.. Published",
    "               hacks may invalidate these results and generate bogus, high",
    "               values for results.",
    "           -+w ## Percent of dedup-able data in buffers.",
    "           -+y ## Percent of dedup-able within & across files in buffers.",
    "           -+C ## Percent of dedup-able within & not across files in buffers.",
    "           -+H Hostname    Hostname of the PIT server.",
    "           -+P Service     Service  of the PIT server.",
};

}  // namespace

// Writes the title and then the whole table to standard output. It only prints and returns, so
// ending the run is left to the caller. prepare_process has by then switched stdout to unbuffered,
// which is why no flush follows.
void show_help()
{
    // Silent mode drops the whole screen, title included, and the caller gets no sign that nothing
    // was printed. Only a flag already set at this moment counts.
    if (silent)
        return;
    // The second newline leaves an empty line between the title and the usage synopsis that opens
    // the table.
    printf("tamrok: help mode\n\n");
    // The loop takes its bound from the array itself, so entries can be added or removed without a
    // count or an end marker to maintain. Each entry goes through %s rather than serving as the
    // format, so a percent sign in a help text would print as it stands.
    for (const char* line : help_lines)
        printf("%s\n", line);
}

// Prints the version block to standard output and returns to the caller. Unlike show_help it does
// not look at silent, so the text appears in silent mode too. The version, platform and author
// texts are the same ones add_fixed_header_lines puts in the run header; a change to them shows in
// both places, while the build name appears only in the header.
void show_version()
{
    printf("%s\n", "       'Tamrok' Filesystem Benchmark Program");
    // The separator is a line holding one space, as in the help table, not an empty line.
    printf("%s\n", " ");
    printf("%s\n", version_text);
    printf("%s\n", compiled_for_text());
    printf("%s\n", " ");
    // This needs author_lines declared as an array of known size; behind a plain pointer the loop
    // would not compile. The header counts the same lines with AUTHOR_LINES and adds an empty line
    // after the last, whereas here each line gets a single newline.
    for (const char* line : author_lines)
        printf("%s\n", line);
}
