// Reports: the per-test text reports of the sweep and of throughput mode (-R), and the
// spreadsheet file (-b). Every report function prints its text unless silent and writes its
// cells only with bif_flag; it only reads the result stores.
#pragma once

// ---- Text reports (with their cells when bif_flag is set) ----

// Writes the sweep reports (and the spreadsheet file with -b) from report_array.
void dump_excel();
// One sweep table of report_array column `column`: record sizes across, file sizes down.
// Leaves the record-size list rebuilt from orig_min_rec_size and orig_max_rec_size.
void dump_report(int column);
// The CPU utilisation sweep tables (with -+u), one per column of the sweep tables.
void dump_cputimes();
// One CPU utilisation table from runtimes column `column`, over the current record-size list.
void dump_times(int column);
// Writes the throughput reports from report_darray (and the spreadsheet file with -b).
void dump_throughput();
// The CPU utilisation throughput table (with -+u), one line per stored column of runtimes.
void dump_throughput_cpu();

// ---- Spreadsheet writer (libbif): an Excel 2.x (BIFF2) worksheet ----
// Every record is a 16-bit type, a 16-bit data length and the data, all little-endian; rows and
// columns are zero-based and only their low 16 bits are written.
extern const char libbif_version[];
extern int bif_fd;      // descriptor of the open spreadsheet file
extern int bif_row;     // row of the next cell; only grows during a run (0 at start)
extern int bif_column;  // column of the next cell (0 at start)

// Replaces the file `path` (an existing regular file or symbolic link is removed first) by a new
// one with the file header written, and returns its descriptor. A file that cannot be created
// ends the run: "Error opening file <path>", exit status EXIT_BIF_OPEN.
int create_xls(const char* path);
void do_header(int fd);                                       // BOF record, 8 bytes
void do_label(int fd, const char* text, int row, int column); // LABEL record, 268 bytes
void do_float(int fd, double value, int row, int column);     // NUMBER record, 19 bytes
void do_int(int fd, int value, int row, int column);          // INTEGER record, 13 bytes
void do_eof(int fd);                                          // EOF record, 4 bytes
// Writes the EOF record and closes fd.
void close_xls(int fd);

// Byte order of this host: 1 little-endian, 2 big-endian, 3 little-endian 32-bit halves with
// the high half first, 4 big-endian order of little-endian 16-bit words, -1 anything else.
int endian();
// The classification of endian() for the memory images of the 64-bit integer
// 0x0102030405060708 and the 32-bit integer 0x12345678 (bytes in address order).
int classify_byte_order(const unsigned char image64[8], const unsigned char image32[4]);
// The 8 bytes of a double as the file stores it (least significant first), from its memory
// image on a host of byte order `order`. Returns 0, or -1 with eight zero bytes when the order
// is not one the writer knows.
int double_file_bytes(int order, const unsigned char memory[8], unsigned char file[8]);
