// The results reader: the files of today's writers and of the schema-2 writers read into the
// same figures, and every field that could reach a chart script or a file name refused with a
// message that names its row.
#include "fsbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const char old_header[] =
    "program,mode,test,stat,file_kb,record_kb,workers,worker,force_factor,value,unit,"
    "wall_s,cpu_s,p50_ns,p90_ns,p99_ns,p99_9_ns,max_ns,detail\n";
// Twenty-four columns: the nineteen of old_header plus phase, repetition, min_ns, mean_ns and
// stddev_ns. phase sits before stat and repetition before value, so a row written for one header
// does not fit the other.
const char new_header[] =
    "program,mode,test,phase,stat,file_kb,record_kb,workers,worker,force_factor,repetition,"
    "value,unit,wall_s,cpu_s,min_ns,p50_ns,p90_ns,p99_ns,p99_9_ns,max_ns,mean_ns,stddev_ns,"
    "detail\n";

// A directory that lives as long as the object. It is needed only where a test goes through
// read_results, which takes a path; the other tests hand their text straight to the parser.
struct scratch {
    std::string path;
    scratch()
    {
        // mkdtemp overwrites the six X in place, so this has to be a writable array and not a
        // pointer to a literal. The result points into that local array, and the assignment to
        // path copies it before the array goes away.
        char name[] = "/tmp/fsbench-reader-XXXXXX";
        path = mkdtemp(name);
    }
    ~scratch()
    {
        // A removal that fails is only printed; it does not change the result of the test that
        // owned the directory.
        std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str()) != 0)
            perror("rm");
    }
    // Returns the full path of the file written, ready to be given to read_results.
    std::string write(const std::string& name, const std::string& text) const
    {
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file, so a read right after the return sees the whole text.
        std::ofstream(path + "/" + name) << text;
        return path + "/" + name;
    }
};

// Parses text under the name run.csv, the name the expected messages start with. r is replaced
// first, so a test may reuse one object for several reads; any reference into its figures is
// dangling after the next call.
bool read_csv(const std::string& text, results_file& r, std::string& error)
{
    r = results_file();
    r.path = "run.csv";
    return read_results_csv("run.csv", text, r, error);
}

// The JSON counterpart of read_csv, with the same reset of r. error is passed on as the caller
// left it, so it is compared only after a read that returned false.
bool read_json(const std::string& text, results_file& r, std::string& error)
{
    r = results_file();
    r.path = "run.json";
    return read_results_json("run.json", text, r, error);
}

}  // namespace

// Each row would have reached gnuplot's script or a file name in the shell script this reader
// replaced; now each is refused, naming its line and the field.
TEST(reader, csv_fields_that_fail_their_check_are_refused_naming_the_row)
{
    // Each row is a complete line with its own newline, and message is the whole expected text.
    // The first two rows carry the same unit, once with CSV quoting and once with bare quotes
    // inside the field, and must give the same message: doubled quotes are undone, and quotes in
    // the middle of an unquoted field are kept as they are.
    struct {
        const char* name;
        const char* row;
        const char* message;
    } cases[] = {
        {"unit that closes the string and calls system()",
         "tamrok,sweep,write,rate,64,4,1,,,540485,\"KB/s\"\"; system(\"\"touch X\"\"); set ylabel "
         "\"\"x\",,,,,,,,\n",
         "'run.csv' line 3: unit 'KB/s\"; system(\"touch X\"); set ylabel \"x' is not one of KB/s, "
         "ops/s, us/op"},
        {"the same, not quoted, as a hostile file may have it",
         "tamrok,sweep,write,rate,64,4,1,,,540485,KB/s\"; system(\"touch X\"); set ylabel "
         "\"x,,,,,,,,\n",
         "'run.csv' line 3: unit 'KB/s\"; system(\"touch X\"); set ylabel \"x' is not one of KB/s, "
         "ops/s, us/op"},
        {"unit in backquotes", "tamrok,sweep,write,rate,64,4,1,,,540485,`touch X`,,,,,,,,\n",
         "'run.csv' line 3: unit '`touch X`' is not one of KB/s, ops/s, us/op"},
        {"force factor with a command",
         "ketrel,metadata,mkdir,avg,,,1,,1`touch X`,15518,ops/s,,,,,,,,\n",
         "'run.csv' line 3: force_factor '1`touch X`' is not a whole number"},
        {"force factor that is a path",
         "ketrel,metadata,mkdir,avg,,,1,,../../../tmp/x,15518,ops/s,,,,,,,,\n",
         "'run.csv' line 3: force_factor '../../../tmp/x' is not a whole number"},
        {"file size that is a path",
         "tamrok,sweep,write,rate,../../../tmp/x,4,1,,,540485,KB/s,,,,,,,,\n",
         "'run.csv' line 3: file_kb '../../../tmp/x' is not a whole number"},
        {"test name not in the table", "tamrok,sweep,wr\"ite,rate,64,4,1,,,540485,KB/s,,,,,,,,\n",
         "'run.csv' line 3: test 'wr\"ite' is not a test of sweep mode"},
        {"mode not in the table", "tamrok,sweeps,write,rate,64,4,1,,,540485,KB/s,,,,,,,,\n",
         "'run.csv' line 3: mode 'sweeps' is not one of single, sweep, throughput"},
        {"program of another file", "ketrel,metadata,mkdir,avg,,,1,,1,15518,ops/s,,,,,,,,\n",
         "'run.csv' line 3: program 'ketrel' in a results file of tamrok"},
        {"value not a number", "tamrok,sweep,read,rate,64,4,1,,,fast,KB/s,,,,,,,,\n",
         "'run.csv' line 3: value 'fast' is not a number"},
        {"value nan", "tamrok,sweep,read,rate,64,4,1,,,nan,KB/s,,,,,,,,\n",
         "'run.csv' line 3: value 'nan' is not a number"},
        {"value infinite", "tamrok,sweep,read,rate,64,4,1,,,1e999,KB/s,,,,,,,,\n",
         "'run.csv' line 3: value '1e999' is not a number"},
        {"value in hex", "tamrok,sweep,read,rate,64,4,1,,,0x10,KB/s,,,,,,,,\n",
         "'run.csv' line 3: value '0x10' is not a number"},
        {"negative record size", "tamrok,sweep,read,rate,64,-4,1,,,10,KB/s,,,,,,,,\n",
         "'run.csv' line 3: record_kb '-4' is not a whole number"},
        {"a field short", "tamrok,sweep,read,rate,64,4,1,,,10,KB/s,,,,,,,\n",
         "'run.csv' line 3: has 18 fields, the header 19"},
        {"control bytes shown escaped", "tamrok,sweep,read,rate,64,4,1,,,10,\x1b[2J,,,,,,,,\n",
         "'run.csv' line 3: unit '\\x1b[2J' is not one of KB/s, ops/s, us/op"},
    };
    for (const auto& c : cases) {
        // The good row before the bad one must be of the same program, or the program check would
        // answer first. The one exception is the case that tests that check: its ketrel row has to
        // follow a tamrok row.
        bool ketrel = std::string(c.row).compare(0, 6, "ketrel") == 0 &&
                      std::string(c.name) != "program of another file";
        std::string first = ketrel ? "ketrel,metadata,rmdir,avg,,,1,,1,5,ops/s,,,,,,,,\n"
                                   : "tamrok,sweep,write,rate,64,4,1,,,1,KB/s,,,,,,,,\n";
        std::string text = std::string(old_header) + first + c.row;
        // A new object and a new error for each case, so a message left by the case before cannot
        // satisfy the comparison.
        results_file r;
        std::string error;
        EXPECT_FALSE(read_csv(text, r, error)) << c.name;
        // The whole message is compared, not a part of it, so a change of wording, of the list of
        // units or of the escaping of control bytes in the reader has to be made in the table too.
        EXPECT_EQ(error, c.message) << c.name;
    }
}

TEST(reader, json_fields_that_fail_their_check_are_refused_naming_the_figure)
{
    // A JSON value of the wrong type is shown as it stands in the document, so the text "1"
    // appears with its double quotes inside the single ones. A unit is a text as expected and is
    // shown decoded, without them. The last figure is well formed and differs from the first only
    // in its value, 2 against 1, which does not make it another figure.
    struct {
        const char* name;
        const char* figure;
        const char* message;
    } cases[] = {
        {"unit that calls system()",
         R"({"mode": "sweep", "test": "write", "file_kb": 64, "record_kb": 4, "value": 1, "unit": "KB/s\"; system(\"touch X\"); \""})",
         "'run.json' figure 2: unit 'KB/s\"; system(\"touch X\"); \"' is not one of KB/s, ops/s, "
         "us/op"},
        {"force factor with a command",
         R"({"test": "mkdir", "force_factor": "1`touch X`", "avg": 5, "unit": "ops/s"})",
         "'run.json' figure 2: force_factor '\"1`touch X`\"' is not a whole number"},
        {"file size that is a path",
         R"({"mode": "sweep", "test": "write", "file_kb": "../../../tmp/x", "record_kb": 4, "value": 1, "unit": "KB/s"})",
         "'run.json' figure 2: file_kb '\"../../../tmp/x\"' is not a whole number"},
        {"fractional size",
         R"({"mode": "sweep", "test": "write", "file_kb": 64.5, "record_kb": 4, "value": 1, "unit": "KB/s"})",
         "'run.json' figure 2: file_kb '64.5' is not a whole number"},
        {"test name a number",
         R"({"mode": "sweep", "test": 3, "file_kb": 64, "record_kb": 4, "value": 1, "unit": "KB/s"})",
         "'run.json' figure 2: test '3' is not a text"},
        {"value a text",
         R"({"mode": "sweep", "test": "read", "file_kb": 64, "record_kb": 4, "value": "1", "unit": "KB/s"})",
         "'run.json' figure 2: value '\"1\"' is not a number"},
        {"a sample a text",
         R"({"mode": "sweep", "test": "read", "file_kb": 64, "record_kb": 4, "value": 1, "unit": "KB/s", "samples": [1, "`x`"]})",
         "'run.json' figure 2: sample '\"`x`\"' is not a number"},
        {"the same figure twice",
         R"({"mode": "sweep", "test": "write", "file_kb": 64, "record_kb": 4, "value": 2, "unit": "KB/s"})",
         "'run.json' figure 2: the figure sweep write 64K file 4K records is there twice (first as "
         "figure 1)"},
    };
    for (const auto& c : cases) {
        // A JSON figure does not name its program, so the test name decides: mkdir occurs only in
        // the ketrel case of this table.
        bool ketrel = std::string(c.figure).find("mkdir") != std::string::npos;
        // A valid figure comes first, so the one under test is figure 2, counted from 1. For the
        // last case it is also the figure that is repeated.
        std::string first =
            ketrel
                ? R"({"test": "rmdir", "force_factor": 1, "avg": 5, "unit": "ops/s"})"
                : R"({"mode": "sweep", "test": "write", "file_kb": 64, "record_kb": 4, "value": 1, "unit": "KB/s"})";
        std::string text = std::string("{\"program\": \"") + (ketrel ? "ketrel" : "tamrok") +
                           "\", \"figures\": [" + first + ", " + c.figure + "]}";
        results_file r;
        std::string error;
        EXPECT_FALSE(read_json(text, r, error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
}

TEST(reader, files_that_are_not_results_files_are_refused)
{
    // json selects the parser. The JSON cut short is 34 characters long and the error is at column
    // 35, one past its end, with columns counted from 1. The documents of another program and of
    // schema 3 have empty figure lists, yet the message is about the program or the schema and not
    // about the lack of figures.
    struct {
        const char* name;
        const char* text;
        bool json;
        const char* message;
    } cases[] = {
        {"other CSV", "a,b\n1,2\n", false, "'run.csv' is not a results CSV of tamrok or ketrel"},
        {"empty file", "", false, "'run.csv' is not a results CSV of tamrok or ketrel"},
        {"header only", old_header, false, "'run.csv' holds no figure"},
        {"JSON cut short", "{\"program\": \"tamrok\", \"figures\": [", true,
         "'run.json' is not valid JSON (line 1, column 35)"},
        {"JSON of something else", "{\"name\": 1}", true,
         "'run.json' is not a results file of tamrok or ketrel"},
        {"JSON of another program", "{\"program\": \"fio\", \"figures\": []}", true,
         "'run.json': program 'fio' is not tamrok or ketrel"},
        {"a newer schema", "{\"schema\": 3, \"program\": \"tamrok\", \"figures\": []}", true,
         "'run.json' is written in schema 3, newer than 2, the one this reader knows"},
    };
    for (const auto& c : cases) {
        results_file r;
        std::string error;
        EXPECT_FALSE(c.json ? read_json(c.text, r, error) : read_csv(c.text, r, error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
}

// Today's writers: throughput rows name the phase as printed, ketrel's value is its avg row and
// may be null; the closing run row says whether the run completed.
TEST(reader, csv_of_todays_writers)
{
    // Eight rows make two figures, since rows that differ only in stat or worker belong together.
    // The min_xfer row has the unit KB, which is not one of the units a figure may have, and must
    // not make the read fail.
    std::string text =
        std::string(old_header) +
        "tamrok,throughput,Initial write,children,64,16,2,,,1283953.5,KB/s,0.002,,,,,,,\n"
        "tamrok,throughput,Initial write,parent,64,16,2,,,38562.2,KB/s,0.002,,,,,,,\n"
        "tamrok,throughput,Initial write,min,64,16,2,,,378886.5,KB/s,,,,,,,,\n"
        "tamrok,throughput,Initial write,min_xfer,64,16,2,,,16,KB,,,,,,,,\n"
        "tamrok,throughput,Initial write,worker,64,16,2,0,,378886.5,KB/s,,,,,,,,\n"
        "tamrok,throughput,Initial write,worker,64,16,2,1,,905066.9,KB/s,,,,,,,,\n"
        "tamrok,throughput,Reverse Read,children,64,16,2,,,2000,KB/s,0.002,,,,,,,\n"
        "tamrok,run,complete,complete,,,,,,0,,,,,,,,,\"interrupted by signal 2 (Interrupt)\"\n";
    results_file r;
    std::string error;
    ASSERT_TRUE(read_csv(text, r, error)) << error;
    EXPECT_STREQ(r.program, "tamrok");
    // The closing run row carries the state in its value column, 0 here for a run that did not
    // complete, and the reason in its detail column.
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.reason, "interrupted by signal 2 (Interrupt)");
    ASSERT_EQ(r.figures.size(), 2u);
    // This refers into r, which the second read_csv below replaces, so w must not be used after
    // that call.
    const figure& w = r.figures[0];
    // The label uses the test's own name, not the phase in the file: Initial write becomes write,
    // and Reverse Read below becomes backward read.
    EXPECT_EQ(figure_label(w), "throughput write 2 workers 64K file 16K records");
    // Only the children row is a sample. The parent row and the worker rows go to the detail, the
    // workers in the order 0, 1.
    EXPECT_EQ(w.samples, std::vector<double>{1283953.5});
    EXPECT_EQ(w.detail.get().parent, std::vector<double>{38562.2});
    EXPECT_EQ(w.detail.get().worker_rates, (std::vector<double>{378886.5, 905066.9}));
    EXPECT_EQ(figure_label(r.figures[1]),
              "throughput backward read 2 workers 64K file 16K records");

    // The avg row is null while the best row has a number. The figure must still exist, with a
    // sample that is not a number, rather than be dropped or take its value from best.
    text = std::string(old_header) +
           "ketrel,metadata,mkdir,avg,,,1,,3,null,ops/s,,,,,,,,partial\n"
           "ketrel,metadata,mkdir,best,,,1,,3,27279.1,ops/s,,,,,,,,partial\n"
           "ketrel,run,complete,complete,,,,,,1,,,,,,,,,\n";
    ASSERT_TRUE(read_csv(text, r, error)) << error;
    ASSERT_EQ(r.figures.size(), 1u);
    EXPECT_EQ(figure_label(r.figures[0]), "metadata mkdir X=3");
    // A NaN is not equal to itself, so it is tested with isnan. at throws if there is no sample at
    // all, which fails the test instead of reading past the end.
    EXPECT_TRUE(std::isnan(r.figures[0].samples.at(0)));
    EXPECT_TRUE(r.figures[0].partial);
    EXPECT_EQ(r.figures[0].detail.get().best, std::vector<double>{27279.1});
    EXPECT_TRUE(r.complete);
}

// Schema 2: the figure is the value row of each repetition, repetition 0 rows are summaries
// (not samples), and the meta file beside the table gives the run facts.
TEST(reader, csv_of_schema_2_with_its_meta_file)
{
    // Real files are needed here, because read_results finds the meta file by its place beside the
    // table.
    scratch dir;
    // The repetitions are written as 2, 1, 3 with 110, 100, 120, so the expected 100, 110, 120
    // shows that samples are ordered by repetition and not by row. The median 105 and the cv 0.07
    // have repetition 0 and stay out.
    std::string path = dir.write(
        "run.csv",
        std::string(new_header) +
            "tamrok,sweep,write,,value,64,4,1,,,2,110,KB/s,,,,,,,,,,,\n"
            "tamrok,sweep,write,,value,64,4,1,,,1,100,KB/s,,,,,,,,,,,\n"
            "tamrok,sweep,write,,median,64,4,1,,,0,105,KB/s,,,,,,,,,,,\n"
            "tamrok,sweep,write,,cv,64,4,1,,,0,0.07,,,,,,,,,,,,\n"
            "tamrok,sweep,write,,value,64,4,1,,,3,120,KB/s,,,,,,,,,,,\n"
            // A statistic a newer writer adds is no figure: left alone, whatever its unit.
            "tamrok,sweep,write,,p42,64,4,1,,,1,5,widgets,,,,,,,,,,,\n");
    // The name has to be the one meta_path gives for run.csv, and the file has to exist before
    // read_results is called. The host name holds a comma, so the meta file needs the same quoting
    // rules as the table.
    dir.write("run.meta.csv",
              "key,value\nprogram,tamrok\nhost.hostname,\"my, host\"\n"
              "host.test_directory.fs_type,xfs\nstarted.iso8601,2026-12-31T14:37:36.123+01:00\n"
              "notes.page_cache,\"the test data fits in memory\"\nsettings.tests,\"[0, 1]\"\n");
    results_file r;
    std::string error;
    ASSERT_TRUE(read_results(path, r, error)) << error;
    ASSERT_EQ(r.figures.size(), 1u);
    EXPECT_EQ(r.figures[0].samples, (std::vector<double>{100, 110, 120}));
    EXPECT_EQ(r.figures[0].repetitions, (std::vector<int>{1, 2, 3}));
    // Neither file states a schema number, and the reader still reports 2 for a table with these
    // columns.
    EXPECT_EQ(r.schema, 2);
    EXPECT_TRUE(r.has_facts);
    EXPECT_EQ(r.hostname, "my, host");
    EXPECT_EQ(r.fs_type, "xfs");
    // Seconds and fraction are cut and the offset is set apart: 14:37:36.123+01:00 is kept as
    // 14:37 +01:00.
    EXPECT_EQ(r.started, "2026-12-31 14:37 +01:00");
    // Only keys that start with notes. become notes, and that prefix is taken off; settings.tests
    // is not one of them.
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].first, "page_cache");

    // The two rows have different values, 100 and 101, but the same repetition, so the second is
    // refused and not taken as one more sample.
    std::string twice =
        dir.write("twice.csv", std::string(new_header) +
                                   "tamrok,sweep,write,,value,64,4,1,,,1,100,KB/s,,,,,,,,,,,\n"
                                   "tamrok,sweep,write,,value,64,4,1,,,1,101,KB/s,,,,,,,,,,,\n");
    EXPECT_FALSE(read_results(twice, r, error));
    // Here the message holds the real path, which changes with every run, so the expected text is
    // put together from it.
    EXPECT_EQ(error,
              "'" + twice +
                  "' line 3: the figure sweep write 64K file 4K records of repetition 1 is there "
                  "twice (first on line 2)");
}

// A quoted field may hold commas, doubled quotes and newlines; the line a later row is named
// by counts the newlines inside quotes.
TEST(reader, quoted_fields_and_the_lines_they_span)
{
    std::string text =
        std::string(old_header) +
        "tamrok,sweep,write,rate,64,4,1,,,1,KB/s,,,,,,,,\"a, \"\"quoted\"\"\nnote\"\r\n"
        "tamrok,sweep,read,rate,64,4,1,,,x,KB/s,,,,,,,,\n";
    results_file r;
    std::string error;
    EXPECT_FALSE(read_csv(text, r, error));
    EXPECT_EQ(error, "'run.csv' line 4: value 'x' is not a number");
}

TEST(reader, json_of_todays_writers_and_of_schema_2)
{
    results_file r;
    std::string error;
    // ketrel today: no mode, the value is avg.
    ASSERT_TRUE(read_json(R"({"program": "ketrel", "complete": true, "host": {"hostname": "h1",
        "test_directory": {"fs_type": "ext4"}}, "figures": [{"test": "mkdir", "force_factor": 2, "partial": false,
        "avg": 15827.3, "best": 34609.2, "worst": 8006.1, "unit": "ops/s"}]})",
                          r, error))
        << error;
    ASSERT_EQ(r.figures.size(), 1u);
    EXPECT_EQ(figure_label(r.figures[0]), "metadata mkdir X=2");
    // best and worst stand beside avg in the figure but are not samples.
    EXPECT_EQ(r.figures[0].samples, std::vector<double>{15827.3});
    EXPECT_EQ(r.hostname, "h1");
    EXPECT_EQ(r.fs_type, "ext4");

    // A cluster run names its clients' file systems; the master's directory is none of them.
    results_file cluster;
    ASSERT_TRUE(read_json(R"({"schema": 2, "program": "tamrok", "host": {"hostname": "m",
        "test_directory": {"fs_type": null}}, "cluster": {"fs_type": "ext4, tmpfs", "slots": []},
        "figures": [{"mode": "throughput", "test": "write", "phase": "Initial write", "file_kb": 64,
        "record_kb": 16, "workers": 2, "value": 20, "unit": "KB/s"}]})",
                          cluster, error))
        << error;
    // The host's own fs_type is null here, so the text can only have come from the cluster object;
    // the subtitle must show it as well.
    EXPECT_EQ(cluster.fs_type, "ext4, tmpfs");
    EXPECT_EQ(run_subtitle(cluster).find("ext4, tmpfs") != std::string::npos, true) << run_subtitle(cluster);

    // Schema 2, repeated: samples from the figure, the workers' rates from each repetition.
    ASSERT_TRUE(read_json(R"({"schema": 2, "program": "tamrok", "complete": false, "valid": false,
        "started": {"iso8601": "2026-12-31T14:37:36.123+01:00", "unix_s": 1},
        "notes": [{"kind": "page_cache", "text": "fits"}],
        "figures": [{"mode": "throughput", "test": "read", "phase": "Read", "file_kb": 64, "record_kb": 16,
                     "workers": 2, "force_factor": null, "value": 20, "unit": "KB/s", "samples": [30, 10, 20]}],
        "repetitions": [
          {"repetition": 1, "figures": [{"mode": "throughput", "test": "read", "phase": "Read", "file_kb": 64,
            "record_kb": 16, "workers": 2, "value": 30, "unit": "KB/s", "parent_value": 29,
            "per_worker": [{"slot": 0, "value": 14}, {"slot": 1, "value": 16}]}]},
          {"repetition": 2, "figures": [{"mode": "throughput", "test": "read", "phase": "Read", "file_kb": 64,
            "record_kb": 16, "workers": 2, "value": 10, "unit": "KB/s", "parent_value": null,
            "per_worker": [{"slot": 0, "value": 4}, {"slot": 1, "value": 6}]}]}]})",
                          r, error))
        << error;
    // The figure in the list and its two copies under repetitions are one figure; the copies only
    // add detail to it.
    ASSERT_EQ(r.figures.size(), 1u);
    const figure& f = r.figures[0];
    // Samples from a JSON figure keep the order of its list, 30, 10, 20, and are not sorted. There
    // are three of them but two repetitions, so the two counts need not agree.
    EXPECT_EQ(f.samples, (std::vector<double>{30, 10, 20}));
    // The rates are joined repetition by repetition: slots 0 and 1 of the first, 14 and 16, then
    // those of the second, 4 and 6.
    EXPECT_EQ(f.detail.get().worker_rates, (std::vector<double>{14, 16, 4, 6}));
    // The null parent_value keeps its place as a NaN, so the position still tells the repetition.
    // The size is asserted first because the next line indexes without a check.
    ASSERT_EQ(f.detail.get().parent.size(), 2u);
    EXPECT_TRUE(std::isnan(f.detail.get().parent[1]));
    EXPECT_FALSE(r.complete);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.started, "2026-12-31 14:37 +01:00");
    EXPECT_EQ(r.notes.at(0).first, "page_cache");

    // A phase that is not the test's own is two measurements mixed up.
    EXPECT_FALSE(
        read_json(R"({"program": "tamrok", "figures": [{"mode": "throughput", "test": "read",
        "phase": "Rewrite", "workers": 1, "value": 1, "unit": "KB/s"}]})",
                  r, error));
    // The phase of the test read is Read. Rewrite is a phase name too, but it belongs to another
    // test, so the two fields contradict each other.
    EXPECT_EQ(error, "'run.json' figure 1: phase 'Rewrite' is not the phase of the test read");
}

// The rule the writers keep (tamrok's and ketrel's results_meta_name): --results r.CSV writes
// r.meta.CSV, and that is where the reader looks.
TEST(reader, meta_file_names)
{
    // The suffix counts only at the end of the name and only as .csv or .CSV; then .meta goes in
    // before it, in the same case. With anything else, such as .Csv, no suffix or .csv in the
    // middle, .meta.csv is added to the whole name.
    struct {
        const char* csv;
        const char* meta;
    } cases[] = {{"run.csv", "run.meta.csv"},
                 {"a/b.CSV", "a/b.meta.CSV"},
                 {"a/b.Csv", "a/b.Csv.meta.csv"},
                 {"results", "results.meta.csv"},
                 {"x.csv.old", "x.csv.old.meta.csv"}};
    for (const auto& c : cases)
        EXPECT_EQ(meta_path(c.csv), c.meta) << c.csv;
}

TEST(reader, numbers_and_counts)
{
    // A number is plain decimal text and nothing around it. Spaces, a plus sign, hex, inf and nan
    // are refused although strtod would take them. A count is stricter: digits only, so 1e3 is a
    // number but not a count, even though its value is whole.
    struct {
        const char* text;
        bool number, count;
    } cases[] = {{"12", true, true},    {"0", true, true},       {"1.5", true, false},
                 {"-3", true, false},   {"1e3", true, false},    {".5", true, false},
                 {"", false, false},    {"1e", false, false},    {"inf", false, false},
                 {"NaN", false, false}, {" 1", false, false},    {"1 ", false, false},
                 {"+1", false, false},  {"0x1p3", false, false}, {"1`x`", false, false}};
    for (const auto& c : cases) {
        // Only the return values are compared, so neither variable needs a value before the calls
        // or is read after them.
        double v;
        long long n;
        EXPECT_EQ(parse_number(c.text, v), c.number) << c.text;
        EXPECT_EQ(parse_count(c.text, n), c.count) << c.text;
    }
}

// The figures are taken out of the document as it is parsed; a document whose program comes
// after its figures, or whose repetitions come before them, reads the same.
TEST(reader, json_keys_in_any_order)
{
    // summary and latency are keys the figure does not need; they are here to be skipped, one an
    // object and one null.
    const char* figures = R"("figures": [{"mode": "throughput", "test": "read", "phase": "Read",
        "file_kb": 64, "record_kb": 16, "workers": 2, "value": 20, "unit": "KB/s", "samples": [30, 10],
        "summary": {"n": 2, "median": 20}, "latency": null}])";
    const char* repetitions = R"("repetitions": [{"repetition": 1, "notes": [], "figures": [{"mode": "throughput",
        "test": "read", "phase": "Read", "file_kb": 64, "record_kb": 16, "workers": 2, "value": 30,
        "unit": "KB/s", "per_worker": [{"slot": 0, "value": 14, "latency": null}]}]}])";
    // In both rounds the repetitions stand before the figures. In the second, program and schema
    // come last, so the figures have been parsed before it is known whose they are.
    for (bool program_first : {true, false}) {
        std::string program = R"("program": "tamrok", "schema": 2)";
        std::string text = "{" + (program_first ? program + ", " : std::string()) +
                           repetitions + ", " + figures +
                           (program_first ? std::string() : ", " + program) + "}";
        results_file r;
        std::string error;
        ASSERT_TRUE(read_json(text, r, error)) << error;
        ASSERT_EQ(r.figures.size(), 1u) << program_first;
        // The samples are those of the figure itself, not the 30 of its copy under repetitions.
        // Likewise the rates hold one entry, for the one slot listed, although workers says 2.
        EXPECT_EQ(r.figures[0].samples, (std::vector<double>{30, 10})) << program_first;
        EXPECT_EQ(r.figures[0].detail.get().worker_rates, std::vector<double>{14}) << program_first;
        EXPECT_EQ(r.schema, 2);
    }
}

// tamrok's --engine: a change of engine or depth is another measurement; "calls" at depth 1 is
// what a figure without the keys (and every older file) measured.
TEST(reader, engine_and_depth_belong_to_a_figures_identity)
{
    results_file r;
    std::string error;
    ASSERT_TRUE(read_json(R"({"schema": 2, "program": "tamrok", "figures": [
        {"mode": "single", "test": "random read", "file_kb": 64, "record_kb": 4, "workers": 1,
         "engine": "calls", "iodepth": 1, "engine_options": null, "value": 10, "unit": "ops/s"},
        {"mode": "single", "test": "random read", "file_kb": 64, "record_kb": 4, "workers": 1,
         "engine": "io_uring", "iodepth": 8, "engine_options": {"direct": true}, "value": 20, "unit": "ops/s"},
        {"mode": "single", "test": "random read", "file_kb": 64, "record_kb": 4, "workers": 1,
         "engine": "io_uring", "iodepth": 16, "value": 30, "unit": "ops/s"}]})",
                          r, error))
        << error;
    // Mode, test and sizes are the same in all three, so without engine and depth in the identity
    // the second would be refused as a repeat of the first.
    ASSERT_EQ(r.figures.size(), 3u);
    // Calls at depth 1 adds nothing to the label, which therefore reads as it does for a figure
    // without the keys. The engine options do not show in the next label either.
    EXPECT_EQ(figure_label(r.figures[0]), "single random read 64K file 4K records");
    EXPECT_EQ(figure_label(r.figures[1]), "single random read 64K file 4K records io_uring depth 8");
    EXPECT_FALSE(same_identity(r.figures[1], r.figures[2]));
    EXPECT_FALSE(same_identity(r.figures[0], r.figures[1]));
    // A copy, not a reference: read_csv below replaces r, and calls is compared with a figure from
    // that second read.
    const figure calls = r.figures[0];

    results_file plain;
    ASSERT_TRUE(read_json(R"({"schema": 2, "program": "tamrok", "figures": [{"mode": "single",
        "test": "random read", "file_kb": 64, "record_kb": 4, "workers": 1, "value": 10, "unit": "ops/s"}]})",
                          plain, error))
        << error;
    EXPECT_TRUE(same_identity(plain.figures[0], calls));

    std::string header(new_header);
    header.insert(header.size() - 1, ",engine,iodepth,engine_options");
    ASSERT_TRUE(read_csv(header +
                             "tamrok,single,random read,,value,64,4,1,,,1,20,ops/s,,,,,,,,,,,,io_uring,8,direct\n"
                             "tamrok,single,random read,,value,64,4,1,,,1,10,ops/s,,,,,,,,,,,,calls,1,\n",
                         r, error))
        << error;
    // Both rows are repetition 1 of the same test and sizes; only the engine columns keep the
    // second from being refused as there twice.
    ASSERT_EQ(r.figures.size(), 2u);
    EXPECT_EQ(r.figures[0].iodepth, 8);
    // The figure read from CSV equals the one read from JSON, so results in either format can be
    // matched with each other.
    EXPECT_TRUE(same_identity(r.figures[1], calls));
}
