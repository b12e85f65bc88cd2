// Definitions and initial values of the run settings declared in settings.h, and the test table.
#include "run/settings.h"


// Gives storage to the globals that link option parsing, the tests and the workers; no code runs
// here, and the starting values are constants in place before main. Whatever lacks an initialiser
// is zero-filled, so its text buffers start as empty strings. Readers such as write_open_flags
// look at a setting when called, so it must be final by then. Nothing here is atomic or locked, so
// threads can share these values only while nobody writes them.
long long kilobytes64 = 512;
long long reclen = 1024;
// Agrees with the two values above: 512 KB * 1024 / 1024 bytes = 512 records. Changing either one
// means recomputing this.
long long numrecs64 = 512;
long long min_file_size = 64;
long long max_file_size = 524288;
long long minimum_file_size = 0;
long long maximum_file_size = 0;
long long min_rec_size = 4096;
long long max_rec_size = 16777216;
long long orig_min_rec_size = 4096;
long long orig_max_rec_size = 16777216;
long long xover = 16384;
// Doubling takes the file sweep from 64 KB to 524288 KB in 13 steps; a factor of 1 would never
// advance.
int multiplier = 2;
long long s_range[RANGE_ENTRIES];
int s_count = 0;
long long r_range[RANGE_ENTRIES];
int r_count = 0;
// Must equal SCRATCH_PAGE in access.cpp, which aligns and sizes the buffers for reads at this
// offset.
long long page_size = 4096;
unsigned int cache_size = 1048576;
int cache_line_size = 32;
long long stride = 17;
signed char stride_flag = 0;

long long include_test[INCLUDE_TEST_SLOTS];
signed char include_tflag = 0;
unsigned long long include_mask = 0;
signed char RWONLYflag = 0;
signed char aflag = 0;
long long auto_mode = 0;
signed char NOCROSSflag = 0;
signed char rflag = 0;
signed char sflag = 0;
signed char yflag = 0, qflag = 0, nflag = 0, gflag = 0;
signed char Eflag = 0;
signed char noretest = 0;
signed char seq_mix = 0;
int pct_read = 0;
int Kplus_readers = 0;
signed char Kplus_flag = 0;

signed char oflag = 0;
signed char odsync = 0;
int rlocking = 0;
int share_file = 0;
int file_lock = 0;
signed char mmapflag = 0;
signed char mmapnsflag = 0;
signed char mmapasflag = 0;
signed char mmapssflag = 0;
signed char mmap_mix = 0;
signed char async_flag = 0;
signed char no_copy_flag = 0;
signed char k_flag = 0;
signed char h_flag = 0;
long long depth = 0;
signed char unbuffered = 0;
signed char notruncate = 0;
signed char include_close = 0;
signed char include_flush = 0;
long long fetchon = 0;
long long purge = 0;
signed char pflag = 0;
long long multi_buffer = 0;
signed char mflag = 0;
char* mbuffer = nullptr;
signed char disrupt_flag = 0;
float compute_time = 0;
signed char compute_flag = 0;
signed char jflag = 0;
long long delay_start = 0;
int restf = 0;
long long rest_val = 0;
signed char Uflag = 0;
char mountname[NAME_BYTES];
signed char L_flag = 0;
signed char diag_v = 0;
signed char X_flag = 0;
signed char Z_flag = 0;

signed char read_sync = 0;
// When set, disrupt reads 4096 bytes at a time instead of 1, since O_DIRECT generally rejects
// unaligned lengths.
int direct_flag = 0;
int advise_flag = 0;
int advise_op = 0;
long long delay = 0;

signed char verify = 1;
signed char sverify = 1;
unsigned int pattern = 0;
int no_write = 0;
int no_unlink = 0;
signed char dedup = 0;
signed char dedup_interior = 0;
signed char dedup_compress = 0;
int dedup_mseed = 1;

signed char trflag = 0;
long long num_child = 0;
long long mint = 0, maxt = 0;
signed char lflag = 0, uflag = 0;
int t_range[RANGE_ENTRIES];
int t_count = 0;
signed char use_thread = 0;
signed char xflag = 0;
signed char Cflag = 0;
int aggflag = 0;
char* filearray[MAXSTREAMS];
signed char fflag = 0;
signed char mfflag = 0;
char filename[NAME_BYTES] = "tamrok.tmp";
// Only slot 0 gets a name; the others are empty strings, which check_filename answers with 0.
char dummyfile[MAXSTREAMS][NAME_BYTES] = {"tamrok.tmp.DUMMY"};
bool dummyfile_ours = false;
signed char cpuutilflag = 0;
signed char Q_flag = 0;
// A new thread's copy starts at 0, not at its creator's value.
thread_local long long chid = 0;

signed char distributed = 0;
signed char master_tamrok = 0;
signed char client_tamrok = 0;
char controlling_host_name[HOST_NAME_BYTES];
char client_filename[CLIENT_FILE_NAME_BYTES];
int clients_found = 0;
int speed_code = 0;
char pit_hostname[PIT_HOST_BYTES];
char pit_service[PIT_SERVICE_BYTES];
int proto_version = 23;
int sp_child_listen_port = 31000, sp_child_esend_port = 31010, sp_master_listen_port = 31020,
    sp_master_esend_port = 31030, sp_master_results_port = 31040;

int w_traj_flag = 0, r_traj_flag = 0;
char write_traj_filename[NAME_BYTES];
char read_traj_filename[NAME_BYTES];
FILE* w_traj_fd = nullptr;
FILE* r_traj_fd = nullptr;
int w_traj_items = 0, r_traj_items = 0;
long long w_traj_fsize = 0, r_traj_fsize = 0;

signed char OPS_flag = 0;
signed char MS_flag = 0;
// Has to be settled before record_command_line, which consults it before echoing the arguments.
signed char silent = 0;
signed char Rflag = 0;
signed char bif_flag = 0;
char bif_filename[NAME_BYTES];

char splash[SPLASH_LINES][SPLASH_BYTES];
int splash_line = 0;
// Each argument takes its length plus one blank, within 1023 bytes; the first that does not fit is
// dropped whole, with all after it.
char command_line[COMMAND_LINE_BYTES];
int argcsave = 0;
char** argvsave = nullptr;
long long myid = 0;
int base_time = 0;
long long orig_size = 0;
double sc_clk_tck = 0;
long long res_prob = 0;
// report_poor_resolution prints this divided by 1024, so 65536 shows as 64 Kbytes.
long long rec_prob = 0;
char imon_start[MONITOR_BYTES];
char imon_stop[MONITOR_BYTES];
int imon_sync = 0;
#if defined(__linux__)
const char* build_name = "linux";
#elif defined(__FreeBSD__)
const char* build_name = "freebsd";
#elif defined(__APPLE__)
const char* build_name = "macosx";
#else
const char* build_name = "generic";
#endif
signed char hflag = 0;

char results_filename[NAME_BYTES] = "";
int results_csv = 0;
signed char latency_flag = 0;
signed char progress_flag = 0;
int repeat_count = 0;
double repeat_pause = 1.0;
