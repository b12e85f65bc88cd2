// The shared status region of throughput mode: one record per worker slot and the stop byte,
// obtained once per program and reset at the start of every throughput run, and the worker's
// side of the start line.
#include "throughput/throughput.h"
#include "throughput/phase_limit.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "cluster/cluster.h"
#include "data/buffers.h"
#include "run/exit_status.h"
#include "run/run.h"
#include "timing/timing.h"

char* shmaddr = nullptr;
int haveshm = 0;
child_status_record* child_stat = nullptr;
char stoptime = 0;
char* stop_flag = &stoptime;
int client_error = 0;

void reset_status_region(long long workers)
{
    if (!haveshm) {
        char* region = alloc_mem(STATUS_REGION_BYTES, 1);
        if (region == nullptr || region == reinterpret_cast<char*>(-1)) {
            printf("\nShared memory not working");
            fflush(stdout);
            end_process(EXIT_NO_SHARED_MEMORY);
        }
        shmaddr = region;
        haveshm = 1;
    }
    // Worker processes see only the region; worker threads share the process-wide byte.
    stop_flag = use_thread ? &stoptime : shmaddr + STOP_BYTE_OFFSET;
    for (long long slot = 0; slot < workers; slot++) {
        child_stat = status_record(slot);
        set_state(child_stat, CHILD_IDLE);
        child_stat->wall_time = 0;
        child_stat->cpu_time = 0;
        child_stat->throughput = 0;
        child_stat->actual = 0;
        child_stat->limit_records = -1;
    }
    set_stop_byte(0);
}

void wait_at_start_line(long long slot)
{
    child_status_record* record = status_record(slot);
    set_state(record, CHILD_READY);
    if (distributed && client_tamrok) {
        tell_master_ready(chid);
        wait_for_master_go(chid);
        phase_limit_arm();
        return;
    }
    // The start line is no hot path: a parent check per poll is cheap enough.
    while (read_state(record) != CHILD_GO) {
        if (driver_gone())
            end_orphaned_worker();
        Poll(1);
    }
}
