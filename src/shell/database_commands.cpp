#include "shell/database_commands.h"

#include "board/attacks.h"
#include "egdb/triple.h"
#include "shell/output.h"

void TripleLookupCommand(Position &pos) {
    // The lookup reads the attack information of the position; after a position command it
    // has not been computed yet.
    ComputeAttackInfo(pos);
    int value = 0;
    PrintFlush("OrrelTripleValue %d\n", TripleLookup(pos, value) ? value : -100);
}
