#pragma once

namespace tessorin {

class Servent;
class TextField;

// Replaces servent.listener() from setting "port" (default 6346; 0: none) and writes
// "Current port: %d" or "Listening disabled" into `label`. The old listener is closed first,
// dropping the connections still waiting in its backlog.
void relisten(Servent& servent, TextField& label);
// Tick step: when the listening socket has connections waiting (one poll; an idle tick makes
// no other call), accepts up to "acceptpertick" of them into servent.connections().pending(). A
// connection from an address that already has "maxpendingperip" connections waiting for
// their first line is closed at once; when "maxpending" connections wait in all, the address
// holding the most of them (the newcomer counted for its own) gives up its oldest one.
void acceptIncoming(Servent& servent);

}  // namespace tessorin
