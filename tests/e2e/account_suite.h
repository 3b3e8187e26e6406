#pragma once
// A suite of the real program that pairs with the fake account service: the session's keyring
// holds no device token of the program from before the suite's program starts to after it ends,
// and the session's default browser is one that records the addresses the program opens.
#include <memory>
#include <string>

#include "account/account_vault_entry.h"
#include "e2e/real_program_suite.h"
#include "platform/credential_store.h"
#include "support/recording_browser.h"

namespace dorv::test {

inline void forget_device_token() {
  if (auto store = make_secret_service_store()) (void)AccountVaultEntry(*store).erase();
}

template <class Suite>
class AccountSuite : public RealProgramSuite<Suite> {
 public:
  static void TearDownTestSuite() {
    RealProgramSuite<Suite>::TearDownTestSuite();
    forget_device_token();
    recording_.reset();
  }

 protected:
  // The first step of the suite's open(): no token left from before, and the recording browser,
  // its folder named after `prefix`.
  static void forget_and_record(const std::string& prefix) {
    forget_device_token();
    recording_ = std::make_unique<OwnRecordingBrowser>(prefix);
  }

  static inline std::unique_ptr<OwnRecordingBrowser> recording_;
};

}  // namespace dorv::test
