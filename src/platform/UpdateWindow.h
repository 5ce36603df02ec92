// What the user sees of a client update: a window that says the update runs while it runs, and
// a message box with the reason when it fails. The wizard ends as it hands over, so without these
// the user would see the program vanish. Without a screen nothing is shown (standard error and
// the log have it all).
#pragma once

#include <memory>
#include <string>

namespace kit::ui {
class TForm;
}

namespace qv {

class TUpdateWindow {
 public:
  // Shows the window at once when there is a screen.
  explicit TUpdateWindow(const std::string& exe);
  ~TUpdateWindow();
  TUpdateWindow(const TUpdateWindow&) = delete;
  TUpdateWindow& operator=(const TUpdateWindow&) = delete;

  // Hides the window and shows the failure until the user accepts it.
  void ShowFailure(const std::string& reason);
  // Whether a display was given to the program.
  static bool ScreenAvailable();

 private:
  std::string exe_;
  std::unique_ptr<kit::ui::TForm> form_;
};

// The texts, as shown.
std::string UpdateRunningText(const std::string& exe);
std::string UpdateFailedText(const std::string& exe, const std::string& reason);

}  // namespace qv
