// The settings a run reads from the environment. Under mpirun each process has an environment of
// its own (on other machines the launcher's is not passed on), so process 0's settings are
// made every process's before anything reads them: one run, one set of settings.
#pragma once

#include <string>

namespace tbgen {

// Copies process 0's value (or its absence) of every setting into this process's environment,
// and says on standard error where a process had another. Collective; call it after the
// arguments are compared and before the run starts. False with the reason when the broadcast
// fails.
bool AdoptLeaderSettings(std::string &error);

}  // namespace tbgen
