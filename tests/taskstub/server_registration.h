// Registers the stand-in server DLL in the test prefix as the Task Scheduler's in-process server
// while it lives, so that programs the test starts get the stand-in. The original registration
// is kept in a backup key first and put back at the end, also by the next run when a crashed one
// left the stand-in registered.
#pragma once

#include <string>
#include <vector>

namespace taskstub {

class ScopedServerRegistration {
 public:
  // Copies the server DLL (dllPath) into folder and registers the copy there.
  ScopedServerRegistration(const std::wstring& dllPath, const std::wstring& folder);
  ~ScopedServerRegistration();
  ScopedServerRegistration(const ScopedServerRegistration&) = delete;
  ScopedServerRegistration& operator=(const ScopedServerRegistration&) = delete;

  bool ok() const { return ok_; }
  const std::wstring& serverPath() const { return server_; }
  // The journal the server writes beside itself (see stand_in.h SetJournal): its lines, and
  // forgetting them.
  std::vector<std::string> JournalLines() const;
  void ClearJournal() const;
  // The names of the tasks the server holds between runs (its task store), and setting them.
  std::vector<std::string> StoredTasks() const;
  void SetStoredTasks(const std::vector<std::string>& names) const;

 private:
  std::wstring server_;
  std::wstring journal_;
  std::wstring store_;
  bool ok_ = false;
};

// Puts back a registration that a crashed run left in place (from the backup key).
void RestoreOriginalServer();

}  // namespace taskstub
