// Runs the subcommand that the command line names.
#pragma once

#include <string>
#include <vector>

namespace glanth {

// Takes the arguments after the program's name, and gives the exit status.
int run_main(const std::vector<std::string>& arguments);

}  // namespace glanth
