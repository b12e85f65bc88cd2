/*
 * Hands the command line to run_tamrok and returns its result as the exit status.
 */
#include "start/start.h"

int main(int argc, char** argv)
{
    return run_tamrok(argc, argv);
}
