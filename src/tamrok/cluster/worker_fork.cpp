// The fork of every local worker process, and signalling one. Outside cluster mode a worker is
// a plain fork; on a cluster master the start goes to the next client of the client table.
#include "cluster/cluster.h"

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include "run/settings.h"

long long start_child_proc(int code, long long numrecs, long long record_bytes)
{
    if (distributed && master_tamrok)
        return pick_client(code, numrecs, record_bytes);
    return static_cast<long long>(fork());
}

void Kill(long long pid, int sig)
{
    // Stone-walling off: workers run to their end, nobody stops them early.
    if (xflag)
        return;
    // A master's worker ids are client numbers + 1: no process of ours.
    if (distributed && master_tamrok)
        return;
    // A pid of 0 or below would signal a whole process group, the driver's own included.
    if (pid <= 0)
        return;
    kill(static_cast<pid_t>(pid), sig);
}
