#include "kit/ui/Forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>

#include "kit/ui/DialogService.h"
#include "kit/ui/ExtCtrls.h"
#include "kit/ui/Snapshot.h"
#include "kit/ui/StdCtrls.h"

namespace kit::ui {
namespace {

void PressKey(TForm& form, int key) {
  QWidget* target = form.focusWidget() ? form.focusWidget() : &form;
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

struct TwoButtonForm {
  TForm form;
  TButton* ok = new TButton(&form);
  TButton* cancel = new TButton(&form);
  TLabel* label = new TLabel(&form);
  TwoButtonForm() {
    form.SetCaption("Pregunta");
    form.SetClientWidth(200);
    form.SetClientHeight(80);
    ok->SetCaption("&Aceptar");
    ok->SetModalResult(mrOk);
    ok->SetDefault(true);
    ok->SetBounds(20, 40, 75, 25);
    cancel->SetCaption("Cancelar");
    cancel->SetModalResult(mrCancel);
    cancel->SetCancel(true);
    cancel->SetBounds(105, 40, 75, 25);
  }
};

TEST(Form, GeometryOfBorderStylesAndPositions) {
  TForm form;
  form.SetBorderStyle(bsDialog);
  form.SetClientWidth(303);
  form.SetClientHeight(95);
  EXPECT_EQ(form.Width(), 303 + 6);
  EXPECT_EQ(form.Height(), 95 + 6 + 19);
  EXPECT_EQ(form.size(), QSize(303, 95));
  form.SetBorderStyle(bsNone);
  EXPECT_EQ(form.ClientWidth(), form.Width());

  form.SetPosition(poScreenCenter);
  form.SetFormStyle(fsStayOnTop);
  form.Show();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(form.Left(), (screen.width() - form.Width()) / 2);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);

  TForm child(&form);
  child.SetPosition(poOwnerFormCenter);
  child.SetClientWidth(100);
  child.Show();
  EXPECT_EQ(child.Left() + child.Width() / 2, form.Left() + form.Width() / 2);
}

TEST(Form, ShowModalAsksTheDialogService) {
  ScriptedDialogService dialogs;
  ScopedDialogService use(dialogs);
  TwoButtonForm f;
  dialogs.Answer(mrCancel);
  EXPECT_EQ(f.form.ShowModal(), mrCancel);
  ASSERT_EQ(dialogs.Requests().size(), 1u);
  EXPECT_EQ(dialogs.Requests()[0].Kind, "TForm");
  EXPECT_EQ(dialogs.Requests()[0].Caption, "Pregunta");
  EXPECT_EQ(dialogs.Requests()[0].Buttons, (std::vector<std::string>{"&Aceptar", "Cancelar"}));
  EXPECT_EQ(dialogs.Requests()[0].Form, nullptr);
}

TEST(Form, RealModalLoopEndsWithTheButtonsResult) {
  TwoButtonForm f;
  QTimer::singleShot(0, f.ok, [&] { f.ok->Click(); });
  EXPECT_EQ(f.form.ShowModal(), mrOk);
  EXPECT_FALSE(f.form.isVisible());
  QTimer::singleShot(0, &f.form, [&] { f.form.close(); });  // the close box
  EXPECT_EQ(f.form.ShowModal(), mrCancel);
}

TEST(Form, DialogKeysPressTheDefaultAndCancelButtons) {
  TwoButtonForm f;
  EXPECT_EQ(DriveModal(f.form, [&](TForm& form) { PressKey(form, Qt::Key_Escape); }), mrCancel);
  EXPECT_EQ(DriveModal(f.form,
                       [&](TForm& form) {
                         form.setFocus();
                         PressKey(form, Qt::Key_Return);
                       }),
            mrOk);
  f.cancel->SetCancel(false);
  EXPECT_EQ(DriveModal(f.form, [&](TForm& form) { PressKey(form, Qt::Key_Escape); }), mrNone);
}

TEST(Form, KeyPreviewSeesKeysBeforeTheFocusedControl) {
  TwoButtonForm f;
  std::vector<int> seen;
  f.form.SetKeyPreview(true);
  f.form.OnKeyDown = [&](int& key, TShiftState) {
    seen.push_back(key);
    if (key == Qt::Key_Escape) key = 0;  // eaten: the cancel button is not pressed
  };
  const int result = DriveModal(f.form, [&](TForm& form) {
    form.SetActiveControl(f.ok);
    PressKey(form, Qt::Key_Escape);
  });
  EXPECT_EQ(result, mrNone);
  EXPECT_EQ(seen, std::vector<int>{Qt::Key_Escape});
}

TEST(Form, TabOrderMovesSiblingsAlong) {
  TwoButtonForm f;
  EXPECT_LT(f.ok->TabOrder(), f.cancel->TabOrder());
  f.cancel->SetTabOrder(0);
  EXPECT_EQ(f.cancel->TabOrder(), 0);
  EXPECT_EQ(f.ok->TabOrder(), 1);
  QWidget* next = f.cancel->nextInFocusChain();
  while (next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
  EXPECT_EQ(next, f.ok);
}

TEST(Label, AutoSizeWordWrapAndAccelerators) {
  TForm form;
  auto* label = new TLabel(&form);
  label->SetCaption("Dato fijo:");
  const QSize one = label->BoundsRect().size();
  EXPECT_GT(one.width(), 0);
  label->SetCaption("Dato fijo:\r\nDato fijo:");
  EXPECT_EQ(label->Width(), one.width());
  EXPECT_GE(label->Height(), 2 * one.height() - 2);

  auto* plain = new TLabel(&form);
  plain->SetCaption("Abc");
  auto* accel = new TLabel(&form);
  accel->SetCaption("&Abc");
  EXPECT_EQ(accel->Width(), plain->Width());
  accel->SetShowAccelChar(false);
  EXPECT_GT(accel->Width(), plain->Width());

  auto* wrapped = new TLabel(&form);
  wrapped->SetWordWrap(true);
  wrapped->SetWidth(120);
  wrapped->SetCaption("una frase bastante larga que no cabe en una sola línea");
  EXPECT_LE(wrapped->Width(), 120);
  EXPECT_GT(wrapped->Height(), 2 * one.height());

  auto* fixed = new TLabel(&form);
  fixed->SetAutoSize(false);
  fixed->SetBounds(0, 0, 10, 10);
  fixed->SetCaption("texto largo que no cambia el tamaño");
  EXPECT_EQ(fixed->BoundsRect(), QRect(0, 0, 10, 10));
}

// A form being built sizes its labels once, when it is done, to their final text and font,
// also on a panel; the result is that of labels built one property at a time.
TEST(Label, LabelsOfAFormBeingBuiltSizeThemselvesWhenItIsDone) {
  TFont big;
  big.Name = "Tahoma";
  big.PixelHeight = 21;
  auto build = [&](TForm& form) {
    auto* panel = new TPanel(&form);
    auto* label = new TLabel(panel);
    label->SetCaption("Concepto 1 a modificar (Beneficio):");
    label->SetFont(big);
    return label;
  };
  TForm one_by_one;
  const QSize expected = build(one_by_one)->BoundsRect().size();
  TForm loading;
  loading.BeginLoading();
  loading.BeginLoading();
  TLabel* label = build(loading);
  loading.EndLoading();
  EXPECT_TRUE(loading.Loading());
  loading.EndLoading();
  EXPECT_FALSE(label->ParentLoading());
  EXPECT_EQ(label->BoundsRect().size(), expected);
  EXPECT_GT(expected.height(), 21);
}

// A label with a font of its own keeps its colour when the form's font colour changes; the
// others paint in the form's.
TEST(Label, AFontOfItsOwnKeepsItsColour) {
  TForm form;
  auto* own = new TLabel(&form);
  own->SetFont(TFont());
  auto* inherited = new TLabel(&form);
  for (TLabel* label : {own, inherited}) label->SetCaption("MMMM");
  TFont red;
  red.Color = clRed;
  form.SetFont(red);
  auto has_red = [](TLabel* label) {
    const QImage image = label->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 150 && c.green() < 100 && c.blue() < 100) return true;
      }
    return false;
  };
  EXPECT_FALSE(has_red(own));
  EXPECT_TRUE(has_red(inherited));
}

TEST(Application, TitleHandleAndPendingMessages) {
  Application().Initialize();
  EXPECT_EQ(Application().Title(), "kit_ui_test");
  EXPECT_EQ(Application().Handle(), nullptr);
  TForm form;
  Application().SetMainForm(&form);
  EXPECT_EQ(Application().Handle(), &form);
  bool ran = false;
  QMetaObject::invokeMethod(
      &form, [&] { ran = true; }, Qt::QueuedConnection);
  Application().ProcessMessages();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(SendHelpMessage(nullptr, THelpInfo{}));
}

TEST(Snapshot, SavesTheFormAsPng) {
  TwoButtonForm f;
  auto* panel = new TPanel(&f.form);
  panel->SetAlign(alTop);
  panel->SetColor(clWhite);
  const std::string path = ::testing::TempDir() + "kit_ui_snapshot/form.png";
  ASSERT_TRUE(SaveSnapshotPng(f.form, path));
  const QImage image(QString::fromStdString(path));
  EXPECT_EQ(image.size(), QSize(200, 80));
  EXPECT_EQ(image.pixelColor(100, 5), QColor(Qt::white));
}

}  // namespace
}  // namespace kit::ui
