#pragma once
// Date cells: the serial numbers of the workbook's date system, and the text written where no
// serial shows the right date.
#include <optional>
#include <string>

namespace xls::detail {

// The cell serial of a date-time value counted in days since 1899-12-30 (before that day the
// fraction still counts the time forwards from midnight). In the 1900 system spreadsheets
// count a 29 February 1900 that never was, so their serials agree with the value only from
// 1 March 1900 on; earlier serials show another day, or none, depending on the reader. In the
// 1904 system serials start on 2 January 1904 (0 reads as "no date" in some readers). Nothing
// for the values that have no such serial, or fall after 31 December 9999.
std::optional<double> DateSerial(double value, bool date1904);

// "dd.mm.yyyy" of the value, followed by " hh:mm:ss" when it has a time of day.
std::string DateText(double value);

}  // namespace xls::detail
