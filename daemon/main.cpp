/*
 * Prepares the process, then exits with what the command gives, the program's name left out.
 */
#include "daemon/commands/dispatch.h"
#include "runtime/process.h"

int main(int argc, char** argv) {
  glanth::prepare_process();
  glanth::exit_process(glanth::run_main({argv + 1, argv + argc}));
}
