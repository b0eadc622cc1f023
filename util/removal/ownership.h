// The ownership and access-list helpers: taking a file over for the running account, replacing
// its access list, switching privileges; and the token and access-list pieces the folder
// removal builds its own takeover from.
#pragma once

#include <windows.h>

#include "util/base/handles.h"

// Makes the account that runs this process the owner of path, after enabling the
// take-ownership privilege in the process token (which stays enabled). Nonzero on success; on
// failure every privilege of the process token is disabled and 0 returned.
int TakeOwnership(const wchar_t* path);

// Replaces the access list of path by one entry that allows mask to account (a name, looked up
// on the local system; "DOMAIN\name" is unambiguous). Nonzero on success, 0 when the account is
// empty or unknown or the list cannot be built or written.
int GrantAccess(const wchar_t* path, const wchar_t* account, DWORD mask);

// With disableAll zero: enables the named privilege in token (opened with
// TOKEN_ADJUST_PRIVILEGES); 0 without adjusting anything when the name is null or unknown. With
// disableAll nonzero: disables every privilege of token, the name is not used. Nonzero exactly
// when the adjustment left no error (a token that lacks the privilege gives 0).
int SetPrivilege(HANDLE token, const wchar_t* privilege, int disableAll);

namespace tw {

struct RemovalCalls;

// The user record of a token (TokenUser), read into room for any identifier.
union TokenUserRecord {
  TOKEN_USER user;
  BYTE bytes[4096];
};

// The token's user (pointing into record, read through nt), or null when it cannot be read.
PSID ReadTokenUser(const RemovalCalls& nt, HANDLE token, TokenUserRecord* record);

// An access list of one entry allowing mask to sid, in block (owned by the caller); null when it
// cannot be built.
ACL* BuildSingleEntryAcl(PSID sid, DWORD mask, UniqueHeapMem* block);

}  // namespace tw
