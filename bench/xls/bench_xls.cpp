// Time to fill the patient template with 10 000 rows x 19 columns (14 text, 5 dates, every
// row with its own names, as an export writes them) and to save it.
// Usage: bench_xls [rows]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "reports/xls/workbook.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts a steady_clock duration to fractional milliseconds, so parts below a millisecond
// survive: 1 500 000 ns gives 1.5.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One run's open, fill and save times in milliseconds, and the saved file's size in bytes.
struct Figures {
    double open_ms, fill_ms, save_ms;
    std::uintmax_t bytes;
};

// Opens the shipped template afresh on every call, so each run fills an untouched copy. On any
// failure it prints the error on stderr, returns false and leaves `figures` unwritten.
bool Run(int rows, const std::filesystem::path& out, Figures* figures) {
    std::string error;
    const auto t0 = Clock::now();
    auto book =
        xls::Workbook::Open(std::filesystem::path(SHIPPED_TEMPLATES) / "шаблон.xls", &error);
    if (!book) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    const auto t1 = Clock::now();
    xls::Sheet* sheet = book->SheetAt(0);
    const std::string organisation = "ГБУЗ «Областной наркологический диспансер»";
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        // A day number that changes from row to row and wraps every 15 000 rows: row 20 000 gives
        // 25000 + 5000 = 30000. Each date column adds its own index, so the five dates of a row
        // differ.
        const double date = 25000 + r % 15000;
        const std::string texts[] = {organisation,
                                     "123-456-789 " + n.substr(0, 2),
                                     "Иванова" + n,
                                     "Мария" + n,
                                     "Петровна",
                                     "",
                                     "Женский",
                                     "Центральный",
                                     "Щёлково",
                                     "Советская",
                                     n,
                                     std::to_string(r % 300),
                                     "Диспансерный",
                                     "F10.2"};
        // Counts the text cells of this row. 19 columns minus the 5 date columns leaves 14, so
        // texts[0] to texts[13] are used once each in order, and the % 14 never wraps within a
        // row.
        int text = 0;
        for (int col = 0; col < 19; ++col) {
            // Columns 5 and 14 to 17 take dates; every other column takes the next text.
            const bool ok = (col == 5 || (col >= 14 && col <= 17))
                                ? sheet->SetDate(r, col, date + col, &error)
                                : sheet->SetText(r, col, texts[text++ % 14], &error);
            if (!ok) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return false;
            }
        }
    }
    const auto t2 = Clock::now();
    if (!book->Save(out, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    const auto t3 = Clock::now();
    *figures = {Ms(t1 - t0), Ms(t2 - t1), Ms(t3 - t2), std::filesystem::file_size(out)};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric or negative argument makes atoi give 0 or less, which max raises to 1 row.
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    // The process id in the name keeps simultaneous runs apart; every run of this process
    // overwrites the same file.
    const auto out = std::filesystem::temp_directory_path() /
                     ("bench_xls_" + std::to_string(::getpid()) + ".xls");
    std::vector<Figures> runs(5);
    for (Figures& f : runs)
        if (!Run(rows, out, &f)) return 1;
    std::filesystem::remove(out);
    // Runs are ranked by fill plus save only. With 5 runs the median is runs[2], and the open time
    // printed is that run's own.
    std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) {
        return a.fill_ms + a.save_ms < b.fill_ms + b.save_ms;
    });
    const Figures& median = runs[runs.size() / 2];
    std::printf("xls template fill, %d rows x 19 columns (median of %zu runs)\n", rows,
                runs.size());
    std::printf("  open %.1f ms, fill %.1f ms, save %.1f ms, total %.1f ms, file %.1f MB\n",
                median.open_ms, median.fill_ms, median.save_ms,
                median.open_ms + median.fill_ms + median.save_ms, median.bytes / 1048576.0);
    return 0;
}
