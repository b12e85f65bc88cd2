// Every exit status tamrok can end with, grouped by cause. Scripts tell failures apart by these
// numbers, so they never change. A subsystem that adds a failure adds its status here.
#pragma once

// ---- Normal ends ----
constexpr int EXIT_OK = 0;                    // completed run, -h, -v, usage line

// ---- Interrupted, failed or lost runs (a failure is never reported with EXIT_OK) ----
constexpr int EXIT_SIGNAL_BASE = 128;         // SIGINT, SIGTERM, SIGHUP: 128 + the signal
constexpr int EXIT_UNSUPPORTED_PLUS = 220;    // unknown plus option
constexpr int EXIT_MISSING_OPERAND = 221;     // an option without its operand (getopt's message)
constexpr int EXIT_TELEMETRY_LINE = 222;      // a telemetry line of one field; the file ends early
constexpr int EXIT_IO_FAILED = 223;           // a failed or short write, fsync, msync or close in a test
constexpr int EXIT_OUTPUT_LOST = 224;         // standard output, the spreadsheet file or a log lost

// ---- Start-up ----
constexpr int EXIT_NO_MEMORY = 1;             // the main buffers cannot be allocated

// ---- Option operands ----
constexpr int EXIT_TOO_MANY_MINT = 4;         // -l above MAXSTREAMS
constexpr int EXIT_L_WITH_U = 5;              // -l after -U
constexpr int EXIT_TOO_MANY_MAXT = 6;         // -u above MAXSTREAMS
constexpr int EXIT_U_WITH_UMOUNT = 7;         // -u after -U
constexpr int EXIT_NO_MULTI_BUFFER = 8;       // -m work area cannot be allocated
constexpr int EXIT_NO_PURGE_BUFFER = 9;       // -p purge area cannot be allocated
constexpr int EXIT_F_AFTER_BIG_F = 10;        // -f after -F
constexpr int EXIT_BIG_F_AFTER_F = 11;        // -F after -f
constexpr int EXIT_BIG_F_BEFORE_T = 12;       // -F before any -t, -l, -u
constexpr int EXIT_TOO_FEW_NAMES = 13;        // -F with fewer names than workers
constexpr int EXIT_TOO_MANY_T = 14;           // -t above MAXSTREAMS
constexpr int EXIT_T_WITH_UMOUNT = 15;        // -t after -U
constexpr int EXIT_UMOUNT_WITH_T = 16;        // -U after -t, -l or -u
constexpr int EXIT_REC_ABOVE_MAX = 23;        // record bounds of -r/-q, check 2, sweep size check
// The status of bad sizes also refuses a size whose byte count does not fit in 63 bits (or
// whose digits overflow), and a count or multiplier out of its range (-j, -L, -S, -+x).
constexpr int EXIT_SIZE_TOO_LARGE = EXIT_REC_ABOVE_MAX;
constexpr int EXIT_NO_CLIENTS = 178;          // the cluster client file has no usable entry
constexpr int EXIT_PREAD_TEST = 183;          // -i above 8
constexpr int EXIT_PLUS_OPERAND = 200;        // a plus option without its operand
constexpr int EXIT_PLUS_M_OPERAND = 201;      // -+m without its operand
constexpr int EXIT_PLUS_K_OPERAND = 204;      // -+K without its operand

// Operands that do not fit their buffers, and too many list values: refused, never truncated.
constexpr int EXIT_OPERAND_TOO_LONG = 205;    // a name longer than its buffer
constexpr int EXIT_TOO_MANY_VALUES = 206;     // more than 100 -s, -r or -t values
constexpr int EXIT_LONG_OPTION = 225;         // a long option with a bad operand (--results-format)
constexpr int EXIT_UNKNOWN_LONG_OPTION = 226;  // a "--word" that is not one of the long options
// --results names what cannot take the document: a symbolic link to a file or to nothing, a
// directory, a socket or block device, or a name in a directory that is missing or not writable.
constexpr int EXIT_RESULTS_PATH = 227;
// --repeat: no private directory for the repetitions' results, or no process for a repetition.
constexpr int EXIT_REPEAT_START = 228;

// ---- Option combinations (checked after the options) ----
constexpr int EXIT_BAD_COMBINATION = 17;      // checks 3 to 12
constexpr int EXIT_ASYNC_WITH_MMAP = 18;      // asynchronous I/O with mapped files
constexpr int EXIT_NO_ASYNC = 19;             // asynchronous I/O; -+E without -i
constexpr int EXIT_READ_ONLY_MISUSE = 20;     // -+E with writing tests or without -f/-F; -+d with dedup
constexpr int EXIT_REC_TOO_LONG = 21;         // record length above 16 MB
constexpr int EXIT_REC_TOO_SHORT = 22;        // record length below 128 bytes
constexpr int EXIT_TOO_FEW_CLIENTS = 202;     // more workers than cluster clients
constexpr int EXIT_CLUSTER_WITHOUT_WORKERS = 207;  // -+m without a worker count (-t, -l or -u)

// ---- Result matrices and lists ----
constexpr int EXIT_MAX_X = 117;               // report_array column overflow
constexpr int EXIT_MAX_Y = 118;               // report_array row overflow
constexpr int EXIT_DMAX_X = 163;              // report_darray column overflow
constexpr int EXIT_DMAX_Y = 164;              // report_darray row overflow (MAXSTREAMS)
constexpr int EXIT_LIST_NODE = 180;           // a size-list node cannot be allocated

// ---- Remount (-U) ----
// The mount point is not a mounted file system at the start, or is not mounted after a
// remount, or the working directory could not be left for "/" or re-entered around the remount.
constexpr int EXIT_REMOUNT_FAILED = 230;

// ---- The io_uring engine (--engine io_uring), refused before any test ----
// The kernel or a sandbox forbids io_uring (or the ring's --sqpoll or --fixed-files).
constexpr int EXIT_ENGINE_REFUSED = 231;
constexpr int EXIT_ENGINE_NOT_BUILT = 232;    // this build has no engine (built without liburing)
// An option the engine cannot run with (-B, -D, -m, -X, -Y, -+l, -+L, cluster mode), or request
// buffers of more than 1 GiB (iodepth x record size).
constexpr int EXIT_ENGINE_COMBINATION = 233;

// ---- Time limit (--time-limit S), refused before any test ----
// An operand that is not seconds above 0 and up to a day, or a limit with telemetry files.
constexpr int EXIT_TIME_LIMIT = 236;

// ---- Memory ----
constexpr int EXIT_NO_TMP_FILE = 121;         // shared memory: no temporary file
constexpr int EXIT_NO_SEGMENT = 122;          // shared memory: mapping failed

// ---- File access helpers ----
constexpr int EXIT_MAP_FAILED = 168;          // mapping the test file failed
constexpr int EXIT_ASYNC_READ = 169;          // asynchronous I/O entry points (never reached)
constexpr int EXIT_ASYNC_WRITE_NO_COPY = 170;
constexpr int EXIT_ASYNC_WRITE = 171;
constexpr int EXIT_ASYNC_INIT = 172;
constexpr int EXIT_ASYNC_RELEASE = 173;
constexpr int EXIT_EXTEND_FAILED = 181;       // extending a file, or reserving its blocks, before mapping failed

// ---- Write test ----
constexpr int EXIT_WOL_OPEN = 40;             // wol.dat cannot be opened
constexpr int EXIT_RWOL_OPEN = 41;            // rwol.dat cannot be opened
constexpr int EXIT_WRITE_CREATE = 42;         // the test file cannot be created
constexpr int EXIT_WRITE_OPEN = 44;           // the test file cannot be opened or truncated

// ---- Read test ----
constexpr int EXIT_ROL_OPEN = 56;             // rol.dat cannot be opened
constexpr int EXIT_RROL_OPEN = 57;            // rrol.dat cannot be opened
constexpr int EXIT_READ_OPEN = 58;            // the test file cannot be opened for reading
constexpr int EXIT_FIRST_PAGE_READ = 60;      // the first-page read came back short
constexpr int EXIT_RECORD_READ = 61;          // a record read came back short
constexpr int EXIT_MISMATCH = 63;             // a record does not match the pattern

// ---- Other single-stream tests (random, backward, record rewrite, stride, stream) ----
constexpr int EXIT_FWRITE_OPEN = 49;          // stream write: the stream cannot be opened
constexpr int EXIT_FREAD_OPEN = 52;           // stream read: the stream cannot be opened
constexpr int EXIT_FREAD_READ = 54;           // stream read: a record came back short
constexpr int EXIT_FREAD_MISMATCH = 55;       // stream read: a record does not match the pattern
constexpr int EXIT_RANDOM_OPEN = 66;          // random: the test file cannot be opened
constexpr int EXIT_RANDOM_SEEK = 68;          // random read: the record cannot be positioned
constexpr int EXIT_RANDOM_READ = 70;          // random read: a record came back short
constexpr int EXIT_RANDOM_MISMATCH = 72;      // random read: a record does not match the pattern
constexpr int EXIT_BACKWARD_OPEN = 75;        // backward read: the test file cannot be opened
constexpr int EXIT_BACKWARD_SEEK = 77;        // backward read: the seek to the last record failed
constexpr int EXIT_BACKWARD_READ = 79;        // backward read: a record came back short
constexpr int EXIT_BACKWARD_MISMATCH = 81;    // backward read: a record does not match the pattern
constexpr int EXIT_REWRITE_RECORD_OPEN = 84;  // record rewrite: the test file cannot be opened
constexpr int EXIT_STRIDE_OPEN = 86;          // stride read: the test file cannot be opened
constexpr int EXIT_STRIDE_READ = 88;          // stride read: a record came back short
constexpr int EXIT_STRIDE_MISMATCH = 90;      // stride read: a record does not match the pattern
constexpr int EXIT_STRIDE_WRAP_SEEK = 91;     // stride read: the seek after a wrap failed
constexpr int EXIT_STRIDE_STEP_SEEK = 93;     // stride read: the seek of a stride step failed

// ---- Telemetry ----
constexpr int EXIT_TELEMETRY_OPEN = 174;      // cannot be opened; bad write entry; read file for the tests
constexpr int EXIT_TELEMETRY_TEST_OPEN = 175; // the write telemetry file cannot be opened for the tests
constexpr int EXIT_TELEMETRY_ENTRY = 178;     // bad read entry in the pre-scan; bad entry during a test

// ---- Throughput mode ----
constexpr int EXIT_NO_SHARED_MEMORY = 24;     // the worker status region cannot be had
// Starting a worker of a phase failed: a process (fork) or a thread. Scripts know these numbers
// per phase; several phases share one. (30 and 31 are also two option-operand statuses.)
constexpr int EXIT_FORK_WRITE = 25;           // initial write
constexpr int EXIT_THREAD_BUFFER = 26;        // a worker thread's buffer cannot be allocated
constexpr int EXIT_THREAD_WRITE = 27;
constexpr int EXIT_FORK_REWRITE = 28;         // rewrite, and the cleanup phase
constexpr int EXIT_THREAD_REWRITE = 29;
constexpr int EXIT_FORK_READ = 30;
constexpr int EXIT_THREAD_READ = 31;
constexpr int EXIT_FORK_REREAD = 32;
constexpr int EXIT_THREAD_REREAD = 33;
constexpr int EXIT_FORK_REVERSE = 34;
constexpr int EXIT_THREAD_REVERSE = 35;
constexpr int EXIT_FORK_STRIDE = 36;
constexpr int EXIT_THREAD_STRIDE = 37;
constexpr int EXIT_FORK_RANDOM = 38;          // random read, mixed workload, random write
constexpr int EXIT_THREAD_RANDOM = 39;
constexpr int EXIT_WORKER_LOG_OPEN = 40;      // a worker's -Q or -+T log cannot be opened
// Worker failures (a worker process's exit code, or a worker thread's): the run ends with them.
constexpr int EXIT_WORKER_REVERSE_SEEK_START = 77;  // backward read: first seek from the start
constexpr int EXIT_WORKER_WRITE_OPEN = 125;   // writer: the file cannot be opened or reopened
constexpr int EXIT_WORKER_WRITE = 127;        // writer: short or failed write
constexpr int EXIT_WORKER_REWRITE_OPEN = 128;
constexpr int EXIT_WORKER_READ_OPEN = 130;
constexpr int EXIT_WORKER_READ = 132;
constexpr int EXIT_WORKER_READ_MISMATCH = 134;
constexpr int EXIT_WORKER_REREAD_OPEN = 135;
constexpr int EXIT_WORKER_REREAD = 137;
constexpr int EXIT_WORKER_REREAD_MISMATCH = 139;
constexpr int EXIT_WORKER_REVERSE_OPEN = 140;
constexpr int EXIT_WORKER_REVERSE_SEEK_END = 142;
constexpr int EXIT_WORKER_REVERSE_READ = 144;
constexpr int EXIT_WORKER_REVERSE_MISMATCH = 146;
constexpr int EXIT_WORKER_STRIDE_OPEN = 147;
constexpr int EXIT_WORKER_STRIDE_READ = 149;
constexpr int EXIT_WORKER_STRIDE_MISMATCH = 151;
constexpr int EXIT_WORKER_STRIDE_WRAP_SEEK = 152;
constexpr int EXIT_WORKER_STRIDE_SEEK = 154;
constexpr int EXIT_WORKER_RANDOM_OPEN = 156;
constexpr int EXIT_WORKER_RANDOM_SEEK = 158;
constexpr int EXIT_WORKER_RANDOM_READ = 160;
constexpr int EXIT_WORKER_RANDOM_MISMATCH = 162;
// The driver's own ends when a worker fails.
constexpr int EXIT_WORKER_ENDED = 190;        // a worker was killed, or left no result, in its phase
constexpr int EXIT_WORKER_NAME_TOO_LONG = 191;  // a worker's file name does not fit its buffer

// ---- Reports ----
constexpr int EXIT_BIF_OPEN = 255;             // the spreadsheet file (-b) cannot be created

// ---- Cluster mode ----
constexpr int EXIT_TOO_MANY_CLIENTS = 7;      // the client file has 256 or more entries
constexpr int EXIT_NO_CLIENT_FILE = 176;      // the client file cannot be opened
constexpr int EXIT_BAD_CLIENT = 203;          // a client-file line of one or two words
// Sockets and records (the same numbers as some option statuses; each mode has its own).
constexpr int EXIT_LISTEN_SOCKET = 19;        // a listening socket cannot be made
constexpr int EXIT_RECEIVE_FAILED = 21;       // receiving a record failed
constexpr int EXIT_BAD_HOSTNAME = 22;         // a host name does not resolve
constexpr int EXIT_SOCKET_FAILED = 23;        // a connecting socket cannot be made
constexpr int EXIT_CONNECT_FAILED = 25;       // a channel cannot be connected within its bound
constexpr int EXIT_SEND_FAILED = 26;          // sending a record failed
// A client-file word longer than its field (of the file or of the record), or not safe as a
// shell word.
constexpr int EXIT_CLIENT_FIELD_TOO_LONG = 211;
// A setting that cannot travel in its record field, an RSH or remote command too long, a
// master host name not safe in a shell command, a wait bound that is not a number.
constexpr int EXIT_CLUSTER_SETTING_TOO_LONG = 212;
constexpr int EXIT_CLIENT_NOT_STARTED = 213;  // master: a client did not join or get ready in time
constexpr int EXIT_CLIENT_LOST = 214;         // master: a client ended before its results
// A client's own end (it prints nothing): its master's connections or identity did not come
// within the bound, or the identity is not one it can use.
constexpr int EXIT_CLIENT_NO_MASTER = 215;
// The network speed check (-+t); its sockets end with the statuses above.
constexpr int EXIT_SPEED_DATA = 1;            // a client copy: its data transfer broke off
constexpr int EXIT_SPEED_CHECK_FAILED = 216;  // master: the check of one or more clients failed
constexpr int EXIT_SPEED_NO_TRANSFER = 217;   // -r below 1 KB, no transfer (-s below -r), -s of 2 TB
constexpr int EXIT_SPEED_CHECK_WITHOUT_CLIENTS = 208;  // -+t without a client file (-+m)
