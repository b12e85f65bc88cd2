// A build without liburing: the engine's options are read and then refused at start-up
// (check_engine, EXIT_ENGINE_NOT_BUILT), so no pass ever reaches the record loops below.
#include "engine/engine.h"

#include <cerrno>
#include <cstdlib>

int engine_probe(const char** call)
{
    *call = nullptr;
    return -ENOTSUP;
}

void engine_prepare_worker(int, long long)
{
    abort();
}

engine_done engine_write_records(int, long long, long long, FILE*, write_failure)
{
    abort();
}

engine_done engine_read_records(int, long long, long long, FILE*, read_failure, int)
{
    abort();
}

engine_done engine_random_records(bool, int, const long long*, long long, long long,
                                  random_failure, int)
{
    abort();
}

engine_counts engine_reader_records(const engine_reader&, float)
{
    abort();
}

engine_counts engine_random_reader_records(long long, const long long*, mt64_state&, FILE*,
                                           engine_step<void(long long)>&, engine_step<void()>&,
                                           float)
{
    abort();
}

engine_counts engine_writer_records(const engine_writer&, float)
{
    abort();
}
