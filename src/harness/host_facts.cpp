// The host's facts in a results document (host_facts.h). The file system under a directory
// is found in /proc/self/mountinfo by the directory's device number.
#include "harness/host_facts.h"

#include "harness/document.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

using nlohmann::ordered_json;

namespace {

// These keys fix the order of the facts and are also the ones file_system_facts_of_line accepts.
// It takes a key as text unless its number test names it, so a new numeric key must be added there
// too.
const char* const directory_fact_keys[] = {"path",       "device_number", "device",
                                           "fs_type",    "mount_point",   "fs_magic",
                                           "block_size", "free_bytes"};

// mountinfo escapes blanks and a few other characters as \ooo.
std::string unescape(const std::string& field)
{
    std::string out;
    for (size_t k = 0; k < field.size(); k++) {
        // The bound makes sure three digits follow the backslash. \040 is read as octal 40, which
        // is 32, a blank; the loop's own step then passes the last digit. std::stoi throws if no
        // octal digit follows.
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
// point is the longest prefix of the directory's path is the one in view.
bool find_mount(dev_t device, const std::string& path, mount_entry& found)
{
    FILE* info = fopen("/proc/self/mountinfo", "r");
    if (info == nullptr)
        return false;
    char line[4096];
    size_t best = 0;
    bool ok = false;
    while (fgets(line, sizeof line, info) != nullptr) {
        unsigned major_number, minor_number;
        char mount_point[2048];
        // The skipped fields are the two mount ids and the root within the file system. %s stops
        // at a blank, which works because blanks inside a mount point are still escaped; unescape
        // must therefore run after the scan.
        if (sscanf(line, "%*u %*u %u:%u %*s %2047s", &major_number, &minor_number, mount_point) !=
            3)
            continue;
        if (makedev(major_number, minor_number) != device)
            continue;
        // A varying number of optional fields stands before this separator, so the file system
        // type is found by searching for it, not by counting fields.
        const char* rest = strstr(line, " - ");
        if (rest == nullptr)
            continue;
        char fs_type[256], source[2048];
        if (sscanf(rest + 3, "%255s %2047s", fs_type, source) != 2)
            continue;
        std::string point = unescape(mount_point);
        // The match must end at a path component: /data is a prefix of /data/x but not of
        // /database. The root needs its own case because its slash is already part of the point.
        bool prefix = path.compare(0, point.size(), point) == 0 &&
                      (point == "/" || path.size() == point.size() || path[point.size()] == '/');
        size_t score = prefix ? point.size() + 1 : 0;
        // The first mount of the device is taken even with score 0, so there is an answer when no
        // mount point is a prefix, as with a relative path. Any prefix then beats it: for /home/a,
        // the point / scores 2 and /home scores 6. Equal scores keep the earlier line.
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

long long physical_memory_bytes()
{
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot tell, which becomes 0 here. The cast comes before the
    // product so that a 32-bit long cannot overflow.
    return pages > 0 && size > 0 ? static_cast<long long>(pages) * size : 0;
}

ordered_json host_facts(const ordered_json& test_directory)
{
    ordered_json host;
    utsname names{};
    bool named = uname(&names) == 0;
    // When uname fails, the five names become null, not empty strings.
    auto name = [&](const char* field) {
        return named ? ordered_json(utf8_text(field)) : ordered_json();
    };
    host["kernel"] = name(names.sysname);
    host["release"] = name(names.release);
    host["kernel_version"] = name(names.version);
    host["machine"] = name(names.machine);
    host["hostname"] = name(names.nodename);
    host["cpus"] = sysconf(_SC_NPROCESSORS_ONLN);
    host["memory_bytes"] = physical_memory_bytes();
    host["test_directory"] = test_directory;
    return host;
}

ordered_json directory_facts(const char* directory, bool resolve)
{
    ordered_json dir;
    // Setting each key to null first fixes the order and leaves a fact null when its call fails;
    // stat and statfs fail independently of each other.
    for (const char* key : directory_fact_keys)
        dir[key] = nullptr;
    if (directory == nullptr)
        return dir;
    char resolved[4096];
    // The path chosen here is also what find_mount compares with the absolute mount points. Where
    // realpath fails, the path stays as it was given.
    const char* shown = resolve && realpath(directory, resolved) != nullptr ? resolved : directory;
    dir["path"] = utf8_text(shown);
    struct stat status {};
    if (stat(directory, &status) == 0) {
        char device[32];
        snprintf(device, sizeof device, "%u:%u", major(status.st_dev), minor(status.st_dev));
        dir["device_number"] = device;
        mount_entry mount;
        if (find_mount(status.st_dev, shown, mount)) {
            dir["device"] = utf8_text(mount.source);
            dir["fs_type"] = utf8_text(mount.fs_type);
            dir["mount_point"] = utf8_text(mount.mount_point);
        }
    }
    struct statfs fs {};
    if (statfs(directory, &fs) == 0) {
        char magic[24];
        snprintf(magic, sizeof magic, "0x%lx", static_cast<unsigned long>(fs.f_type));
        dir["fs_magic"] = magic;
        dir["block_size"] = static_cast<long long>(fs.f_bsize);
        // f_bavail counts the blocks an unprivileged process may still use, without those reserved
        // for root. Both factors are widened first, so the product is computed in 64 bits.
        dir["free_bytes"] = static_cast<unsigned long long>(fs.f_bavail) *
                            static_cast<unsigned long long>(fs.f_bsize);
    }
    return dir;
}

std::string file_system_facts_line(const char* directory)
{
    // dump throws on invalid UTF-8, so the outside strings must have passed utf8_text, as they do
    // in directory_facts. It escapes line ends within strings, which leaves the final one as the
    // only one.
    return directory_facts(directory).dump() + "\n";
}

bool file_system_facts_of_line(const std::string& line, ordered_json& facts)
{
    // With exceptions off, malformed text gives a discarded value, which is not an object and is
    // refused below.
    ordered_json sent = ordered_json::parse(line, nullptr, false);
    if (!sent.is_object())
        return false;
    // From here on facts is overwritten, so after a false return it may be partly filled and
    // should not be used.
    facts = ordered_json::object();
    for (const char* key : directory_fact_keys) {
        auto found = sent.find(key);
        ordered_json value;
        // The parser stores whole numbers without a minus sign as unsigned, so block_size passes
        // although it was written from a signed value. Negative numbers and fractions are refused.
        bool number = strcmp(key, "block_size") == 0 || strcmp(key, "free_bytes") == 0;
        if (found == sent.end() || found->is_null())
            value = nullptr;
        else if (number && found->is_number_unsigned())
            value = found->get<unsigned long long>();
        else if (!number && found->is_string())
            value = utf8_text(found->get<std::string>());
        else
            return false;
        facts[key] = value;
    }
    // A line made for a null directory has a null path and is refused here, although its other
    // facts were accepted.
    return facts["path"].is_string();
}

ordered_json clock_facts(const std::string& source, double resolution_s, double read_cost_s)
{
    timespec resolution{};
    // This asks about the monotonic clock whatever source says, so getres_s can differ from the
    // resolution_s passed in.
    clock_getres(CLOCK_MONOTONIC, &resolution);
    ordered_json clock;
    clock["source"] = source;
    clock["resolution_s"] = resolution_s;
    clock["getres_s"] = static_cast<double>(resolution.tv_sec) + resolution.tv_nsec * 1e-9;
    clock["read_cost_s"] = read_cost_s;
    return clock;
}
