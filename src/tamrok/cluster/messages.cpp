// The two records of cluster mode, Client_neutral_command (master to client, 1598 bytes) and
// Master_neutral_command (client to master, 744 bytes): encoding into fixed-width text fields,
// decoding that never reads past a field, and the settings a who-am-I record carries.
#include "cluster/cluster.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/settings.h"

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Writes fields into a zero-filled record and remembers the first one that does not fit.
struct field_writer {
    char* record;
    const char* misfit = nullptr;

    void refuse(const char* name)
    {
        if (misfit == nullptr)
            misfit = name;
    }
    // A receiver reads a text with "%s": one token, so a blank would cut it.
    void text(int offset, int width, const std::string& value, const char* name)
    {
        bool blank = false;
        for (char c : value)
            blank = blank || is_blank(c);
        if (value.size() >= static_cast<size_t>(width) || blank) {
            refuse(name);
            return;
        }
        memcpy(record + offset, value.data(), value.size());
    }
    void printed(int offset, int width, int length, const char* name)
    {
        if (length < 0 || length >= width) {
            refuse(name);
            memset(record + offset, 0, static_cast<size_t>(width));
        }
    }
    void int32(int offset, int width, long long value, const char* name)
    {
        if (value < INT_MIN || value > INT_MAX) {
            refuse(name);
            return;
        }
        printed(
            offset, width,
            snprintf(record + offset, static_cast<size_t>(width), "%d", static_cast<int>(value)),
            name);
    }
    void int64(int offset, int width, long long value, const char* name)
    {
        printed(offset, width, snprintf(record + offset, static_cast<size_t>(width), "%lld", value),
                name);
    }
    void real(int offset, int width, float value, const char* name)
    {
        printed(
            offset, width,
            snprintf(record + offset, static_cast<size_t>(width), "%f", static_cast<double>(value)),
            name);
    }
};

// Reads fields as the scanf conversions would, from a NUL-terminated copy of the field.
struct field_reader {
    const char* record;
    bool good = true;

    struct field_copy {
        char text[96];
    };
    field_copy copy(int offset, int width) const
    {
        field_copy f{};
        memcpy(f.text, record + offset, static_cast<size_t>(width));
        f.text[width] = '\0';
        return f;
    }
    std::string text(int offset, int width) const
    {
        const char* p = record + offset;
        const char* end = p + width;
        while (p < end && *p != '\0' && is_blank(*p))
            p++;
        const char* start = p;
        while (p < end && *p != '\0' && !is_blank(*p))
            p++;
        return std::string(start, static_cast<size_t>(p - start));
    }
    long long int64(int offset, int width)
    {
        field_copy f = copy(offset, width);
        char* end = nullptr;
        errno = 0;
        long long value = strtoll(f.text, &end, 10);
        if (end == f.text || errno == ERANGE) {
            good = false;
            return 0;
        }
        return value;
    }
    long long int32(int offset, int width)
    {
        long long value = int64(offset, width);
        if (value < INT_MIN || value > INT_MAX) {
            good = false;
            return 0;
        }
        return value;
    }
    float real(int offset, int width)
    {
        field_copy f = copy(offset, width);
        char* end = nullptr;
        float value = strtof(f.text, &end);
        if (end == f.text || !std::isfinite(value)) {
            good = false;
            return 0;
        }
        return value;
    }
};

template <size_t N>
void apply_text(char (&setting)[N], const std::string& value)
{
    size_t length = value.size() < N ? value.size() : N - 1;
    memcpy(setting, value.data(), length);
    setting[length] = '\0';
}
template <typename T>
void apply_int32(T& setting, long long value)
{
    setting = static_cast<T>(value);
}
template <typename T>
void apply_int64(T& setting, long long value)
{
    setting = static_cast<T>(value);
}
void apply_real(float& setting, float value)
{
    setting = value;
}

}  // namespace

const char* encode_client_command(const client_command& c, char* record)
{
    memset(record, 0, CLIENT_COMMAND_BYTES);
    field_writer w{record};
    w.text(0, 40, c.master_host, "controlling_host_name");
    w.text(88, 100, c.client_name, "client name");
    w.text(188, 100, c.workdir, "working directory");
    w.text(288, 100, c.file_name, "file name");
    w.text(388, 100, c.series, "interval series");
    w.int32(862, 2, c.stop_value, "stop value");
    w.int32(972, 20, c.client_number, "client number");
    w.int32(992, 20, c.command, "command");
    w.int32(1012, 20, c.code, "worker-kind code");
    w.int32(1060, 20, c.proto_version, "proto_version");
    w.int64(1158, 40, c.state, "state");
    w.int64(1278, 80, c.numrecs, "numrecs64");
    w.int64(1358, 80, c.record_bytes, "reclen");
#define CLUSTER_ENCODE_SETTING(offset, width, kind, name) w.kind(offset, width, c.name, #name);
    CLIENT_COMMAND_SETTINGS(CLUSTER_ENCODE_SETTING)
#undef CLUSTER_ENCODE_SETTING
    return w.misfit;
}

bool decode_client_command(const char* record, client_command& c)
{
    field_reader r{record};
    c.master_host = r.text(0, 40);
    c.client_name = r.text(88, 100);
    c.workdir = r.text(188, 100);
    c.file_name = r.text(288, 100);
    c.series = r.text(388, 100);
    c.stop_value = r.int32(862, 2);
    c.client_number = r.int32(972, 20);
    c.command = r.int32(992, 20);
    c.code = r.int32(1012, 20);
    c.proto_version = r.int32(1060, 20);
    c.state = r.int64(1158, 40);
    c.numrecs = r.int64(1278, 80);
    c.record_bytes = r.int64(1358, 80);
#define CLUSTER_DECODE_SETTING(offset, width, kind, name) c.name = r.kind(offset, width);
    CLIENT_COMMAND_SETTINGS(CLUSTER_DECODE_SETTING)
#undef CLUSTER_DECODE_SETTING
    return r.good;
}

const char* encode_master_command(const master_command& c, char* record)
{
    memset(record, 0, MASTER_COMMAND_BYTES);
    field_writer w{record};
    w.text(0, 100, c.master_host, "master host name");
    w.text(100, 100, c.client_host, "client host name");
    w.int32(200, 20, c.client_number, "client number");
    w.int32(220, 20, c.error, "error");
    w.int32(240, 4, c.stop_value, "stop value");
    w.int32(244, 20, c.child_port, "child_port");
    w.int32(264, 20, c.child_async_port, "child_async_port");
    w.int32(284, 20, c.command, "command");
    w.int32(304, 20, c.code, "worker-kind code");
    w.int32(324, 20, c.proto_version, "proto_version");
    w.real(344, 80, c.throughput, "throughput");
    w.real(424, 80, c.cpu_time, "cpu_time");
    w.real(504, 80, c.wall_time, "wall_time");
    w.real(584, 80, c.actual, "actual");
    w.int64(664, 80, c.state, "state");
    return w.misfit;
}

bool decode_master_command(const char* record, master_command& c)
{
    field_reader r{record};
    c.master_host = r.text(0, 100);
    c.client_host = r.text(100, 100);
    c.client_number = r.int32(200, 20);
    c.error = r.int32(220, 20);
    c.stop_value = r.int32(240, 4);
    c.child_port = r.int32(244, 20);
    c.child_async_port = r.int32(264, 20);
    c.command = r.int32(284, 20);
    c.code = r.int32(304, 20);
    c.proto_version = r.int32(324, 20);
    c.throughput = r.real(344, 80);
    c.cpu_time = r.real(424, 80);
    c.wall_time = r.real(504, 80);
    c.actual = r.real(584, 80);
    c.state = r.int64(664, 80);
    return r.good;
}

void fill_command_settings(client_command& c)
{
#define CLUSTER_FILL_SETTING(offset, width, kind, name) c.name = ::name;
    CLIENT_COMMAND_SETTINGS(CLUSTER_FILL_SETTING)
#undef CLUSTER_FILL_SETTING
    // A count of client-file names that the client only tests for non-zero; ten names would
    // not fit the field.
    c.mfflag = ::mfflag != 0 ? 1 : 0;
    // The pattern is 32 bits that travel as "%d" prints them.
    c.pattern = static_cast<int>(::pattern);
}

void apply_command_settings(const client_command& c)
{
#define CLUSTER_APPLY_SETTING(offset, width, kind, name) apply_##kind(::name, c.name);
    CLIENT_COMMAND_SETTINGS(CLUSTER_APPLY_SETTING)
#undef CLUSTER_APPLY_SETTING
    if (c.diag_v != 0)
        ::sverify = 0;
}
