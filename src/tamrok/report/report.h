// Reports: the per-test text reports of the sweep and of throughput mode (-R), and the
// spreadsheet file (-b).
#pragma once

// Writes the sweep reports (and the spreadsheet file with -b) from report_array.
void dump_excel();
// Writes the throughput reports from report_darray.
void dump_throughput();
