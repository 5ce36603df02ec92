#include "errors/uMirelMessageBoxEx.h"

#include "errors/ufrmDialog.h"
#include "kit/com/Dispatch.h"

namespace qv {

TMirelMessageBoxEx::TMirelMessageBoxEx() = default;

TMirelMessageBoxEx::~TMirelMessageBoxEx() = default;

int TMirelMessageBoxEx::ShowBox(kit::ui::HWND OwnerWindow, const std::string& Text,
                                const std::string& Caption, uint32_t Flags) {
  return ShowBoxDetail(OwnerWindow, Text, "", Caption, Flags);
}

int TMirelMessageBoxEx::ShowBoxDetail(kit::ui::HWND OwnerWindow, const std::string& Text,
                                      const std::string& Detail, const std::string& Caption,
                                      uint32_t Flags) {
  if (Text.empty()) return 0;
  // The failure status of the original's COM call, raised again on the calling side.
  return kit::CallAcrossInterface("TMirelMessageBoxEx", [&] {
    if (!FDialog) FDialog = std::make_unique<TfrmDialogo>();
    return FDialog->ShowDialog(OwnerWindow, Text, Flags, Caption, Detail);
  });
}

}  // namespace qv
