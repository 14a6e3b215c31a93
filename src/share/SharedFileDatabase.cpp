// Placeholder: the shared file database is built in its own change.
#include "share/SharedFileDatabase.h"

namespace tessorin {
SharedFileDatabase::SharedFileDatabase(const std::string&, const std::string&, Clock& clock) : clock_(clock) {}
SharedFileDatabase::~SharedFileDatabase() = default;
void SharedFileDatabase::setExtensions(const std::string&) {}
void SharedFileDatabase::rescan(const std::string&) {}
int32_t SharedFileDatabase::scanStep(int32_t) { return -1; }
int32_t SharedFileDatabase::fileAt(int32_t, std::string&) const { return 1; }
void SharedFileDatabase::search(const std::string&, QueryHitInfo&, int32_t) const {}
void scanTick(Application&) {}
}  // namespace tessorin
