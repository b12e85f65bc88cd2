// The directory passes: build the tree ketrel_L1_i / ketrel_L1_i_L2_j / ketrel_dir_i_j_k timing
// every mkdir, walk it timing every change into a directory and back out, and remove it timing
// every rmdir. Moves are relative (into a child by name, back with ".."); only mkdir is checked.
// The level-1 directories dir_create makes are the run's own, removed when the run fails.
#include "ketrel.h"

#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

void dir_create(int factor)
{
    op_stat& s = stats[kind_mkdir];
    start_record(s);
    char name[tree_name_size];
    int64_t n = 0;
    made_dirs = 0;
    for (int l1 = 0; l1 < factor && take_entry(n, INT64_MAX, s); l1++) {
        snprintf(name, sizeof name, "ketrel_L1_%d", l1);
        add_suffix(name, sizeof name, own_suffix);
        hold_signals();  // until it is known whether this level-1 directory is the run's own
        s.start_time = time_now();
        if (mkdir(name, 0777) != 0)
            fail_mkdir(name, l1);
        s.end_time = time_now();
        own_level1(l1, factor);
        release_signals();
        record_call(s);
        made_dirs = n;
        move_to(name);
        for (int l2 = 0; l2 < factor && take_entry(n, INT64_MAX, s); l2++) {
            snprintf(name, sizeof name, "ketrel_L1_%d_L2_%d", l1, l2);
            add_suffix(name, sizeof name, own_suffix);
            s.start_time = time_now();
            if (mkdir(name, 0777) != 0)
                fail_mkdir(name, -1);
            s.end_time = time_now();
            record_call(s);
            made_dirs = n;
            move_to(name);
            for (int leaf = 0; leaf < factor && take_entry(n, INT64_MAX, s); leaf++) {
                snprintf(name, sizeof name, "ketrel_dir_%d_%d_%d", l1, l2, leaf);
                add_suffix(name, sizeof name, own_suffix);
                s.start_time = time_now();
                if (mkdir(name, 0777) != 0)
                    fail_mkdir(name, -1);
                s.end_time = time_now();
                record_call(s);
                made_dirs = n;
                move_to(name);
                move_to("..");
            }
            move_to("..");
        }
        move_to("..");
    }
}

void dir_traverse(int factor)
{
    op_stat& s = stats[kind_chdir];
    start_record(s);
    char name[tree_name_size];
    int64_t n = 0;
    for (int l1 = 0; l1 < factor && take_entry(n, made_dirs, s); l1++) {
        snprintf(name, sizeof name, "ketrel_L1_%d", l1);
        add_suffix(name, sizeof name, own_suffix);
        double l1_start = time_now();
        move_to(name);
        double l1_entered = time_now();
        for (int l2 = 0; l2 < factor && take_entry(n, made_dirs, s); l2++) {
            snprintf(name, sizeof name, "ketrel_L1_%d_L2_%d", l1, l2);
            add_suffix(name, sizeof name, own_suffix);
            double l2_start = time_now();
            move_to(name);
            double l2_entered = time_now();
            for (int leaf = 0; leaf < factor && take_entry(n, made_dirs, s); leaf++) {
                snprintf(name, sizeof name, "ketrel_dir_%d_%d_%d", l1, l2, leaf);
                add_suffix(name, sizeof name, own_suffix);
                s.start_time = time_now();
                move_to(name);
                move_to("..");
                s.end_time = time_now();
                record_call(s);
            }
            // A level-2 directory counts its entry plus its exit, not the work done inside it.
            s.start_time = time_now();
            move_to("..");
            s.end_time = time_now();
            record_elapsed(s, (s.end_time - s.start_time) + (l2_entered - l2_start));
        }
        s.start_time = time_now();
        move_to("..");
        s.end_time = time_now();
        record_elapsed(s, (s.end_time - s.start_time) + (l1_entered - l1_start));
    }
}

void dir_delete(int factor)
{
    op_stat& s = stats[kind_rmdir];
    start_record(s);
    char name[tree_name_size];
    int64_t n = 0;
    // A directory is removed after what it holds; a pass cut before that leaves it standing.
    for (int l1 = 0; l1 < factor && take_entry(n, made_dirs, s); l1++) {
        snprintf(name, sizeof name, "ketrel_L1_%d", l1);
        add_suffix(name, sizeof name, own_suffix);
        move_to(name);
        for (int l2 = 0; l2 < factor && take_entry(n, made_dirs, s); l2++) {
            snprintf(name, sizeof name, "ketrel_L1_%d_L2_%d", l1, l2);
            add_suffix(name, sizeof name, own_suffix);
            move_to(name);
            for (int leaf = 0; leaf < factor && take_entry(n, made_dirs, s); leaf++) {
                snprintf(name, sizeof name, "ketrel_dir_%d_%d_%d", l1, l2, leaf);
                add_suffix(name, sizeof name, own_suffix);
                move_to(name);
                move_to("..");
                // A failing rmdir is timed and counted like a successful one.
                s.start_time = time_now();
                rmdir(name);
                s.end_time = time_now();
                record_call(s);
            }
            move_to("..");
            if (pass_cut)
                break;
            snprintf(name, sizeof name, "ketrel_L1_%d_L2_%d", l1, l2);
            add_suffix(name, sizeof name, own_suffix);
            s.start_time = time_now();
            rmdir(name);
            s.end_time = time_now();
            record_call(s);
        }
        move_to("..");
        if (pass_cut)
            break;
        snprintf(name, sizeof name, "ketrel_L1_%d", l1);
        add_suffix(name, sizeof name, own_suffix);
        s.start_time = time_now();
        rmdir(name);
        s.end_time = time_now();
        record_call(s);
    }
}
