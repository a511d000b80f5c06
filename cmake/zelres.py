#!/usr/bin/env python3
"""Builds the program's resource image (.res format) from its sources.

Every ZEL_RESOURCESTRING(Ident, "text") in a source file declares one resource string named
<file base name>_<Ident>. The strings get IDs in the order of their names, go into RT_STRING
blocks of 16, and the map of IDs to names goes into the RCDATA text resource "ZEL.DRC".
The build identifier in "ZEL_TRX_GUID" is derived from what the image carries (the strings,
their names and the version), so the same strings give the same identifier and the files are
rewritten only when their contents change: an edit elsewhere relinks no program.
The version goes into RT_VERSION. Other resources come from files: --resource TYPE,NAME,FILE
stores the file's bytes as they are (a number as TYPE or NAME is a numeric identifier).
Stored forms: --form FILE reads a form in its text notation and stores it as the binary form
stream ("TPF0") in the RCDATA resource "T" + the form's name in upper case. The conversion
matches the program's own (ZelFormStream): the same text gives the same bytes.
"""
import argparse
import hashlib
import os
import re
import struct
import sys
import uuid

RT_STRING = 6
RT_RCDATA = 10
RT_VERSION = 16
LANG_NEUTRAL = 0
LANG_EN_US = 0x0409
CODEPAGE_UNICODE = 1200
FIRST_STRING_ID = 4096

DECL = re.compile(r'ZEL_RESOURCESTRING\(\s*([A-Za-z_]\w*)\s*,\s*((?:u8)?"(?:[^"\\\n]|\\.)*"(?:\s*(?:u8)?"(?:[^"\\\n]|\\.)*")*)\s*\)')
LITERAL = re.compile(r'(?:u8)?"((?:[^"\\\n]|\\.)*)"')
ESCAPES = {'n': '\n', 'r': '\r', 't': '\t', '\\': '\\', '"': '"', "'": "'", '0': '\0', '?': '?'}


def unescape(body):
    out, i = [], 0
    raw = body.encode('utf-8')
    buf = bytearray()
    while i < len(raw):
        c = raw[i:i + 1]
        if c != b'\\':
            buf += c
            i += 1
            continue
        n = chr(raw[i + 1])
        if n == 'x':
            m = re.match(rb'[0-9a-fA-F]+', raw[i + 2:])
            buf.append(int(m.group(0), 16) & 0xFF)
            i += 2 + len(m.group(0))
        elif n in ESCAPES:
            buf += ESCAPES[n].encode('utf-8')
            i += 2
        else:
            raise ValueError('unsupported escape \\' + n)
    return buf.decode('utf-8')


def collect(src):
    strings = {}
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for f in sorted(files):
            if not f.endswith(('.cpp', '.h')):
                continue
            path = os.path.join(root, f)
            with open(path, encoding='utf-8') as fh:
                text = fh.read()
            module = os.path.splitext(f)[0]
            for m in DECL.finditer(text):
                if m.group(0) and text[max(0, m.start() - 8):m.start()].rstrip().endswith('#define'):
                    continue
                name = module + '_' + m.group(1)
                value = ''.join(unescape(x) for x in LITERAL.findall(m.group(2)))
                if name in strings and strings[name] != value:
                    sys.exit(f'{path}: resource string {name} declared twice with different texts')
                strings[name] = value
    return strings


# ---- stored forms: text notation to binary form stream -------------------------------------

VA_NULL, VA_LIST, VA_INT8, VA_INT16, VA_INT32, VA_STRING, VA_IDENT = 0, 1, 2, 3, 4, 6, 7
VA_FALSE, VA_TRUE, VA_BINARY, VA_SET, VA_LSTRING, VA_NIL, VA_COLLECTION = 8, 9, 10, 11, 12, 13, 14
VA_WSTRING, VA_INT64 = 18, 19
FF_INHERITED, FF_INLINE = 1, 4


class FormTextError(Exception):
    pass


class FormText:
    """Reads the text notation of one form and writes its binary stream."""

    def __init__(self, text, path):
        self.text, self.pos, self.path, self.out = text, 0, path, bytearray(b'TPF0')

    def fail(self, what):
        line = self.text.count('\n', 0, self.pos) + 1
        raise FormTextError(f'{self.path}:{line}: {what}')

    def skip(self):
        while self.pos < len(self.text) and self.text[self.pos] in ' \t\r\n':
            self.pos += 1

    def next_is(self, c):
        self.skip()
        return self.text.startswith(c, self.pos)

    def ident(self):
        self.skip()
        m = re.compile(r'[A-Za-z0-9_.]+', re.ASCII).match(self.text, self.pos)
        if not m:
            self.fail('name expected')
        self.pos = m.end()
        return m.group(0)

    def short(self, s):
        data = s.encode('latin-1') if all(ord(c) <= 0xFF for c in s) else None
        if data is None or len(data) > 255:
            self.fail(f'the name "{s}" is longer than 255 characters or not 8-bit')
        self.out += bytes([len(data)]) + data

    def string(self):
        result = []
        while True:
            self.skip()
            if not self.text.startswith(("'", '#'), self.pos):
                self.fail('string expected')
            while self.text.startswith(("'", '#'), self.pos):
                if self.text[self.pos] == "'":
                    self.pos += 1
                    while True:
                        if self.pos >= len(self.text) or self.text[self.pos] in '\r\n':
                            self.fail("' expected")
                        if self.text[self.pos] == "'":
                            if self.text.startswith("''", self.pos):
                                result.append("'")
                                self.pos += 2
                                continue
                            self.pos += 1
                            break
                        result.append(self.text[self.pos])
                        self.pos += 1
                else:
                    m = re.compile(r'#([0-9]*)', re.ASCII).match(self.text, self.pos)
                    if not m.group(1) or int(m.group(1)) > 0xFFFF:
                        self.fail(f'the character code #{m.group(1)} is out of range')
                    result.append(chr(int(m.group(1))))
                    self.pos = m.end()
            if not self.next_is('+'):
                return ''.join(result)
            self.pos += 1

    def integer(self):
        m = re.compile(r'[-+]?[0-9]*', re.ASCII).match(self.text, self.pos)
        self.pos = m.end()
        if self.text.startswith(('.', 'e', 'E'), self.pos):
            self.fail('numbers with a fraction or exponent can not be stored')
        try:
            v = int(m.group(0))
        except ValueError:
            v = None
        if v is None or not -2**63 <= v < 2**63:
            self.fail(f'the number {m.group(0)} is out of range')
        for kind, fmt, low in ((VA_INT8, '<b', -2**7), (VA_INT16, '<h', -2**15), (VA_INT32, '<i', -2**31),
                               (VA_INT64, '<q', -2**63)):
            if low <= v < -low:
                self.out += bytes([kind]) + struct.pack(fmt, v)
                return

    def value(self):
        self.skip()
        if self.pos >= len(self.text):
            self.fail('value expected')
        c = self.text[self.pos]
        if c in "'#":
            s = self.string()
            # Code units as the program counts them: UTF-16.
            units = s.encode('utf-16-le')
            if all(ord(ch) <= 0xFF for ch in s):
                data = s.encode('latin-1')
                if len(data) <= 255:
                    self.out += bytes([VA_STRING, len(data)]) + data
                else:
                    self.out += bytes([VA_LSTRING]) + struct.pack('<I', len(data)) + data
            else:
                self.out += bytes([VA_WSTRING]) + struct.pack('<I', len(units) // 2) + units
        elif c in '-+' or c.isdigit() and c.isascii():
            self.integer()
        elif c == '[':
            self.pos += 1
            self.out.append(VA_SET)
            if not self.next_is(']'):
                while True:
                    self.short(self.ident())
                    if self.next_is(']'):
                        break
                    if not self.next_is(','):
                        self.fail('] expected')
                    self.pos += 1
            self.pos += 1
            self.out.append(0)
        elif c == '(':
            self.pos += 1
            self.out.append(VA_LIST)
            while not self.next_is(')'):
                self.value()
            self.pos += 1
            self.out.append(VA_NULL)
        elif c == '<':
            self.pos += 1
            self.out.append(VA_COLLECTION)
            while not self.next_is('>'):
                if self.ident().lower() != 'item':
                    self.fail('item expected')
                self.out.append(VA_LIST)
                while True:
                    word = self.ident()
                    if not self.next_is('='):
                        if word.lower() != 'end':
                            self.fail('end expected')
                        self.out.append(0)
                        break
                    self.pos += 1
                    self.short(word)
                    self.value()
            self.pos += 1
            self.out.append(VA_NULL)
        elif c == '{':
            self.pos += 1
            digits = []
            while not self.next_is('}'):
                if self.pos >= len(self.text) or self.text[self.pos] not in '0123456789abcdefABCDEF':
                    self.fail('} expected')
                digits.append(self.text[self.pos])
                self.pos += 1
            self.pos += 1
            if len(digits) % 2:
                self.fail('binary data must have an even number of hexadecimal digits')
            data = bytes.fromhex(''.join(digits))
            self.out += bytes([VA_BINARY]) + struct.pack('<I', len(data)) + data
        else:
            word = self.ident()
            kinds = {'true': VA_TRUE, 'false': VA_FALSE, 'nil': VA_NIL}
            if word.lower() in kinds:
                self.out.append(kinds[word.lower()])
            else:
                self.out.append(VA_IDENT)
                self.short(word)

    def object(self):
        kind = self.ident().lower()
        flags = {'object': 0, 'inherited': FF_INHERITED, 'inline': FF_INLINE}.get(kind)
        if flags is None:
            self.fail('object expected')
        name, class_name = '', self.ident()
        if self.next_is(':'):
            self.pos += 1
            name, class_name = class_name, self.ident()
        if flags:
            self.out.append(0xF0 | flags)
        self.short(class_name)
        self.short(name)
        children = False
        while True:
            start = self.pos
            word = self.ident()
            if self.next_is('='):
                if children:
                    self.fail(f'the property "{word}" follows a child object')
                self.pos += 1
                self.short(word)
                self.value()
                continue
            if word.lower() == 'end':
                break
            if not children:
                self.out.append(0)
            children = True
            self.pos = start
            self.object()
        if not children:
            self.out.append(0)
        self.out.append(0)
        return name

    def convert(self):
        name = self.object()
        self.skip()
        if self.pos < len(self.text):
            self.fail('text after the end of the form')
        return name, bytes(self.out)


def form_resource(path):
    """The resource name and binary stream of a form kept as text."""
    with open(path, encoding='utf-8') as fh:
        text = fh.read()
    name, stream = FormText(text, path).convert()
    return 'T' + name.upper(), stream


def utf16(s):
    return s.encode('utf-16-le')


def pad4(b):
    return b + b'\0' * ((4 - len(b) % 4) % 4)


def res_id(v):
    if isinstance(v, int):
        return struct.pack('<HH', 0xFFFF, v)
    return utf16(v.upper()) + b'\0\0'


def res_entry(rtype, name, lang, data):
    header = res_id(rtype) + res_id(name)
    header = pad4(header)
    header += struct.pack('<IHHII', 0, 0x1030, lang, 0, 0)
    return pad4(struct.pack('<II', len(data), 8 + len(header)) + header + data)


def string_blocks(ids):
    blocks = {}
    for sid, text in ids.items():
        blocks.setdefault(sid // 16 + 1, [''] * 16)[sid % 16] = text
    for block_id in sorted(blocks):
        data = b''.join(struct.pack('<H', len(utf16(s)) // 2) + utf16(s) for s in blocks[block_id])
        yield block_id, data


def ver_node(key, value, children=b'', text=False):
    """One node of a version block: length, value length, type, key, value, then children."""
    body = pad4(struct.pack('<HHH', 0, 0, 0) + utf16(key) + b'\0\0') + value
    if children:
        body = pad4(body) + children
    value_len = len(value) // 2 if text else len(value)
    return struct.pack('<HHH', len(body), value_len, 1 if text else 0) + body[6:]


def version_block(version, product):
    parts = [int(x) for x in (version.split('.') + ['0'] * 4)[:4]]
    ms = (parts[0] << 16) | parts[1]
    ls = (parts[2] << 16) | parts[3]
    fixed = struct.pack('<13I', 0xFEEF04BD, 0x00010000, ms, ls, ms, ls, 0x3F, 0, 0x40004, 1, 0, 0, 0)
    dotted = '.'.join(str(p) for p in parts)
    strings = [('CompanyName', 'Halvane'), ('FileDescription', product), ('FileVersion', dotted),
               ('InternalName', product), ('ProductName', product), ('ProductVersion', dotted)]
    table = b''.join(pad4(ver_node(k, utf16(v) + b'\0\0', text=True)) for k, v in strings)
    string_table = ver_node('%04X%04X' % (LANG_EN_US, CODEPAGE_UNICODE), b'', pad4(table), text=True)
    string_info = ver_node('StringFileInfo', b'', pad4(string_table), text=True)
    translation = ver_node('Translation', struct.pack('<HH', LANG_EN_US, CODEPAGE_UNICODE))
    var_info = ver_node('VarFileInfo', b'', pad4(translation), text=True)
    return ver_node('VS_VERSION_INFO', fixed, pad4(string_info) + pad4(var_info))


def content_guid(ids, drc, version, product, forms=()):
    """A UUID (version 5 layout) from a SHA-256 of the string tables, the map, the version and
    the stored forms."""
    digest = hashlib.sha256()
    for part in [version, product, drc] + [f'{sid}={ids[sid]}' for sid in sorted(ids)]:
        data = part.encode('utf-8')
        digest.update(struct.pack('<I', len(data)) + data)
    for name, stream in forms:
        data = name.encode('utf-8')
        digest.update(struct.pack('<I', len(data)) + data + struct.pack('<I', len(stream)) + stream)
    return '{' + str(uuid.UUID(bytes=digest.digest()[:16], version=5)).upper() + '}'


def write_if_changed(path, data):
    """Leaves the file (and its time) alone when it already holds the data."""
    try:
        with open(path, 'rb') as fh:
            if fh.read() == data:
                return
    except FileNotFoundError:
        pass
    tmp = path + '.tmp'
    with open(tmp, 'wb') as fh:
        fh.write(data)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--src', required=True, action='append')
    ap.add_argument('--version', required=True)
    ap.add_argument('--product', required=True)
    ap.add_argument('--res', required=True)
    ap.add_argument('--asm', required=True)
    ap.add_argument('--resource', action='append', default=[])
    ap.add_argument('--form', action='append', default=[])
    args = ap.parse_args()

    strings = {}
    for src in args.src:
        strings.update(collect(src))
    ids = {FIRST_STRING_ID + i: strings[name] for i, name in enumerate(sorted(strings))}
    drc = ''.join(f'{FIRST_STRING_ID + i}={name}\r\n' for i, name in enumerate(sorted(strings)))
    forms = []
    for path in args.form:
        try:
            forms.append(form_resource(path))
        except FormTextError as e:
            sys.exit(str(e))
    guid = content_guid(ids, drc, args.version, args.product, forms)

    image = res_entry(0, 0, 0, b'')
    for block_id, data in string_blocks(ids):
        image += res_entry(RT_STRING, block_id, LANG_NEUTRAL, data)
    image += res_entry(RT_RCDATA, 'ZEL.DRC', LANG_NEUTRAL, utf16(drc))
    image += res_entry(RT_RCDATA, 'ZEL_TRX_GUID', LANG_NEUTRAL, utf16(guid))
    image += res_entry(RT_RCDATA, 'ZEL_TRX_FLAG', LANG_NEUTRAL,
                       b'This application is enabled to version check its resource module.')
    image += res_entry(RT_VERSION, 1, LANG_EN_US, version_block(args.version, args.product))
    for spec in args.resource:
        rtype, name, path = spec.split(',', 2)
        with open(path, 'rb') as fh:
            data = fh.read()
        image += res_entry(int(rtype) if rtype.isdigit() else rtype,
                           int(name) if name.isdigit() else name, LANG_NEUTRAL, data)
    for name, stream in forms:
        image += res_entry(RT_RCDATA, name, LANG_NEUTRAL, stream)

    os.makedirs(os.path.dirname(args.res), exist_ok=True)
    write_if_changed(args.res, image)
    write_if_changed(args.asm, ('    .section .zelres,"",@progbits\n'
                                f'    .incbin "{args.res}"\n'
                                '    .section .note.GNU-stack,"",@progbits\n').encode('utf-8'))


if __name__ == '__main__':
    main()
