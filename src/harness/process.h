// Processes both programs start and wait for: the signals that end a run, and a command run to
// its end.
#pragma once

#include <signal.h>

// The signals that end a run (SIGINT, SIGTERM, SIGHUP), for the places that hold them back
// while something must stay whole.
sigset_t ending_signals();
// Runs argv[0] (looked up on PATH) with argv and waits for it: true when it exited with 0.
// Standard output is flushed first, so the command's output cannot overtake what is buffered;
// in the child, prepare_child (when given) runs before the exec, and the ending signals are let
// through, so the command can be interrupted as usual.
bool run_and_wait(char* const argv[], void (*prepare_child)() = nullptr);
