// The ten passes run in-process on a scratch directory: the counts per kind, the names of the
// trees, the bytes of every file, the verification of the read pass, and how each checked call
// ends the run. Sizes stay tiny; nothing here depends on how fast a call is.
#include "ketrel.h"
#include "test_support.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace ketrel_test;
namespace fs = std::filesystem;

namespace {

void (*const all_passes[])(int) = {dir_create, dir_traverse, dir_delete, file_create,  file_stat,
                                   file_read,  file_access,  file_chmod, file_readdir, file_delete};

// Runs the passes inside a scratch directory with a buffer of the given size, as main would.
class passes_test : public testing::Test {
  public:
    void SetUp() override
    {
        reset_settings();
        old_cwd_ = fs::current_path();
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        keep_tree_root();  // as main does in the starting directory
        use_size(1);
        clear_stats();
    }
    void TearDown() override
    {
        forget_tree_root();
        fs::current_path(old_cwd_);
        free(mbuffer);
        mbuffer = nullptr;
    }
    void use_size(int bytes)
    {
        free(mbuffer);
        sz = bytes;
        alloc_mbuffer();
    }
    std::string file_path(int a, int b, int c) const
    {
        return dir_ / ("ketrel_L1_" + std::to_string(a) + "/ketrel_L1_" + std::to_string(a) +
                       "_L2_" + std::to_string(b) + "/ketrel_file_" + std::to_string(a) + "_" +
                       std::to_string(b) + "_" + std::to_string(c));
    }
    scratch_dir dir_;
    fs::path old_cwd_;
};

std::vector<std::string> expected_tree(int factor, const char* leaf_format)
{
    std::vector<std::string> paths;
    for (int a = 0; a < factor; a++) {
        std::string l1 = "ketrel_L1_" + std::to_string(a);
        paths.push_back(l1);
        for (int b = 0; b < factor; b++) {
            std::string l2 = l1 + "/ketrel_L1_" + std::to_string(a) + "_L2_" + std::to_string(b);
            paths.push_back(l2);
            for (int c = 0; c < factor; c++) {
                char leaf[100];
                snprintf(leaf, sizeof leaf, leaf_format, a, b, c);
                paths.push_back(l2 + "/" + leaf);
            }
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

TEST_F(passes_test, counts_per_kind_and_each_pass_returns_to_the_starting_directory)
{
    struct {
        int factor;
        int64_t dirs, files, readdirs;
    } cases[] = {{0, 0, 0, 0}, {1, 3, 1, 1}, {2, 14, 8, 4}};
    for (const auto& c : cases) {
        clear_stats();
        for (auto pass : all_passes) {
            pass(c.factor);
            EXPECT_EQ(fs::current_path(), fs::path(dir_.path())) << "X=" << c.factor;
        }
        for (int k = 0; k < kind_count; k++) {
            int64_t want = k <= kind_rmdir ? c.dirs : k == kind_readdir ? c.readdirs : c.files;
            EXPECT_EQ(stats[k].op_count, want) << "X=" << c.factor << " kind " << k;
            EXPECT_GE(stats[k].total_time, 0) << "X=" << c.factor << " kind " << k;
            if (c.factor == 0) {
                // Every pass still opens its records for the iteration.
                EXPECT_EQ(stats[k].best_time, best_sentinel) << "X=0 kind " << k;
                EXPECT_EQ(stats[k].worst_time, 0) << "X=0 kind " << k;
            } else {
                EXPECT_LE(stats[k].best_time, stats[k].worst_time)
                    << "X=" << c.factor << " kind " << k;
            }
        }
        EXPECT_TRUE(tree_of(dir_.path()).empty())
            << "X=" << c.factor << ": the iteration left a tree";
    }
}

TEST_F(passes_test, directory_tree_names)
{
    dir_create(2);
    EXPECT_EQ(tree_of(dir_.path()), expected_tree(2, "ketrel_dir_%d_%d_%d"));
    dir_traverse(2);
    EXPECT_EQ(tree_of(dir_.path()), expected_tree(2, "ketrel_dir_%d_%d_%d"));
    dir_delete(2);
    EXPECT_TRUE(tree_of(dir_.path()).empty());
}

TEST_F(passes_test, file_tree_names_sizes_bytes_and_modes)
{
    use_size(5);
    mode_t mask = umask(022);
    file_create(2);
    EXPECT_EQ(tree_of(dir_.path()), expected_tree(2, "ketrel_file_%d_%d_%d"));
    for (int a = 0; a < 2; a++)
        for (int b = 0; b < 2; b++)
            for (int c = 0; c < 2; c++) {
                std::string path = file_path(a, b, c);
                std::string want(5, static_cast<char>(a ^ b ^ c));
                EXPECT_EQ(read_file(path), want) << path;
                struct stat st;
                ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
                EXPECT_EQ(st.st_mode & 07777, 0602u & ~022u) << path;
            }
    file_chmod(2);
    struct stat st;
    ASSERT_EQ(stat(file_path(1, 0, 1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    umask(mask);
    file_delete(2);
    EXPECT_TRUE(tree_of(dir_.path()).empty());
}

TEST(pattern, byte_of_file_is_low_eight_bits_of_the_xor)
{
    struct {
        const char* name;
        int a, b, c;
        unsigned char want;
    } cases[] = {{"1^2^3", 1, 2, 3, 0},
                 {"0^0^5", 0, 0, 5, 5},
                 {"299^0^0", 299, 0, 0, 43},
                 {"200^1^0", 200, 1, 0, 201},
                 {"256^0^0", 256, 0, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(pattern_byte(c.a, c.b, c.c), c.want) << c.name;
}

TEST(pattern, validate_compares_bytes_above_127_and_ignores_empty_sizes)
{
    const char high[] = {'\xcb', '\xcb', '\xcb'};
    const char tail[] = {'\x05', '\x05', '\x06'};
    struct {
        const char* name;
        const char* buffer;
        int size;
        int value;
        int want;
    } cases[] = {{"byte 203 matches", high, 3, 203, 0},
                 {"last byte differs", tail, 3, 5, 1},
                 {"difference beyond size", tail, 2, 5, 0},
                 {"size 0", tail, 0, 9, 0},
                 {"negative size", tail, -4, 9, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(validate(c.buffer, c.size, c.value), c.want) << c.name;
}

TEST_F(passes_test, read_pass_reports_each_corrupted_file_once_and_goes_on)
{
    use_size(4);
    file_create(2);
    write_file(file_path(0, 0, 1), std::string(4, '\x07'));
    write_file(file_path(1, 1, 0), std::string("\x00\x00\x00\x01", 4));
    testing::internal::CaptureStdout();
    file_read(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: Data Mis-compare\nError: Data Mis-compare\n");
    EXPECT_EQ(stats[kind_read].op_count, 8);
    file_delete(2);
}

// File (0,0,1) and file (0,1,0) share the pattern 1: a read that checks the whole buffer after
// a short read found the previous file's bytes and passed an emptied file as good.
TEST_F(passes_test, short_file_is_reported_even_when_the_stale_buffer_matches)
{
    use_size(3);
    file_create(2);
    ASSERT_EQ(truncate(file_path(0, 1, 0).c_str(), 0), 0);
    ASSERT_EQ(truncate(file_path(1, 0, 0).c_str(), 1), 0);  // one good byte, then nothing
    testing::internal::CaptureStdout();
    file_read(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: Data Mis-compare\nError: Data Mis-compare\n");
    file_delete(2);
}

TEST_F(passes_test, empty_files_move_no_bytes_and_never_miscompare)
{
    use_size(0);
    file_create(2);
    EXPECT_EQ(read_file(file_path(1, 1, 1)), "");
    testing::internal::CaptureStdout();
    file_read(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(stats[kind_write].op_count, 8);
    EXPECT_EQ(stats[kind_read].op_count, 8);
    file_delete(2);
}

// A failed call used to leave the partly built tree, so the next run failed at its first mkdir.
// Now the message names the object and the error, and the tree of this run goes; what the run
// did not make (a leftover, a directory planted where a file was) stays.
TEST_F(passes_test, failing_checked_call_prints_its_message_names_the_object_and_removes_the_tree)
{
    const std::string root = fs::canonical(dir_.path()).string();
    auto in_tree = [&](int a, int b, const std::string& leaf) {
        return root + "/ketrel_L1_" + std::to_string(a) + "/ketrel_L1_" + std::to_string(a) +
               "_L2_" + std::to_string(b) + "/" + leaf;
    };
    const std::string earlier =
        "': File exists (a tree left by an earlier run: remove it to run again)\n";
    struct {
        const char* name;
        bool build_files;                          // file_create(2) first
        std::function<void(passes_test&)> damage;  // breaks the tree before the pass
        void (*pass)(int);
        std::string out;                // the pass's message, then the line naming the object
        const char* err;                // perror's line
        std::vector<std::string> left;  // what stays behind
    } cases[] = {
        {"leftover level-1 directory",
         false,
         [](passes_test& t) { fs::create_directory(t.dir_ / "ketrel_L1_0"); },
         dir_create,
         "Mkdir failed\nketrel: cannot create directory '" + root + "/ketrel_L1_0" + earlier,
         "",
         {"ketrel_L1_0"}},
        {"leftover second level-1 directory",
         false,
         [](passes_test& t) { fs::create_directory(t.dir_ / "ketrel_L1_1"); },
         dir_create,
         "Mkdir failed\nketrel: cannot create directory '" + root + "/ketrel_L1_1" + earlier,
         "",
         {"ketrel_L1_1"}},
        {"file tree over a leftover",
         false,
         [](passes_test& t) { fs::create_directory(t.dir_ / "ketrel_L1_0"); },
         file_create,
         "Mkdir failed\nketrel: cannot create directory '" + root + "/ketrel_L1_0" + earlier,
         "",
         {"ketrel_L1_0"}},
        {"stat of a missing file",
         true,
         [](passes_test& t) { fs::remove(t.file_path(1, 0, 1)); },
         file_stat,
         "Stat failed\nketrel: cannot stat '" + in_tree(1, 0, "ketrel_file_1_0_1") +
             "': No such file or directory\n",
         "",
         {}},
        {"open of a missing file",
         true,
         [](passes_test& t) { fs::remove(t.file_path(0, 1, 1)); },
         file_read,
         "Open failed\nketrel: cannot open '" + in_tree(0, 1, "ketrel_file_0_1_1") +
             "': No such file or directory\n",
         "",
         {}},
        {"read of a directory",
         true,
         [](passes_test& t) {
             fs::remove(t.file_path(1, 1, 0));
             fs::create_directory(t.file_path(1, 1, 0));
         },
         file_read,
         "Read failed\nketrel: cannot read '" + in_tree(1, 1, "ketrel_file_1_1_0") +
             "': Is a directory\n",
         "",
         {"ketrel_L1_1", "ketrel_L1_1/ketrel_L1_1_L2_1",
          "ketrel_L1_1/ketrel_L1_1_L2_1/ketrel_file_1_1_0"}},
        {"access of a missing file",
         true,
         [](passes_test& t) { fs::remove(t.file_path(0, 0, 0)); },
         file_access,
         "access failed\nketrel: cannot access '" + in_tree(0, 0, "ketrel_file_0_0_0") +
             "': No such file or directory\n",
         "what: No such file or directory\n",
         {}},
        {"chmod of a missing file",
         true,
         [](passes_test& t) { fs::remove(t.file_path(1, 1, 1)); },
         file_chmod,
         "chmod failed\nketrel: cannot chmod '" + in_tree(1, 1, "ketrel_file_1_1_1") +
             "': No such file or directory\n",
         "what: No such file or directory\n",
         {}},
    };
    for (const auto& c : cases) {
        if (c.build_files)
            file_create(2);
        c.damage(*this);
        child_result r = run_in_child([&] { c.pass(2); });
        EXPECT_EQ(r.status, status_failed) << c.name;
        // The message is on standard output; ketrel's own line naming the object follows on
        // standard error, after perror's.
        size_t message_end = c.out.find('\n') + 1;
        EXPECT_EQ(r.out, c.out.substr(0, message_end)) << c.name;
        EXPECT_EQ(r.err, c.err + c.out.substr(message_end)) << c.name;
        EXPECT_EQ(tree_of(dir_.path()), c.left) << c.name;
        fs::current_path(dir_.path());
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            fs::remove_all(entry.path());
        forget_tree_root();
        keep_tree_root();
    }
}

// On a full disk every short file used to read back as "Error: Data Mis-compare" and the run
// ended with its rates and status 0. A file-size limit (with SIGXFSZ ignored) cuts the first
// file's write short without root; the limit stays above what the run prints. A write that
// moves nothing at all is the out-of-space case of the end-to-end tests.
TEST_F(passes_test, short_write_ends_the_run_naming_the_file_and_the_error)
{
    use_size(1000);
    child_result r = run_in_child([] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{600, 600};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(123);
        file_create(2);
    });
    EXPECT_EQ(r.status, status_failed);
    EXPECT_EQ(r.out, "Write failed\n");
    EXPECT_EQ(r.err, "ketrel: cannot write '" + fs::canonical(dir_.path()).string() +
                         "/ketrel_L1_0/ketrel_L1_0_L2_0/ketrel_file_0_0_0': File too large\n");
    EXPECT_TRUE(tree_of(dir_.path()).empty());
}
