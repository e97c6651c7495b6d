#!/usr/bin/python3
"""Test helper for the exports, independent of the project's spreadsheet layer.

make-templates DIR   writes the fixture templates "шаблон.xls" and "статистика.xls" (xlwt)
dump FILE            prints every sheet of FILE as JSON (xlrd): name and non-empty cells as
                     [row, col, type, value, number format]; dates as ISO text
column FILE COL      prints every sheet of FILE as JSON (xlrd): name, its first row and the
                     values of column COL in the rows below it
"""
import json
import os
import sys

import xlrd
import xlwt

HEADINGS = ["МО", "СНИЛС", "Фамилия", "Имя", "Отчество", "Дата рождения", "Пол", "Регион",
            "Населенный пункт", "Улица", "Дом", "Квартира", "Учет", "Диагноз",
            "Последнее посещение", "Последний стационар", "Взят на учет", "Снят с учета",
            "Причина снятия"]
DATE_COLUMNS = [5, 14, 15, 16, 17]


def make_templates(folder):
    bold = xlwt.easyxf("font: bold on")
    date = xlwt.easyxf(num_format_str="DD.MM.YYYY")
    date_time = xlwt.easyxf(num_format_str="DD.MM.YYYY HH:MM")

    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Пациенты")
    for col, text in enumerate(HEADINGS):
        sheet.write(0, col, text, bold)
        sheet.col(col).width = 256 * (len(text) + 4)
    for col in DATE_COLUMNS:
        sheet.col(col).set_style(date)
    sheet.write(1, 14, None, date_time)      # a pre-formatted cell keeps its own format
    sheet.write(2, 14, "нет даты")           # stays when the patient has no visit date
    sheet.write(3, 18, "причина")            # overwritten by a removal reason
    sheet.write(4, 18, "без причины")        # stays when the patient has no reason
    sheet.write(20, 0, "Конец шаблона")
    other = book.add_sheet("Справка")
    other.write(0, 0, "Выгрузка пациентов", bold)
    other.write(1, 1, 42)
    other.write(2, 0, 45000.5, date_time)
    book.save(os.path.join(folder, "шаблон.xls"))

    book = xlwt.Workbook(encoding="utf-8")
    book.add_sheet("Сводка").write(0, 0, "Сводка по региону")
    main = book.add_sheet("Велорум")
    main.write(0, 3, "заметка")
    main.col(0).width = 256 * 40
    book.add_sheet("Прочее").write(5, 5, 3.25)
    book.save(os.path.join(folder, "статистика.xls"))


def cell_value(book, cell):
    if cell.ctype == xlrd.XL_CELL_DATE:
        parts = xlrd.xldate_as_tuple(cell.value, book.datemode)
        text = "%04d-%02d-%02d" % parts[:3]
        if parts[3:] != (0, 0, 0):
            text += "T%02d:%02d:%02d" % parts[3:]
        return text
    return cell.value


def dump(path):
    book = xlrd.open_workbook(path, formatting_info=True)
    sheets = []
    for sheet in book.sheets():
        cells = []
        for row in range(sheet.nrows):
            for col in range(sheet.ncols):
                cell = sheet.cell(row, col)
                if cell.ctype == xlrd.XL_CELL_EMPTY:
                    continue
                xf = book.xf_list[cell.xf_index]
                fmt = book.format_map[xf.format_key].format_str
                cells.append([row, col, cell.ctype, cell_value(book, cell), fmt])
        sheets.append({"name": sheet.name, "cells": cells})
    json.dump({"sheets": sheets}, sys.stdout, ensure_ascii=False)


def column(path, col):
    book = xlrd.open_workbook(path)
    sheets = []
    for sheet in book.sheets():
        heading = sheet.row_values(0) if sheet.nrows else []
        values = sheet.col_values(col, 1) if sheet.ncols > col else []
        sheets.append({"name": sheet.name, "heading": heading, "values": values})
    json.dump({"sheets": sheets}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    if sys.argv[1] == "make-templates":
        make_templates(sys.argv[2])
    elif sys.argv[1] == "dump":
        dump(sys.argv[2])
    elif sys.argv[1] == "column":
        column(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit("unknown command " + sys.argv[1])
