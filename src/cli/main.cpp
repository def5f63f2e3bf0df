/*
 * Passes the arguments to runEntry and returns its exit status.
 */
#include "cli/entry.h"

int main(int argc, char** argv) {
  return tl::cli::runEntry(argc, argv);
}
