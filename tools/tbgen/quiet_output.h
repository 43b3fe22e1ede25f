// The engine's own start-up lines (the TotalBase cache line among them) belong to its command
// loop; the generator runs the engine's set-up without them.
#pragma once

#include <functional>
#include <string>

namespace tbgen {

// Runs body with the process's standard output kept aside, then restores it; returns what body
// printed, for a caller that reports it when the step fails.
std::string WithoutEngineOutput(const std::function<void()> &body);

}  // namespace tbgen
