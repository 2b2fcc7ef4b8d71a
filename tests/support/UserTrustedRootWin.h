// A CA among the current user's trusted roots for the life of the object, as an administrator adds one:
// the system's chain engine then trusts chains up to it. Removed again when the object goes. The engine
// of a process reads the roots when it builds its first chain, so a program adds them before that, or
// runs the process that should see them afterwards.
#pragma once
#include <string>
#include <vector>

class UserTrustedRoot {
 public:
  // A DER certificate, or PEM text holding one.
  explicit UserTrustedRoot(const std::string& certificate);
  ~UserTrustedRoot();
  UserTrustedRoot(const UserTrustedRoot&) = delete;
  UserTrustedRoot& operator=(const UserTrustedRoot&) = delete;
  bool ok() const { return ok_; }

 private:
  std::vector<unsigned char> der_;
  bool ok_ = false;
};
