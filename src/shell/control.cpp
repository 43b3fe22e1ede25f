#include "shell/control.h"

Flag engineIdle{1};
Flag searchActive{0};
Flag inputBlocked{0};
Flag stopRequested{0};
Flag pondering{0}, infinite{0};
Flag ponderhitReceived{0};
Flag abortSearch{0};
Flag waitingForIdle{0};
Flag readingAfterSearch{0};
Flag newGamePending{0};
Flag multiThreaded{0};

uint32_t searchesSinceNewGame = 0;
uint8_t newGameFlag = 0;
