// Every modal question of the program (a form shown modally, a message box) passes through one
// process-wide dialog service. The real service runs the modal loop on the screen; tests install
// a ScriptedDialogService, which records each request and answers it without a screen.
//
// Intercepting a question in a test:
//
//   kit::ui::ScriptedDialogService dialogs;        // answers 1 (OK) unless told otherwise
//   kit::ui::ScopedDialogService use(dialogs);     // installed until `use` goes out of scope
//   dialogs.Answer(6);                             // the next question is answered "yes"
//   ... code that asks ...
//   ASSERT_EQ(dialogs.Requests().size(), 1u);
//   EXPECT_EQ(dialogs.Requests()[0].Caption, "Error");
//   EXPECT_EQ(dialogs.Requests()[0].Flags, 0x10u);
//
// A responder (SetResponder) sees the live form while the question is open; with DriveModal it
// can show the real form offscreen, press its keys and buttons, and answer with its modal result.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kit::ui {

class TForm;

struct DialogRequest {
  std::string Kind;     // class name of the form ("TfrmDialogo"), or "MessageBox"
  std::string Caption;  // window caption
  std::string Text;     // the message as shown
  std::string Detail;   // detail text, when the question carries one
  uint32_t Flags = 0;   // the system message box's flag word, when the question uses one
  std::vector<std::string> Buttons;  // captions of the buttons offered, left to right
  TForm* Form = nullptr;             // the form asking; valid only during the call, never recorded
};

class DialogService {
 public:
  virtual ~DialogService() = default;

  // Runs `form` modally and gives its modal result.
  virtual int ShowModal(TForm& form, const DialogRequest& request) = 0;
  // A system-style message box without a form of ours; gives the pressed button's result.
  virtual int MessageBox(const DialogRequest& request) = 0;

  // The service in use: the one installed last, else the real one.
  static DialogService& Current();
  // Installs `service` (nullptr restores the real one); gives the previous one.
  static DialogService* Install(DialogService* service);
};

// Installs a service for the life of this object and restores the previous one afterwards.
class ScopedDialogService {
 public:
  explicit ScopedDialogService(DialogService& service);
  ~ScopedDialogService();
  ScopedDialogService(const ScopedDialogService&) = delete;
  ScopedDialogService& operator=(const ScopedDialogService&) = delete;

 private:
  DialogService* previous_;
};

// Records every request and answers from a queue of scripted results, else DefaultResult, unless
// a responder is set, which then answers every question itself.
class ScriptedDialogService : public DialogService {
 public:
  using Responder = std::function<int(const DialogRequest& request)>;

  void Answer(int result) { answers_.push_back(result); }
  void SetResponder(Responder responder) { responder_ = std::move(responder); }
  void SetDefaultResult(int result) { default_result_ = result; }
  const std::vector<DialogRequest>& Requests() const { return requests_; }
  void Clear() { requests_.clear(); }

  int ShowModal(TForm& form, const DialogRequest& request) override;
  int MessageBox(const DialogRequest& request) override;

 private:
  int Respond(const DialogRequest& request);

  std::vector<DialogRequest> requests_;
  std::deque<int> answers_;
  Responder responder_;
  int default_result_ = 1;
};

// The real service: the modal loop of the event loop, and a standard message box.
class ScreenDialogService : public DialogService {
 public:
  int ShowModal(TForm& form, const DialogRequest& request) override;
  int MessageBox(const DialogRequest& request) override;
};

// Shows `form` without a modal loop (its show handlers run as on the screen), lets `act` press
// keys and buttons, lets pending events run, hides the form and gives its modal result. Tests use
// it from a responder to drive a real form offscreen.
int DriveModal(TForm& form, const std::function<void(TForm& form)>& act);

}  // namespace kit::ui
