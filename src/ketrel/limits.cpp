// --time-limit and --stonewall: the deadline of each pass, and what a create pass that reached
// it made. The passes check the deadline on the clock readings they take anyway, so a limit
// costs a comparison per entry; the entries they visit after a cut create pass are the ones it
// made, in creation order, so no later call meets a missing name.
#include "ketrel.h"

#include "hosts.h"

#include "harness/writer.h"

#include <cmath>
#include <cstdint>

double time_limit = 0;
double stonewall = 0;
double pass_deadline = INFINITY;
int pass_cut = 0;
int64_t made_dirs = INT64_MAX;
tree_extent made_files = {INT64_MAX, INT64_MAX, INT64_MAX};
tree_extent read_files = {INT64_MAX, INT64_MAX, INT64_MAX};
int kind_cut[kind_count];

namespace {

// The pass table's create passes (directory create, file create) and delete passes.
bool create_pass(int index)
{
    return index == 0 || index == 3;
}
bool delete_pass(int index)
{
    return index == 2 || index == 9;
}

}  // namespace

void note_cut_create(const char* pass)
{
    results_note("limit_reached",
                 "the %s pass stopped at its limit (--stonewall or --time-limit): the passes after "
                 "it visit only what it made",
                 pass);
}

void begin_pass_limit(int index)
{
    pass_cut = 0;
    double limit = time_limit;
    if (create_pass(index) && stonewall > 0 && (limit == 0 || stonewall < limit))
        limit = stonewall;
    pass_deadline = limit > 0 ? time_now() + limit : INFINITY;
}

void end_pass_limit(int index)
{
    if (index == 3)
        read_files = made_files;
    pass_deadline = INFINITY;
    if (!pass_cut)
        return;
    const metadata_pass& p = passes[index];
    for (int k = 0; k < p.kind_count; k++)
        kind_cut[p.kinds[k]] = 1;
    // A worker's driver says it for all of them.
    if (create_pass(index) && worker_contact.empty())
        note_cut_create(p.name);
    // What a cut delete pass left goes now, untimed, so that the next create pass finds room.
    if (delete_pass(index))
        remove_run_tree();
}
