#include "util/removal/ownership.h"

#include "util/removal/removal_calls_internal.h"

namespace {

const DWORD kSidBytes = 4096;
const DWORD kLookupDomainChars = 1024;
const DWORD kAclOverheadBytes = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);

// TakeOwnership's steps once the token is open: enable the take-ownership privilege, make user
// the owner through write, and on any failure disable every privilege of the token.
template <typename WriteOwner>
int TakeOwnershipThrough(const tw::RemovalCalls& nt, HANDLE token, PSID user, WriteOwner write) {
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return 0;
  if (token == nullptr) return 0;
  if (tw::internal::SetPrivilegeWith(nt, token, SE_TAKE_OWNERSHIP_NAME, FALSE) && user != nullptr &&
      SetSecurityDescriptorOwner(&descriptor, user, FALSE) && write(&descriptor)) {
    return 1;  // the take-ownership privilege stays enabled
  }
  tw::internal::SetPrivilegeWith(nt, token, nullptr, TRUE);
  return 0;
}

}  // namespace

namespace tw {

PSID ReadTokenUser(const RemovalCalls& nt, HANDLE token, TokenUserRecord* record) {
  DWORD got = 0;
  if (token == nullptr ||
      !nt.GetTokenInformation(token, TokenUser, record, sizeof(*record), &got)) {
    return nullptr;
  }
  return record->user.User.Sid;
}

ACL* BuildSingleEntryAcl(PSID sid, DWORD mask, UniqueHeapMem* block) {
  const DWORD aclBytes = GetLengthSid(sid) + kAclOverheadBytes;
  block->reset(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, aclBytes));
  if (!*block) return nullptr;
  ACL* acl = static_cast<ACL*>(block->get());
  if (!InitializeAcl(acl, aclBytes, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, mask, sid)) {
    return nullptr;
  }
  return acl;
}

}  // namespace tw

int TakeOwnership(const wchar_t* path) {
  return tw::internal::TakeOwnershipWith(tw::internal::RemovalCallsInUse(), path);
}

int GrantAccess(const wchar_t* path, const wchar_t* account, DWORD mask) {
  return tw::internal::GrantAccessWith(tw::internal::RemovalCallsInUse(), path, account, mask);
}

int SetPrivilege(HANDLE token, const wchar_t* privilege, int disableAll) {
  return tw::internal::SetPrivilegeWith(tw::internal::RemovalCallsInUse(), token, privilege,
                                        disableAll);
}

namespace tw {

int internal::TakeOwnershipWith(const RemovalCalls& nt, const wchar_t* path) {
  UniqueKernelHandle token;
  if (!nt.OpenProcessToken(GetCurrentProcess(), TOKEN_READ | TOKEN_ADJUST_PRIVILEGES, token.put()))
    return 0;
  TokenUserRecord record;
  return TakeOwnershipThrough(nt, token.get(), ReadTokenUser(nt, token.get(), &record),
                              [&](PSECURITY_DESCRIPTOR descriptor) {
                                return nt.SetFileSecurityW(path, OWNER_SECURITY_INFORMATION,
                                                           descriptor) != FALSE;
                              });
}

int internal::GrantAccessWith(const RemovalCalls& nt, const wchar_t* path, const wchar_t* account,
                              DWORD mask) {
  // An empty name would resolve to some other account (or the machine's domain): never used.
  if (account == nullptr || account[0] == L'\0') return 0;
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return 0;
  union {
    SID sid;
    BYTE bytes[kSidBytes];
  } sid;
  DWORD sidBytes = kSidBytes;
  wchar_t domain[kLookupDomainChars];
  DWORD domainChars = kLookupDomainChars;
  SID_NAME_USE use;
  if (!nt.LookupAccountNameW(nullptr, account, &sid, &sidBytes, domain, &domainChars, &use))
    return 0;

  UniqueHeapMem block;
  ACL* acl = BuildSingleEntryAcl(&sid, mask, &block);
  if (acl == nullptr || !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !nt.SetFileSecurityW(path, DACL_SECURITY_INFORMATION, &descriptor)) {
    return 0;
  }
  return 1;
}

int internal::SetPrivilegeWith(const RemovalCalls& nt, HANDLE token, const wchar_t* privilege,
                               int disableAll) {
  if (disableAll) {
    SetLastError(ERROR_SUCCESS);
    const BOOL adjusted = nt.AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr);
    return adjusted && GetLastError() == ERROR_SUCCESS ? 1 : 0;
  }
  LUID luid;
  if (privilege == nullptr || !nt.LookupPrivilegeValueW(nullptr, privilege, &luid)) return 0;
  TOKEN_PRIVILEGES record;
  record.PrivilegeCount = 1;
  record.Privileges[0].Luid = luid;
  record.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  SetLastError(ERROR_SUCCESS);
  const BOOL adjusted =
      nt.AdjustTokenPrivileges(token, FALSE, &record, sizeof(record), nullptr, nullptr);
  return adjusted && GetLastError() == ERROR_SUCCESS ? 1 : 0;
}

}  // namespace tw
