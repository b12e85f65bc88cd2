// The network roles of cluster mode and the network speed check are not built yet. Each entry
// point ends the run with one clear line and EXIT_CLUSTER_UNAVAILABLE, so a -+m, -+c or -+t
// run fails loudly instead of hanging or reporting made-up figures.
#include "cluster/cluster.h"

#include "run/exit_status.h"
#include "run/run.h"

int master_listen_socket = 0;
int current_client_number = 0;
int sp_msfd = 0;
int sp_mrfd = 0;

namespace {

[[noreturn]] void cluster_unavailable()
{
    fatal(EXIT_CLUSTER_UNAVAILABLE, "tamrok: cluster mode is not available in this build\n");
}

}  // namespace

void do_speed_check(int)
{
    fatal(EXIT_CLUSTER_UNAVAILABLE,
          "tamrok: the network speed check is not available in this build\n");
}

// No client is ever started in this build, so there is none to stop.
void cleanup_children() {}

int start_master_listen()
{
    cluster_unavailable();
}

void start_master_listen_loop(long long)
{
    cluster_unavailable();
}

void tell_children_begin(long long)
{
    cluster_unavailable();
}

void wait_dist_join()
{
    cluster_unavailable();
}

void stop_master_listen(int)
{
    cluster_unavailable();
}

void cleanup_comm()
{
    cluster_unavailable();
}

long long pick_client(int, long long, long long)
{
    cluster_unavailable();
}

void become_client()
{
    cluster_unavailable();
}

void tell_master_ready(long long)
{
    cluster_unavailable();
}

void wait_for_master_go(long long)
{
    cluster_unavailable();
}

void send_stop()
{
    cluster_unavailable();
}

void tell_master_stats(int, long long, double, double, double, double, char, long long)
{
    cluster_unavailable();
}
