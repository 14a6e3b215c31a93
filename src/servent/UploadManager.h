#pragma once

namespace tessorin {

class Servent;

// Tick step: polls every upload in servent.transfers().uploads() once (no byte limit beyond the
// connection's buffers) and destroys those that ended, leaving their rows with tag 0 or, with the
// setting "autoclearul" on, deleting them. User-interface thread only, inside the tick.
void serviceUploads(Servent& servent);

}  // namespace tessorin
