// The facts about the host that a results document records beside the figures: kernel, CPU
// count, memory, the file system and device under the test directory, and the clock. A
// cluster's client sends its test directory's facts to its master as one line of JSON text.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

// Kernel, release, version, machine, host name, CPUs online, memory, and test_directory as given
// (directory_facts).
nlohmann::ordered_json host_facts(const nlohmann::ordered_json& test_directory);
// The file-system facts of a directory: path, device_number, device, fs_type, mount_point,
// fs_magic, block_size, free_bytes, each null where it cannot be told, all null for no
// directory (a cluster master writes no test file). The path is the directory's real path;
// with resolve false the directory is taken as it was given (a program that resolved it when
// it was chosen).
nlohmann::ordered_json directory_facts(const char* directory, bool resolve = true);
// A cluster client's file-system facts for its master: directory_facts of the directory of its
// test file, as one line of JSON text ended by '\n' (the client sends it before it is ready).
std::string file_system_facts_line(const char* directory);
// Read back from the line a cluster client sent: false unless it is a JSON object whose known
// keys hold values of their kinds and a path; unknown keys are left out.
bool file_system_facts_of_line(const std::string& line, nlohmann::ordered_json& facts);
long long physical_memory_bytes();
// The clock a program times with, as the document holds it: its source, the smallest step the
// program measured between two readings, the system's CLOCK_MONOTONIC resolution beside it,
// and what one reading costs.
nlohmann::ordered_json clock_facts(const std::string& source, double resolution_s,
                                   double read_cost_s);
