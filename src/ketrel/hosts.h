// ketrel across hosts (--clients FILE): a driver starts one worker per client-file line through
// the remote shell of the launcher (harness/launcher.h), each a copy of ketrel in worker mode
// that runs the same passes in its own work directory; every pass starts on all workers
// together (the driver's go) and the driver merges what they send at its end into ketrel's
// rows, its results file and its latency histograms.
//
// Between driver and worker: one TCP connection from the worker to the driver, text lines.
//   worker: "hello TOKEN SLOT PID"   (the run's random token, given in the remote command; a
//                                      connection whose first line does not carry it is closed)
//   driver: "go PASS FACTOR"          the pass to run now (its index in the pass table)
//   worker: "done PASS SECONDS CUT KIND COUNT TOTAL BEST WORST ..."  its figures of the pass
//   worker: "made L1 L2 FILES"        before the done line of the file create pass: what it made
//   driver: "read L1 L2 FILES"        with --shift, before the reading passes: what the worker
//                                      whose files it reads made
//   driver: "peer DIR"                with --shift in a tree per worker: that worker's directory
//   worker: "lat KIND TOTAL MIN MAX SUM SUMSQ_HI SUMSQ_LO BUCKET:COUNT ..."  with --latency,
//                                      before its done line
//   worker: "alive"                   every quarter second, so that a stopped worker shows
//   driver: "end" (the run is over) or "abort" (remove the tree and end)
#pragma once

#include "ketrel.h"

#include <string>
#include <vector>
#include <nlohmann/json_fwd.hpp>

// Settings (long options, taken in long_options.cpp).
extern std::string clients_file;   // --clients FILE; empty: a run on this host alone
extern int layout_shared;          // --layout shared: one tree for all workers
extern int shift_workers;          // --shift K: the reading passes use worker i+K's files
extern std::string worker_contact; // worker mode: DRIVER-HOST:PORT:TOKEN:SLOT (given by the driver)
extern int worker_count;           // worker mode: the workers of the run (for the shift)

// The pass table of the sweep (driver.cpp), in its order.
struct metadata_pass {
    void (*run)(int factor);
    const char* name;
    op_kind kinds[3];
    int kind_count;
    double calls[3];  // the calls the pass makes, timed or not: calls[k] times X^(k+1)
};
extern const metadata_pass passes[];
extern const int pass_count;

// Reads --clients into worker_slots (hosts_clients.cpp); a file that cannot be used ends the run
// (status_client_file) with a line saying why.
void read_client_file();
// The driver (hosts_driver.cpp): the whole run across hosts; returns the exit status.
int run_across_hosts();
// Worker mode (hosts_worker.cpp): never returns.
[[noreturn]] void run_worker();

// What the results file says of a run across hosts (hosts_results.cpp); nothing without
// --clients, so a plain run's document keeps every byte.
struct worker_pass_figures {
    int64_t count[kind_count];  // calls of each kind in the latest pass that measured it
    double seconds[kind_count]; // the worker's own time of that pass
    bool cut[kind_count];       // that pass stopped at its limit
};
struct worker_slot {
    std::string host, workdir, program;
    int pid = 0;
    worker_pass_figures figures{};
};
extern std::vector<worker_slot> worker_slots;
extern double call_time[kind_count];  // sum of single-call times over all workers, per kind
void hosts_figure_keys(nlohmann::ordered_json& figure, int kind);  // adds a figure's worker keys
nlohmann::ordered_json hosts_cluster_document();                    // null without --clients
void hosts_settings(nlohmann::ordered_json& settings);               // adds the layout and shift
// A worker's lines at a pass's end, merged into stats (counts, best, worst), call_time,
// kind_cut, kind_latency and the slot's figures: "lat ..." (a malformed one is dropped) and
// "done ..." (returns the pass's index, -1 when malformed).
void merge_latency_line(const std::string& line);
int merge_done_line(int slot, const std::string& line);
