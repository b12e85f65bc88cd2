// Opening the files tamrok names itself in the working directory: the default test file, the
// worker files, the -Q logs and the -+T logs. In a shared directory another user may have put
// a symbolic link there (to a file the run, often as root, would then truncate) or a FIFO (on
// which the open would wait): such a name is opened without following links, and anything but
// a regular file is refused. Names the user gave (-f, -F, -b) are opened as they stand.
//
// Which test files this run wrote: what a failed or interrupted run may remove, and, for the
// parent of repeated runs, what a repetition killed outright has left.
#include "run/run.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run/settings.h"

namespace {

void say_refused(const char* name)
{
    print_own_line("tamrok: refusing %s: it is a symbolic link or not a regular file\n", name);
}

// The open flags of an fopen mode ("r", "w", "a", each with an optional "+"); -1 for another.
int flags_of_mode(const char* mode)
{
    bool update = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        return update ? O_RDWR : O_RDONLY;
    case 'w':
        return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
        return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
        return -1;
    }
}

std::atomic<bool> test_file_was_written{false};
std::atomic<bool> worker_files_were_written{false};

bool names_test_file(const char* name)
{
    return name == filename || strcmp(name, filename) == 0;
}

// An open that makes the file this run's: it creates the file, empties it, or opens it to write
// only. (A read-write open alone writes nothing: the random test reads first.)
bool open_writes(const char* name, int flags)
{
    if ((flags & O_ACCMODE) == O_WRONLY || (flags & O_TRUNC) != 0)
        return true;
    return (flags & O_CREAT) != 0 && access(name, F_OK) != 0;
}

bool fopen_writes(const char* name, const char* mode)
{
    return mode[0] == 'w' || mode[0] == 'a' || access(name, F_OK) != 0;
}

// The record a repetition shares with its parent: absolute names, each complete before it is
// counted (a repetition may be killed between any two stores).
struct repetition_files {
    std::atomic<int> test_file;  // 1: test_file names the single-stream file
    std::atomic<int> workers;    // worker files named, slots 0 .. workers - 1
    char test_file_name[NAME_BYTES + PATH_MAX];
    char worker_names[MAXSTREAMS][NAME_BYTES + PATH_MAX];
};
repetition_files* shared_files = nullptr;

// dir/name for a relative name, as the parent (whose directory may be another) must find it.
void absolute_name(const char* name, char* out, size_t size)
{
    char cwd[PATH_MAX];
    if (name[0] == '/' || getcwd(cwd, sizeof cwd) == nullptr)
        snprintf(out, size, "%s", name);
    else
        snprintf(out, size, "%s/%s", cwd, name);
}

void publish_test_file()
{
    if (shared_files == nullptr || fflag || no_unlink || distributed ||
        shared_files->test_file.load() != 0)
        return;
    absolute_name(filename, shared_files->test_file_name, sizeof shared_files->test_file_name);
    shared_files->test_file.store(1);
}

}  // namespace

void note_test_file_written()
{
    test_file_was_written.store(true);
    publish_test_file();
}

void note_worker_files_written()
{
    worker_files_were_written.store(true);
}

void note_worker_file_name(long long slot, const char* name)
{
    if (shared_files == nullptr || mfflag || no_unlink || distributed || slot < 0 ||
        slot >= MAXSTREAMS || slot < shared_files->workers.load())
        return;
    absolute_name(name, shared_files->worker_names[slot], sizeof shared_files->worker_names[slot]);
    shared_files->workers.store(static_cast<int>(slot + 1));
}

void share_repetition_files()
{
    void* area = mmap(nullptr, sizeof(repetition_files), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (area != MAP_FAILED) shared_files = new (area) repetition_files();
}

void clear_repetition_files()
{
    if (shared_files == nullptr) return;
    shared_files->test_file.store(0);
    shared_files->workers.store(0);
}

void remove_killed_repetition_files()
{
    if (shared_files == nullptr) return;
    if (shared_files->test_file.load() != 0 && check_filename(shared_files->test_file_name))
        unlink(shared_files->test_file_name);
    int workers = shared_files->workers.load();
    for (int slot = 0; slot < workers; slot++)
        if (check_filename(shared_files->worker_names[slot]))
            unlink(shared_files->worker_names[slot]);
    clear_repetition_files();
}

bool test_file_written()
{
    return test_file_was_written.load();
}

bool worker_files_written()
{
    return worker_files_were_written.load();
}

bool test_file_chosen_by_user()
{
    return fflag || mfflag;
}

int open_own_file(const char* name, int flags, mode_t mode)
{
    // O_NOFOLLOW: a link is refused before anything is created or truncated through it.
    // O_NONBLOCK: a FIFO neither holds up the open nor is opened for writing (ENXIO).
    int fd = open(name, flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR)
            say_refused(name);
        return -1;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        errno = S_ISDIR(status.st_mode) ? EISDIR : ENXIO;
        say_refused(name);
        return -1;
    }
    if (!(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

FILE* fopen_own_file(const char* name, const char* mode)
{
    int flags = flags_of_mode(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = open_own_file(name, flags, 0666);
    if (fd < 0)
        return nullptr;
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

int open_test_file(const char* name, int flags, mode_t mode)
{
    bool writes = names_test_file(name) && open_writes(name, flags);
    int fd =
        test_file_chosen_by_user() ? open(name, flags, mode) : open_own_file(name, flags, mode);
    if (fd >= 0 && writes)
        note_test_file_written();
    return fd;
}

FILE* fopen_test_file(const char* name, const char* mode)
{
    bool writes = names_test_file(name) && fopen_writes(name, mode);
    FILE* stream = test_file_chosen_by_user() ? fopen(name, mode) : fopen_own_file(name, mode);
    if (stream != nullptr && writes)
        note_test_file_written();
    return stream;
}
