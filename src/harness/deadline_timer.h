// A deadline for a timed pass of either program: a thread sleeps until a point of the monotonic
// clock and then calls what the program gave it (raising a flag its record loop reads), so the
// record loop itself reads no clock. The thread lives from arm to disarm; a process may exit
// while it sleeps, and a process forked meanwhile has no timer of its own (its disarm does
// nothing).
#pragma once

// Starts the thread, which calls on_deadline once when seconds have passed from now (unless
// disarmed first). One deadline at a time per process; arming again first disarms.
void deadline_arm(double seconds, void (*on_deadline)());
// Ends the thread (waking it if it still sleeps); true when on_deadline was called.
bool deadline_disarm();
// The seconds of a time-limit operand ("2", "0.25", "1e1" is refused): plain decimal digits
// with at most one point, above 0 and at most highest; false for anything else.
bool seconds_operand(const char* text, double highest, double* seconds);
