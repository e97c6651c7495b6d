#include "reports/xls/workbook.h"

namespace xls {

namespace detail {
class BookData {};
}  // namespace detail

namespace {
constexpr char kUnfinished[] = "Работа с файлами Excel ещё не готова";
bool Refuse(std::string* error) {
    if (error) *error = kUnfinished;
    return false;
}
}  // namespace

std::string Sheet::Name() const { return {}; }
bool Sheet::IsWorksheet() const { return false; }
bool Sheet::SetText(int, int, std::string_view, std::string* error) { return Refuse(error); }
bool Sheet::SetInteger(int, int, std::int64_t, std::string* error) { return Refuse(error); }
bool Sheet::SetNumber(int, int, double, std::string* error) { return Refuse(error); }
bool Sheet::SetDate(int, int, double, std::string* error) { return Refuse(error); }

Workbook::Workbook() = default;
Workbook::~Workbook() = default;
std::unique_ptr<Workbook> Workbook::Open(const std::filesystem::path&, std::string* error) {
    Refuse(error);
    return nullptr;
}
int Workbook::SheetCount() const { return 0; }
Sheet* Workbook::SheetAt(int) { return nullptr; }
Sheet* Workbook::FindSheet(std::string_view) { return nullptr; }
bool Workbook::Save(const std::filesystem::path&, std::string* error) const {
    return Refuse(error);
}

}  // namespace xls
