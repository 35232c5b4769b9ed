/*
 * Program entry; hands the command line to the shell's run.
 */
#include "shell/gtk/run.hpp"

int main(int argc, char** argv) { run(argc, argv); }
