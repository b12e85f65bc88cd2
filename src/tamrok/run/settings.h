// Process-wide run settings of tamrok: every parameter of a run, with the value it has before
// the command line is read. Options (options.cpp) change them, the start-up sequence (entry.cpp)
// derives the rest; afterwards every test reads them. Worker processes inherit them at fork,
// worker threads share them, a cluster client overwrites them from its master's message.
//
// Widths follow the data model: a flag is a signed byte that its option increments (0 is off),
// sizes and counts are 64-bit, file sizes are in KB (1 KB = 1024 bytes), record sizes in bytes.
#pragma once

#include <cstdint>
#include <cstdio>

// ---- Fixed limits of the data model ----
constexpr int MAXSTREAMS = 256;                   // most throughput workers; -t, -l, -u refuse more
constexpr int MAX_X = 100;                        // columns of report_array, report_darray, runtimes
constexpr int MAX_Y = 512;                        // rows of report_array and runtimes
constexpr long long MAX_BUFFER_BYTES = 16777216;  // largest record and transfer buffer (16384 KB)
constexpr long long MIN_RECORD_BYTES = 128;       // smallest record length
constexpr long long MAX_KILOBYTES = 9223372036854775807LL / 1024;  // largest file size (2^53 - 1 KB)
constexpr int NAME_BYTES = 1000;                  // capacity of every file-name buffer, NUL included
constexpr int RANGE_ENTRIES = 100;                // capacity of s_range, r_range, t_range
constexpr int SPLASH_LINES = 80;                  // header lines kept in splash
constexpr int SPLASH_BYTES = 80;                  // bytes per header line, NUL included
constexpr int COMMAND_LINE_BYTES = 1024;          // saved command line, NUL included
constexpr long long CROSSOVER_RECORD_BYTES = 65536;  // first record size for files above xover
constexpr int HOST_NAME_BYTES = 100;              // controlling_host_name
constexpr int CLIENT_FILE_NAME_BYTES = 256;       // client_filename
constexpr int PIT_HOST_BYTES = 40;                // pit_hostname
constexpr int PIT_SERVICE_BYTES = 8;              // pit_service
constexpr int MONITOR_BYTES = 256;                // imon_start, imon_stop and the command built from them
constexpr int INCLUDE_TEST_SLOTS = 50;            // counters of include_test

// ---- Sizes and the sweep ----
extern long long kilobytes64;        // KB; file size of the current run (512)
extern long long reclen;             // bytes; record size of the current run (1024, 4096 unless -r)
extern long long numrecs64;          // records per file = kilobytes64 * 1024 / reclen
extern long long min_file_size;      // KB; smallest file of the sweep (64)
extern long long max_file_size;      // KB; largest file of the sweep (524288)
extern long long minimum_file_size;  // KB; -n value, applied when the sweep starts; 0 means not given
extern long long maximum_file_size;  // KB; -g value, applied when the sweep starts; 0 means not given
extern long long min_rec_size;       // bytes; smallest record of the sweep (4096)
extern long long max_rec_size;       // bytes; largest record of the sweep (16777216)
extern long long orig_min_rec_size;  // bytes; min_rec_size before the crossover rule changed it
extern long long orig_max_rec_size;  // bytes; max_rec_size as given
extern long long xover;              // KB; files above this start the record sweep at 64 KB (16384)
extern int multiplier;               // factor between consecutive sweep sizes (2; never below 2)
extern long long s_range[RANGE_ENTRIES];  // KB; the -s values in command-line order
extern int s_count;                       // entries used in s_range
extern long long r_range[RANGE_ENTRIES];  // bytes; the -r values in command-line order
extern int r_count;                       // entries used in r_range
extern long long page_size;          // bytes; alignment and the -n floor (4096)
extern unsigned int cache_size;      // bytes; processor cache size (1 MB; -S in KB, 0 keeps 1 MB)
extern int cache_line_size;          // bytes; processor cache line (32; -L, 0 keeps 32)
extern long long stride;             // records; stride of the stride read (17)
extern signed char stride_flag;      // -j was given

// ---- Test selection ----
extern long long include_test[INCLUDE_TEST_SLOTS];  // -i counters, indexes 0..12 used
extern signed char include_tflag;       // at least one test was selected explicitly
extern unsigned long long include_mask; // bit i: test i (0..8) selected; derived after the options
extern signed char RWONLYflag;          // -A: only tests 0 and 1
extern signed char aflag;               // automatic sweep
extern long long auto_mode;             // automatic mode was asked for by -a or -A
extern signed char NOCROSSflag;         // crossover rule off
extern signed char rflag;               // a single explicit record size
extern signed char sflag;               // a single explicit file size
extern signed char yflag, qflag, nflag, gflag;  // explicit sweep bounds -y, -q, -n, -g
extern signed char Eflag;               // -E: extension tests asked for (only the titles change)
extern signed char noretest;            // -+n: tests skip their second pass
extern signed char seq_mix;             // -+B: the mixed workload is sequential
extern int pct_read;                    // -+p: percent of reads in the mixed workload (1..100; 0 unset)
extern int Kplus_readers;               // -+K: manual reader count of the mixed workload
extern signed char Kplus_flag;          // -+K was given

// ---- File access modes ----
extern signed char oflag;         // -o: O_SYNC writes
extern signed char odsync;        // -+D: O_DSYNC writes
extern int rlocking;              // -+l, -+L: lock each record's byte range
extern int share_file;            // -+L, -+V: throughput workers share one file
extern int file_lock;             // -W: whole-file lock while reading or writing
extern signed char mmapflag;      // -B, -D: memory-mapped file access
extern signed char mmapnsflag;    // -B: mapped writes without msync
extern signed char mmapasflag;    // -D: msync(MS_ASYNC) after each mapped write
extern signed char mmapssflag;    // -G: msync(MS_SYNC) after each mapped write
extern signed char mmap_mix;      // -Z: mix mapped and plain access
extern signed char async_flag;    // -H, -k: asynchronous I/O (always refused at start-up)
extern signed char no_copy_flag;  // -k
extern signed char k_flag;        // -k
extern signed char h_flag;        // -H
extern long long depth;           // -H, -k: asynchronous queue depth
extern signed char unbuffered;    // -+U: unbuffered, write-through access (O_DIRECT|O_SYNC here)
extern signed char notruncate;    // -+N: sequential writes keep an existing file
extern signed char include_close; // -c: close inside the timed interval
extern signed char include_flush; // -e: fsync inside the timed interval
extern long long fetchon;         // prefetch the buffer before timing (1 at start; -p, -m clear it)
extern long long purge;           // -p: purge the processor cache before each operation
extern signed char pflag;         // -p was given
extern long long multi_buffer;    // -m: rotate through the 16 MB work area
extern signed char mflag;         // -m was given
extern char* mbuffer;             // -m work area of 16 MB; null without -m
extern signed char disrupt_flag;  // -K: jitter in read patterns
extern float compute_time;        // seconds of compute delay before each operation (-J ms / 1000)
extern signed char compute_flag;  // a compute delay is in force
extern signed char jflag;         // -J was given
extern long long delay_start;     // microseconds each worker waits after the barrier (-d)
extern int restf;                 // -+q: pause between tests
extern long long rest_val;        // seconds of that pause
extern signed char Uflag;         // -U: remount mountname between tests
extern char mountname[NAME_BYTES];  // mount point of -U
extern signed char L_flag;        // -+T: throughput workers keep time-stamp logs
extern signed char diag_v;        // -+d: per-record diagnostic pattern
extern signed char X_flag;        // -+X: short-circuit mode (fixed pattern 0xBB)
extern signed char Z_flag;        // -+Z: old data set mode (fixed pattern 0xA5)

// No option changes these; a cluster client may receive its master's value.
extern signed char read_sync;     // read-synchronous open
extern int direct_flag;           // direct I/O (used by disrupt alone)
extern int advise_flag;           // file access advice
extern int advise_op;
extern long long delay;           // busy-loop count left by the CPU-time resolution measurement

// ---- Data pattern and verification ----
extern signed char verify;        // buffers carry the pattern (1); 0 zero-fills
extern signed char sverify;       // depth: 0 every word, 1 one word per page, 2 none
extern unsigned int pattern;      // 32-bit pattern: one byte repeated four times
extern int no_write;              // -+E: read-only run on an existing file
extern int no_unlink;             // -w, -+E: keep the test files
extern signed char dedup;         // -+w: percent of each record that is deduplicable
extern signed char dedup_interior;  // -+y: percent of that shared within and across files
extern signed char dedup_compress;  // -+C: percent of that shared within a file only
extern int dedup_mseed;           // -+S: seed separating file sets (1; 0 becomes 1)

// ---- Throughput mode ----
extern signed char trflag;        // throughput mode (-t, -l, -u)
extern long long num_child;       // workers of the current throughput run
extern long long mint, maxt;      // bounds of the worker-count sweep
extern signed char lflag, uflag;  // -l / -u given
extern int t_range[RANGE_ENTRIES];  // the -t values in command-line order
extern int t_count;               // entries used in t_range
extern signed char use_thread;    // -T: workers are threads
extern signed char xflag;         // -x: stone-walling off
extern signed char Cflag;         // -C: report each worker's bytes
extern int aggflag;               // -+k: constant aggregate data set size
extern char* filearray[MAXSTREAMS];  // per-worker file names; each starts as "tamrok"
extern signed char fflag;         // -f given
extern signed char mfflag;        // -F given
extern char filename[NAME_BYTES]; // test file of single-stream runs ("tamrok.tmp")
extern char dummyfile[MAXSTREAMS][NAME_BYTES];  // names removed at exit and on interruption
// dummyfile slot 0 names a file of this run (a worker's file). Until a throughput run names its
// workers' files, a file by that name ("<test file>.DUMMY") is the user's and stays.
extern bool dummyfile_ours;
extern signed char cpuutilflag;   // -+u: CPU utilisation columns
extern signed char Q_flag;        // -Q: offset/latency log files
// Worker slot: 0 in a single-stream run; a worker process inherits it from the driver, a worker
// thread sets its own copy, so the data it writes carries its slot either way.
extern thread_local long long chid;

// ---- Cluster mode and remote time service ----
extern signed char distributed;   // cluster mode (-+m, -+c)
extern signed char master_tamrok; // this process is the cluster master
extern signed char client_tamrok; // this process is a cluster client
extern char controlling_host_name[HOST_NAME_BYTES];  // announced host name / master's host
extern char client_filename[CLIENT_FILE_NAME_BYTES]; // cluster client file
extern int clients_found;         // entries read from the client file
extern int speed_code;            // -+t: network speed check instead of tests
extern char pit_hostname[PIT_HOST_BYTES];     // remote time server; empty means none
extern char pit_service[PIT_SERVICE_BYTES];   // its service
extern int proto_version;         // cluster protocol version (23)
extern int sp_child_listen_port, sp_child_esend_port, sp_master_listen_port,
    sp_master_esend_port, sp_master_results_port;  // speed-check ports 31000..31040

// ---- Telemetry ----
extern int w_traj_flag, r_traj_flag;  // a write / read telemetry file is in use
extern char write_traj_filename[NAME_BYTES];
extern char read_traj_filename[NAME_BYTES];
extern FILE* w_traj_fd;               // the opened telemetry streams; null when closed
extern FILE* r_traj_fd;
extern int w_traj_items, r_traj_items;  // fields per line (3 means it carries compute times)
extern long long w_traj_fsize, r_traj_fsize;  // bytes; file size implied by the telemetry file

// ---- Output and reports ----
extern signed char OPS_flag;      // -O: operations per second
extern signed char MS_flag;       // -N: microseconds per operation
extern signed char silent;        // -+s: no normal output
extern signed char Rflag;         // -R, -b: text reports at the end
extern signed char bif_flag;      // -b: spreadsheet file
extern char bif_filename[NAME_BYTES];

// ---- Run state written during start-up ----
extern char splash[SPLASH_LINES][SPLASH_BYTES];  // header lines collected during start-up
extern int splash_line;                          // lines in use
extern char command_line[COMMAND_LINE_BYTES];    // arguments separated by single blanks
extern int argcsave;
extern char** argvsave;
extern long long myid;            // pid of the process started from the command line
extern int base_time;             // whole seconds of the wall clock when the options ended
extern long long orig_size;       // KB; kilobytes64 at the mode dispatch
extern double sc_clk_tck;         // clock ticks per second
extern long long res_prob;        // a pass was shorter than the clock resolution
extern long long rec_prob;        // bytes; largest record length it happened with
extern char imon_start[MONITOR_BYTES];  // IMON_START; empty when unset
extern char imon_stop[MONITOR_BYTES];   // IMON_STOP; empty when unset
extern int imon_sync;             // IMON_SYNC was set: monitors run in the foreground
extern const char* build_name;    // platform the program was built for, shown in the header
extern signed char hflag;         // -h was used

// ---- Results file, latency histograms and progress (long options, read before -options) ----
extern char results_filename[NAME_BYTES];  // --results FILE; empty means no results file
extern int results_csv;                    // 1: the results file is CSV (".csv" or --results-format csv)
extern signed char latency_flag;           // --latency: per-operation histograms in the results
extern signed char progress_flag;          // --progress: progress on stderr even when not a terminal
extern int repeat_count;                   // --repeat N: runs of the measurement; 0: not given
extern double repeat_pause;                // --repeat-pause: seconds between two (default 1)
