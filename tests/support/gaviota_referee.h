// Debian's gaviotatb 3-man tables as an independent referee for distances to mate.
#pragma once

#include <string>

// False, with the reason, when this build has no gaviotatb or its data is not installed.
bool GaviotaAvailable(std::string &reason);

// The distance to mate of a position of at most three men, given as FEN, in moves as an
// interface shows it: positive when the side to move mates, negative when it is mated, 0 for
// a draw. False when the position cannot be probed.
bool GaviotaMate(const std::string &fen, int &mate);
