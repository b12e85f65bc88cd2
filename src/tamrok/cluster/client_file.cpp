// The cluster client file: one line per worker slot naming the client's host, its working
// directory, the path of tamrok there and optionally the slot's test file. Read once while the
// options are parsed; every failure ends the run before any test starts.
#include "cluster/cluster.h"

#include <cstdio>
#include <cstring>

#include "run/exit_status.h"
#include "run/run.h"

client_entry child_idents[MAXSTREAMS];

namespace {

constexpr int max_words = CLIENT_FILE_WORDS;

}  // namespace

int parse_client_line(const char* line, int index)
{
    const char* start[max_words] = {};
    size_t length[max_words] = {};
    int words = client_file_words(line, start, length);
    if (words == 0)
        return 0;

    client_entry& entry = child_idents[index];
    char* fields[max_words] = {entry.client_name, entry.workdir, entry.execute_path,
                               entry.file_name};
    const size_t capacity[max_words] = {sizeof entry.client_name, sizeof entry.workdir,
                                        sizeof entry.execute_path, sizeof entry.file_name};
    static const char* const field_names[max_words] = {"host name", "working directory",
                                                       "program path", "file name"};
    for (int w = 0; w < max_words; w++)
        fields[w][0] = '\0';
    for (int w = 0; w < words; w++) {
        // A cut name would start the client on another host or in another directory.
        if (length[w] >= capacity[w])
            fatal_own(EXIT_CLIENT_FIELD_TOO_LONG,
                      "Client file entry %d: %s longer than %zu characters\n", index,
                      field_names[w], capacity[w] - 1);
        memcpy(fields[w], start[w], length[w]);
        fields[w][length[w]] = '\0';
        // The words go into a command that a shell runs on both hosts.
        if (!shell_safe_word(fields[w]))
            fatal_own(
                EXIT_CLIENT_FIELD_TOO_LONG,
                "Client file entry %d: %s \"%s\" holds a character that is not safe in a shell "
                "command\n",
                index, field_names[w], fields[w]);
    }
    if (words < 3) {
        printf("Bad Client Identity at entry %d\n", index);
        fatal(EXIT_BAD_CLIENT, "Client: -> %s  Workdir: -> %s  Execute_path: -> %s \n",
              entry.client_name, entry.workdir, entry.execute_path);
    }
    if (words == 4)
        mfflag++;
    return 1;
}

int get_client_info()
{
    // A FIFO or a device (/dev/zero) would be waited on or read for ever.
    bool not_regular = false;
    FILE* file = open_regular_input(client_filename, &not_regular);
    if (not_regular)
        fatal_own(EXIT_NO_CLIENT_FILE, "Unable to use client file \"%s\": not a regular file\n",
                  client_filename);
    if (file == nullptr)
        fatal(EXIT_NO_CLIENT_FILE, "Unable to open client file \"%s\"\n", client_filename);
    int count = 0;
    char line[CLIENT_LINE_BYTES];
    while (fgets(line, sizeof line, file) != nullptr) {
        count += parse_client_line(line, count);
        if (count >= MAXSTREAMS) {
            fclose(file);
            fatal(EXIT_TOO_MANY_CLIENTS, "Too many lines in client file - max of %d supported\n",
                  MAXSTREAMS);
        }
    }
    fclose(file);
    return count;
}
