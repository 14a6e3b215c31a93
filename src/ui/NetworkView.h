#pragma once
#include <string>

#include "ui/ListViewTable.h"
#include "ui/View.h"

namespace tessorin {

class NetworkMediator;

// The network view (dialog 102): the connection list, the wanted number of connections, the
// host catcher with its buttons and the six message counters. Its connection list is the
// peer network's record of its peers and attempts. Owned by the MainWindow.
class NetworkView : public View {
  public:
    NetworkView(NetworkMediator& servent, MainWindow& mainWindow);

    void initDialog(Dialog& dialog) override;
    bool command(Dialog& dialog, int id, Notification code, int argument) override;
    void destroyDialog(Dialog& dialog) override;

  private:
    void removeSelectedConnections();
    void addTypedHost();
    // Dials the host typed ("address" or "name", ":port" after it, blanks around ignored) and
    // says so ("Trying host:port"), or says why not: an IPv6 address, a text that is no host,
    // a host already linked or being tried. Empty for an empty text.
    std::string addHost(const std::string& typed);
    void connectToSelectedHost();

    NetworkMediator& servent_;
};

}  // namespace tessorin
