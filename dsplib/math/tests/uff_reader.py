#!/usr/bin/python3
"""Independent reader of dataset-58 files, for the writer tests.

usage: uff_reader.py FILE SLOT EXPECTED.json

Parses every dataset of FILE by the column formats of records 1 to 12
(slot 1 fixed columns, slot 2 fixed columns with raw little-endian f32
data, slot 3 tab-separated) and compares what it reads with the list of
datasets in EXPECTED.json. Exits 0 when they agree; prints each difference
and exits 1 otherwise.
"""
import json
import struct
import sys

errors = []


def fail(msg):
    errors.append(msg)


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def line(self):
        end = self.data.index(b'\n', self.pos)
        text = self.data[self.pos:end].decode('latin-1')
        self.pos = end + 1
        if '\r' in text:
            fail('carriage return in line %r' % text)
        return text

    def raw(self, n):
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def done(self):
        return self.pos >= len(self.data)


def cols(text, widths):
    """Cuts a fixed-column line: widths as (kind, width), kind I, A, E or X."""
    out = []
    p = 0
    for kind, w in widths:
        field = text[p:p + w]
        if len(field) != w:
            fail('line %r too short for its columns' % text)
        p += w
        if kind == 'I':
            out.append(int(field))
        elif kind == 'E':
            if 'E' not in field:
                fail('%r is not E13.5' % field)
            out.append(float(field))
        elif kind == 'A':
            out.append(field.rstrip())
        elif field.strip():
            fail('blank column holds %r in %r' % (field, text))
    if p != len(text):
        fail('line %r longer than its columns' % text)
    return out


REC6 = [('I', 5), ('I', 10), ('I', 5), ('I', 10), ('X', 1), ('A', 10), ('I', 10), ('I', 4),
        ('X', 1), ('A', 10), ('I', 10), ('I', 4)]
REC7 = [('I', 10)] * 3 + [('E', 13)] * 3
REC8 = [('I', 10), ('I', 5), ('I', 5), ('I', 5), ('X', 1), ('A', 20), ('X', 1), ('A', 20)]


def tabs(text, n):
    parts = text.split('\t')
    if len(parts) != n:
        fail('expected %d tab-separated fields in %r' % (n, text))
    return parts


def read_dataset(r, slot):
    ds = {}
    if r.line().strip() != '-1':
        fail('dataset does not start with -1')
    if r.line() != '    58':
        fail('dataset number is not "    58"')
    ds['records1to5'] = []
    for _ in range(5):
        t = r.line()
        if slot != 3 and len(t) < 80:
            fail('ID record %r not padded to 80 columns' % t)
        ds['records1to5'].append(t.rstrip() if slot != 3 else t)
    t = r.line()
    if slot == 3:
        p = tabs(t, 10)
        f = [int(x) for x in p[:4]] + [p[4].strip(), int(p[5]), int(p[6]), p[7].strip(), int(p[8]), int(p[9])]
    else:
        f = cols(t, REC6)
    ds['record6'] = {'fields': [f[0], f[1], f[2], f[3], f[5], f[6], f[8], f[9]],
                     'response': f[4], 'reference': f[7]}
    t = r.line()
    if slot == 3:
        p = tabs(t, 6)
        f = [int(x) for x in p[:3]] + [float(x) for x in p[3:]]
    else:
        f = cols(t, REC7)
    ds['record7'] = {'fields': f[:3], 'abscissa': f[3:]}
    ds['axes'] = []
    for _ in range(4):
        t = r.line()
        if slot == 3:
            p = tabs(t, 6)
            f = [int(x) for x in p[:4]] + [p[4].strip(), p[5].strip()]
        else:
            f = cols(t, REC8)
        ds['axes'].append({'fields': f[:4], 'label': f[4], 'units': f[5]})

    # Record 7 says how many points there are and whether they are complex.
    dtype, count = ds['record7']['fields'][0], ds['record7']['fields'][1]
    cplx = dtype in (5, 6)
    nvals = count * (2 if cplx else 1)
    values = []
    if slot == 1:
        per_line = 6
        while len(values) < nvals:
            t = r.line()
            k = min(per_line, nvals - len(values))
            values += cols(t, [('E', 13)] * k)
    elif slot == 2:
        values = list(struct.unpack('<%df' % nvals, r.raw(4 * nvals)))
        if r.raw(1) != b'\n':
            fail('binary data not followed by a line break')
    else:
        xmin, xinc = ds['record7']['abscissa'][0], ds['record7']['abscissa'][1]
        for i in range(count):
            t = r.line()
            p = tabs(t, 3 if cplx else 2)
            if any('e' not in x for x in p) or any(len(x) != 13 for x in p):
                fail('%r is not %%13.5e columns' % t)
            x = float(p[0])
            if abs(x - (i * xinc + xmin)) > 1e-5 * max(1.0, abs(x)):
                fail('x column %r at point %d, expected %r' % (x, i, i * xinc + xmin))
            values += [float(v) for v in p[1:]]
    ds['data'] = values
    if r.line() != '    -1':
        fail('dataset does not end with "    -1"')
    return ds


def same_float(a, b):
    return abs(a - b) <= 6e-6 * max(abs(a), abs(b)) + 1e-37


def compare(got, want, path):
    if isinstance(want, dict):
        for k in want:
            if k not in got:
                fail('%s: missing %s' % (path, k))
            else:
                compare(got[k], want[k], path + '.' + k)
    elif isinstance(want, list):
        if len(got) != len(want):
            fail('%s: %d values, expected %d' % (path, len(got), len(want)))
        for i, (g, w) in enumerate(zip(got, want)):
            compare(g, w, '%s[%d]' % (path, i))
    elif isinstance(want, float):
        if not same_float(float(got), want):
            fail('%s: %r, expected %r' % (path, got, want))
    elif got != want:
        fail('%s: %r, expected %r' % (path, got, want))


def main():
    path, slot, expected = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(path, 'rb') as f:
        r = Reader(f.read())
    with open(expected) as f:
        want = json.load(f)
    got = []
    try:
        while not r.done():
            got.append(read_dataset(r, slot))
    except (ValueError, struct.error) as e:
        fail('unreadable: %s' % e)
    compare(got, want, 'datasets')
    for e in errors:
        print(e)
    sys.exit(1 if errors else 0)


if __name__ == '__main__':
    main()
