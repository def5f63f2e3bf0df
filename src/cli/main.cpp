/*
 * Passes the arguments to runEntry and ends with its status.
 */
#include "cli/entry.h"
#include "cli/process_exit.h"

int main(int argc, char** argv) {
  tl::cli::exitProcess(tl::cli::runEntry(argc, argv));
}
