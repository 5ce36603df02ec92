// The application's message loop: it runs until the main form closes or Terminate is called, and
// an exception that leaves an event handler is shown in the error box instead of ending the
// program (EAbort silently), as the class library's application does.
#pragma once

#include <exception>
#include <functional>

namespace kit::ui {

class TForm;

// Shows `main_form` as the application's main form and runs the loop until it closes or
// Terminate is called; gives the exit code. Returns at once when already terminated.
int RunApplication(TForm& main_form);
// Ends the loop (also one not yet started) with `exit_code` and hides the main form.
void Terminate(int exit_code = 0);
// The status the program ends with when its loop ends (0 unless set).
void SetExitCode(int code);
int ExitCode();
bool Terminated();
// Forgets an earlier Terminate and exit code, so a new loop may run (tests start several in one
// process).
void ResetTerminated();

// What the loop does with an exception that left a handler.
void HandleException(const std::exception& e);
// `handler` wrapped so that its exceptions go to HandleException.
std::function<void()> Guarded(std::function<void()> handler);

}  // namespace kit::ui
