"""Reads a production-report workbook back with openpyxl and prints what the tests check.

The workbook keeps the name "_report.xls", which openpyxl refuses by extension, so it is
handed the open file. Output (JSON): max_row, max_column, widths by column letter, and per
cell "value" (dates as ISO text), "type" ("n" number, "s" text, "d" date, "blank") and
"format", "align" for every cell the sheet holds.
"""
import datetime
import json
import sys

import openpyxl
from openpyxl.utils import get_column_letter


def main(path):
    with open(path, "rb") as f:
        book = openpyxl.load_workbook(f)
    sheet = book.worksheets[0]
    cells = {}
    for row in sheet.iter_rows():
        for c in row:
            value = c.value
            if value is None:
                kind = "blank"
            elif isinstance(value, datetime.datetime):
                kind = "d"
                value = value.isoformat()
            elif isinstance(value, (int, float)):
                kind = "n"
            else:
                kind = "s"
            cells[c.coordinate] = {
                "value": value,
                "type": kind,
                "format": c.number_format,
                "align": c.alignment.horizontal,
                "data_type": c.data_type,
            }
    widths = {}
    for i in range(1, 40):
        letter = get_column_letter(i)
        if letter in sheet.column_dimensions and sheet.column_dimensions[letter].width:
            widths[letter] = sheet.column_dimensions[letter].width
    json.dump({"sheets": len(book.worksheets), "max_row": sheet.max_row, "max_column": sheet.max_column,
               "widths": widths, "cells": cells}, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
