// Cluster mode: the client file and client table, the messages and channels between master
// and clients, the master and client roles, and the network speed check.
#pragma once

// Reads client_filename into the client table; returns the entries read (0 or less on failure).
int get_client_info();
// Stops every cluster client (master only).
void cleanup_children();
// Runs the whole network speed check (master, or client when client_flag is set).
void do_speed_check(int client_flag);
// Descriptors of the speed check; 0 when not open.
extern int sp_msfd, sp_mrfd;
