// The one scratch directory of a test process: created on first use under the system's
// temporary directory with a name of its own (so that two test runs on one machine never meet),
// and removed with everything in it when the process ends.
#pragma once

#include <string>

// The directory, ending in '/'.
const std::string& test_scratch_dir();
