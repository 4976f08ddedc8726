// Index keys: their stored form (case folding, dropped spaces, pinyin sort
// codes for GB2312 Chinese characters) and their order.
#pragma once

#include <cstdint>
#include <vector>

#include "db/record_db.h"

// GB2312 rows 16 to 87: 72 rows of 94 entries, (lead - 0xB0) * 94 + (trail - 0xA1).
inline constexpr int kPinyinRows = 72;
inline constexpr int kPinyinRowLength = 94;
extern const uint16_t PinyinSortTable[kPinyinRows * kPinyinRowLength];
extern const uint16_t PolyphoneTable[][3];
extern const int PolyphoneCount;

// Answers the key itself when the index does not normalise, else the bytes
// of `out` (KeyLength bytes), which is emptied first.
const uint8_t* DbNormaliseKey(const uint8_t* key, std::vector<uint8_t>& out, const IndexDesc& desc);
int DbCompareKeys(const uint8_t* a, const uint8_t* b, const IndexDesc& desc);
int FuzzyPinyinAdjust(int number, int context);
