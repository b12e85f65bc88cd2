// The network speed check is not built yet: its entry point ends the run with one clear line
// and EXIT_CLUSTER_UNAVAILABLE, so a -+t run fails loudly instead of reporting made-up figures.
#include "cluster/cluster.h"

#include "run/exit_status.h"
#include "run/run.h"

int sp_msfd = 0;
int sp_mrfd = 0;

void do_speed_check(int)
{
    fatal(EXIT_CLUSTER_UNAVAILABLE,
          "tamrok: the network speed check is not available in this build\n");
}
