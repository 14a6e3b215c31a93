#pragma once

namespace tessorin {

class DispatchMediator;
class Listener;

// Tick step: when `listener` (none: nothing) has connections waiting (one poll; an idle tick
// makes no other call), accepts up to "acceptpertick" of them into the waiting connections. A
// connection from an address that already has "maxpendingperip" connections waiting for
// their first line is closed at once; when "maxpending" connections wait in all, the address
// holding the most of them (the newcomer counted for its own) gives up its oldest one.
void acceptIncoming(DispatchMediator& servent, Listener* listener);

}  // namespace tessorin
