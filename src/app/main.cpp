/*
 * Hands the process arguments to programMain and returns its exit code.
 */
#include "app/main_run.h"

int main(int argc, char** argv) {
  return zumbra::programMain(argc, argv);
}
