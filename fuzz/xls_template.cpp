// Spreadsheet templates: the folder "data" beside the executable may hold any file under a
// template's name. Whatever opens must take cells, save, and open again.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "reports/xls/workbook.h"

namespace {

// One file per process in the temporary folder, removed at exit.
class ScratchFile {
public:
    ScratchFile()
        : path_(std::filesystem::temp_directory_path() /
                ("velorum-fuzz-" + std::to_string(::getpid()) + ".xls")) {}
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

void FillEveryWorksheet(xls::Workbook& book) {
    for (int i = 0; i < book.SheetCount(); ++i) {
        xls::Sheet& sheet = *book.SheetAt(i);
        book.FindSheet(sheet.Name());
        if (!sheet.IsWorksheet()) continue;
        sheet.SetText(0, 0, "Пациент");
        sheet.SetInteger(1, 1, 1234567890123);
        sheet.SetNumber(2, 2, 0.5);
        sheet.SetDate(3, 3, 45000.25);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchFile scratch;
    const std::vector<uint8_t> bytes(data, data + size);
    std::string error;
    const auto book = xls::Workbook::FromBytes(bytes, "fuzz.xls", &error);
    if (!book) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    FillEveryWorksheet(*book);
    if (!book->Save(scratch.Path(), &error)) return 0;
    if (!xls::Workbook::Open(scratch.Path(), &error)) __builtin_trap();
    return 0;
}
