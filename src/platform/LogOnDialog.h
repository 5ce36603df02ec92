// The platform's own log-on dialog: user, password and company, three tries, in Spanish. The
// log-on object shows it when it needs a password it was not given. No Qt type appears here, so
// the log-on object's code compiles without Widgets; the dialog itself is the platform_ui
// library, which the programs that may show it link.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qv {

struct LogOnPromptCompany {
  std::string Number, Name;
};

struct LogOnPromptRequest {
  std::string Title;                          // the program's title (window caption)
  std::string User, Company;                  // prefilled (may be empty)
  std::vector<LogOnPromptCompany> Companies;  // from the server
};

// One try: "" when the log-on succeeded, else the refusal text to show before asking again.
using LogOnAttempt = std::function<std::string(const std::string& user, const std::string& password,
                                               const std::string& company)>;

// Shows the dialog; at most three tries; false when the user cancelled or all three failed
// (`last_error` then holds the last refusal, empty on cancel). Without a prompter and without a
// Qt application there is no screen to ask on: false with a text that says so. An exception
// of `attempt` closes the dialog and reaches the caller.
bool AskPlatformLogOn(const LogOnPromptRequest& request, const LogOnAttempt& attempt,
                      std::string& last_error);

// Tests and programs without a screen replace the dialog (same contract).
using LogOnPrompter =
    std::function<bool(const LogOnPromptRequest&, const LogOnAttempt&, std::string&)>;
void SetLogOnPrompter(LogOnPrompter prompter);  // empty: the real dialog

}  // namespace qv
