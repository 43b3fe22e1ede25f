// Thin layer over the operating system: standard input, clocks, sleeping, processor count.
#pragma once

#include <cstdint>

// Next byte of standard input, or -1 at the end of input. Blocks until a byte arrives.
int ReadInputByte();
// True when a byte of standard input can be read without blocking (buffered or on the pipe),
// or when the input has ended.
bool InputPending();

// Milliseconds of a monotonic clock.
uint64_t TickCountMs();
// Microseconds of the same clock.
uint64_t TickCountMicroseconds();
// Processor time used by the process, in milliseconds.
uint64_t ProcessCpuMs();
void SleepMs(int milliseconds);
void SleepMicroseconds(int microseconds);
// The processors this process may use.
int ProcessorCount();
// Ends the process at once with the code, flushing standard output first.
[[noreturn]] void ExitProcess(int code);
// When set, ExitProcess calls it first; a hook that does not return keeps the process alive
// (the in-process fuzz harness jumps back to its own loop from it).
extern void (*exitHook)(int code);
