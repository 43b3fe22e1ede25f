// The engine's own start-up lines (the TotalBase cache line among them) belong to its command
// loop; the generator runs the engine's set-up without them.
#pragma once

#include <functional>

namespace tbgen {

// Runs body with the process's standard output sent nowhere, then restores it.
void WithoutEngineOutput(const std::function<void()> &body);

}  // namespace tbgen
