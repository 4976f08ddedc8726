#!/usr/bin/env python3
"""Generates db/pinyin_table.cpp: the pinyin sort codes of the GB2312 Chinese
characters (rows 16 to 87) and the reading lists of the characters that have
several readings.

Rerun it (only needed when the readings are to be refreshed; the generated
file is committed and the build does not run this script):

    apt-get install unicode-data          # provides Unihan_Readings.txt.bz2
    python3 tools/make_pinyin/make_pinyin.py \
        [--unihan /usr/share/unicode/Unihan_Readings.txt.bz2] \
        [--output db/pinyin_table.cpp]

Only the Python 3 standard library is used (bz2, unicodedata, the gb2312
codec).

Where the readings come from:
  * the reading a character sorts by is the first value of its kMandarin
    field (the customary reading), unless the override list below says
    otherwise;
  * further readings are the other kMandarin values, then the kXHC1983
    readings in their order (kHanyuPinyin readings when a character has no
    kXHC1983 field); tones are ignored, and readings that give the same sort
    code are kept once; a record holds at most three readings, so further
    ones are left out (the generator names those characters).

A reading is split into an initial and a final of the numbering below (y and
w count as initials, u-umlaut is written u, e-circumflex is written e).
Syllabic nasals cannot be split: m, n, ng, hm and hng.  They are given their
initial alone (m -> m; n and ng -> n; hm and hng -> h) with final 0, so such a
reading sorts just before every syllable with that initial.  The generator
lists every such reading it meets.

The 5 unassigned positions of row 55 and the 38 radicals and components of
level 2 are stored as 0 (the character is kept unchanged in keys).
"""

import argparse
import bz2
import collections
import os
import sys
import unicodedata

INITIALS = ['zh', 'ch', 'sh', 'b', 'p', 'm', 'f', 'd', 't', 'n', 'l', 'g', 'k',
            'h', 'j', 'q', 'x', 'r', 'z', 'c', 's', 'y', 'w']
INITIAL_NUMBER = {name: i + 1 for i, name in enumerate(INITIALS)}

FINALS = ['ang', 'eng', 'an', 'ai', 'ao', 'ou', 'er', 'en', 'ei', 'a', 'o', 'e',
          'uang', 'iang', 'iong', 'ing', 'ong', 'uai', 'uan', 'iao', 'ian', 'ui',
          'iu', 'ie', 'ue', 'in', 'un', 'ia', 'ua', 'uo', 'i', 'u']
FINAL_NUMBER = {name: i + 24 for i, name in enumerate(FINALS)}

# Syllabic nasals, which have no final: the initial they are filed under.
NASALS = {'m': 'm', 'n': 'n', 'ng': 'n', 'hm': 'h', 'hng': 'h'}

# Positions (lead, trail) that keep the character unchanged.
ZERO_POSITIONS = [(0xD7, t) for t in range(0xFA, 0xFF)] + [
    (0xD8, t) for t in (0xBC, 0xCE, 0xD6, 0xE7, 0xE9)] + [
    (0xD9, t) for t in (0xE8, 0xEF, 0xFB)] + [
    (0xDA, t) for t in (0xA2, 0xA5, 0xE0, 0xE2)] + [
    (0xDB, t) for t in (0xC8, 0xC9)] + [
    (0xDC, 0xB3), (0xDE, 0xC3), (0xDE, 0xD0), (0xDF, 0xBC), (0xE1, 0xEA), (0xE1, 0xEB)] + [
    (0xE2, t) for t in (0xBA, 0xBB, 0xE0)] + [
    (0xE3, t) for t in (0xDC, 0xDF)] + [
    (0xE5, t) for t in (0xB2, 0xC1, 0xE6, 0xF8)] + [
    (0xE6, 0xF9), (0xEB, 0xB6), (0xEC, 0xE1), (0xEC, 0xEA), (0xED, 0xB1), (0xEE, 0xC4),
    (0xF0, 0xDA), (0xF1, 0xC2), (0xF2, 0xAE)]

# Characters whose reading list is fixed here because the order in the
# readings database differs from the order they are to sort by.
OVERRIDES = {
    (0xB0, 0xD2): ['pa', 'ba'],             # 耙
    (0xB3, 0xA4): ['chang', 'zhang'],       # 长
    (0xD0, 0xD0): ['xing', 'hang', 'heng'],  # 行
}

# Rows that must come out as listed (lead, trail): the readings in order.
CHECKS = {
    (0xB0, 0xA1): ['a'], (0xB0, 0xB2): ['an'], (0xB0, 0xCB): ['ba'],
    (0xD6, 0xD0): ['zhong'], (0xC5, 0xAE): ['nu'], (0xC2, 0xD4): ['lue'],
    (0xB6, 0xF9): ['er'], (0xB0, 0xD2): ['pa', 'ba'], (0xB3, 0xA4): ['chang', 'zhang'],
    (0xD0, 0xD0): ['xing', 'hang', 'heng'],
}

LEADS = range(0xB0, 0xF8)
TRAILS = range(0xA1, 0xFF)


def plain(reading):
    """The reading without tone marks, in lower case, u-umlaut as u."""
    decomposed = unicodedata.normalize('NFD', reading)
    return ''.join(c for c in decomposed if not unicodedata.combining(c)).lower()


def field_readings(key, value):
    if key == 'kMandarin':
        return value.split()
    out = []
    for item in value.split():
        out.extend((item.split(':', 1)[1] if ':' in item else item).split(','))
    return out


def sort_code(syllable, nasal_report, where):
    """Low byte initial (or the final when there is none), high byte final."""
    if syllable in FINAL_NUMBER:
        return FINAL_NUMBER[syllable]
    for initial in INITIALS:
        rest = syllable[len(initial):]
        if syllable.startswith(initial) and rest in FINAL_NUMBER:
            return INITIAL_NUMBER[initial] | (FINAL_NUMBER[rest] << 8)
    if syllable in NASALS:
        if (where, syllable) not in nasal_report:
            nasal_report.append((where, syllable))
        return INITIAL_NUMBER[NASALS[syllable]]
    raise SystemExit('reading %r of %s cannot be split' % (syllable, where))


def load_unihan(path):
    wanted = ('kMandarin', 'kXHC1983', 'kHanyuPinyin')
    fields = collections.defaultdict(dict)
    with bz2.open(path, 'rt', encoding='utf-8') as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            cp, key, value = line.rstrip('\n').split('\t', 2)
            if key in wanted:
                fields[int(cp[2:], 16)][key] = value
    return fields


def readings_of(fields, ch):
    d = fields.get(ord(ch), {})
    if 'kMandarin' not in d:
        return []
    out = field_readings('kMandarin', d['kMandarin'])
    further = 'kXHC1983' if 'kXHC1983' in d else 'kHanyuPinyin'
    if further in d:
        out += field_readings(further, d[further])
    return [plain(r) for r in out]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--unihan', default='/usr/share/unicode/Unihan_Readings.txt.bz2')
    parser.add_argument('--output', default=os.path.join(here, '..', '..', 'db', 'pinyin_table.cpp'))
    args = parser.parse_args()

    fields = load_unihan(args.unihan)
    zero = set(ZERO_POSITIONS)
    assert len(zero) == 43
    table = []
    records = []          # (lead, trail, character, [codes], [syllables])
    nasals = []
    truncated = []
    for lead in LEADS:
        for trail in TRAILS:
            where = '%02X%02X' % (lead, trail)
            if (lead, trail) in zero:
                table.append(0)
                continue
            ch = bytes([lead, trail]).decode('gb2312')
            where += ' ' + ch
            syllables = OVERRIDES.get((lead, trail)) or readings_of(fields, ch)
            if not syllables:
                raise SystemExit('%s has no Mandarin reading' % where)
            codes, kept = [], []
            for s in syllables:
                code = sort_code(s, nasals, where)
                if code not in codes:
                    codes.append(code)
                    kept.append(s)
            if len(codes) > 3:
                truncated.append((where, kept))
                codes, kept = codes[:3], kept[:3]
            check = CHECKS.get((lead, trail))
            if check is not None and kept != check:
                raise SystemExit('%s reads %s, expected %s' % (where, kept, check))
            if len(codes) == 1:
                table.append(codes[0])
            else:
                table.append(0x8000 | len(records))
                records.append((where, codes, kept))
    assert len(table) == 72 * 94

    three = sum(1 for r in records if len(r[1]) == 3)
    lines = []
    lines.append('// Generated by tools/make_pinyin/make_pinyin.py from the Unihan readings')
    lines.append('// (Debian package unicode-data); do not edit by hand.  To regenerate:')
    lines.append('//     python3 tools/make_pinyin/make_pinyin.py')
    lines.append('// Sort codes: low byte the initial (or the final of a syllable without')
    lines.append('// initial), high byte the final; 0x8000 | k names record k of PolyphoneTable.')
    lines.append('#include "db/index_keys.h"')
    lines.append('')
    lines.append('const uint16_t PinyinSortTable[kPinyinRows * kPinyinRowLength] = {')
    for row, lead in enumerate(LEADS):
        lines.append('    // %02XA1' % lead)
        entries = table[row * 94:(row + 1) * 94]
        for start in range(0, 94, 12):
            lines.append('    ' + ' '.join('0x%04X,' % e for e in entries[start:start + 12]))
    lines.append('};')
    lines.append('')
    lines.append('// %d records, %d of them with three readings; the first reading sorts.' %
                 (len(records), three))
    lines.append('const uint16_t PolyphoneTable[][3] = {')
    for k, (where, codes, kept) in enumerate(records):
        padded = codes + [0] * (3 - len(codes))
        lines.append('    {0x%04X, 0x%04X, 0x%04X},  // %d %s %s' %
                     (padded[0], padded[1], padded[2], k, where, ' '.join(kept)))
    lines.append('};')
    lines.append('')
    lines.append('const int PolyphoneCount = %d;' % len(records))
    with open(args.output, 'w', encoding='utf-8', newline='\n') as out:
        out.write('\n'.join(lines) + '\n')

    print('wrote %s: %d polyphone records (%d with three readings)' %
          (os.path.normpath(args.output), len(records), three))
    for where, s in nasals:
        print('syllabic nasal %-4s in %s: filed under its initial' % (s, where))
    for where, kept in truncated:
        print('more than three readings in %s: kept %s' % (where, ' '.join(kept[:3])))
    for (lead, trail), s in sorted(OVERRIDES.items()):
        print('override %02X%02X: %s' % (lead, trail, ' '.join(s)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
