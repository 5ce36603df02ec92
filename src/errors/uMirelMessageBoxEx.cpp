#include "errors/uMirelMessageBoxEx.h"

#include <exception>

#include "errors/ufrmDialog.h"
#include "kit/sys/Exceptions.h"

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
  try {
    if (!FDialog) FDialog = std::make_unique<TfrmDialogo>();
    return FDialog->ShowDialog(OwnerWindow, Text, Flags, Caption, Detail);
  } catch (const kit::EOleException&) {
    throw;
  } catch (const std::exception& e) {
    // The failure status of the original's COM call, raised again on the calling side.
    throw kit::EOleException(e.what(), kit::E_FAIL, "TMirelMessageBoxEx");
  }
}

}  // namespace qv
