// Figures of the web page's list feed: a results table of 4,096 rows to which one row is
// added, answered as the whole table (what /api/ui sends for a changed list) and as the
// delta of /api/rows since the generation before the row. Prints the bytes and the time of
// each answer, the whole table beside the delta as its reference. Asserts nothing.
#include <chrono>
#include <cstdio>
#include <string>

#include "DialogJson.h"
#include "TableJournal.h"
#include "ui/ListViewTable.h"

namespace {

using namespace tessorin;
using Json = nlohmann::json;
using Steady = std::chrono::steady_clock;

Json rowJson(const ListViewTable& table, int row) {
    Json cells = Json::array();
    for (int c = 0; c < table.columnCount(); ++c) cells.push_back(table.cellText(row, c));
    return {{"cells", std::move(cells)}, {"selected", table.isRowSelected(row)}};
}

void addResult(ListViewTable& table, int serial) {
    const int row = table.insertRow(table.rowCount(),
                                    "a result file number " + std::to_string(serial) + ".mp3", 0);
    table.setCellText(row, 1, std::to_string(1000000 + serial * 37));
    table.setCellText(row, 2, std::to_string(28800 + serial % 5));
    table.setCellText(row, 3,
                      "127.0.0.1:6346:" + std::to_string(serial) + ":" + std::string(32, 'A'));
}

template <typename F>
double millisecondsPerCall(F call, int repeats) {
    const auto start = Steady::now();
    for (int i = 0; i < repeats; ++i) call();
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count() / repeats;
}

}  // namespace

int main() {
    ListViewTable table;
    for (const char* title : {"File", "Size", "Speed", "Location"}) table.addColumn(title, 25000);
    web::TableJournal journal(table, rowJson);
    for (int i = 0; i < 4096; ++i) addResult(table, i);
    const uint64_t before = journal.generation();
    addResult(table, 4096);

    std::string whole, delta;
    const double wholeMs =
        millisecondsPerCall([&] { whole = web::dump(web::tableJson(table)); }, 20);
    const double deltaMs =
        millisecondsPerCall([&] { delta = web::dump(journal.since(before)); }, 2000);
    std::printf("one row arriving in a list of 4,097 rows\n");
    std::printf("  whole table (reference): %8zu bytes  %8.3f ms per answer\n", whole.size(),
                wholeMs);
    std::printf("  delta since before it:   %8zu bytes  %8.3f ms per answer\n", delta.size(),
                deltaMs);
    return 0;
}
