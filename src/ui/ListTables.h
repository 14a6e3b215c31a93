#pragma once

#include "ui/ListRows.h"
#include "ui/ListTable.h"

namespace tessorin {

class PeerList;
class SearchResults;
class Transfers;

// The tables of the servent's five lists, each following its list from the servent's
// creation on: the lists are written before any view exists (the net file restores the
// queue) and read after the views are gone (tests, the web interface). Owned by the
// Application, which hands them to the main window and its views; a front end reaches them
// through the Application. User-interface thread only.
class ListTables {
  public:
    // The servent's lists, which must outlive the tables: the downloads, the queue and the
    // uploads, the connections and the search results.
    ListTables(const Transfers& transfers, const PeerList& connections,
               const SearchResults& results);
    ListTables(const ListTables&) = delete;
    ListTables& operator=(const ListTables&) = delete;

    // The downloads view's two lists.
    ListTable<DownloadRows>& downloads() { return downloads_; }
    const ListTable<DownloadRows>& downloads() const { return downloads_; }
    ListTable<QueueRows>& queue() { return queue_; }
    const ListTable<QueueRows>& queue() const { return queue_; }
    // The uploads view's list.
    ListTable<UploadRows>& uploads() { return uploads_; }
    const ListTable<UploadRows>& uploads() const { return uploads_; }
    // The network view's connections list.
    ListTable<ConnectionRows>& connections() { return connections_; }
    const ListTable<ConnectionRows>& connections() const { return connections_; }
    // The search view's results, in the order its sort settings give.
    ListTable<ResultRows>& results() { return results_; }
    const ListTable<ResultRows>& results() const { return results_; }

  private:
    ListTable<DownloadRows> downloads_;
    ListTable<QueueRows> queue_;
    ListTable<UploadRows> uploads_;
    ListTable<ConnectionRows> connections_;
    ListTable<ResultRows> results_;
};

}  // namespace tessorin
