// The looks that a validation takes at the files that its options name. They run at once, each on a thread
// of its own and each waiting for its own file, so that one file that hangs hides no problem with another and
// costs the validation its wait once, however many of its files hang.
#pragma once

#include <vector>

#include "base/options.h"

namespace glanth {

// Every look has until `allowed` from now.
FileVerdicts look_at_files(const std::vector<FileLook>& looks, Duration allowed);

}  // namespace glanth
