// What this run built in the starting directory, and taking it away after a failed call or on
// SIGINT, SIGTERM and SIGHUP. The removal may run inside a signal handler at any point of a
// pass, so it uses only async-signal-safe calls and walks the tree by its known names from the
// starting directory, never from wherever the pass happens to be.
#include "ketrel.h"

#include "harness/process.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

int built_l1 = 0;
int built_factor = 0;

namespace {

int tree_root_fd = -1;
std::string tree_root_path;  // used when no descriptor is kept (-U, or "." cannot be opened)

// What a repetition shares with its parent: the extent is stored after the root, and the root
// before the extent is counted, so a kill between two stores leaves a record that is whole.
struct tree_record {
    std::atomic<int> l1;
    std::atomic<int> factor;
    char root[PATH_MAX];
};
tree_record* shared_tree = nullptr;


// snprintf is not async-signal-safe, so the tree's names are put together by hand.
char* append_text(char* at, const char* text)
{
    while (*text != '\0')
        *at++ = *text++;
    *at = '\0';
    return at;
}

char* append_number(char* at, int n)
{
    char digits[12];
    int count = 0;
    unsigned value = static_cast<unsigned>(n);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *at++ = digits[--count];
    *at = '\0';
    return at;
}

// The names of the tree as the passes make them, each with its ending (own_suffix or "").
void level1_name(char* name, int l1, const char* suffix)
{
    append_text(append_number(append_text(name, "ketrel_L1_"), l1), suffix);
}

void level2_name(char* name, int l1, int l2, const char* suffix)
{
    char* at = append_number(append_text(name, "ketrel_L1_"), l1);
    append_text(append_number(append_text(at, "_L2_"), l2), suffix);
}

void leaf_name(char* name, const char* prefix, int l1, int l2, int k)
{
    char* at = append_number(append_text(name, prefix), l1);
    at = append_number(append_text(at, "_"), l2);
    append_text(append_number(append_text(at, "_"), k), own_suffix);
}

int open_directory_at(int dir, const char* name)
{
    return openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void remove_level2(int l1_dir, int l1, int l2, const char* suffix)
{
    char name[tree_name_size];
    level2_name(name, l1, l2, suffix);
    int dir = open_directory_at(l1_dir, name);
    if (dir >= 0) {
        char entry[tree_name_size];
        for (int k = 0; k < built_factor; k++) {
            leaf_name(entry, "ketrel_file_", l1, l2, k);
            unlinkat(dir, entry, 0);
            leaf_name(entry, "ketrel_dir_", l1, l2, k);
            unlinkat(dir, entry, AT_REMOVEDIR);
        }
        close(dir);
    }
    unlinkat(l1_dir, name, AT_REMOVEDIR);
}

void on_termination_signal(int sig)
{
    int saved = errno;
    progress_clear();
    remove_run_tree();
    errno = saved;
    results_signal_exit(sig);
    _exit(128 + sig);
}

}  // namespace

void publish_tree_extent()
{
    if (shared_tree == nullptr)
        return;
    shared_tree->factor.store(built_factor);
    shared_tree->l1.store(built_l1);
}

void share_tree_record()
{
    void* area = mmap(nullptr, sizeof(tree_record), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (area != MAP_FAILED)
        shared_tree = new (area) tree_record();
}

void remove_killed_repetition_tree()
{
    if (shared_tree == nullptr || shared_tree->l1.load() == 0 || shared_tree->root[0] == '\0')
        return;
    forget_tree_root();
    tree_root_path = shared_tree->root;
    built_l1 = shared_tree->l1.load();
    built_factor = shared_tree->factor.load();
    remove_run_tree();
    forget_tree_root();
    shared_tree->l1.store(0);
    shared_tree->root[0] = '\0';
}

void keep_tree_root()
{
    forget_tree_root();
    if (shared_tree != nullptr) {
        shared_tree->l1.store(0);
        if (getcwd(shared_tree->root, sizeof shared_tree->root) == nullptr)
            shared_tree->root[0] = '\0';
    }
    if (mountname == nullptr)
        tree_root_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tree_root_fd >= 0)
        return;
    // A descriptor would keep the file system busy for the unmount and, after the remount, would
    // still point into the old mount: with -U the starting directory is found again by path.
    char* cwd = getcwd(nullptr, 0);
    if (cwd != nullptr) {
        tree_root_path = cwd;
        free(cwd);
    }
}

void forget_tree_root()
{
    if (tree_root_fd >= 0)
        close(tree_root_fd);
    tree_root_fd = -1;
    tree_root_path.clear();
    built_l1 = 0;
    built_factor = 0;
}

namespace {

// The level-1 directories with the given ending and what the run made in them; their rmdir
// fails, harmlessly, while another worker's files of a shared tree are still in them.
void remove_level1_dirs(int root, const char* suffix)
{
    char name[tree_name_size];
    for (int l1 = 0; l1 < built_l1; l1++) {
        level1_name(name, l1, suffix);
        int dir = open_directory_at(root, name);
        if (dir >= 0) {
            for (int l2 = 0; l2 < built_factor; l2++)
                remove_level2(dir, l1, l2, suffix);
            close(dir);
        }
        unlinkat(root, name, AT_REMOVEDIR);
    }
}

}  // namespace

void remove_run_tree()
{
    if (built_l1 == 0)
        return;
    int root = tree_root_fd;
    if (root < 0 && !tree_root_path.empty())
        root = open(tree_root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return;
    remove_level1_dirs(root, own_suffix);
    // A shared tree's level-1 and level-2 directories carry no ending: its files are there.
    if (own_suffix[0] != '\0')
        remove_level1_dirs(root, "");
    if (root != tree_root_fd)
        close(root);
}

void install_signal_handlers()
{
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    action.sa_mask = ending_signals();  // one clean-up at a time
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
}

void prepare_child_signals()
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == on_termination_signal)
            signal(sig, SIG_DFL);
    }
    release_signals();
}

void hold_signals()
{
    sigset_t set = ending_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void release_signals()
{
    sigset_t set = ending_signals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int sleep_unless_signalled(unsigned seconds)
{
    sigset_t set = ending_signals();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    time_t deadline_s = now.tv_sec + static_cast<time_t>(seconds);
    long deadline_ns = now.tv_nsec;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{deadline_s - now.tv_sec, deadline_ns - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_sec--;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0)
            return 0;
        int sig = sigtimedwait(&set, nullptr, &left);
        if (sig > 0)
            return sig;
        if (errno != EINTR)
            return 0;  // EAGAIN: the full wait is over
    }
}
