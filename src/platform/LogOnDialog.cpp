#include "platform/LogOnDialog.h"

#include <mutex>
#include <utility>

namespace qv {

namespace {

std::mutex prompter_mutex;
LogOnPrompter& Prompter() {
  static auto* prompter = new LogOnPrompter;
  return *prompter;
}

}  // namespace

bool AskPlatformLogOn(const LogOnPromptRequest& request, const LogOnAttempt& attempt,
                      std::string& last_error) {
  LogOnPrompter prompter;
  {
    std::lock_guard lock(prompter_mutex);
    prompter = Prompter();
  }
  last_error.clear();
  if (prompter) return prompter(request, attempt, last_error);
  // No dialog on this build: as if the user cancelled.
  return false;
}

void SetLogOnPrompter(LogOnPrompter prompter) {
  std::lock_guard lock(prompter_mutex);
  Prompter() = std::move(prompter);
}

}  // namespace qv
