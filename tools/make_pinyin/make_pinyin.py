#!/usr/bin/env python3
"""Generates db/pinyin_table.cpp: the pinyin sort codes of the GB2312 Chinese
characters (rows 16 to 87) and the reading lists of the characters that have
several readings.

Rerun it (only needed when the readings are to be refreshed; the generated
file is committed and the build does not run this script):

    apt-get install unicode-data rime-data-pinyin-simp
    python3 tools/make_pinyin/make_pinyin.py \
        [--unihan /usr/share/unicode/Unihan_Readings.txt.bz2] \
        [--dictionary /usr/share/rime-data/pinyin_simp.dict.yaml] \
        [--output db/pinyin_table.cpp]

Only the Python 3 standard library is used (bz2, unicodedata, the gb2312
codec).  It prints every character whose sources disagree on the reading it
is to sort by, and what was decided.

Sources, independent of each other:
  * Unihan (Debian package unicode-data): kMandarin (the customary reading
    first), kXHC1983 (Xiandai Hanyu Cidian), kTGHZ2013 (Tongyong Guifan
    Hanzi Zidian, today's standard readings), and, only to tell which reading
    a level-1 character is filed under, kHanyuPinyin;
  * GB2312's own order: level 1 (rows 16 to 55) is ordered by pinyin, so the
    run of neighbours a character stands among shows the reading it is filed
    under; it is worked out as the filing that keeps level 1 in alphabetical
    order, and left open where a character at the border of two runs has
    both readings;
  * the pinyin dictionary of the Debian package rime-data-pinyin-simp, which
    gives each reading of a character a weight (how often it is typed).

Which readings count: a reading counts when at least two of kMandarin,
kXHC1983, kTGHZ2013 and the dictionary (weight above 0) list it; a reading
found in one source only (an old, rare or dialect reading) does not.  A
character with two or more counting readings of different sort codes has a
polyphone record, with at most three readings (further ones are left out and
named).

The reading it sorts by (first in its record) is chosen from the counting
readings that are in use today (listed by kTGHZ2013 or by the dictionary):
  1. the override list below (the rows whose readings are fixed);
  2. the everyday list below (level-1 characters that GB2312 files under a
     reading other than the everyday one, such as 还 under huan);
  3. for a level-1 character, the reading GB2312 files it under;
  4. the customary reading (first of kMandarin);
  5. the reading the dictionary weighs most;
  6. the first of them that kTGHZ2013 lists, else the first of them.
The other readings follow by the dictionary's weight.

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

# Rows whose reading list is fixed here, whatever the sources say: 耙 sorts as
# pa though GB2312 files it under ba, 行 keeps heng though only one source
# lists it, and 长 stays as it is.
OVERRIDES = {
    (0xB0, 0xD2): ['pa', 'ba'],             # 耙
    (0xB3, 0xA4): ['chang', 'zhang'],       # 长
    (0xD0, 0xD0): ['xing', 'hang', 'heng'],  # 行
}

# Level-1 characters that GB2312 files under a reading other than the one in
# everyday use today; they sort by the everyday reading (the others follow).
EVERYDAY = {
    (0xBB, 0xB9): 'hai',    # 还 (还是), filed under huan
    (0xBC, 0xF7): 'kan',    # 槛 (门槛), filed under jian
    (0xBD, 0xDB): 'ju',     # 桔 (桔子), filed under jie
    (0xCA, 0xB2): 'shen',   # 什 (什么), filed under shi
    (0xD4, 0xBF): 'yao',    # 钥 (钥匙), filed under yue
    (0xD4, 0xF8): 'ceng',   # 曾 (曾经), filed under zeng
    (0xD5, 0xA6): 'za',     # 咋 (咋办), filed under zha
    (0xD7, 0xC5): 'zhe',    # 着 (看着), filed under zhuo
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




def field_readings(key, value):
    """The plain readings of one Unihan field, in the field's order, once each."""
    if key == 'kMandarin':
        items = value.split()
    else:
        items = []
        for item in value.split():
            items.extend((item.split(':', 1)[1] if ':' in item else item).split(','))
    return unique(plain(r) for r in items)


def unique(items):
    out = []
    for x in items:
        if x not in out:
            out.append(x)
    return out


def load_unihan(path):
    wanted = ('kMandarin', 'kXHC1983', 'kTGHZ2013', 'kHanyuPinyin')
    fields = collections.defaultdict(dict)
    with bz2.open(path, 'rt', encoding='utf-8') as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            cp, key, value = line.rstrip('\n').split('\t', 2)
            if key in wanted:
                fields[chr(int(cp[2:], 16))][key] = field_readings(key, value)
    return fields


def load_dictionary(path):
    """character -> {reading: weight} from a Rime dictionary (single characters)."""
    weights = collections.defaultdict(dict)
    with open(path, encoding='utf-8') as f:
        in_body = False
        for line in f:
            if not in_body:
                in_body = line.startswith('...')
                continue
            parts = line.rstrip('\n').split('\t')
            if len(parts) < 2 or len(parts[0]) != 1 or line.startswith('#'):
                continue
            reading = parts[1].replace('v', 'u')
            weight = int(parts[2]) if len(parts) > 2 and parts[2].strip() else 0
            old = weights[parts[0]].get(reading, 0)
            weights[parts[0]][reading] = max(old, weight)
    if not weights:
        raise SystemExit('%s holds no readings' % path)
    return weights


def gb2312_filing(level1, fields, weights):
    """For each level-1 position, the readings it can be filed under so that
    level 1 stays in alphabetical order with as few breaks as possible: one
    reading where its neighbours decide, several at the border of two runs."""
    candidates = []
    for _, ch in level1:
        d = fields.get(ch, {})
        candidates.append(unique(d.get('kMandarin', []) + d.get('kXHC1983', []) +
                                 d.get('kTGHZ2013', []) + d.get('kHanyuPinyin', []) +
                                 list(weights.get(ch, {}))))
    n = len(level1)
    forward = [{r: 0 for r in candidates[0]}]
    for i in range(1, n):
        forward.append({r: min(v + (r < q) for q, v in forward[-1].items()) for r in candidates[i]})
    backward = [None] * n
    backward[-1] = {r: 0 for r in candidates[-1]}
    for i in range(n - 2, -1, -1):
        backward[i] = {r: min(v + (q < r) for q, v in backward[i + 1].items()) for r in candidates[i]}
    best = min(forward[-1].values())
    filing = {}
    for i, (pos, _) in enumerate(level1):
        filing[pos] = [r for r in candidates[i] if forward[i][r] + backward[i][r] == best]
    return filing, best


def decide(pos, ch, fields, weights, filing):
    """(readings in record order, reason, the sources' own first readings)."""
    d = fields.get(ch, {})
    weight = weights.get(ch, {})
    listed = [d.get('kMandarin', []), d.get('kXHC1983', []), d.get('kTGHZ2013', []),
              [r for r, w in weight.items() if w > 0]]
    every = unique(sum(listed, []))
    counting = [r for r in every if sum(r in l for l in listed) >= 2]
    customary = d['kMandarin'][0]
    if not counting:
        counting = [customary]
    # Readings in use today: those of today's standard dictionary or of the
    # typing dictionary (a reading both have dropped is an old one).
    standard = [r for r in counting if r in d.get('kTGHZ2013', []) or weight.get(r, 0) > 0] or counting
    filed = filing.get(pos)
    heaviest = None
    if weight:
        top = max(weight.get(r, 0) for r in standard)
        tops = [r for r in standard if weight.get(r, 0) == top]
        if top > 0 and len(tops) == 1:
            heaviest = tops[0]
    dict_first = None
    if weight and max(weight.values()) > 0:
        dict_first = max(weight, key=lambda r: weight[r])
    sources = (customary, filed[0] if filed and len(filed) == 1 else None, dict_first)

    if pos in OVERRIDES:
        main, reason = OVERRIDES[pos][0], 'fixed row'
    elif pos in EVERYDAY and EVERYDAY[pos] in standard:
        main, reason = EVERYDAY[pos], 'everyday reading'
    elif filed and len([r for r in filed if r in standard]) == 1:
        main, reason = [r for r in filed if r in standard][0], 'GB2312 filing'
    elif customary in standard:
        main, reason = customary, 'customary reading'
    elif heaviest:
        main, reason = heaviest, 'dictionary weight'
    else:
        main = ([r for r in standard if r in d.get('kTGHZ2013', [])] or standard)[0]
        reason = 'first standard reading'

    if pos in OVERRIDES:
        readings = list(OVERRIDES[pos])
    else:
        others = [r for r in counting if r != main]
        others.sort(key=lambda r: -weight.get(r, 0))
        readings = [main] + others
    return readings, reason, sources


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--unihan', default='/usr/share/unicode/Unihan_Readings.txt.bz2')
    parser.add_argument('--dictionary', default='/usr/share/rime-data/pinyin_simp.dict.yaml')
    parser.add_argument('--output', default=os.path.join(here, '..', '..', 'db', 'pinyin_table.cpp'))
    args = parser.parse_args()

    for path, package in ((args.unihan, 'unicode-data'), (args.dictionary, 'rime-data-pinyin-simp')):
        if not os.path.exists(path):
            raise SystemExit('%s is missing: apt-get install %s' % (path, package))
    fields = load_unihan(args.unihan)
    weights = load_dictionary(args.dictionary)
    zero = set(ZERO_POSITIONS)
    assert len(zero) == 43
    positions = []
    for lead in LEADS:
        for trail in TRAILS:
            ch = None if (lead, trail) in zero else bytes([lead, trail]).decode('gb2312')
            positions.append(((lead, trail), ch))
    level1 = [(pos, ch) for pos, ch in positions if ch and pos[0] <= 0xD7]
    filing, breaks = gb2312_filing(level1, fields, weights)

    table = []
    records = []          # (where, [codes], [syllables])
    nasals = []
    truncated = []
    disagreements = []
    for (lead, trail), ch in positions:
        where = '%02X%02X' % (lead, trail)
        if ch is None:
            table.append(0)
            continue
        where += ' ' + ch
        if 'kMandarin' not in fields.get(ch, {}):
            raise SystemExit('%s has no Mandarin reading' % where)
        syllables, reason, sources = decide((lead, trail), ch, fields, weights, filing)
        if len(set(s for s in sources if s) | {syllables[0]}) > 1:
            disagreements.append((where, sources, syllables[0], reason))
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
    lines.append('// (Debian package unicode-data), the order of GB2312 level 1 and the pinyin')
    lines.append('// dictionary of the Debian package rime-data-pinyin-simp; do not edit by')
    lines.append('// hand.  To regenerate:')
    lines.append('//     apt-get install unicode-data rime-data-pinyin-simp')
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
    for pos in ((0xB0, 0xD2), (0xB3, 0xA4), (0xD0, 0xD0)):
        k = table[(pos[0] - 0xB0) * 94 + pos[1] - 0xA1]
        print('record of %02X%02X: %d' % (pos[0], pos[1], k & 0x7FFF))
    print('GB2312 level 1 out of alphabetical order at %d places' % breaks)
    print('%d characters whose sources disagree (customary / GB2312 / dictionary -> decided):' %
          len(disagreements))
    for where, (customary, filed, dict_first), decided, reason in disagreements:
        print('  %s: %s / %s / %s -> %s (%s)' % (where, customary, filed or '-', dict_first or '-',
                                                 decided, reason))
    for where, s in nasals:
        print('syllabic nasal %-4s in %s: filed under its initial' % (s, where))
    for where, kept in truncated:
        print('more than three readings in %s: kept %s' % (where, ' '.join(kept[:3])))
    for (lead, trail), s in sorted(OVERRIDES.items()):
        print('override %02X%02X: %s' % (lead, trail, ' '.join(s)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
