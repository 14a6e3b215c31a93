#include "ui/ListTables.h"

#include "servent/SearchResults.h"
#include "servent/Transfers.h"

namespace tessorin {

ListTables::ListTables(const Transfers& transfers, const PeerList& connections,
                       const SearchResults& results)
    : downloads_(transfers.downloadList()),
      queue_(transfers.queue()),
      uploads_(transfers.uploadList()),
      connections_(connections),
      results_(results) {}

}  // namespace tessorin
