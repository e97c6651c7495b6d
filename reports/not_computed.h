#pragma once
// How a report shows a line whose statement the server refused or did not answer: never as
// a count of 0, always with the reason.
#include <QString>

namespace orm {
class RestClient;
}

namespace reports {

// "не вычислено: " and why the last statement of `client` failed.
QString NotComputed(const orm::RestClient& client);

}  // namespace reports
