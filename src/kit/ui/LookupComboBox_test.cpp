#include "kit/ui/LookupComboBox.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>

#include "kit/sys/DateUtils.h"
#include "kit/sys/Exceptions.h"
#include "kit/ui/DialogService.h"
#include "kit/ui/ExtCtrls.h"
#include "kit/ui/Forms.h"
#include "kit/ui/MemData.h"
#include "kit/ui/MessageBoxes.h"
#include "kit/ui/MessageLoop.h"

namespace kit::ui {
namespace {

// A list of three runs and a one-record parameter set, bound as the wizard binds them.
class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list.SetName("List");
    list.AddField("ID", ftInteger);
    list.AddField("DESC", ftString, 40).SetDisplayLabel("Descripción");
    list.AddField("PER", ftDateTime).SetDisplayLabel("Período");
    list.Open();
    AddRun(57, "Haberes diciembre 2012");
    AddRun(58, "SAC segundo semestre 2012");
    AddRun(60, "Liquidación final");
    params.SetName("Params");
    params.AddField("ID_RUN", ftInteger);
    params.Open();
    combo = new TDBLookupComboBox(&form);  // owned by the form
    combo->SetDataSource(&params_source);
    combo->SetDataField("ID_RUN");
    combo->SetListSource(&list_source);
    combo->SetKeyFieldNames("ID");
    combo->SetListColumns({"DESC", "PER"});
    combo->SetImmediatePost(true);
  }

  void AddRun(int id, const std::string& desc) {
    list.Append();
    list.FieldByName("ID").SetAsInteger(id);
    list.FieldByName("DESC").SetValue(Variant(desc));
    list.FieldByName("PER").SetValue(Variant::FromDate(kit::EncodeDate(2012, 12, 1)));
    list.Post();
  }

  // A list as long as a real concept table.
  void AddRuns(int count) {
    for (int i = 0; i < count; ++i)
      AddRun(1000 + i, "Concepto de liquidación " + std::to_string(i));
  }

  // Where the drop-down opened, the combo and the screen's free area, in screen coordinates.
  struct DropDown {
    QRect popup, combo, screen;
    QAbstractItemView* view;
  };
  DropDown Open() {
    form.Show();
    combo->showPopup();
    QApplication::processEvents();  // the view lays its rows out
    QWidget* popup = combo->view()->window();
    return {QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size()),
            QRect(combo->mapToGlobal(QPoint(0, 0)), combo->size()),
            combo->screen()->availableGeometry(), combo->view()};
  }

  // Widgets need the application object before they are built.
  struct AppFirst {
    AppFirst() { Application().Initialize(); }
  } app_first;
  TdxMemData list;
  TdxMemData params;
  TDataSource list_source{&list};
  TDataSource params_source{&params};
  TForm form;
  TDBLookupComboBox* combo = nullptr;
};

TEST_F(LookupTest, ListShowsOneRowPerRecordWithTheChosenColumnsAndLabels) {
  ASSERT_EQ(combo->ListCount(), 3);
  EXPECT_EQ(combo->ListCaptions(), (std::vector<std::string>{"Descripción", "Período"}));
  EXPECT_EQ(combo->ListRow(1)[0], "SAC segundo semestre 2012");
  EXPECT_EQ(combo->ListRow(1)[1], "01/12/2012");
  EXPECT_EQ(combo->ListKey(2).ToInt32(), 60);
  EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_TRUE(params.FieldByName("ID_RUN").IsNull());
}

TEST_F(LookupTest, TheDropDownShowsTheColumnsSideBySide) {
  form.Show();
  QApplication::processEvents();
  // A window of lookups shows without building any drop-down: only the one opened is built.
  EXPECT_TRUE(combo->findChildren<QAbstractItemView*>().isEmpty());
  combo->showPopup();
  auto* tree = dynamic_cast<QTreeView*>(combo->view());
  ASSERT_NE(tree, nullptr);
  EXPECT_FALSE(tree->isHeaderHidden());
  EXPECT_EQ(tree->model()->columnCount(), 2);
  EXPECT_GE(tree->columnWidth(0) + tree->columnWidth(1), combo->Width() / 2);
  combo->hidePopup();
}

TEST_F(LookupTest, ALongListShowsDropDownRowsBelowTheComboAndAScrollBar) {
  AddRuns(500);
  EXPECT_EQ(combo->DropDownRows(), 7);
  for (int rows : {7, 15}) {
    SCOPED_TRACE(rows);
    combo->SetDropDownRows(rows);
    const DropDown d = Open();
    const int shown = d.view->viewport()->height() / d.view->sizeHintForRow(0);
    EXPECT_GE(shown, rows);
    EXPECT_LE(shown, rows + 1);
    EXPECT_TRUE(d.view->verticalScrollBar()->isVisible());
    EXPECT_EQ(d.view->horizontalScrollBar()->maximum(), 0);  // the columns fit beside it
    EXPECT_GE(d.popup.top(), d.combo.bottom());
    combo->hidePopup();
  }
}

// A drop-down wider than its combo stays on the screen near its edges: moved left at the right
// edge, above the combo at the bottom edge.
TEST_F(LookupTest, TheDropDownStaysOnTheScreen) {
  AddRuns(500);
  const QRect screen = combo->screen()->availableGeometry();
  struct Case {
    const char* name;
    QPoint form;       // top left
    bool left, above;  // moved left of the combo, shown above it
  } cases[] = {
      {"right edge", {screen.right() - combo->Width() - 20, screen.top() + 100}, true, false},
      {"bottom edge", {screen.left() + 100, screen.bottom() - 60}, false, true},
      {"bottom right corner",
       {screen.right() - combo->Width() - 20, screen.bottom() - 60},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form.SetBounds(c.form.x(), c.form.y(), combo->Width() + 20, 60);
    const DropDown d = Open();
    EXPECT_GT(d.popup.width(), d.combo.width());
    EXPECT_TRUE(d.screen.contains(d.popup))
        << d.popup.x() << "," << d.popup.y() << " " << d.popup.width() << "x" << d.popup.height();
    if (c.left)
      EXPECT_LT(d.popup.left(), d.combo.left());
    else
      EXPECT_EQ(d.popup.left(), d.combo.left());
    if (c.above)
      EXPECT_LE(d.popup.bottom(), d.combo.top());
    else
      EXPECT_GE(d.popup.top(), d.combo.bottom());
    combo->hidePopup();
  }
}

TEST_F(LookupTest, AChoiceIsPostedAtOnce) {
  combo->Choose(1);
  EXPECT_EQ(params.State(), dsBrowse);
  EXPECT_EQ(params.RecordCount(), 1);
  EXPECT_EQ(params.FieldByName("ID_RUN").AsInteger(), 58);
  EXPECT_EQ(combo->currentText().toStdString(), "SAC segundo semestre 2012");
  combo->Choose(2);
  EXPECT_EQ(params.RecordCount(), 1);
  EXPECT_EQ(params.FieldByName("ID_RUN").AsInteger(), 60);
}

// The list is read when first needed: a key on a closed combo that never dropped down still
// steps through the list and posts the choice.
TEST_F(LookupTest, KeysStepThroughAListNotReadYet) {
  form.Show();
  combo->setFocus();
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(combo, &down);
  EXPECT_EQ(params.FieldByName("ID_RUN").AsInteger(), 57);
  QApplication::sendEvent(combo, &down);
  EXPECT_EQ(params.FieldByName("ID_RUN").AsInteger(), 58);
  EXPECT_EQ(combo->currentText().toStdString(), "SAC segundo semestre 2012");
}

TEST_F(LookupTest, WithoutImmediatePostTheChoiceWaitsInTheEditBuffer) {
  combo->SetImmediatePost(false);
  combo->Choose(0);
  EXPECT_EQ(params.State(), dsInsert);
  EXPECT_EQ(params.RecordCount(), 0);
  params.Post();
  EXPECT_EQ(params.FieldByName("ID_RUN").AsInteger(), 57);
}

TEST_F(LookupTest, FollowsTheFieldAndTheList) {
  params.Edit();
  params.FieldByName("ID_RUN").SetAsInteger(60);
  params.Post();
  EXPECT_EQ(combo->currentIndex(), 2);
  params.Edit();
  params.FieldByName("ID_RUN").Clear();
  params.Post();
  EXPECT_EQ(combo->currentIndex(), -1);
  list.Close();
  EXPECT_EQ(combo->ListCount(), 0);
}

TEST_F(LookupTest, DataSetsAndControlsMayGoInAnyOrder) {
  auto other = std::make_unique<TdxMemData>("Other");
  other->AddField("ID", ftInteger);
  other->Open();
  auto source = std::make_unique<TDataSource>(other.get());
  combo->SetListSource(source.get());
  other->Append();
  other->FieldByName("ID").SetAsInteger(1);
  other->Post();
  EXPECT_EQ(combo->ListCount(), 1);  // the combo reads `other` from now on
  other.reset();                     // the source forgets its data set, the combo its list
  EXPECT_EQ(combo->ListCount(), 0);
  combo->grab();  // paints without the records that are gone
  source.reset();
  EXPECT_EQ(combo->ListSource(), nullptr);
}

TEST(MemDataTest, TypedNullableFields) {
  TdxMemData data("MemDataParametro");
  data.AddField("N", ftInteger);
  data.AddField("S", ftString, 10);
  EXPECT_THROW(data.Edit(), EDatabaseError);  // closed
  data.Open();
  EXPECT_TRUE(data.IsEmpty());
  EXPECT_TRUE(data.FieldByName("N").IsNull());
  EXPECT_EQ(data.FieldByName("N").AsInteger(), 0);
  EXPECT_THROW(data.FieldByName("N").SetAsInteger(1), EDatabaseError);  // not editing
  data.Edit();                                                          // appends
  data.FieldByName("N").SetValue(Variant("42"));
  EXPECT_EQ(data.FieldByName("N").Value().VarType(), varInteger);
  EXPECT_THROW(data.FieldByName("N").SetValue(Variant("cuatro")), kit::Exception);
  data.Post();
  EXPECT_EQ(data.FieldByName("N").AsInteger(), 42);
  EXPECT_TRUE(data.FieldByName("S").IsNull());
  try {
    data.FieldByName("X");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "MemDataParametro: Field 'X' not found");
  }
  data.Edit();
  data.FieldByName("N").Clear();
  data.Cancel();
  EXPECT_EQ(data.FieldByName("N").AsInteger(), 42);
}

TEST(MessageBoxesTest, EachBoxAsksTheDialogService) {
  Application().Initialize();
  ScriptedDialogService dialogs;
  ScopedDialogService use(dialogs);
  dialogs.Answer(mrNo);
  EXPECT_EQ(MessageDlg("¿Seguro?", mtWarning, {mbYes, mbNo, mbCancel}), mrNo);
  dialogs.Answer(mrYes);
  EXPECT_EQ(MessageDlg("¿Otra vez?", mtWarning, {mbYes, mbNo}), mrYes);
  ShowMessage("Listo.");
  ShowException(EDatabaseError("Falló la base"));
  ShowException(kit::Exception("Ya tiene punto."));
  HandleException(EAbort("silencio"));  // not shown
  const auto& r = dialogs.Requests();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].Caption, "Advertencia");
  EXPECT_EQ(r[0].Flags, MB_YESNOCANCEL | MB_ICONWARNING);
  EXPECT_EQ(r[0].Buttons, (std::vector<std::string>{"&Sí", "&No", "Cancelar"}));
  EXPECT_EQ(r[1].Flags, MB_YESNO | MB_ICONWARNING);
  EXPECT_EQ(r[2].Caption, Application().Title());
  EXPECT_EQ(r[2].Flags, MB_OK);
  EXPECT_EQ(r[2].Text, "Listo.");
  EXPECT_EQ(r[3].Text, "Falló la base.");
  EXPECT_EQ(r[3].Flags, MB_OK | MB_ICONSTOP);
  EXPECT_EQ(r[4].Text, "Ya tiene punto.");
}

TEST(MessageLoopTest, RunsUntilTheMainFormClosesAndShowsHandlerErrors) {
  ScriptedDialogService dialogs;
  ScopedDialogService use(dialogs);
  ResetTerminated();
  Application().Initialize();
  TForm form;
  auto* panel = new TPanel(&form);  // owned by the form
  auto failing = Guarded([] { throw EDatabaseError("Sin conexión"); });
  form.OnShow = [&] {
    // Runs once the loop is up: a failing handler is shown, then the form closes.
    QMetaObject::invokeMethod(
        panel,
        [&] {
          failing();
          form.Close();
        },
        Qt::QueuedConnection);
  };
  EXPECT_EQ(RunApplication(form), 0);
  EXPECT_FALSE(form.isVisible());
  ASSERT_EQ(dialogs.Requests().size(), 1u);
  EXPECT_EQ(dialogs.Requests()[0].Text, "Sin conexión.");
  Terminate();
  EXPECT_TRUE(Terminated());
  EXPECT_EQ(RunApplication(form), 0);  // terminated: no loop
  EXPECT_FALSE(form.isVisible());
  ResetTerminated();
}

}  // namespace
}  // namespace kit::ui
