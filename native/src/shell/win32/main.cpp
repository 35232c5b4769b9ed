/*
 * Windows entry point; hands the whole program to run.
 */
#include "win32/run.hpp"

int main() { run(); }
