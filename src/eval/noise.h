// Random noise added to full evaluations (the RandomCount and RandomBits options).
#pragma once

#include <cstdint>

extern int32_t randomCount;  // 0..8 noise steps; 0 leaves evaluations deterministic
extern int32_t randomBits;   // 1..3 bits per step
extern uint64_t NoiseState[8];  // per-thread generator states

// Seeds the per-thread generators from the key generator's noise seeds.
void InitEvaluationNoise();
