/*
 * Passes the process arguments on and returns the result as exit status.
 */
#include "app/process_entry.h"

int main(int argc, char** argv) { return vexul::process_entry::run(argc, argv); }
