/*
 * Pairs each table with its source list in the servent, entirely during construction.
 */
#include "ui/ListTables.h"

#include "servent/Servent.h"

namespace tessorin {

// Tables are built in the header's declaration order, whatever order is written here.
ListTables::ListTables(const Servent& servent)
    : downloads_(servent.transfers().downloadList()),
      queue_(servent.transfers().queue()),
      uploads_(servent.transfers().uploadList()),
      connections_(servent.connections().list()),
      results_(servent.searchResults()) {}

}  // namespace tessorin
