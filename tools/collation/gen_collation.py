#!/usr/bin/env python3
"""Generates the built-in 'coll' collation blobs of the text library.

Inputs (pinned copies under data/collation/, checked against CHECKSUMS):
  allkeys-5.2.0.txt.xz   the Default Unicode Collation Element Table 5.2.0
  pinyin-order.txt       the pinyin order of the unified ideographs, the data section of
                         Perl's Unicode::Collate::CJK::Pinyin (Debian perl 5.36)

Outputs:
  data/collation/<name>.coll            one blob per table (root and thirteen tailorings)
  src/collate/CollationBlobData.cpp     the same bytes, back to back, compiled into the library

The root table is a subset of the DUCET with its primary weights renumbered: the order is kept,
every base Latin letter is followed by free primaries for the tailorings, and the anchors
a = 0x15A3, n = 0x1702, o = 0x1724 hold. Tailorings are written here as rules over the root's
letters ("the primary right after c"), mirroring the conventional tailorings of each language.

Usage: gen_collation.py [--data DIR] [--out-data DIR] [--out-source FILE]
(by default the inputs are read from and the outputs written into the repository).
"""

import argparse
import hashlib
import lzma
import os
import struct
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, '..', '..'))

CHECKSUMS = {
    'allkeys-5.2.0.txt': '47744eece32cf295185a8542f91800f08db7609ca044dc7f6564228c942939fc',
    'pinyin-order.txt': '0f322247bd5ae9f6b2d00ffd51a8afdbea2e69909cb14c68968c64bafbaaca2d',
}

# Blob sizes; a change of content that alters one of them is a format change. The Albanian
# table is 8 bytes longer than the product's (756): it keeps the root's L and l with a middle
# dot, which the Albanian LL would otherwise hide.
EXPECTED_SIZES = {
    'root': 4892, 'zh': 49764, 'hu': 1772, 'sq': 748, 'hr': 532, 'pl': 412, 'sk': 364,
    'tr': 340, 'ro': 284, 'cs': 268, 'ca': 252, 'sl': 220, 'es': 92, 'af': 60,
}
EXPECTED_ENTRIES = {
    'root': 491, 'zh': 657, 'es': 2, 'tr': 12, 'ca': 4, 'af': 1, 'cs': 8, 'hu': 20, 'pl': 16,
    'ro': 8, 'hr': 23, 'sq': 22, 'sk': 12, 'sl': 8,
}
EXPECTED_LONGEST = {
    'root': 2, 'zh': 3, 'es': 2, 'tr': 2, 'ca': 3, 'af': 1, 'cs': 2, 'hu': 4, 'pl': 2, 'ro': 2,
    'hr': 3, 'sq': 2, 'sk': 2, 'sl': 2,
}
# Order in which the blobs lie back to back in the library.
BLOB_ORDER = ['root', 'zh', 'hu', 'sq', 'hr', 'pl', 'sk', 'tr', 'ro', 'cs', 'ca', 'sl', 'es', 'af']

HEADER_SIZE = 44
LATIN_GAP = 3          # free primaries after every base Latin letter, for the tailorings
ANCHORS = {'a': 0x15A3, 'n': 0x1702, 'o': 0x1724}
PINYIN_BASE = 0x2000   # first primary of the pinyin order (above every root primary)


def fail(msg):
    sys.stderr.write('gen_collation: ' + msg + '\n')
    sys.exit(1)


def read_input(data_dir, name):
    path = os.path.join(data_dir, name)
    if os.path.exists(path + '.xz'):
        raw = lzma.decompress(open(path + '.xz', 'rb').read())
    else:
        raw = open(path, 'rb').read()
    digest = hashlib.sha256(raw).hexdigest()
    if digest != CHECKSUMS[name]:
        fail('%s: checksum %s, expected %s' % (name, digest, CHECKSUMS[name]))
    return raw.decode('utf-8')


# --- DUCET ------------------------------------------------------------------------------------

def parse_ducet(text):
    table = {}
    for line in text.splitlines():
        line = line.split('#', 1)[0].strip()
        if not line or line.startswith('@'):
            continue
        keys, ces = line.split(';', 1)
        seq = tuple(int(k, 16) for k in keys.split())
        out = []
        for part in ces.strip().strip('[]').split(']['):
            var = part[0] == '*'
            fields = [int(f, 16) for f in part[1:].split('.')]
            out.append((fields[0], fields[1], fields[2], var))
        table[seq] = out
    return table


# --- Coverage of the root ---------------------------------------------------------------------

LATIN_OWN = [0x00C6, 0x00E6, 0x00D0, 0x00F0, 0x00D8, 0x00F8, 0x00DE, 0x00FE, 0x00DF, 0x0110,
             0x0111, 0x0126, 0x0127, 0x0131, 0x0132, 0x0133, 0x0138, 0x013F, 0x0140, 0x0141,
             0x0142, 0x0149, 0x014A, 0x014B, 0x0152, 0x0153, 0x0166, 0x0167, 0x017F, 0x0191,
             0x0192]
MARKS = [0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0306, 0x0307, 0x0308, 0x0309, 0x030A,
         0x030B, 0x030C, 0x031B, 0x0323, 0x0326, 0x0327, 0x0328, 0x0338]
GREEK = [c for c in range(0x0391, 0x03AA) if c != 0x03A2] + list(range(0x03B1, 0x03CA))
CYRILLIC = list(range(0x0410, 0x0450))
LIGATURES = [0xFB01, 0xFB02]
# Symbols of the root, in the order in which they are offered to fill the table.
SYMBOL_BLOCKS = [
    range(0x2010, 0x2028), range(0x2030, 0x2045), range(0x20A0, 0x20B6),
    range(0x2100, 0x2139), range(0x2190, 0x21A0), range(0x2200, 0x2270),
    range(0x2500, 0x2550), range(0x2580, 0x25A0), range(0x25A0, 0x2600),
]


def root_contractions(ducet):
    """The root's two-character contractions: L and l with a middle dot, Cyrillic letters with
    breve or diaeresis."""
    out = {}
    for seq, ces in ducet.items():
        if len(seq) != 2:
            continue
        first, second = seq
        if first in (0x004C, 0x006C) and second in (0x00B7, 0x0387):
            out[seq] = ces
        elif first in CYRILLIC and second in (0x0306, 0x0308):
            out[seq] = ces
    return out


# --- Blob writer ------------------------------------------------------------------------------

class Blob:
    def __init__(self, lang, encode):
        self.lang = lang
        self.encode = encode      # CE tuple -> 32-bit element (without the last bit)
        self.entries = {}
        self.expansions = []      # 32-bit words
        self.contractions = []    # list of records, each a list of 32-bit words
        self.direct_first = 0xFFFFFFFF
        self.direct_end = 0xFFFFFFFF
        self.direct = []
        self.longest = 1

    def result(self, ces):
        """A plain element for one CE, else an expansion reference."""
        if not ces:
            return 0x00000001
        if len(ces) == 1:
            return self.encode(ces[0]) | 1
        index = len(self.expansions)
        if index >= 1 << 20:
            fail('expansion area too large')
        for i, ce in enumerate(ces):
            self.expansions.append(self.encode(ce) | (1 if i == len(ces) - 1 else 0))
        return 0xFFE00000 | index

    def contraction(self, default, pairs):
        """Reserves a record {N, default, pairs}; pairs are (code point, element)."""
        if (default >> 20) == 0xFFF:
            fail('contraction default may not be a contraction')
        index = sum(len(r) for r in self.contractions) // 2
        self.contractions.append([len(pairs), default] + [w for p in pairs for w in p])
        return 0xFFF00000 | index

    def bytes(self):
        count = len(self.entries)
        entry_off = HEADER_SIZE
        direct_off = entry_off + 8 * count
        exp_off = direct_off + 2 * len(self.direct)
        con_off = exp_off + 4 * len(self.expansions)
        code = (self.lang.encode('ascii') + b'\0\0\0\0')[:4] if self.lang != 'root' else b'\0' * 4
        out = bytearray()
        out += b'coll' + struct.pack('>HHH', 4, 0, 0x0600) + code
        out += struct.pack('>IIIIIII', entry_off, count, direct_off if self.direct else 0,
                           self.direct_first, self.direct_end, exp_off, con_off)
        out += struct.pack('>H', self.longest)
        assert len(out) == HEADER_SIZE
        for cp in sorted(self.entries):
            out += struct.pack('>II', cp, self.entries[cp])
        for w in self.direct:
            out += struct.pack('>H', w)
        for w in self.expansions:
            out += struct.pack('>I', w)
        for rec in self.contractions:
            for w in rec:
                out += struct.pack('>I', w)
        return bytes(out)


def build_trie(blob, mapping, lookup):
    """Writes contraction records for every sequence of `mapping` longer than one code point.

    mapping: tuple of code points -> CE list (the tailoring's rules, single code points included)
    lookup:  code point -> CE list of the table underneath (for the defaults)
    Returns {first code point: element} for the entry table.
    """
    def collate(seq):
        # Greedy longest match, as the collator reads a sequence that no rule covers whole.
        out, i = [], 0
        while i < len(seq):
            for j in range(len(seq), i, -1):
                if seq[i:j] in mapping:
                    out += mapping[seq[i:j]]
                    i = j
                    break
            else:
                out += lookup(seq[i])
                i += 1
        return out

    prefixes = set()
    for seq in mapping:
        for j in range(1, len(seq)):
            prefixes.add(seq[:j])

    def node(prefix):
        default = blob.result(collate(prefix))
        nexts = sorted({seq[len(prefix)] for seq in list(mapping) + list(prefixes)
                        if len(seq) > len(prefix) and seq[:len(prefix)] == prefix})
        pairs = []
        for cp in nexts:
            longer = prefix + (cp,)
            if longer in prefixes:
                pairs.append((cp, node(longer)))
            else:
                pairs.append((cp, blob.result(mapping[longer])))
        return blob.contraction(default, pairs)

    entries = {}
    for seq in sorted(set(s[:1] for s in mapping)):
        if seq in prefixes:
            entries[seq[0]] = node(seq)
        else:
            entries[seq[0]] = blob.result(mapping[seq])
    blob.longest = max(len(s) for s in mapping)
    return entries


# --- Generation -------------------------------------------------------------------------------

def generate(data_dir):
    ducet = parse_ducet(read_input(data_dir, 'allkeys-5.2.0.txt'))
    pinyin = read_input(data_dir, 'pinyin-order.txt').split()
    contractions = root_contractions(ducet)

    fixed = list(range(0x0000, 0x0080)) + list(range(0x00A0, 0x00C0)) + LATIN_OWN + MARKS + \
        GREEK + CYRILLIC + LIGATURES

    # The symbols are chosen so that the root has its 491 entries and its expansion and
    # contraction areas their size: a subset-sum over the candidates' expansion sizes.
    def exp_bytes(cp):
        ces = ducet[(cp,)]
        return 4 * len(ces) if len(ces) > 1 else 0

    fixed_cost = sum(exp_bytes(c) for c in fixed if (c,) in ducet)
    con_firsts = sorted({s[0] for s in contractions})
    con_cost = 0
    for first in con_firsts:
        seconds = [s for s in contractions if s[0] == first]
        con_cost += 8 + 8 * len(seconds)
        con_cost += sum(4 * len(contractions[s]) for s in seconds if len(contractions[s]) > 1)
        base = ducet[(first,)]
        con_cost += 4 * len(base) if len(base) > 1 else 0
        fixed_cost -= exp_bytes(first)
    want_entries = EXPECTED_ENTRIES['root'] - len(fixed)
    want_bytes = EXPECTED_SIZES['root'] - HEADER_SIZE - 8 * EXPECTED_ENTRIES['root'] - \
        fixed_cost - con_cost
    # Offered round-robin over the blocks, so that every block is represented.
    per_block = [[c for c in block if (c,) in ducet] for block in SYMBOL_BLOCKS]
    candidates = [b[i] for i in range(max(len(b) for b in per_block)) for b in per_block
                  if i < len(b)]
    chosen = choose(candidates, [exp_bytes(c) for c in candidates], want_entries, want_bytes)
    if chosen is None:
        fail('no choice of symbols fills the root')
    root_cps = sorted(fixed + chosen)

    # Renumber the primaries used by the root.
    used = set()
    for cp in root_cps:
        for ce in ducet[(cp,)]:
            used.add(ce[0])
    for ces in contractions.values():
        for ce in ces:
            used.add(ce[0])
    used.discard(0)
    primaries = sorted(used)
    letters = {ducet[(ord(ch),)][0][0]: ch for ch in 'abcdefghijklmnopqrstuvwxyz'}
    remap = renumber(primaries, letters, {ducet[(ord(k),)][0][0]: v for k, v in ANCHORS.items()})
    for letter, value in ANCHORS.items():
        if remap[ducet[(ord(letter),)][0][0]] != value:
            fail('anchor %s is not 0x%04X' % (letter, value))
    if max(remap.values()) + LATIN_GAP >= PINYIN_BASE:
        fail('root primaries run into the pinyin range')

    def encode(ce):
        p, s, t, var = ce
        if p and not isinstance(p, Raw):
            p = remap[p]
        if s >= 0x200 or t >= 0x20 or p >= 0xFF00:
            fail('weight out of range: %r' % (ce,))
        return (p << 16) | (s << 7) | (t << 2) | (2 if var else 0)

    def root_ces(cp):
        if (cp,) in ducet and cp in root_set:
            return ducet[(cp,)]
        raise KeyError('U+%04X is not in the root' % cp)

    root_set = set(root_cps)
    blobs = {}
    root = Blob('root', encode)
    rmap = {(cp,): ducet[(cp,)] for cp in root_cps}
    rmap.update(contractions)
    root.entries = build_trie(root, rmap, root_ces)
    root.longest = 2
    blobs['root'] = root

    ctx = Context(ducet, remap, encode, root_ces)
    for lang, rules in TAILORINGS.items():
        blob = Blob(lang, encode)
        mapping = rules(ctx)
        blob.entries = build_trie(blob, mapping, root_ces)
        blobs[lang] = blob
    blobs['zh'] = build_zh(ctx, pinyin)

    out = {}
    for name in BLOB_ORDER:
        b = blobs[name]
        data = b.bytes()
        if len(b.entries) != EXPECTED_ENTRIES[name]:
            fail('%s: %d entries, expected %d' % (name, len(b.entries), EXPECTED_ENTRIES[name]))
        if b.longest != EXPECTED_LONGEST[name]:
            fail('%s: longest contraction %d, expected %d' % (name, b.longest,
                                                              EXPECTED_LONGEST[name]))
        if len(data) != EXPECTED_SIZES[name]:
            fail('%s: %d bytes, expected %d (expansions %d, contractions %d)' % (
                name, len(data), EXPECTED_SIZES[name], 4 * len(b.expansions),
                4 * sum(len(r) for r in b.contractions)))
        out[name] = data
    return out, remap


def choose(candidates, costs, count, total):
    """Picks `count` candidates, earliest first, whose costs sum to `total`."""
    # reach[i][k]: bit s set when k picks from candidates[i:] can cost s bytes.
    n = len(candidates)
    limit = (1 << (total + 1)) - 1
    reach = [None] * (n + 1)
    reach[n] = [1] + [0] * count
    for i in range(n - 1, -1, -1):
        nxt = reach[i + 1]
        cur = list(nxt)
        for k in range(count):
            if nxt[k]:
                cur[k + 1] |= (nxt[k] << costs[i]) & limit
        reach[i] = cur
    if not (reach[0][count] >> total) & 1:
        return None
    picked, k, t = [], count, total
    for i in range(n):
        if k == 0:
            break
        if t >= costs[i] and (reach[i + 1][k - 1] >> (t - costs[i])) & 1:
            picked.append(candidates[i])
            k -= 1
            t -= costs[i]
    return picked


def renumber(primaries, letters, anchors):
    """Assigns new primaries in the same order, with LATIN_GAP free values after each base
    letter, so that every anchor lands on its value; the slack of a stretch between two anchors
    goes into the gaps after its letters."""
    step = {p: 1 + (LATIN_GAP if p in letters else 0) for p in primaries}
    anchor_idx = sorted(primaries.index(p) for p in anchors)
    new = {}
    first = anchor_idx[0]
    # Below the first anchor: consecutive values ending right before it.
    value = anchors[primaries[first]]
    for i in range(first - 1, -1, -1):
        value -= step[primaries[i]]
        new[primaries[i]] = value
    if value < 0x0200:
        fail('primaries below the first anchor do not fit')
    for a, b in zip(anchor_idx, anchor_idx[1:]):
        span = anchors[primaries[b]] - anchors[primaries[a]]
        seg = primaries[a:b]
        need = sum(step[p] for p in seg)
        slack = span - need
        if slack < 0:
            fail('anchors too close for the letters between them')
        gaps = [p for p in seg if p in letters] or seg
        extra = {p: slack // len(gaps) + (1 if i < slack % len(gaps) else 0)
                 for i, p in enumerate(gaps)}
        value = anchors[primaries[a]]
        for p in seg:
            new[p] = value
            value += step[p] + extra.get(p, 0)
    value = anchors[primaries[anchor_idx[-1]]]
    for p in primaries[anchor_idx[-1]:]:
        new[p] = value
        value += step[p]
    return new


class Context:
    """What the tailoring rules need: the root's letters and free primaries after them."""

    def __init__(self, ducet, remap, encode, root_ces):
        self.ducet = ducet
        self.remap = remap
        self.encode = encode
        self.root_ces = root_ces
        self.inverse = {v: k for k, v in remap.items()}

    def after(self, letter, k=1):
        """A DUCET-scale primary that renumbers to the k-th free primary after a letter."""
        p = self.ducet[(ord(letter),)][0][0]
        value = self.remap[p] + k
        if k < 1 or k > LATIN_GAP:
            fail('no free primary %d after %s' % (k, letter))
        return Raw(value)

    def prim(self, letter):
        return Raw(self.remap[self.ducet[(ord(letter),)][0][0]])


class Raw(int):
    """A primary that is already in the renumbered scale."""


def letter_rules(ctx, rules, forms=None):
    """rules: list of (sequence text, primary, secondary); every case form of each sequence is
    added: all lower case tertiary 2, all upper case 8, mixed case 7 (as the first letter's
    case decides, title case)."""
    mapping = {}
    for text, primary, secondary in rules:
        for form in (forms or case_forms)(text):
            cps = tuple(ord(c) for c in form)
            letters = [c for c in form if c.isalpha()]
            if all(c.islower() for c in letters):
                t = 2
            elif all(c.isupper() for c in letters):
                t = 8
            else:
                t = 7
            mapping[cps] = [(primary, secondary, t, False)]
    return mapping


def title_forms(text):
    """The case forms that do not put a capital after a small letter (dž, Dž, DŽ)."""
    return [f for f in case_forms(text)
            if not any(a.islower() and b.isupper() for a, b in zip(f, f[1:]))]


def case_forms(text):
    forms = ['']
    for ch in text:
        if ch.isalpha() and ch.upper() != ch.lower():
            forms = [f + c for f in forms for c in (ch.lower(), ch.upper())]
        else:
            forms = [f + ch for f in forms]
    return forms


ACUTE, GRAVE, CIRC, TILDE, MACRON, BREVE, DOT, DIAER = '\u0301', '\u0300', '\u0302', '\u0303', \
    '\u0304', '\u0306', '\u0307', '\u0308'
DACUTE, CARON, COMMA, CEDILLA, OGONEK = '\u030B', '\u030C', '\u0326', '\u0327', '\u0328'


def rules_es(c):
    return letter_rules(c, [('n' + TILDE, c.after('n'), 0x20)])


def rules_tr(c):
    m = letter_rules(c, [('c' + CEDILLA, c.after('c'), 0x20), ('g' + BREVE, c.after('g'), 0x20),
                         ('o' + DIAER, c.after('o'), 0x20), ('s' + CEDILLA, c.after('s'), 0x20),
                         ('u' + DIAER, c.after('u'), 0x20)])
    # Dotless i is a letter of its own before i; capital I is its upper case, and I with a dot
    # above is the upper case of i.
    dotless = c.after('h', LATIN_GAP)
    m[(0x0131,)] = [(dotless, 0x20, 2, False), (0, 0x20, 2, False), (0, 0x20, 2, False)]
    m[(0x0049,)] = [(dotless, 0x20, 8, False), (0, 0x20, 2, False), (0, 0x20, 2, False)]
    m[(0x0049, 0x0307)] = [(c.prim('i'), 0x20, 8, False)]
    return m


def rules_ca(c):
    m = letter_rules(c, [('ch', c.after('c'), 0x20), ('ll', c.after('l'), 0x20)])
    lmid = c.root_ces(0x0140)[1]
    for first in 'lL':
        m[(ord(first), 0x00B7)] = c.root_ces(ord(first)) + [lmid]
        for last in 'lL':
            m[(ord(first), 0x00B7, ord(last))] = m[(ord(first), ord(last))]
    return m


def rules_af(c):
    return {(0x0149,): [(c.prim('n'), 0x20, 9, False), (0, 0, 2, False)]}


def rules_cs(c):
    return letter_rules(c, [('c' + CARON, c.after('c'), 0x20), ('ch', c.after('h'), 0x20),
                            ('r' + CARON, c.after('r'), 0x20), ('s' + CARON, c.after('s'), 0x20),
                            ('z' + CARON, c.after('z'), 0x20)])


def three_forms(text):
    """Small, capitalised and capital forms only (dzs, Dzs, DZS)."""
    return [text.lower(), text[0].upper() + text[1:].lower(), text.upper()]


def keep_middle_dot(c, m, forms=(0x00B7, 0x0387)):
    """A tailoring that takes over L and l keeps the root's L with a middle dot."""
    for first in (0x004C, 0x006C):
        for dot in forms:
            m[(first, dot)] = c.ducet[(first, dot)]


def rules_hu(c):
    digraphs = [('cs', c.after('c')), ('dz', c.after('d')), ('dzs', c.after('d', 2)),
                ('gy', c.after('g')), ('ly', c.after('l')), ('ny', c.after('n')),
                ('sz', c.after('s')), ('ty', c.after('t')), ('zs', c.after('z'))]
    m = letter_rules(c, [(t, p, 0x20) for t, p in digraphs], title_forms)
    m.update(letter_rules(c, [('o' + DIAER, c.after('o'), 0x20), ('o' + DACUTE, c.after('o'), 0x21),
                              ('u' + DIAER, c.after('u'), 0x20), ('u' + DACUTE, c.after('u'), 0x21)]))
    # Doubled forms: the digraph's first letter written twice stands for the digraph twice.
    for text, _ in digraphs:
        for form in three_forms(text[0] + text):
            lead = tuple(ord(ch) for ch in form[:1] + form[2:])
            rest = tuple(ord(ch) for ch in form[1:])
            m[tuple(ord(ch) for ch in form)] = m[lead] + m[rest]
    keep_middle_dot(c, m)
    return m


def rules_pl(c):
    m = letter_rules(c, [('a' + OGONEK, c.after('a'), 0x20), ('c' + ACUTE, c.after('c'), 0x20),
                         ('e' + OGONEK, c.after('e'), 0x20), ('n' + ACUTE, c.after('n'), 0x20),
                         ('o' + ACUTE, c.after('o'), 0x20), ('s' + ACUTE, c.after('s'), 0x20),
                         ('z' + ACUTE, c.after('z'), 0x20), ('z' + DOT, c.after('z', 2), 0x20)])
    m[(0x0142,)] = [(c.after('l'), 0x20, 2, False)]
    m[(0x0141,)] = [(c.after('l'), 0x20, 8, False)]
    return m


def rules_ro(c):
    return letter_rules(c, [('a' + BREVE, c.after('a'), 0x20), ('a' + CIRC, c.after('a', 2), 0x20),
                            ('i' + CIRC, c.after('i'), 0x20), ('s' + COMMA, c.after('s'), 0x20),
                            ('s' + CEDILLA, c.after('s'), 0x20), ('t' + COMMA, c.after('t'), 0x20),
                            ('t' + CEDILLA, c.after('t'), 0x20)])


def rules_hr(c):
    m = letter_rules(c, [('c' + CARON, c.after('c'), 0x20), ('c' + ACUTE, c.after('c', 2), 0x20),
                         ('dz' + CARON, c.after('d'), 0x20), ('lj', c.after('l'), 0x20),
                         ('nj', c.after('n'), 0x20), ('s' + CARON, c.after('s'), 0x20),
                         ('z' + CARON, c.after('z'), 0x20)], title_forms)
    d_stroke = c.after('d', 2)
    m[(0x0111,)] = [(d_stroke, 0x20, 2, False)]
    m[(0x0110,)] = [(d_stroke, 0x20, 8, False)]
    for cp, p, t in [(0x01C4, 'd', 9), (0x01C5, 'd', 7), (0x01C6, 'd', 3), (0x01C7, 'l', 9),
                     (0x01C8, 'l', 7), (0x01C9, 'l', 3), (0x01CA, 'n', 9), (0x01CB, 'n', 7),
                     (0x01CC, 'n', 3)]:
        m[(cp,)] = [(c.after(p), 0x20, t, False)]
    return m


def rules_sq(c):
    m = letter_rules(c, [('c' + CEDILLA, c.after('c'), 0x20), ('dh', c.after('d'), 0x20),
                            ('e' + DIAER, c.after('e'), 0x20), ('gj', c.after('g'), 0x20),
                            ('ll', c.after('l'), 0x20), ('nj', c.after('n'), 0x20),
                            ('rr', c.after('r'), 0x20), ('sh', c.after('s'), 0x20),
                            ('th', c.after('t'), 0x20), ('xh', c.after('x'), 0x20),
                            ('zh', c.after('z'), 0x20)])
    keep_middle_dot(c, m, (0x00B7,))
    return m


def rules_sk(c):
    return letter_rules(c, [('a' + DIAER, c.after('a'), 0x20), ('c' + CARON, c.after('c'), 0x20),
                            ('ch', c.after('h'), 0x20), ('o' + CIRC, c.after('o'), 0x20),
                            ('r' + CARON, c.after('r'), 0x20), ('s' + CARON, c.after('s'), 0x20),
                            ('z' + CARON, c.after('z'), 0x20)])


def rules_sl(c):
    m = letter_rules(c, [('c' + CARON, c.after('c'), 0x20), ('c' + ACUTE, c.after('c', 2), 0x20),
                         ('s' + CARON, c.after('s'), 0x20), ('z' + CARON, c.after('z'), 0x20)])
    m[(0x0111,)] = [(c.after('d'), 0x20, 2, False)]
    m[(0x0110,)] = [(c.after('d'), 0x20, 8, False)]
    return m


TAILORINGS = {
    'es': rules_es, 'tr': rules_tr, 'ca': rules_ca, 'af': rules_af, 'cs': rules_cs,
    'hu': rules_hu, 'pl': rules_pl, 'ro': rules_ro, 'hr': rules_hr, 'sq': rules_sq,
    'sk': rules_sk, 'sl': rules_sl,
}


ZH_TONES = [MACRON, ACUTE, CARON, GRAVE]


def build_zh(ctx, pinyin):
    """Pinyin: the unified ideographs through the direct table in the order of the pinyin list,
    Latin vowels (and m, n) with tone marks right before the plain letter at the secondary level,
    and the CJK symbols, radicals and kana that the Chinese order places."""
    rank = {}
    for i, tok in enumerate(pinyin):
        rank[tok] = PINYIN_BASE + i
    if PINYIN_BASE + len(pinyin) >= 0x7F00:
        fail('pinyin order does not fit below 0x8000')
    han = {int(t, 16): p for t, p in rank.items() if '-' not in t}

    blob = Blob('zh', None)
    blob.direct_first, blob.direct_end = 0x4E00, 0x9FA6
    blob.direct = [han.get(cp, 0xFFFF) for cp in range(0x4E00, 0x9FA6)]

    # Every other primary the Chinese table needs lies above the pinyin range, in DUCET order.
    extra_base = PINYIN_BASE + len(pinyin) + 0x10
    ducet = ctx.ducet

    def han_ces(ces):
        """DUCET implicit pairs of ideographs become their pinyin primary."""
        out, i = [], 0
        while i < len(ces):
            p, sec, t, var = ces[i]
            if 0xFB40 <= p <= 0xFBC1 and i + 1 < len(ces):
                cp = (((p - 0xFB40) if p < 0xFB80 else (p - 0xFB80) if p < 0xFBC0 else
                       (p - 0xFBC0)) << 15) | (ces[i + 1][0] & 0x7FFF)
                if cp in han:
                    out.append((Raw(han[cp]), sec, t, var))
                    i += 2
                    continue
                return None
            out.append(ces[i])
            i += 1
        return out

    # Kana with their own weights; the voiced forms decompose and meet the contractions below.
    kana = [c for c in list(range(0x3041, 0x3097)) + list(range(0x309D, 0x309F)) +
            list(range(0x30A1, 0x30FB)) + list(range(0x30FC, 0x30FF))
            if (c,) in ducet and not (c in range(0x3041, 0x30FF) and
                                       len(ducet[(c,)]) > 1 and ducet[(c,)][1][0] == 0)]
    symbols = [c for c in list(range(0x2F00, 0x3040)) + list(range(0x3190, 0x31A0)) +
               list(range(0x31C0, 0x3200)) +
               list(range(0x3200, 0x3400)) + list(range(0x1F210, 0x1F252))
               if (c,) in ducet and c != 0x3007]

    def zh_ces(cp):
        if cp == 0x3007:
            return [(Raw(rank['3007']), 0x20, 2, False)]
        return han_ces(ducet[(cp,)])

    mapping = {}
    for base in 'aeimnou':
        p = ctx.prim(base)
        for upper in (False, True):
            t = 8 if upper else 2
            b = ord(base.upper() if upper else base)
            for k, mark in enumerate(ZH_TONES):
                mapping[(b, ord(mark))] = [(p, 0x1C + k, t, False)]
            if base in 'eu':
                second = ord(CIRC if base == 'e' else DIAER)
                for k, mark in enumerate(ZH_TONES):
                    mapping[(b, second, ord(mark))] = [(p, 0x21 + k, t, False)]
                mapping[(b, second)] = [(p, 0x25, t, False)]
    for letter in 'ABCDEFGHJKLMNOPQRSTWXYZ':
        tok = 'FDD0-%04X' % ord(letter)
        if tok in rank:
            mapping[(0xFDD0, ord(letter))] = [(Raw(rank[tok]), 0x20, 2, False)]
    mapping[(0xFDD0,)] = [(0, 0, 0, False)]
    mapping[(0x3007,)] = zh_ces(0x3007)

    # Kana: DUCET weights, and the voiced forms as contractions with U+3099 and U+309A.
    for cp in kana:
        mapping[(cp,)] = ducet[(cp,)]
    # Canonical decompositions are stable across Unicode versions, so Python's own data serves.
    for seq, ces in ducet.items():
        if len(seq) == 1 and 0x3041 <= seq[0] < 0x30FF:
            d = unicodedata.decomposition(chr(seq[0])).split()
            if len(d) == 2 and not d[0].startswith('<') and int(d[1], 16) in (0x3099, 0x309A) \
                    and int(d[0], 16) in kana:
                # One element: the base kana's primary with the sound mark's secondary.
                base = ducet[(int(d[0], 16),)][0]
                mark = ducet[(int(d[1], 16),)][0]
                mapping[(int(d[0], 16), int(d[1], 16))] = [(base[0], mark[1], base[2], base[3])]

    # The symbols fill the table to its size: a subset-sum over their expansion sizes.
    def cost(cp):
        ces = zh_ces(cp)
        return None if ces is None else (4 * len(ces) if len(ces) > 1 else 0)

    cands = [c for c in symbols if cost(c) is not None]
    fixed_blob = Blob('zh', lambda ce: 0)
    fixed_blob.entries = build_trie(fixed_blob, mapping, ctx.root_ces)
    used = HEADER_SIZE + 8 * len(fixed_blob.entries) + 2 * len(blob.direct) + \
        4 * len(fixed_blob.expansions) + 4 * sum(len(r) for r in fixed_blob.contractions)
    want_entries = EXPECTED_ENTRIES['zh'] - len(fixed_blob.entries)
    want_bytes = EXPECTED_SIZES['zh'] - used - 8 * want_entries
    chosen = choose(cands, [cost(c) for c in cands], want_entries, want_bytes)
    if chosen is None:
        fail('zh: no choice of symbols fills the table (%d entries, %d bytes)'
             % (want_entries, want_bytes))
    for cp in chosen:
        mapping[(cp,)] = zh_ces(cp)

    # Primaries of the table's own symbols and kana, renumbered above the pinyin range.
    own = sorted({ce[0] for ces in mapping.values() for ce in ces
                  if ce[0] and not isinstance(ce[0], Raw) and ce[0] not in ctx.remap})
    local = {p: extra_base + i for i, p in enumerate(own)}
    if extra_base + len(own) >= 0x8000:
        fail('zh primaries do not fit')

    def encode(ce):
        p = ce[0]
        if p and not isinstance(p, Raw) and p in local:
            ce = (Raw(local[p]),) + tuple(ce[1:])
        return ctx.encode(ce)

    blob.encode = encode
    blob.entries = build_trie(blob, mapping, ctx.root_ces)
    return blob


# --- Output -----------------------------------------------------------------------------------

def cpp_source(blobs):
    lines = ['// Generated by tools/collation/gen_collation.py; do not edit.',
             '// The built-in collation tables, back to back, in their big-endian blob form.',
             '#include "src/collate/CollationBlobs.h"', '', 'namespace {', '',
             'alignas(4) const unsigned char kBlobBytes[] = {']
    offsets = {}
    pos = 0
    for name in BLOB_ORDER:
        data = blobs[name]
        offsets[name] = pos
        lines.append('    // %s: %d bytes' % (name, len(data)))
        for i in range(0, len(data), 16):
            lines.append('    ' + ' '.join('0x%02x,' % b for b in data[i:i + 16]))
        pos += len(data)
    lines += ['};', '', '}  // namespace', '']
    for name in BLOB_ORDER:
        lines.append('const unsigned char* const kCollationBlob_%s = kBlobBytes + %d;'
                     % (name, offsets[name]))
    lines.append('')
    return '\n'.join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--data', default=os.path.join(REPO, 'data', 'collation'))
    ap.add_argument('--out-data', default=None)
    ap.add_argument('--out-source', default=None)
    args = ap.parse_args()
    blobs, _ = generate(args.data)
    out_data = args.out_data or args.data
    os.makedirs(out_data, exist_ok=True)
    for name, data in blobs.items():
        open(os.path.join(out_data, name + '.coll'), 'wb').write(data)
    src = args.out_source or os.path.join(REPO, 'src', 'collate', 'CollationBlobData.cpp')
    os.makedirs(os.path.dirname(src), exist_ok=True)
    open(src, 'w').write(cpp_source(blobs))


if __name__ == '__main__':
    main()
