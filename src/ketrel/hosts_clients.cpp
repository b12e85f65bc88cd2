// The client file of a run across hosts: one worker per line (host, work directory, program
// path; the words of tamrok's client file, harness/launcher.h), each word one that a shell
// takes as it is, since every one goes into the remote command.
#include "hosts.h"

#include "harness/launcher.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void refuse_clients(const char* format, const char* a, int n = 0)
{
    fprintf(stderr, "ketrel: ");
    fprintf(stderr, format, a, n);
    fprintf(stderr, "\n");
    exit(status_client_file);
}

}  // namespace

void read_client_file()
{
    std::ifstream in(clients_file);
    if (!in)
        refuse_clients("cannot read the client file %s", clients_file.c_str());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        const char* start[CLIENT_FILE_WORDS];
        size_t length[CLIENT_FILE_WORDS];
        int words = client_file_words(line.c_str(), start, length);
        if (words == 0)
            continue;
        if (words < 3)
            refuse_clients("client file line %d wants a host, a work directory and a program",
                           "", number);
        worker_slot slot;
        slot.host.assign(start[0], length[0]);
        slot.workdir.assign(start[1], length[1]);
        slot.program.assign(start[2], length[2]);
        for (const std::string* word : {&slot.host, &slot.workdir, &slot.program})
            if (!shell_safe_word(word->c_str()))
                refuse_clients("client file: \"%s\" holds a character that is not safe in a "
                               "shell command (line %d)",
                               word->c_str(), number);
        worker_slots.push_back(slot);
    }
    if (worker_slots.empty())
        refuse_clients("the client file %s names no worker", clients_file.c_str());
}

