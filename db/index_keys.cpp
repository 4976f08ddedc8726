/*
 * Brings an index key into the form in which it is stored and orders two such keys, both by
 * walking the key parts that IndexDesc lists. A negative key type is a text part of that many
 * bytes; a positive one is a field type of fixed size. DbNormaliseKey rewrites text parts only,
 * and DbCompareKeys does no folding of its own, so a search key has to be normalised like the
 * stored keys before it is compared with them.
 */
#include "db/index_keys.h"

#include <cmath>
#include <cstring>

namespace {

// Stored size of a key part of type 1 to 9; 0 for any other code.
int32_t NumericKeySize(int32_t type) {
    switch (type) {
    case FieldByte:
    case FieldBool:
        return 1;
    case FieldShort:
        return 2;
    case FieldInt:
    case FieldFloat:
    case FieldSubPtr:
        return 4;
    case FieldInt64:
    case FieldDouble:
    case FieldDateTime:
        return 8;
    default:
        return 0;
    }
}

// Size of key part k; text parts are minus their key type.
int32_t KeyPartSize(int32_t type) {
    return type < 0 ? -type : NumericKeySize(type);
}

// Answers 0 when the byte pair lies outside the table or has no code. Bytes B1 A3 give the index 1
// * 94 + 2 = 96.
uint16_t SortCodeOf(uint8_t lead, uint8_t trail) {
    if (lead < 0xB0 || lead > 0xF7 || trail < 0xA1 || trail > 0xFE) return 0;
    uint16_t entry = PinyinSortTable[(lead - 0xB0) * kPinyinRowLength + (trail - 0xA1)];
    // The top bit marks an entry whose low 15 bits are a row of PolyphoneTable; the first value of
    // that row is taken. A row number past the table counts as no code.
    if (entry & 0x8000) {
        const int record = entry & 0x7FFF;
        entry = record < PolyphoneCount ? PolyphoneTable[record][0] : 0;
    }
    return entry;
}

// Rewrites one text part of L bytes into out[0 .. L), which is zero.
void NormaliseText(const uint8_t* in, int32_t L, uint8_t* out, const IndexDesc& desc) {
    // No step writes more bytes than it reads, so w does not pass i. What is left of `out` stays
    // zero, which ends the text for NextTextChar.
    const bool dropSpaces = (desc.TextKeyFlags & 2) != 0;
    const bool upper = (desc.TextKeyFlags & 1) != 0;
    const bool pinyin = desc.PinyinMode == 1 || desc.PinyinMode == 2;
    int32_t w = 0;
    int32_t i = 0;
    while (i < L) {
        uint8_t c = in[i];
        if (c == 0) break;
        if (dropSpaces) {
            if (c == 0x20) {
                ++i;
                continue;
            }
            if (c == 0xA1 && i + 1 < L && in[i + 1] == 0xA1) {
                i += 2;
                continue;
            }
        }
        if (upper && c >= 'a' && c <= 'z') c = uint8_t(c - 0x20);
        if (pinyin && c >= 0x80 && i + 1 < L) {
            const uint8_t t = in[i + 1];
            uint16_t code = SortCodeOf(c, t);
            if (code != 0) {
                // The low byte is written first and so weighs first in CompareText. In mode 2 it
                // is also adjusted first, since its adjusted value is the context for the high
                // byte: low 11 becomes 10, and beside 10 a high of 55 becomes 54, written as BA
                // E6.
                int low = code & 0xFF;
                int high = code >> 8;
                if (desc.PinyinMode == 2) {
                    low = FuzzyPinyinAdjust(low, 0);
                    high = FuzzyPinyinAdjust(high, low);
                }
                out[w++] = uint8_t(low + 0xB0);
                out[w++] = uint8_t(high + 0xB0);
            } else {
                out[w++] = c;
                out[w++] = t;
            }
            i += 2;
            continue;
        }
        out[w++] = c;
        ++i;
        // The second byte of a character is copied as it is. Handled as a character of its own,
        // one in the range of 'a' to 'z' would be upper-cased and the character changed.
        if (c >= 0x80) {
            if (i >= L) break;
            out[w++] = in[i++];
        }
    }
}

// One character of a text part: its value, or -1 where the text ends.
int32_t NextTextChar(const uint8_t* p, int32_t L, int32_t& i) {
    if (i >= L) return -1;
    const uint8_t c = p[i];
    if (c == 0) return -1;
    // A two-byte character counts as lead * 256 + trail, so B0 A1 is 45217 and sorts after every
    // single byte. A lead byte without its second byte ends the text.
    if (c >= 0x81 && c <= 0xFE) {
        if (i + 1 >= L || p[i + 1] == 0) return -1;
        const int32_t value = c * 256 + p[i + 1];
        i += 2;
        return value;
    }
    ++i;
    return c;
}

// The first differing character decides, and a text that is the beginning of the other sorts
// before it. Bytes behind a terminating zero have no influence.
int CompareText(const uint8_t* a, const uint8_t* b, int32_t L) {
    int32_t ia = 0, ib = 0;
    for (;;) {
        const int32_t ca = NextTextChar(a, L, ia);
        const int32_t cb = NextTextChar(b, L, ib);
        if (ca < 0 && cb < 0) return 0;
        if (ca < 0) return -1;
        if (cb < 0) return 1;
        if (ca != cb) return ca < cb ? -1 : 1;
    }
}

// Copies the bytes out, because a key part can start at an offset that is not aligned for T.
template <typename T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
int CompareOrdered(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Numbers in their order; a value that is not a number equals any other such
// value and sorts after every number, so that a key always finds itself.
template <typename T>
int CompareReal(T a, T b) {
    const bool nanA = std::isnan(a);
    const bool nanB = std::isnan(b);
    if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? 1 : -1);
    return CompareOrdered(a, b);
}

// Below zero the fraction still counts forward from the whole day, so it is mirrored to get a
// rising order: -1.25 gives -2 + 1.25 = -0.75 and -1.75 gives -0.25, which puts -1.25 first.
double DateTimeOrder(double v) {
    return v >= 0 ? v : 2 * std::ceil(v) - v;
}

}  // namespace

// The result points into `key` or into `out`, so it is good only while that buffer is left
// unchanged.
const uint8_t* DbNormaliseKey(const uint8_t* key, std::vector<uint8_t>& out, const IndexDesc& desc) {
    out.clear();
    if (desc.PinyinMode == 0 && (desc.TextKeyFlags & 3) == 0) return key;
    const int32_t fields = desc.KeyFieldCount < kMaxKeyFields ? desc.KeyFieldCount : kMaxKeyFields;
    bool anyText = false;
    for (int32_t k = 0; k < fields; ++k) anyText = anyText || desc.KeyTypes[k] < 0;
    if (!anyText || desc.KeyLength <= 0) return key;

    // Each part keeps its offset even when its text gets shorter. With types -10 and FieldInt and
    // a KeyLength of 14, the text has bytes 0 to 9 and the number bytes 10 to 13.
    out.assign(size_t(desc.KeyLength), 0);
    int32_t pos = 0;
    for (int32_t k = 0; k < fields && pos < desc.KeyLength; ++k) {
        const int32_t type = desc.KeyTypes[k];
        int32_t size = KeyPartSize(type);
        if (size <= 0) size = desc.KeyLength - pos;  // an unknown part: the rest as it is
        if (size > desc.KeyLength - pos) size = desc.KeyLength - pos;
        if (type < 0) NormaliseText(key + pos, size, out.data() + pos, desc);
        else std::memcpy(out.data() + pos, key + pos, size_t(size));
        pos += size;
    }
    if (pos < desc.KeyLength) std::memcpy(out.data() + pos, key + pos, size_t(desc.KeyLength - pos));
    return out.data();
}

// Stops at the first part that differs. An unknown type, or a part that would run past KeyLength,
// ends the comparison as equal, since no later part can be located.
int DbCompareKeys(const uint8_t* a, const uint8_t* b, const IndexDesc& desc) {
    const int32_t fields = desc.KeyFieldCount < kMaxKeyFields ? desc.KeyFieldCount : kMaxKeyFields;
    int32_t pos = 0;
    for (int32_t k = 0; k < fields; ++k) {
        const int32_t type = desc.KeyTypes[k];
        const int32_t size = KeyPartSize(type);
        if (size <= 0 || pos + size > desc.KeyLength) return 0;
        const uint8_t* pa = a + pos;
        const uint8_t* pb = b + pos;
        int r = 0;
        switch (type) {
        case FieldByte: r = CompareOrdered(pa[0], pb[0]); break;
        case FieldShort: r = CompareOrdered(Load<int16_t>(pa), Load<int16_t>(pb)); break;
        case FieldInt: r = CompareOrdered(Load<int32_t>(pa), Load<int32_t>(pb)); break;
        case FieldInt64: r = CompareOrdered(Load<int64_t>(pa), Load<int64_t>(pb)); break;
        case FieldFloat: r = CompareReal(Load<float>(pa), Load<float>(pb)); break;
        case FieldDouble: r = CompareReal(Load<double>(pa), Load<double>(pb)); break;
        case FieldBool: r = CompareOrdered(pa[0] != 0, pb[0] != 0); break;
        case FieldDateTime:
            r = CompareOrdered(DateTimeOrder(Load<double>(pa)), DateTimeOrder(Load<double>(pb)));
            break;
        case FieldSubPtr: r = CompareOrdered(Load<uint32_t>(pa), Load<uint32_t>(pb)); break;
        default: r = CompareText(pa, pb, size); break;
        }
        if (r != 0) return r;
        pos += size;
    }
    return 0;
}

// Maps several codes onto one, so that keys differing only in these become equal. Some mappings
// hold for any context, such as 49 to 39; others need one, such as 50 to 39 only beside 15, 16, 17
// or 22.
int FuzzyPinyinAdjust(int x, int c) {
    if (x == 0) return 0;
    if (c == 15 || c == 16 || c == 17 || c == 22) {
        if (x == 50) return 39;
        if (x == 55) return 54;
        if (x == 44) return 42;
    }
    switch (x) {
    case 1: return 19;
    case 2: return 20;
    case 3: return 21;
    case 11: return 10;
    case 47: return 48;
    case 49: return 39;
    case 31: return 25;
    default: break;
    }
    if (c == 10 && x == 55) return 54;
    if (c == 22 && x == 26) return 42;
    return x;
}
