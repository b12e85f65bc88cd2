// --time-limit in throughput mode: a stone-wall by time. The driver (a cluster client: itself,
// from its master's go) arms the phase's deadline as it releases the workers; at the deadline
// the time byte and then the stop byte go up, so every worker stops by today's stone-walling
// rules, whether or not -x turned stone-walling off, and the writers, which would write on to
// the end of their files after the stop, stop too. The phases after an initial write cut short
// cover only the records every worker wrote.
#pragma once

// The driver, right after the release, and after the phase's end: whether the deadline
// passed in the phase (kept for the phase's figure until the next arm).
void phase_limit_arm();
void phase_limit_disarm();
bool phase_limit_hit();
// In a worker, once the stop byte is up: it was the time limit that raised it.
bool phase_time_up();
// A writer that stopped at the limit: its file is cut to the records it wrote, which its record
// keeps for the driver.
void writer_stopped_at_limit(long long slot, int fd, long long records, long long record_bytes);
// The driver after an initial write: the records the following phases work on become the
// fewest any worker wrote, when the limit cut the write short. A cluster client, whose driver
// cannot know, bounds its own records by its file (bound_client_records, first thing in a
// routine that works on a file an earlier phase wrote; argument: the routine's).
void settle_written_records();
void bound_client_records(long long argument);
