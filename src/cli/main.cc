/*
 * Passes the command line to runProgram, whose result becomes the exit status.
 */
#include "cli/program.h"

int main(int argc, char** argv) { return morvanta_pso::cli::runProgram(argc, argv); }
