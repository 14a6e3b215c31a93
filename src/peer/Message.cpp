// Placeholder: the codecs are built in their own change.
#include "peer/Message.h"
