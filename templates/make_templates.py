#!/usr/bin/python3
"""Writes the shipped spreadsheet templates шаблон.xls and статистика.xls (python3-xlwt).

Run from anywhere: /usr/bin/python3 templates/make_templates.py [OUTPUT_FOLDER]
The output is deterministic, so the committed files can be checked against a fresh run.
"""
import os
import sys

import xlwt

HEADING = xlwt.easyxf(
    "font: bold on; align: wrap on, vert centre, horiz centre; "
    "borders: bottom thin; pattern: pattern solid, fore_colour pale_blue"
)
TEXT = xlwt.easyxf("align: vert top", num_format_str="@")
DATE = xlwt.easyxf("align: vert top, horiz centre", num_format_str="dd.mm.yyyy")
INTEGER = xlwt.easyxf("align: vert top", num_format_str="0")

# (heading, width in characters, format) for the 19 columns of the patient export.
PATIENT_COLUMNS = [
    ("Медицинская организация", 40, TEXT),
    ("СНИЛС", 16, TEXT),
    ("Фамилия", 18, TEXT),
    ("Имя", 16, TEXT),
    ("Отчество", 18, TEXT),
    ("Дата рождения", 12, DATE),
    ("Пол", 10, TEXT),
    ("Район", 18, TEXT),
    ("Населенный пункт", 20, TEXT),
    ("Улица", 20, TEXT),
    ("Дом", 8, TEXT),
    ("Квартира", 9, TEXT),
    ("Категория учета", 20, TEXT),
    ("Диагноз по МКБ", 10, TEXT),
    ("Дата посещения", 12, DATE),
    ("Дата стационарного лечения", 14, DATE),
    ("Дата взятия на учет", 12, DATE),
    ("Дата снятия с учета", 12, DATE),
    ("Причина снятия с учета", 24, TEXT),
]


def set_columns(sheet, columns):
    for index, (_, width, style) in enumerate(columns):
        column = sheet.col(index)
        column.width = width * 256
        column.set_style(style)


def freeze_heading(sheet):
    sheet.set_panes_frozen(True)
    sheet.set_horz_split_pos(1)
    sheet.set_remove_splits(True)


def patient_template(path):
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Пациенты")
    set_columns(sheet, PATIENT_COLUMNS)
    sheet.row(0).height_mismatch = True
    sheet.row(0).height = 2 * 256
    for index, (heading, _, _) in enumerate(PATIENT_COLUMNS):
        sheet.write(0, index, heading, HEADING)
    freeze_heading(sheet)
    book.save(path)


def statistics_template(path):
    # The statistics export fills sheet "Велорум" from its first row: column A the
    # organisation, column B its number of distinct persons. The headings live on the
    # second sheet, which the export leaves alone.
    book = xlwt.Workbook(encoding="utf-8")
    data = book.add_sheet("Велорум")
    set_columns(data, [("", 60, TEXT), ("", 14, INTEGER)])
    notes = book.add_sheet("Пояснения")
    set_columns(notes, [("", 24, TEXT), ("", 70, TEXT)])
    notes.write(0, 0, "Столбец", HEADING)
    notes.write(0, 1, "Содержание", HEADING)
    notes.write(1, 0, "A (лист «Велорум»)")
    notes.write(1, 1, "Медицинская организация")
    notes.write(2, 0, "B (лист «Велорум»)")
    notes.write(2, 1, "Число пациентов на учете (один человек считается один раз: "
                      "совпадают фамилия, имя, отчество и дата рождения)")
    book.save(path)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    patient_template(os.path.join(folder, "шаблон.xls"))
    statistics_template(os.path.join(folder, "статистика.xls"))


if __name__ == "__main__":
    main()
