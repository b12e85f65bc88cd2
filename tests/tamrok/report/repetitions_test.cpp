// A repeated run's document and summary made from constructed repetitions' documents, where the
// right answer is known: samples are taken only from the same measurement (a figure missing in
// one repetition is a null sample there, a second figure of the same identity in a repetition is
// a figure of its own, another unit is another figure); a failed or killed repetition is named
// and its samples left out; the summary prints what the samples say and warns in the numbers of
// the documented formula; differing notes are said.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "report/report.h"
#include "harness/repetitions.h"
#include "support/test_support.h"

namespace {

using nlohmann::ordered_json;

// Feeds hand-made documents through the repetition functions and checks the combined document or
// the printed summary. A test opens a series with repetitions_begin, reports repetitions in turn
// through ended_with, and then calls repetitions_document or print_repetitions_summary. The series
// is state kept behind those functions and not passed around, so repetitions_begin has to come
// first and must clear what an earlier series in the process left. The helpers figure and document
// build what a repetition writes, own_document what the parent contributes.
ordered_json figure(const char* test, double value, const char* unit = "KB/s")
{
    return {{"mode", "single"}, {"test", test},       {"phase", nullptr},        {"file_kb", 1024},
            {"record_kb", 64},  {"workers", 1},       {"force_factor", nullptr}, {"value", value},
            {"unit", unit},     {"samples", {value}}, {"summary", nullptr},      {"wall_s", 0.5}};
}

// With complete false the status, reason and message change together, in line with the failed case
// below. A null note_kind gives an empty notes array rather than a null.
ordered_json document(const ordered_json& figures, const char* note_kind = "page_cache",
                      bool complete = true)
{
    ordered_json notes = ordered_json::array();
    if (note_kind != nullptr)
        notes.push_back({{"kind", note_kind}, {"text", "a note"}});
    return {{"schema", 2},
            {"program", "tamrok"},
            {"command_line", {"tamrok"}},
            {"started", {{"unix_s", 1.0}}},
            {"ended", {{"unix_s", 2.0}}},
            {"complete", complete},
            {"valid", true},
            {"invalid_reasons", ordered_json::array()},
            {"exit_status", complete ? 0 : 58},
            {"reason", complete ? ordered_json()
                                : ordered_json("a fatal error ended the run (exit status 58)")},
            {"message",
             complete ? ordered_json() : ordered_json("Can not open temporary file f for read")},
            {"repeat", nullptr},
            {"host", {{"kernel", "Linux"}}},
            {"notes", notes},
            {"figures", figures}};
}

// The parent's times are 0.5 and 9.0 where a repetition has 1.0 and 2.0, so a test can tell which
// side a merged time was taken from.
ordered_json own_document()
{
    return {{"schema", 2},
            {"command_line", {"tamrok", "--repeat", "3"}},
            {"started", {{"unix_s", 0.5}}},
            {"ended", {{"unix_s", 9.0}}},
            {"reason", "interrupted by signal 2 (Interrupt)"},
            {"message", nullptr},
            {"figures", ordered_json::array()}};
}

// Writes the document to a file named after the repetition and then reports that repetition as
// ended. For a null document no file is made, though its path is still passed, which is how a
// killed repetition looks. The message is the parent's own line, for a repetition that left no
// document.
void ended_with(const tamrok_test::scoped_temp_dir& dir, int number, int status,
                const ordered_json& doc, const char* message = nullptr)
{
    std::string path = dir.file(std::to_string(number) + ".json");
    if (!doc.is_null()) {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(doc.dump().c_str(), f);
        fclose(f);
    }
    repetition_ended(number, status, number * 10.0, number * 10.0 + 5, path.c_str(), message);
}

// Figures pair by identity and by their turn within it, not by position: the third figure is a
// KB/s read in repetition 1 and an ops/s read in repetition 2, and the two stay apart. A null
// sample does not enter the median, so 210 and null give 210.
TEST(Repetitions, SamplesComeOnlyFromTheSameMeasurement)
{
    tamrok_test::scoped_temp_dir dir;
    repetitions_begin(2, 1);
    ended_with(dir, 1, 0,
               document(ordered_json::array(
                   {figure("write", 100), figure("read", 200), figure("read", 210)})));
    ended_with(dir, 2, 0,
               document(ordered_json::array(
                   {figure("write", 110), figure("read", 220), figure("read", 5, "ops/s")})));
    ordered_json doc = repetitions_document(0, own_document());

    struct expected {
        const char* test;
        const char* unit;
        std::vector<ordered_json> samples;
        double median;
    } cases[] = {
        {"write", "KB/s", {100, 110}, 105},
        {"read", "KB/s", {200, 220}, 210},
        {"read", "KB/s", {210, nullptr}, 210},  // the second read of repetition 1 has no partner
        {"read", "ops/s", {nullptr, 5}, 5},     // another unit is another figure
    };
    ASSERT_EQ(doc["figures"].size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); k++) {
        const expected& c = cases[k];
        const ordered_json& f = doc["figures"][k];
        EXPECT_EQ(f["test"], c.test) << k;
        EXPECT_EQ(f["unit"], c.unit) << k;
        EXPECT_EQ(f["samples"], ordered_json(c.samples)) << c.test << " " << k;
        EXPECT_EQ(f["value"], c.median) << c.test << " " << k;
        EXPECT_EQ(f["summary"]["median"], c.median) << c.test << " " << k;
        // The merged figure drops this detail of a single run, while the figures listed under
        // repetitions keep it, as checked below.
        EXPECT_FALSE(f.contains("wall_s")) << "detail in a top-level figure " << k;
    }
    EXPECT_EQ(
        doc["repeat"],
        ordered_json({{"count", 2}, {"completed", 2}, {"pause_s", 1.0}, {"failed", nullptr}}));
    EXPECT_EQ(doc["complete"], true);
    EXPECT_EQ(doc["command_line"], own_document()["command_line"]);
    EXPECT_EQ(doc["started"]["unix_s"], 1.0);
    ASSERT_EQ(doc["repetitions"].size(), 2u);
    EXPECT_EQ(doc["repetitions"][1]["figures"][2]["unit"], "ops/s");
    EXPECT_EQ(doc["repetitions"][1]["figures"][2]["wall_s"], 0.5);
}

// The failed repetition keeps its entry in the repetitions list but adds no sample, not even a
// null, and the third, which did not start, has no entry: two of three. The message is taken from
// its document if it left one and otherwise from the parent. Status 137 is 128 plus signal 9.
TEST(Repetitions, AFailedOrKilledRepetitionIsNamedAndItsSamplesLeftOut)
{
    struct failure {
        const char* name;
        int status;
        bool leaves_document;
        const char* message;  // the document's, or the parent's line
    } cases[] = {
        {"failed", 58, true, "Can not open temporary file f for read"},
        {"killed", 137, false,
         "tamrok: repetition 2 of 3 (process 7) was killed by signal 9 (Killed)"},
    };
    for (const failure& c : cases) {
        tamrok_test::scoped_temp_dir dir;
        repetitions_begin(3, 0);
        ended_with(dir, 1, 0, document(ordered_json::array({figure("write", 100)})));
        ended_with(dir, 2, c.status,
                   c.leaves_document
                       ? document(ordered_json::array({figure("write", 1)}), nullptr, false)
                       : nullptr,
                   c.leaves_document ? nullptr : c.message);
        ordered_json doc = repetitions_document(c.status, own_document());
        EXPECT_EQ(doc["complete"], false) << c.name;
        EXPECT_EQ(doc["exit_status"], c.status) << c.name;
        EXPECT_EQ(doc["repeat"]["completed"], 1) << c.name;
        EXPECT_EQ(
            doc["repeat"]["failed"],
            ordered_json({{"repetition", 2}, {"exit_status", c.status}, {"message", c.message}}))
            << c.name;
        EXPECT_EQ(doc["message"], c.message) << c.name;
        EXPECT_EQ(doc["figures"][0]["samples"], ordered_json({100})) << c.name;
        ASSERT_EQ(doc["repetitions"].size(), 2u) << c.name;
        EXPECT_EQ(doc["repetitions"][1]["complete"], false) << c.name;
        EXPECT_EQ(doc["repetitions"][1]["figures"].size(), c.leaves_document ? 1u : 0u) << c.name;
    }
}

// Repetition 2 is reported through repetitions_cut_before and not as ended, so it is named as
// failed with 130 (128 + 2) and no message, but gets no entry in the list. Reason and end time
// come from the parent's document.
TEST(Repetitions, AnInterruptInThePauseNamesTheRepetitionThatDidNotRun)
{
    tamrok_test::scoped_temp_dir dir;
    repetitions_begin(3, 30);
    ended_with(dir, 1, 0, document(ordered_json::array({figure("write", 100)})));
    repetitions_cut_before(2);
    ordered_json doc = repetitions_document(130, own_document());
    EXPECT_EQ(doc["reason"], "interrupted by signal 2 (Interrupt)");
    EXPECT_EQ(doc["repeat"]["failed"],
              ordered_json({{"repetition", 2}, {"exit_status", 130}, {"message", nullptr}}));
    EXPECT_EQ(doc["ended"]["unix_s"], 9.0);
    EXPECT_EQ(doc["repetitions"].size(), 1u);
}

// A single repetition is not merged: its figure keeps wall_s and there is no repetitions list,
// though repeat is still filled in.
TEST(Repetitions, OneRepetitionIsARunWithOneSample)
{
    tamrok_test::scoped_temp_dir dir;
    repetitions_begin(1, 1);
    ended_with(dir, 1, 0, document(ordered_json::array({figure("write", 100)})));
    ordered_json doc = repetitions_document(0, own_document());
    EXPECT_FALSE(doc.contains("repetitions"));
    EXPECT_EQ(doc["figures"][0]["wall_s"], 0.5);
    EXPECT_EQ(
        doc["repeat"],
        ordered_json({{"count", 1}, {"completed", 1}, {"pause_s", 1.0}, {"failed", nullptr}}));
}

// The CV divides the sample deviation (n - 1) by the mean: 100 and 110 have mean 105 and deviation
// 7.07, hence 6.7%, while 0.707 over 1000.5 rounds to 0.1%. The three values before it are the
// median, the smallest and the largest sample.
TEST(Repetitions, SummaryLinesWarningsAndDifferingNotes)
{
    tamrok_test::scoped_temp_dir dir;
    repetitions_begin(2, 0);
    // write: 100 and 110, a CV of 6.7 %; read: 1000 and 1001, a CV of 0.07 %. Two repetitions a
    // side tell no change at 95 % at all: one warning for both figures.
    ended_with(dir, 1, 0,
               document(ordered_json::array({figure("write", 100), figure("read", 1000)})));
    ended_with(dir, 2, 0,
               document(ordered_json::array({figure("write", 110), figure("read", 1001)}),
                        "coarse_clock"));
    testing::internal::CaptureStdout();
    print_repetitions_summary();
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines = tamrok_test::split_lines(out);
    ASSERT_GE(lines.size(), 6u) << out;
    EXPECT_EQ(lines[0], "==== tamrok summary of 2 repetitions ====");
    EXPECT_EQ(lines[2],
              "\twrite                 1024        64       1  KB/s          105.00         100.00"
              "         110.00    6.7%");
    EXPECT_EQ(lines[3],
              "\tread                  1024        64       1  KB/s         1000.50        1000.00"
              "        1001.00    0.1%");
    // The 5 agrees with an exact two-sided rank test at 0.05 shared between 2 figures, 0.025 each:
    // with 4 a side the smallest possible p is 2/70 = 0.029, too large, and with 5 it is 2/252 =
    // 0.008. With 2 a side it is 2/6.
    EXPECT_EQ(lines[4],
              "\twarning: two runs of 2 repetitions tell no change from noise at 95% in all 2 "
              "figures: fsbench-compare's rank test needs 5 repetitions a side for 2 figures");
    // A kind of note that is missing from a repetition gets a line of its own, so two kinds that
    // occur once each give two lines.
    EXPECT_EQ(lines[5], "\tnote: the repetitions' notes differ: page_cache in repetition 1 of 2");
    EXPECT_EQ(lines[6], "\tnote: the repetitions' notes differ: coarse_clock in repetition 2 of 2");
    EXPECT_EQ(lines.size(), 7u) << out;
}

// Five repetitions a side can tell a change among two figures: the warning names the change
// they find with 80 % power where it is above 5 % (write, CV 5.6 %), none where it is not.
TEST(Repetitions, TheWarningNamesTheChangeFoundWithItsPower)
{
    tamrok_test::scoped_temp_dir dir;
    repetitions_begin(5, 0);
    // The mean is 102 and the squared deviations add up to 130; 130 / 4 = 32.5 has the root 5.70,
    // which is 5.6% of 102.
    const double writes[] = {100, 110, 105, 95, 100};
    for (int k = 0; k < 5; k++)
        ended_with(dir, k + 1, 0,
                   document(ordered_json::array({figure("write", writes[k]),
                                                 figure("read", 1000.0 + k)})));
    testing::internal::CaptureStdout();
    print_repetitions_summary();
    std::vector<std::string> lines =
        tamrok_test::split_lines(testing::internal::GetCapturedStdout());
    // Five lines hold two lines of heading, the two figures and one warning, so read, with a CV
    // below 0.2%, has none. The repetitions share the same note and add no line about differences.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4],
              "\twarning: write (file 1024 KB, record 64 KB): CV 5.6% hides a 5% change: two runs "
              "of 5 repetitions find a change of 14.9% with 80% power at 95% (among 2 figures)");
}

}  // namespace
