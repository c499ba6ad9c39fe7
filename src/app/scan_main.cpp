/*
 * Hands the process arguments to scanProgramMain and returns its exit code.
 */
#include "app/scan_run.h"

int main(int argc, char** argv) {
  return zumbra::scanProgramMain(argc, argv);
}
