// Processes both programs start and wait for: the signals that end a run, a command run to its
// end, and the helper threads of a measurement (timers, a progress ticker).
#pragma once

#include <pthread.h>
#include <signal.h>

// The signals that end a run (SIGINT, SIGTERM, SIGHUP), for the places that hold them back
// while something must stay whole.
sigset_t ending_signals();
// Runs argv[0] (looked up on PATH) with argv and waits for it: true when it exited with 0.
// Standard output is flushed first, so the command's output cannot overtake what is buffered;
// in the child, prepare_child (when given) runs before the exec, and the ending signals are let
// through, so the command can be interrupted as usual.
bool run_and_wait(char* const argv[], void (*prepare_child)() = nullptr);

// ---- Helper threads of a measurement ----
// Starts body on a thread with every signal blocked, so a signal meant for the program is
// taken by one of its own threads, never by a helper in the middle of its work. false when the
// thread could not start.
bool start_helper_thread(pthread_t& thread, void* (*body)(void*));
// The first call of a helper thread: it takes a table of open files of its own and closes its
// copies of the descriptors from first_closed on. A second thread on the process's table would
// cost every read and write of the timed loops a reference count and the file-position lock
// (the kernel's single-thread shortcuts).
void leave_file_table(unsigned first_closed);
