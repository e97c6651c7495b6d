#!/usr/bin/python3
"""Independent checks of .xls files for the spreadsheet layer's tests (python3-xlrd/xlwt).

  fixture KIND OUT          writes a template made by another writer (xlwt) or a broken file
  dump FILE                 prints every sheet, column format, cell and rich-text run as
                            xlrd reads them
  validate FILE             checks the BIFF8 structure (offsets, INDEX/DBCELL, SST/EXTSST, ...)
  same-sheet A B NAME       compares a sheet's records in two files (INDEX offsets aside)
  same-streams A B          compares every compound-file stream except Workbook
"""
import datetime
import os
import struct
import sys

import xlrd
import xlrd.compdoc
import xlwt

CELL_RECORDS = {0x0006, 0x00BD, 0x00BE, 0x00D6, 0x00FD, 0x0201, 0x0203, 0x0204, 0x0205, 0x027E}


# ---------------------------------------------------------------- fixtures

def styled(fmt, extra=""):
    return xlwt.easyxf(extra, num_format_str=fmt)


def fixture_patients(out):
    """A patient template with every kind of cell format the layer must honour."""
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Пациенты")
    heading = xlwt.easyxf("font: bold on")
    for col, text in enumerate(["Организация", "Фамилия", "Число", "Дата", "Дата и время"]):
        sheet.write(0, col, text, heading)
    sheet.col(3).set_style(styled("DD.MM.YYYY"))            # column default: date
    sheet.col(4).set_style(styled("DD.MM.YYYY HH:MM"))      # column default: date-time
    sheet.write(2, 3, None, styled("DD.MM.YYYY HH:MM"))     # a pre-formatted cell wins
    sheet.row(3).set_style(styled("0.00"))                  # a row default wins over the column
    sheet.write_merge(4, 4, 6, 7, "объединено")
    sheet.row(5).write_blanks(1, 5, styled("0.000"))        # MULBLANK over columns B..F
    sheet.write(6, 0, "старый текст")
    sheet.write(6, 1, 12345)
    sheet.write(6, 2, xlwt.Formula("B7*2"))
    sheet.write_rich_text(7, 0, ["обычный ", ("жирный", xlwt.easyfont("bold on"))])
    sheet.col(0).width = 30 * 256
    other = book.add_sheet("Справочник")
    other.write(0, 0, "Код")
    other.write(0, 1, "Значение")
    for row in range(1, 40):
        other.write(row, 0, row)
        other.write(row, 1, "значение %d" % row)
    book.save(out)


def fixture_statistics(out):
    book = xlwt.Workbook(encoding="utf-8")
    summary = book.add_sheet("Сводка")
    summary.write(0, 0, "Итого")
    summary.write(0, 1, 7)
    summary.write(1, 1, xlwt.Formula("B1*2"))
    book.add_sheet("ВЕЛОРУМ").col(1).set_style(styled("0"))
    rest = book.add_sheet("Прочее")
    rest.write(0, 0, "не трогать")
    rest.write(1, 0, datetime.date(2021, 3, 1), styled("DD.MM.YYYY"))
    book.save(out)


def fixture_big_strings(out):
    """A template whose string table already runs over many CONTINUE records."""
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Строки")
    bold = xlwt.easyfont("bold on")
    for row in range(3000):
        sheet.write(row, 0, "Пациентка %05d Иванова-Петрова" % row)
        if row % 7 == 0:  # formatted strings, some of them across record boundaries
            sheet.write_rich_text(row, 5, ["строка %d " % row, ("жирно", bold), " и нет"])
    sheet.write(0, 1, "Ж" * 20000)
    sheet.write(1, 1, "L" * 9000)
    book.save(out)


def fixture_date1904(out):
    book = xlwt.Workbook(encoding="utf-8")
    book.dates_1904 = True
    sheet = book.add_sheet("Лист1")
    sheet.col(0).set_style(styled("DD.MM.YYYY"))
    book.save(out)


def fixture_plain(out):
    book = xlwt.Workbook(encoding="utf-8")
    book.add_sheet("Лист1").write(0, 0, "Заголовок")
    book.save(out)


def patched(base_fixture, patch):
    def make(out):
        base_fixture(out)
        with open(out, "rb") as f:
            data = bytearray(f.read())
        patch(data)
        with open(out, "wb") as f:
            f.write(data)
    return make


def workbook_offset(data):
    """File offset of the Workbook stream (xlwt: one contiguous chain of 512-byte sectors)."""
    doc = xlrd.compdoc.CompDoc(bytes(data), logfile=open(os.devnull, "w"))
    entry = next(d for d in doc.dirlist if d.name == "Workbook")
    return 512 + entry.first_SID * 512


def make_encrypted(data):
    # The record after BOF (INTERFACEHDR) becomes FILEPASS, as an encrypted file starts.
    at = workbook_offset(data)
    bof_size = struct.unpack_from("<H", data, at + 2)[0]
    struct.pack_into("<H", data, at + 4 + bof_size, 0x002F)


def make_biff5(data):
    struct.pack_into("<H", data, workbook_offset(data) + 4, 0x0500)


def make_book_stream(data):
    name = "Workbook".encode("utf-16-le")
    at = data.index(name)
    data[at:at + len(name)] = "Book".encode("utf-16-le") + bytes(8)
    struct.pack_into("<H", data, at + 64, 10)


def stream_records(data):
    """(file offset, type) of every record of an xlwt Workbook stream (contiguous sectors)."""
    at = workbook_offset(data)
    found = []
    while True:
        rtype, size = struct.unpack_from("<HH", data, at)
        found.append((at, rtype))
        if rtype == 0 and size == 0:
            return found
        at += 4 + size


def make_array_formula(data):
    # The record after the first formula becomes an ARRAY record: the formula turns into
    # the host of an array formula, which other cells refer to.
    records = stream_records(data)
    k = next(i for i, (_, rtype) in enumerate(records) if rtype == 0x0006)
    struct.pack_into("<H", data, records[k + 1][0], 0x0221)


def make_chart_sheet(data):
    # The last BOUNDSHEET says "chart sheet".
    at = [a for a, rtype in stream_records(data) if rtype == 0x0085][-1]
    data[at + 4 + 5] = 2


def make_no_strings(data):
    # xlwt always writes a string table; another type makes it a record nobody knows.
    at = next(a for a, rtype in stream_records(data) if rtype == 0x00FC)
    struct.pack_into("<H", data, at, 0x01FF)


def fixture_numbers(out):
    book = xlwt.Workbook(encoding="utf-8")
    book.add_sheet("Лист1").write(0, 0, 42)
    book.save(out)


def make_truncated(data):
    del data[1536:]


def fixture_bytes(content):
    def make(out):
        with open(out, "wb") as f:
            f.write(content)
    return make


FIXTURES = {
    "patients": fixture_patients,
    "statistics": fixture_statistics,
    "big-strings": fixture_big_strings,
    "date1904": fixture_date1904,
    "plain": fixture_plain,
    "no-strings": patched(fixture_numbers, make_no_strings),
    "encrypted": patched(fixture_plain, make_encrypted),
    "biff5": patched(fixture_plain, make_biff5),
    "book-stream": patched(fixture_plain, make_book_stream),
    "truncated": patched(fixture_patients, make_truncated),
    "array-formula": patched(fixture_patients, make_array_formula),
    "chart-sheet": patched(fixture_patients, make_chart_sheet),
    "biff4": fixture_bytes(bytes.fromhex("0904060000001000000000") + bytes(40)),
    "empty": fixture_bytes(b""),
    "text": fixture_bytes("Фамилия;Имя\nИванов;Иван\n".encode("utf-8")),
    "xlsx": fixture_bytes(b"PK\x03\x04" + bytes(100)),
}


# ---------------------------------------------------------------- dump

def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def dump(path):
    book = xlrd.open_workbook(path, formatting_info=True, ragged_rows=True)
    fmt = lambda xf: book.format_map[book.xf_list[xf].format_key].format_str
    print("M\t%d" % book.datemode)
    for index, sheet in enumerate(book.sheets()):
        print("S\t%d\t%s" % (index, escape(sheet.name)))
        for col, info in sorted(sheet.colinfo_map.items()):
            print("W\t%d\t%d\t%d\t%s" % (index, col, info.width, escape(fmt(info.xf_index))))
        for row in range(sheet.nrows):
            for col in range(sheet.row_len(row)):
                cell = sheet.cell(row, col)
                if cell.ctype == xlrd.XL_CELL_EMPTY:
                    continue
                if cell.ctype == xlrd.XL_CELL_DATE:
                    moment = xlrd.xldate.xldate_as_datetime(cell.value, book.datemode)
                    value = moment.strftime("%Y-%m-%d %H:%M:%S")
                elif cell.ctype == xlrd.XL_CELL_NUMBER:
                    value = repr(cell.value)
                else:
                    value = str(cell.value)
                print("C\t%d\t%d\t%d\t%d\t%s\t%s" % (index, row, col, cell.ctype,
                                                     escape(fmt(cell.xf_index)), escape(value)))
                runs = sheet.rich_text_runlist_map.get((row, col))
                if runs:
                    print("R\t%d\t%d\t%d\t%s" % (index, row, col, runs))


# ---------------------------------------------------------------- structure

def workbook_stream(path):
    with open(path, "rb") as f:
        doc = xlrd.compdoc.CompDoc(f.read(), logfile=open(os.devnull, "w"))
    return doc, doc.get_named_stream("Workbook")


def records(stream, start):
    """Records of the substream at `start`: (position, type, data), nested ones included."""
    pos, depth = start, 0
    while pos + 4 <= len(stream):
        rtype, size = struct.unpack_from("<HH", stream, pos)
        yield pos, rtype, stream[pos + 4:pos + 4 + size]
        pos += 4 + size
        depth += rtype == 0x0809
        depth -= rtype == 0x000A
        if depth == 0:
            return


def sheets(stream):
    """(name, dt, position) of every BOUNDSHEET."""
    found = []
    for _, rtype, data in records(stream, 0):
        if rtype == 0x0085:
            cch, flags = data[6], data[7]
            raw = data[8:8 + cch * (2 if flags & 1 else 1)]
            name = raw.decode("utf-16-le" if flags & 1 else "latin-1")
            found.append((name, data[5], struct.unpack_from("<I", data)[0]))
    return found


def sst_string_starts(chunks):
    """Absolute position, offset in record (with header) of each SST string."""
    total, unique = struct.unpack_from("<iI", chunks[0][1])
    starts, k, pos = [], 0, 8
    for _ in range(unique):
        if pos == len(chunks[k][1]):
            k, pos = k + 1, 0
        record_pos, data = chunks[k]
        starts.append((record_pos + 4 + pos, pos + 4))
        nchars, flags = struct.unpack_from("<HB", data, pos)
        pos += 3
        runs = phonetic = 0
        if flags & 8:
            runs = struct.unpack_from("<H", data, pos)[0]
            pos += 2
        if flags & 4:
            phonetic = struct.unpack_from("<i", data, pos)[0]
            pos += 4
        got = 0
        while True:
            unit = 2 if flags & 1 else 1
            n = min((len(data) - pos) // unit, nchars - got)
            got, pos = got + n, pos + n * unit
            if got == nchars:
                break
            k, pos = k + 1, 1
            record_pos, data = chunks[k]
            flags = (flags & ~1) | (data[0] & 1)
        for _ in range(runs):
            if pos == len(data):
                k, pos = k + 1, 0
                record_pos, data = chunks[k]
            pos += 4
        pos += phonetic
        while pos > len(data):
            pos -= len(data)
            k += 1
            record_pos, data = chunks[k]
    return total, unique, starts


def validate(path):
    problems = []
    _, stream = workbook_stream(path)
    chunks, extsst = [], None
    for pos, rtype, data in records(stream, 0):
        if rtype == 0x00FC or (rtype == 0x003C and chunks and chunks[-1][0] + 4 +
                               len(chunks[-1][1]) == pos):
            chunks.append((pos, data))
        if rtype == 0x00FF:
            extsst = data
    labelsst = 0
    unique = 0
    if chunks:
        total, unique, starts = sst_string_starts(chunks)
        if extsst is not None:
            per_bucket = struct.unpack_from("<H", extsst)[0]
            for b in range((len(extsst) - 2) // 8):
                ib, offset = struct.unpack_from("<IH", extsst, 2 + 8 * b)
                if b * per_bucket >= len(starts) or starts[b * per_bucket] != (ib, offset):
                    problems.append("EXTSST bucket %d points to %d/%d" % (b, ib, offset))
    for name, dt, start in sheets(stream):
        if struct.unpack_from("<H", stream, start)[0] != 0x0809:
            problems.append("BOUNDSHEET %s does not point to a BOF" % name)
            continue
        if dt != 0:
            continue
        rows, cells, dbcells, index, dims, defcolwidth, depth = {}, [], [], None, None, 0, 0
        listing = list(records(stream, start))
        for pos, rtype, data in listing:
            if len(data) > 8224:
                problems.append("%s: record %04x of %d bytes" % (name, rtype, len(data)))
            depth += rtype == 0x0809
            if depth == 1:
                if rtype == 0x020B:
                    index = data
                elif rtype == 0x0200:
                    dims = struct.unpack_from("<IIHH", data)
                elif rtype == 0x0055:
                    defcolwidth = pos
                elif rtype == 0x0208:
                    rows[struct.unpack_from("<H", data)[0]] = (pos,) + struct.unpack_from("<HH", data, 2)
                elif rtype == 0x00D7:
                    dbcells.append((pos, data))
                elif rtype in CELL_RECORDS:
                    row, first = struct.unpack_from("<HH", data)
                    last = struct.unpack_from("<H", data, len(data) - 2)[0] if rtype in (0x00BD, 0x00BE) else first
                    cells.append((pos, row, first, last))
                    if rtype == 0x00FD:
                        labelsst += 1
                        if struct.unpack_from("<I", data, 6)[0] >= unique:
                            problems.append("%s: LABELSST beyond the SST" % name)
            depth -= rtype == 0x000A
        for pos, row, first, last in cells:
            if dims is None or not (dims[0] <= row < dims[1] and dims[2] <= first and last < dims[3]):
                problems.append("%s: cell %d,%d outside DIMENSIONS %s" % (name, row, first, dims))
            if row not in rows:
                problems.append("%s: cell %d,%d without ROW" % (name, row, first))
            elif not (rows[row][1] <= first and last < rows[row][2]):
                problems.append("%s: cell %d,%d outside its ROW" % (name, row, first))
        if index is None and dbcells:
            problems.append("%s: DBCELL without INDEX" % name)
        if index is not None:
            rw_mic, rw_mac, ib_xf = struct.unpack_from("<III", index, 4)
            pointers = list(struct.unpack_from("<%dI" % ((len(index) - 16) // 4), index, 16))
            if pointers != [pos for pos, _ in dbcells]:
                problems.append("%s: INDEX does not point to the DBCELLs" % name)
            if ib_xf != defcolwidth:
                problems.append("%s: INDEX.ibXF %d, DEFCOLWIDTH at %d" % (name, ib_xf, defcolwidth))
            if rows and (rw_mic, rw_mac) != (min(rows), max(rows) + 1):
                problems.append("%s: INDEX rows %d..%d" % (name, rw_mic, rw_mac))
        first_cell = {}
        for pos, row, _, _ in cells:
            first_cell.setdefault(row, pos)
        by_pos = {r[0]: number for number, r in rows.items()}
        for pos, data in dbcells:
            first_row_pos = pos - struct.unpack_from("<I", data)[0]
            if first_row_pos not in by_pos:
                problems.append("%s: DBCELL at %d does not point to a ROW" % (name, pos))
                continue
            offsets = struct.unpack_from("<%dH" % ((len(data) - 4) // 2), data, 4)
            block = [by_pos[first_row_pos + 20 * i] for i in range(len(offsets))
                     if first_row_pos + 20 * i in by_pos]
            if len(block) != len(offsets):
                problems.append("%s: DBCELL at %d counts %d rows" % (name, pos, len(offsets)))
                continue
            cursor = first_row_pos + 20
            for row, step in zip(block, offsets):
                cursor += step
                if row in first_cell and first_cell[row] != cursor:
                    problems.append("%s: DBCELL offset of row %d is wrong" % (name, row))
    if chunks and total != labelsst:
        problems.append("SST total %d, LABELSST cells %d" % (total, labelsst))
    for p in problems:
        print(p)
    return 1 if problems else 0


def same_sheet(a, b, name):
    lists = []
    for path in (a, b):
        _, stream = workbook_stream(path)
        start = next(pos for n, _, pos in sheets(stream) if n == name)
        lists.append([(t, d) for _, t, d in records(stream, start) if t != 0x020B])
    if lists[0] != lists[1]:
        print("sheet %s differs" % name)
        return 1
    return 0


def same_streams(a, b):
    contents = []
    for path in (a, b):
        doc, _ = workbook_stream(path)
        contents.append({d.name: doc.get_named_stream(d.name) for d in doc.dirlist
                         if d.etype == 2 and d.name != "Workbook"})
    if contents[0] != contents[1]:
        print("streams differ: %s / %s" % (sorted(contents[0]), sorted(contents[1])))
        return 1
    return 0


def main(argv):
    command = argv[1]
    if command == "fixture":
        FIXTURES[argv[2]](argv[3])
        return 0
    if command == "dump":
        dump(argv[2])
        return 0
    if command == "validate":
        return validate(argv[2])
    if command == "same-sheet":
        return same_sheet(argv[2], argv[3], argv[4])
    if command == "same-streams":
        return same_streams(argv[2], argv[3])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
