// The net file. Loaded into a servent and saved again, then loaded into a second servent and
// saved once more, and a third time: the second load finds every queue item of the first (a
// saved text is cut to 255 characters, as the lists give it) and every host with a ':' (the
// only ones saved; the default entry joins a list of fewer than four), and from the second
// round on load and save are a fixed point.
#include <sys/stat.h>

#include <algorithm>

#include "FuzzSupport.h"
#include "servent/NetFile.h"
#include "servent/Servent.h"
#include "ui/Columns.h"
#include "ui/ListTables.h"

using namespace tessorin;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

struct Loaded {
    std::vector<std::string> hosts;
    std::vector<std::pair<std::string, std::string>> items;
    std::string saved;
};

Loaded loadAndSave(const std::string& home) {
    AppOptions options;
    options.programPath = home + "/tessorin";
    options.hostLookup = [](const std::string&) { return 0xFFFFFFFFu; };
    Servent servent(options);
    ListTables tables(servent.transfers(), servent.connections().list(), servent.searchResults());
    loadNetFile(servent);
    Loaded out;
    for (size_t i = 0; i < servent.hostCatcher().size(); ++i)
        out.hosts.push_back(servent.hostCatcher().entry(i));
    for (const QueueItem& item : servent.transfers().queue().items()) {
        check(item.sizeText == "?");
        out.items.emplace_back(item.fileName, item.location);
    }
    // The queue's table shows every restored item, in order.
    const ListViewTable& queued = tables.queue().table();
    check(queued.rowCount() == static_cast<int>(out.items.size()));
    for (int row = 0; row < queued.rowCount(); ++row) {
        check(queued.cellText(row, queue_columns::kFile) ==
              out.items[static_cast<size_t>(row)].first.substr(0, 4095));
        check(queued.cellText(row, queue_columns::kLocation) ==
              out.items[static_cast<size_t>(row)].second.substr(0, 4095));
    }
    saveNetFile(servent);
    out.saved = fuzz::readFile(servent.netFilePath());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string home = fuzz::workDirectory() + "/netfile";
    ::mkdir(home.c_str(), 0700);
    fuzz::emptyDirectory(home);
    fuzz::writeFile(home + "/tessorin.net", std::string(reinterpret_cast<const char*>(data), size));

    Loaded first = loadAndSave(home);
    Loaded second = loadAndSave(home);
    Loaded third = loadAndSave(home);
    check(third.saved == second.saved);
    check(third.items == second.items && third.hosts == second.hosts);

    // Every loaded item is saved again, in the same order: its texts cut to 255 characters, as
    // the lists give them, without a CR that the cut left at the end. Only a pair whose cut
    // text is then shorter than 2 characters is not restored.
    auto cut = [](const std::string& text) {
        std::string out = text.substr(0, 255);
        while (!out.empty() && out.back() == '\r') out.pop_back();
        return out;
    };
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [name, location] : first.items) {
        if (cut(name).size() >= 2 && cut(location).size() >= 2)
            expected.emplace_back(cut(name), cut(location));
    }
    check(second.items == expected);
    // Every loaded host that can be written back as one line comes back, in order, perhaps
    // followed by the default entry.
    std::vector<std::string> kept;
    for (const std::string& host : first.hosts) {
        if (host.find(':') != std::string::npos && host.size() >= 2 && host.size() + 1 <= 511 &&
            host.back() != '\r')
            kept.push_back(host);
    }
    check(second.hosts.size() >= kept.size() && second.hosts.size() <= kept.size() + 1);
    check(std::equal(kept.begin(), kept.end(), second.hosts.begin()));
    return 0;
}
