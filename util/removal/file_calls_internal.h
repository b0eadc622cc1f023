// For the removal's own tests only: the table of native file calls that NtFileCalls::Load hands
// every part of the removal (openings, queries, changes, listings), so that a test can pass a
// table of its own (recording, or answering as a platform Wine does not imitate) instead of
// intercepting the system's lookups. The product never sets it.
#pragma once

#include "util/removal/entry_handle.h"

namespace tw {
namespace internal {

// From now on Load returns *calls (the pointer is kept: the table must outlive its use); null
// returns to the system's own calls. Returns the table in use before, to be put back.
const NtFileCalls* UseFileCalls(const NtFileCalls* calls);

// The system's own calls, as Load gives them without a table of the tests.
NtFileCalls SystemFileCalls();

}  // namespace internal
}  // namespace tw
