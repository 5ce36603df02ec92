#include "kit/ui/Controls.h"

#include <gtest/gtest.h>

#include "kit/ui/ExtCtrls.h"
#include "kit/ui/Forms.h"
#include "kit/ui/StdCtrls.h"

namespace kit::ui {
namespace {

// Restores the default hooks whatever a test installs.
class AlignTest : public ::testing::Test {
 protected:
  ~AlignTest() override {
    SetSizeMessageHandler(nullptr);
    SetAlignStepHandler(nullptr);
  }

  TPanel* Panel(TWinControl* parent, TAlign align, QRect bounds) {
    auto* panel = new TPanel(parent);
    panel->SetBevelOuter(bvNone);
    panel->SetBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
    panel->SetAlign(align);
    return panel;
  }
};

TEST_F(AlignTest, AlignedChildrenTakeStripsInTheClassLibrarysOrder) {
  TForm form;
  form.SetBorderStyle(bsDialog);
  form.SetClientWidth(400);
  form.SetClientHeight(300);
  // Created in an order unlike the alignment order, which must not matter.
  TPanel* client = Panel(&form, alClient, {0, 0, 10, 10});
  TPanel* right = Panel(&form, alRight, {0, 0, 70, 10});
  TPanel* left = Panel(&form, alLeft, {0, 0, 60, 10});
  TPanel* bottom = Panel(&form, alBottom, {0, 0, 10, 40});
  TPanel* top2 = Panel(&form, alTop, {0, 20, 10, 30});
  TPanel* top1 = Panel(&form, alTop, {0, 0, 10, 50});

  const std::vector<std::pair<TControl*, QRect>> expected = {
      {top1, {0, 0, 400, 50}},  {top2, {0, 50, 400, 30}},    {bottom, {0, 260, 400, 40}},
      {left, {0, 80, 60, 180}}, {right, {330, 80, 70, 180}}, {client, {60, 80, 270, 180}}};
  for (const auto& [control, rect] : expected) EXPECT_EQ(control->BoundsRect(), rect);

  form.SetClientWidth(500);
  form.SetClientHeight(400);
  EXPECT_EQ(client->BoundsRect(), QRect(60, 80, 370, 280));
  EXPECT_EQ(right->BoundsRect(), QRect(430, 80, 70, 280));

  right->SetVisible(false);  // a hidden aligned control gives its strip back
  EXPECT_EQ(client->BoundsRect(), QRect(60, 80, 440, 280));
}

TEST_F(AlignTest, AnchorsKeepDistancesToTheParentsEdges) {
  TForm form;
  form.SetClientWidth(400);
  form.SetClientHeight(300);
  struct Case {
    TAnchors anchors;
    QRect after;
  };
  const std::vector<Case> cases = {
      {akLeft | akTop, {100, 100, 80, 20}},
      {akRight | akBottom, {200, 150, 80, 20}},
      {akLeft | akRight | akTop, {100, 100, 180, 20}},
      {akLeft | akTop | akBottom, {100, 100, 80, 70}},
      {akTop, {135, 100, 80, 20}},  // no horizontal anchor: the centre keeps its proportion
  };
  std::vector<TButton*> buttons;
  for (const Case& c : cases) {
    auto* b = new TButton(&form);
    b->SetBounds(100, 100, 80, 20);
    b->SetAnchors(c.anchors);
    buttons.push_back(b);
  }
  form.SetClientWidth(500);
  form.SetClientHeight(350);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(buttons[i]->BoundsRect(), cases[i].after) << "case " << i;
  }
}

TEST_F(AlignTest, NestedAnchoredControlFollowsAClientAlignedPanel) {
  TForm form;
  form.SetClientWidth(300);
  form.SetClientHeight(200);
  TPanel* panel = Panel(&form, alClient, {0, 0, 10, 10});
  auto* button = new TButton(panel);
  button->SetBounds(200, 160, 75, 25);
  button->SetAnchors(akRight | akBottom);
  int resizes = 0;
  panel->OnResize = [&] { ++resizes; };
  form.SetClientWidth(400);
  EXPECT_EQ(panel->Width(), 400);
  EXPECT_EQ(button->BoundsRect(), QRect(300, 160, 75, 25));
  EXPECT_EQ(resizes, 1);
}

TEST_F(AlignTest, HooksReplaceTheSizeMessageAndTheAlignmentStep) {
  TForm form;
  form.SetClientWidth(300);
  form.SetClientHeight(200);
  TPanel* panel = Panel(&form, alClient, {0, 0, 10, 10});

  std::vector<std::string> calls;
  SetAlignStepHandler([&](TWinControl& c) {
    calls.push_back(std::string("align ") + c.ClassName());
    DefaultAlignStep(c);
  });
  SetSizeMessageHandler([&](TWinControl& c) {
    calls.push_back(std::string("size ") + c.ClassName());
    DefaultSizeMessage(c);
  });
  form.SetClientWidth(320);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"size TForm", "align TForm", "size TPanel", "align TPanel"}));
  EXPECT_EQ(panel->Width(), 320);

  // A replacement that does not align leaves the children where they were.
  SetAlignStepHandler([](TWinControl&) {});
  form.SetClientWidth(360);
  EXPECT_EQ(panel->Width(), 320);
  SetAlignStepHandler(nullptr);
  form.Realign();
  EXPECT_EQ(panel->Width(), 360);
}

TEST_F(AlignTest, DisabledAlignmentIsMarkedAndDoneOnEnable) {
  TForm form;
  form.SetClientWidth(300);
  form.SetClientHeight(200);
  TPanel* panel = Panel(&form, alClient, {0, 0, 10, 10});
  form.DisableAlign();
  form.SetClientWidth(400);
  EXPECT_EQ(panel->Width(), 300);
  EXPECT_TRUE(form.AlignNeeded());
  form.EnableAlign();
  EXPECT_EQ(panel->Width(), 400);
  EXPECT_FALSE(form.AlignNeeded());
  EXPECT_FALSE(form.AlignDisabled());
}

TEST_F(AlignTest, ChildrenAllUnalignedTakeNoAlignmentWork) {
  TForm form;
  auto* label = new TLabel(&form);
  label->SetBounds(10, 10, 50, 13);
  EXPECT_FALSE(form.HasAlignedChildren());
  label->SetAnchors(akLeft | akBottom);
  EXPECT_TRUE(form.HasAlignedChildren());
}

}  // namespace
}  // namespace kit::ui
