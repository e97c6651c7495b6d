// Linked into every Qt test of the client: the locale the tests run in is the clinics' own,
// Russian, whatever the machine's (the user's locale upper-cases typed names in the search).
#include <QLocale>

namespace {

const bool kPinned = [] {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    return true;
}();

}  // namespace
