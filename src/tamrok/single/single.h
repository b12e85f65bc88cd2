// Single-stream tests: the file-size x record-size sweep and its result rows, the result
// matrices, the file access modes shared with the throughput workers, and the test functions
// that each time one access pattern over the test file.
#pragma once

#include <cstdio>

// ---- Size lists of the sweep ----
struct size_entry {
    size_entry* next;
    long long size;  // KB in size_list, bytes in rec_size_list
};
extern size_entry* size_list;
extern size_entry* rec_size_list;

void add_file_size(long long size);
void add_record_size(long long size);
void init_file_sizes(long long min, long long max);
void init_record_sizes(long long min, long long max);
void del_record_sizes();
// First size in list order above prev (signed comparison), or 0 when there is none.
long long get_next_file_size(long long prev);
long long get_next_record_size(long long prev);

// ---- The sweep and one row ----
void auto_test();
void begin(long long kilobytes, long long record_bytes);
void print_header();

// ---- Result matrices ----
extern long long report_array[100][512];   // [column][row] of single-stream results
extern double report_darray[100][256];     // [column][row] of throughput results
extern short current_x;                    // column of the next store
extern short current_y;                    // row of the next store
extern long long max_x;                    // largest column count reached
extern long long max_y;                    // largest row index stored
void store_value(long long value);         // exits 117 / 118 on overflow
void store_dvalue(double value);           // exits 163 / 164 on overflow

// Advice values of begin.
extern double totaltime;
extern long long goodkilos;
extern long long goodrecl;

// ---- File access modes ----
// Whole-file advisory lock: op 0 releases; otherwise read_lock 0 write-locks, else read-locks.
int mylockf(int fd, int op, int read_lock);
// The same over [offset, offset + size).
int mylockr(int fd, int op, int read_lock, long long offset, long long size);
// Maps filebytes of fd (extending the file first when flag is set); exits 181 / 168 on failure.
char* initfile(int fd, long long filebytes, int flag, int prot);
void mmap_end(char* buf, long long size);
void fill_area(const char* src, char* dest, long long length);
// Disturbs read-ahead: reads at offset 0 and page_size, then returns to the current offset.
void disrupt(int fd);
// Open flags of the writing tests: O_SYNC with -o, O_DSYNC with -+D.
int write_open_flags();

// Unbuffered write-through access (-+U): O_DIRECT together with O_SYNC on this platform.
// Returns the descriptor or -1 with errno set; create chooses the creating disposition.
int unbuffered_open(const char* name, int create);
extern int hand;  // descriptor of the unbuffered path

// Asynchronous I/O is refused at start-up; these entry points exist only to say so.
[[noreturn]] void async_init();
[[noreturn]] void async_read();
[[noreturn]] void async_write();
[[noreturn]] void async_read_no_copy();
[[noreturn]] void async_write_no_copy();
[[noreturn]] void async_release();

// ---- Offset/latency logs (-Q) ----
extern FILE* wqfd;   // wol.dat
extern FILE* rwqfd;  // rwol.dat
extern FILE* rqfd;   // rol.dat
extern FILE* rrqfd;  // rrol.dat

// ---- Telemetry counters ----
extern long long w_traj_ops, r_traj_ops;  // entries in the telemetry files
extern long long w_traj_ops_completed, w_traj_bytes_completed;
extern long long r_traj_ops_completed, r_traj_bytes_completed;

// ---- The tests of the test table ----
void write_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void read_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void random_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void reverse_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void rewriterec_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void read_stride_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void fwrite_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void fread_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);
void mix_perf_test(long long kilobytes, long long record_bytes, long long* first, long long* second);

// ---- Telemetry files ----
int traj_vers();
long long w_traj_size();
long long r_traj_size();
FILE* open_w_traj();
FILE* open_r_traj();
// Next entry of a telemetry stream: returns the offset, sets size and compute delay.
long long get_traj(FILE* traj_fd, long long* traj_size, float* delay, long which);
