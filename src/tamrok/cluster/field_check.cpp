// The start-up check of a cluster master: everything that travels to the clients, in the
// remote command or in the who-am-I record, must fit and stay one shell word, or the run is
// refused before any client starts. A value is never cut on its way.
#include "cluster/cluster.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/exit_status.h"
#include "run/run.h"
#include "throughput/throughput.h"

void check_cluster_fields()
{
    if (cluster_wait_bound() < 0)
        fatal_own(EXIT_CLUSTER_SETTING_TOO_LONG,
                  "tamrok: TAMROK_CLUSTER_WAIT must be a number of seconds above 0\n");
    if (cluster_grace_bound() < 0)
        fatal_own(EXIT_CLUSTER_SETTING_TOO_LONG,
                  "tamrok: TAMROK_CLUSTER_GRACE must be a number of seconds above 0\n");
    if (cluster_shell_bound() < 0)
        fatal_own(EXIT_CLUSTER_SETTING_TOO_LONG,
                  "tamrok: TAMROK_CLUSTER_SHELLS must be a whole number from 1 to %d\n",
                  MAXSTREAMS);
    if (remote_shell_too_long())
        fatal_own(EXIT_CLUSTER_SETTING_TOO_LONG, "tamrok: RSH is longer than %d characters\n",
                  REMOTE_SHELL_BYTES - 1);
    if (!shell_safe_word(controlling_host_name))
        fatal_own(EXIT_CLUSTER_SETTING_TOO_LONG,
                  "tamrok: the master's host name \"%s\" is not safe in the remote command\n",
                  controlling_host_name);

    for (int index = 0; index < clients_found; index++) {
        const client_entry& entry = child_idents[index];
        // The record's fields hold 99 characters; the client file allows 199.
        struct {
            const char* name;
            const char* value;
        } words[] = {{"working directory", entry.workdir}, {"file name", entry.file_name}};
        for (const auto& w : words)
            if (strlen(w.value) >= 100)
                fatal_own(
                    EXIT_CLIENT_FIELD_TOO_LONG,
                    "Client file entry %d: %s longer than 99 characters (the cluster record's "
                    "field)\n",
                    index, w.name);
        char command[REMOTE_COMMAND_BYTES];
        if (remote_client_command(entry, 65535, command, sizeof command) >= REMOTE_COMMAND_BYTES)
            fatal_own(
                EXIT_CLUSTER_SETTING_TOO_LONG,
                "Client file entry %d: the remote command would be longer than %d characters\n",
                index, REMOTE_COMMAND_BYTES - 1);
    }

    // Every setting of the who-am-I record, with the largest values of the run's own fields.
    client_command who;
    fill_command_settings(who);
    who.command = R_WHO_AM_I;
    who.client_number = MAXSTREAMS - 1;
    who.code = WORKER_CLEANUP;
    who.proto_version = proto_version;
    who.num_child = maxt > num_child ? maxt : num_child;
    char record[CLIENT_COMMAND_BYTES];
    const char* misfit = encode_client_command(who, record);
    if (misfit != nullptr)
        fatal_own(EXIT_CLUSTER_SETTING_TOO_LONG,
                  "tamrok: the setting %s does not fit its field of the cluster record\n", misfit);
}
