#include "host/uQvResizeBugFix64Bits.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/os/Env.h"
#include "kit/os/testing/FakeEnv.h"
#include "kit/ui/ExtCtrls.h"
#include "kit/ui/Forms.h"
#include "kit/ui/StdCtrls.h"

namespace qv {
namespace {

using namespace kit::ui;

TPanel* Panel(TWinControl* parent, const std::string& name, TAlign align, QRect bounds,
              TAnchors anchors = DefaultAnchors) {
  auto* panel = new TPanel(parent);
  panel->SetName(name);
  panel->SetBevelOuter(bvNone);
  panel->SetBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
  panel->SetAlign(align);
  panel->SetAnchors(anchors);
  return panel;
}

TWinControl* Button(TWinControl* parent, const std::string& name, QRect bounds, TAnchors anchors) {
  auto* button = new TButton(parent);
  button->SetName(name);
  button->SetBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
  button->SetAnchors(anchors);
  return button;
}

// Every test leaves the toolkit's own handlers in place, whatever it installed.
class ResizeGuardTest : public ::testing::Test {
 protected:
  ~ResizeGuardTest() override {
    UninstallResizeBugFix();
    SetSizeMessageHandler(nullptr);
    SetAlignStepHandler(nullptr);
  }
};

// A wizard-like form: a header strip and a client-aligned panel holding anchored controls, one
// of them a panel with anchored controls of its own.
struct TNestedForm {
  TForm form;
  std::vector<TWinControl*> controls;

  TNestedForm() {
    form.SetClientWidth(400);
    form.SetClientHeight(300);
    auto* header = Panel(&form, "Header", alTop, {0, 0, 10, 40});
    auto* body = Panel(&form, "Body", alClient, {0, 0, 10, 10});
    auto* footer = Panel(body, "Footer", alBottom, {0, 0, 10, 30});
    auto* box = Panel(body, "Box", alNone, {10, 10, 300, 150}, akLeft | akTop | akRight | akBottom);
    controls = {header,
                body,
                footer,
                box,
                Button(footer, "Aceptar", {220, 2, 75, 25}, akRight | akTop),
                Button(footer, "Cancelar", {310, 2, 75, 25}, akRight | akTop),
                Button(body, "Centrado", {150, 180, 80, 20}, akTop),
                Button(box, "Ancho", {10, 10, 280, 20}, akLeft | akRight | akTop),
                Button(box, "Esquina", {200, 120, 90, 20}, akRight | akBottom)};
    for (TWinControl* c : controls) c->UpdateAnchorRules();
  }

  std::map<std::string, QRect> Geometry() const {
    std::map<std::string, QRect> g;
    for (const TWinControl* c : controls) g[c->Name()] = c->BoundsRect();
    return g;
  }
};

const std::vector<QSize> kClientSizes = {{520, 380}, {330, 240}, {640, 480}, {400, 300}};

TEST_F(ResizeGuardTest, NestedLayoutEndsAsWithoutTheGuardAndResizeComesAfterTheBatch) {
  std::vector<std::map<std::string, QRect>> unguarded;
  {
    TNestedForm f;
    for (QSize size : kClientSizes) {
      f.form.SetClientWidth(size.width());
      f.form.SetClientHeight(size.height());
      unguarded.push_back(f.Geometry());
    }
  }

  InstallResizeBugFix();
  TNestedForm f;
  std::map<std::string, int> resizes;
  int resizes_in_batch = 0;
  for (TWinControl* c : f.controls) {
    c->OnResize = [&resizes, &resizes_in_batch, c] {
      ++resizes[c->Name()];
      if (ResizeBatchRunning()) ++resizes_in_batch;
    };
  }
  const unsigned long batches = ResizeBatchesStarted();
  for (size_t i = 0; i < kClientSizes.size(); ++i) {
    const auto before = f.Geometry();
    resizes.clear();
    f.form.SetClientWidth(kClientSizes[i].width());
    f.form.SetClientHeight(kClientSizes[i].height());
    const auto after = f.Geometry();
    EXPECT_EQ(after, unguarded[i]) << "size " << i;
    for (const auto& [name, rect] : after) {
      if (rect.size() != before.at(name).size()) {
        EXPECT_GE(resizes[name], 1) << name << " changed size without Resize, size " << i;
      }
    }
  }
  EXPECT_GT(ResizeBatchesStarted(), batches);
  EXPECT_EQ(resizes_in_batch, 0);
  EXPECT_FALSE(ResizeBatchRunning());
}

TEST_F(ResizeGuardTest, AControlThatRequestsARealignOnEveryRealignStopsAfter31) {
  auto env = std::make_shared<kit::os::FakeEnv>();
  env->SetDebuggerAttached(true);
  kit::os::ScopedEnv scoped(env);
  InstallResizeBugFix();
  TForm form;
  form.SetClientWidth(300);
  form.SetClientHeight(200);
  auto* body = Panel(&form, "Body", alClient, {0, 0, 10, 10});
  auto* loop = Panel(body, "Bucle", alNone, {10, 10, 200, 100}, akLeft | akTop | akRight);

  // The loop: every realign of the panel ends in a new size message for it.
  int realigns = 0;
  auto guard_step = SetAlignStepHandler(nullptr);
  SetAlignStepHandler([&](TWinControl& c) {
    guard_step(c);
    if (&c == loop) {
      ++realigns;
      loop->SizeMessage();
    }
  });
  int resizes = 0;
  loop->OnResize = [&] { ++resizes; };

  form.SetClientWidth(360);
  EXPECT_EQ(realigns, kMaxRepeatedRealigns + 1);
  EXPECT_EQ(resizes, kMaxRepeatedRealigns + 1);  // once per realign, after the batch
  EXPECT_FALSE(ResizeBatchRunning());
  EXPECT_EQ(loop->Width(), 260);
  EXPECT_EQ(env->DebuggerText(),
            "The component \"Bucle\" of class TPanel has an endless resize loop\n");
}

TEST_F(ResizeGuardTest, ChildrenAllUnalignedAndAnchoredLeftTopTakeTheDirectPath) {
  struct Case {
    const char* name;
    TAlign align;
    TAnchors anchors;
    bool batch;
  };
  const std::vector<Case> cases = {
      {"left-top", alNone, akLeft | akTop, false},
      {"right", alNone, akLeft | akTop | akRight, true},
      {"bottom only", alNone, akBottom, true},
      {"aligned", alTop, akLeft | akTop, true},
  };
  InstallResizeBugFix();
  for (const Case& c : cases) {
    TForm form;
    form.SetClientWidth(300);
    form.SetClientHeight(200);
    Panel(&form, "Fijo", alNone, {10, 10, 50, 50});
    auto* tested = Panel(&form, "Probado", alNone, {100, 10, 50, 50}, c.anchors);
    tested->SetAlign(c.align);
    const unsigned long before = ResizeBatchesStarted();
    form.SetClientWidth(320);
    EXPECT_EQ(ResizeBatchesStarted() > before, c.batch) << c.name;
  }
}

TEST_F(ResizeGuardTest, AnExceptionEndsTheBatchAndAlignmentIsEnabledAgain) {
  InstallResizeBugFix();
  TForm form;
  form.SetClientWidth(300);
  form.SetClientHeight(200);
  auto* body = Panel(&form, "Body", alClient, {0, 0, 10, 10});
  Panel(body, "Hijo", alClient, {0, 0, 10, 10});
  auto guard_step = SetAlignStepHandler(nullptr);
  SetAlignStepHandler([&](TWinControl& c) {
    if (&c == body && ResizeBatchRunning()) throw std::runtime_error("falla");
    guard_step(c);
  });
  EXPECT_THROW(form.SetClientWidth(350), std::runtime_error);
  EXPECT_FALSE(ResizeBatchRunning());
  EXPECT_FALSE(form.AlignDisabled());

  SetAlignStepHandler(guard_step);
  form.SetClientWidth(380);
  EXPECT_EQ(body->Width(), 380);
}

TEST_F(ResizeGuardTest, RemovingTheGuardGivesBackTheHandlersInPlaceBefore) {
  int own = 0;
  SetSizeMessageHandler([&](TWinControl& c) {
    ++own;
    DefaultSizeMessage(c);
  });
  InstallResizeBugFix();
  InstallResizeBugFix();  // a second install keeps the first one's saved handlers
  TForm form;
  form.SetClientWidth(300);
  EXPECT_EQ(own, 0);
  UninstallResizeBugFix();
  EXPECT_FALSE(ResizeBugFixInstalled());
  form.SetClientWidth(320);
  EXPECT_EQ(own, 1);
}

}  // namespace
}  // namespace qv
