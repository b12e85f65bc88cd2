// The facts about this host that the results file records beside the figures: kernel, CPU
// count, memory, the file system and device under the test directory, and the clock.
// The file system is found in /proc/self/mountinfo by the device number of the directory.
#include "report/report.h"

#include "timing/timing.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// mountinfo escapes blanks and a few other characters as \ooo.
std::string unescape(const std::string& field)
{
    std::string out;
    for (size_t k = 0; k < field.size(); k++) {
        // "\040" gives octal 040, that is 32, a blank; k then skips the three digits. A backslash
        // with fewer than three characters after it is copied as it stands.
        if (field[k] == '\\' && k + 3 < field.size()) {
            out += static_cast<char>(std::stoi(field.substr(k + 1, 3), nullptr, 8));
            k += 3;
        } else {
            out += field[k];
        }
    }
    return out;
}

struct mount_entry {
    std::string mount_point, fs_type, source;
};

// Of the mounts of the directory's device (bind mounts repeat a device), the one whose mount
// point is the longest prefix of the directory's real path is the one in view.
bool find_mount(dev_t device, const std::string& path, mount_entry& found)
{
    FILE* info = fopen("/proc/self/mountinfo", "r");
    if (info == nullptr) return false;
    char line[4096];
    size_t best = 0;
    bool ok = false;
    while (fgets(line, sizeof line, info) != nullptr) {
        unsigned major_number, minor_number;
        char mount_point[2048];
        // Skips the mount ID, the parent ID and the root within the file system.
        if (sscanf(line, "%*u %*u %u:%u %*s %2047s", &major_number, &minor_number, mount_point) != 3)
            continue;
        if (makedev(major_number, minor_number) != device) continue;
        // The number of optional fields before the separator varies, so type and source are found
        // from " - " and not by counting. Blanks inside paths are escaped, so no path can imitate
        // it.
        const char* rest = strstr(line, " - ");
        if (rest == nullptr) continue;
        char fs_type[256], source[2048];
        if (sscanf(rest + 3, "%255s %2047s", fs_type, source) != 2) continue;
        std::string point = unescape(mount_point);
        // The match must end at a path component: "/mnt" holds "/mnt/a" but not "/mntx". The root
        // is a case of its own because its slash is already part of the point.
        bool prefix = path.compare(0, point.size(), point) == 0 &&
                      (point == "/" || path.size() == point.size() || path[point.size()] == '/');
        // For "/mnt/a", "/" scores 2 and "/mnt" scores 5, so the deeper mount wins. The first
        // mount of the device is taken even at score 0, so one that isn't a prefix remains the
        // answer until a real prefix turns up.
        size_t score = prefix ? point.size() + 1 : 0;
        if (!ok || score > best) {
            found = {point, fs_type, unescape(source)};
            best = score;
            ok = true;
        }
    }
    fclose(info);
    return ok;
}

}  // namespace

// Gives 0 when sysconf can't tell either figure. The cast comes before the product, so a 32-bit
// long can't overflow.
long long physical_memory_bytes()
{
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<long long>(pages) * size : 0;
}

// Builds the object by hand: every optional group brings its own commas, so a failed call drops
// its members and the JSON stays well formed. The "}}" at the end closes test_directory and the
// whole.
std::string host_facts_json(const char* directory)
{
    std::string out = "{";
    utsname names{};
    if (uname(&names) == 0) {
        out += "\"kernel\": " + quoted(names.sysname) + ", \"release\": " + quoted(names.release) +
               ", \"kernel_version\": " + quoted(names.version) + ", \"machine\": " +
               quoted(names.machine) + ", \"hostname\": " + quoted(names.nodename) + ", ";
    }
    out += "\"cpus\": " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
    out += ", \"memory_bytes\": " + std::to_string(physical_memory_bytes());
    char resolved[4096];
    // find_mount compares text, so links and relative parts must be resolved first; if that fails,
    // the directory is used as given.
    const char* shown = realpath(directory, resolved) != nullptr ? resolved : directory;
    out += ", \"test_directory\": {\"path\": " + quoted(shown);
    struct stat status{};
    struct statfs fs{};
    if (stat(directory, &status) == 0) {
        char device[32];
        snprintf(device, sizeof device, "%u:%u", major(status.st_dev), minor(status.st_dev));
        out += ", \"device_number\": " + quoted(device);
        mount_entry mount;
        if (find_mount(status.st_dev, shown, mount))
            out += ", \"fs_type\": " + quoted(mount.fs_type) + ", \"device\": " + quoted(mount.source) +
                   ", \"mount_point\": " + quoted(mount.mount_point);
    }
    if (statfs(directory, &fs) == 0) {
        char magic[24];
        snprintf(magic, sizeof magic, "0x%lx", static_cast<unsigned long>(fs.f_type));
        out += ", \"fs_magic\": " + quoted(magic);
        out += ", \"block_size\": " + std::to_string(fs.f_bsize);
        out += ", \"free_bytes\": " +
               std::to_string(static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_bsize));
    }
    return out + "}}";
}

double clock_read_cost()
{
    // Measured once, over a short loop outside any pass.
    static double cost = -1;
    // A negative cost means not measured yet; later calls return the stored figure.
    if (cost < 0) {
        constexpr int readings = 1000;
        double start = time_so_far();
        for (int k = 0; k < readings - 1; k++) time_so_far();
        // The first reading only starts the span; the 999 in the loop and this last one make up
        // the 1000 it is divided by.
        cost = (time_so_far() - start) / readings;
    }
    return cost;
}

// Returns bare members without braces, so the caller has to put them inside an object. A
// resolution of 1 ns prints as 1e-09.
std::string clock_facts_json()
{
    timespec resolution{};
    clock_getres(CLOCK_MONOTONIC, &resolution);
    double cost = clock_read_cost();
    char text[200];
    snprintf(text, sizeof text, "\"source\": \"CLOCK_MONOTONIC\", \"getres_s\": %.9g, \"read_cost_s\": %.9g",
             static_cast<double>(resolution.tv_sec) + resolution.tv_nsec * 1e-9, cost);
    return text;
}
