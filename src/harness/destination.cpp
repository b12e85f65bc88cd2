// Where the results document goes: the check of the --results path at start-up, and the write
// at the end. A file is replaced whole (written under a temporary name in the same directory,
// then renamed), so a reader sees the earlier file or the new one; a pipe, terminal or
// character device, and "-" (standard output), are written into. Nothing else is ever
// replaced: a symbolic link to a file stays a link, a device stays a device.
#include "harness/writer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string results_path;  // absolute: the run may change its working directory
std::string meta_path;     // the CSV's facts file beside it; empty for JSON or a stream
int stream_fd = -1;        // the pipe, terminal, device or standard output written into

std::string absolute(const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr)
        return name;
    std::string path = std::string(cwd) + "/" + name;
    free(cwd);
    return path;
}

std::string parent_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file is made in and renamed within its directory: the directory must be there and be
// writable by this process.
bool directory_writable(const std::string& path, std::string& why)
{
    std::string dir = parent_of(path);
    struct stat status {};
    if (stat(dir.c_str(), &status) != 0) {
        why = "directory '" + dir + "': " + strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        why = "'" + dir + "' is not a directory";
        return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        why = "cannot write in directory '" + dir + "': " + strerror(errno);
        return false;
    }
    return true;
}

// A pipe is opened now, as a shell redirection would (waiting for its reader), so that the
// end of the run only writes.
bool open_stream(const std::string& path, std::string& why)
{
    int fd;
    do {
        fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        why = std::string("cannot open it for writing: ") + strerror(errno);
        return false;
    }
    stream_fd = fd;
    return true;
}

bool streamable(const struct stat& status)
{
    return S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode);
}

bool check_one(const std::string& path, bool may_stream, std::string& why)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            why = strerror(errno);
            return false;
        }
        return directory_writable(path, why);
    }
    if (S_ISLNK(status.st_mode)) {
        // /dev/stdout and its kind lead to a stream, which is written into; a link to a file
        // would be replaced by the rename, so it is refused.
        struct stat target {};
        if (may_stream && stat(path.c_str(), &target) == 0 && streamable(target))
            return open_stream(path, why);
        why = "it is a symbolic link (name the file itself, or - for standard output)";
        return false;
    }
    if (S_ISREG(status.st_mode))
        return directory_writable(path, why);
    if (may_stream && streamable(status))
        return open_stream(path, why);
    why = S_ISDIR(status.st_mode)    ? "it is a directory"
          : S_ISSOCK(status.st_mode) ? "it is a socket"
          : S_ISBLK(status.st_mode)  ? "it is a block device"
                                     : "it is not a regular file, a pipe or a character device";
    return false;
}

bool write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

bool write_atomically(const std::string& path, const std::string& text)
{
    std::string temporary = path + ".tmp." + std::to_string(getpid());
    // The temporary name is ours: whatever stands there (a planted link) goes, and the new file
    // is made, never opened through a link.
    unlink(temporary.c_str());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, text) && (fsync(fd) == 0 || errno == EINVAL);
    int saved = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    saved = ok ? errno : saved;
    unlink(temporary.c_str());
    errno = saved;
    return false;
}

}  // namespace

std::string results_meta_name(const std::string& path)
{
    size_t length = path.size();
    if (length >= 4 &&
        (path.compare(length - 4, 4, ".csv") == 0 || path.compare(length - 4, 4, ".CSV") == 0))
        return path.substr(0, length - 4) + ".meta" + path.substr(length - 4);
    return path + ".meta.csv";
}

bool results_check_path(std::string& why)
{
    std::string name = results_name();
    if (name == "-") {
        stream_fd = STDOUT_FILENO;
        return true;
    }
    results_path = absolute(name);
    if (!check_one(results_path, true, why))
        return false;
    if (results_csv_wanted() && stream_fd < 0) {
        meta_path = results_meta_name(results_path);
        std::string meta_why;
        if (!check_one(meta_path, false, meta_why)) {
            why = "its facts file '" + meta_path + "': " + meta_why;
            return false;
        }
    }
    return true;
}

void results_forget_path()
{
    if (stream_fd > STDERR_FILENO)
        close(stream_fd);
    stream_fd = -1;
    results_path.clear();
    meta_path.clear();
}

bool results_earlier_file()
{
    struct stat status {};
    return stream_fd < 0 && lstat(results_path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_size > 0;
}

bool results_put(const std::string& text, const std::string& meta)
{
    if (stream_fd >= 0) {
        // A reader that went away is lost output, not a reason to die of SIGPIPE unannounced.
        signal(SIGPIPE, SIG_IGN);
        fflush(stdout);
        return write_all(stream_fd, text);
    }
    if (!meta.empty() && !meta_path.empty() && !write_atomically(meta_path, meta))
        return false;
    return write_atomically(results_path, text);
}

void release_removed_files()
{
    std::vector<int> open_fds;
    if (DIR* fds = opendir("/proc/self/fd")) {
        int own = dirfd(fds);
        while (dirent* entry = readdir(fds)) {
            int fd = atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > STDERR_FILENO && fd != own)
                open_fds.push_back(fd);
        }
        closedir(fds);
    }
    int null_fd = -1;
    for (int fd : open_fds) {
        struct stat status {};
        if (fd == stream_fd || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_nlink != 0)
            continue;
        // Pointed elsewhere rather than closed: the number stays taken, so a worker thread still
        // holding it can never write into a file opened after this.
        if (null_fd < 0)
            null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0)
            dup2(null_fd, fd);
    }
    if (null_fd >= 0)
        close(null_fd);
}
