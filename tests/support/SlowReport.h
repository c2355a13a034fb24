// A report whose query keeps the server busy for seconds before its only row: the server's type
// list joined with itself three times, `passes` times over.
#pragma once

#include "reports/reportdialog.h"

#include <string>

namespace tavtest {

template <int passes> const TReportSpec& SlowReportSpec() {
    static const std::string sql = "select count(*) as n from rdb$types a, rdb$types b, rdb$types c, (select first " +
                                   std::to_string(passes) + " 1 as x from rdb$types) d";
    static const TReportSpec spec{
        "fmSlow",    "Slow",         "Slow",
        sql.c_str(), false,          nullptr,
        nullptr,     {{"Rows", 80}}, [](const ibx::TIBQuery& q) { return QStringList{FieldDecimal(q, "n")}; }};
    return spec;
}

template <int passes> class TSlowReport : public TReportDialog {
public:
    explicit TSlowReport(ibx::TIBDatabase* db) : TReportDialog(SlowReportSpec<passes>(), db, nullptr) {}
};

} // namespace tavtest
