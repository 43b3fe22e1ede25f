#include "shell/command_loop.h"

int main() { EngineMain(); }
