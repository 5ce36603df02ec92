#include "kit/ui/MemData.h"

#include "kit/sys/Exceptions.h"

namespace kit::ui {

TdxMemData::~TdxMemData() = default;

void TdxMemData::InternalOpen() {
  if (Fields().empty()) throw EDatabaseError(Name() + ": No fields defined");
  records_.clear();
}

void TdxMemData::InternalClose() {
  records_.clear();
}

Variant TdxMemData::InternalValue(int record, int field) const {
  return records_[record][field];
}

void TdxMemData::InternalPost(int record, const std::vector<Variant>& values) {
  if (record == InternalRecordCount()) {
    records_.push_back(values);
  } else {
    records_[record] = values;
  }
}

}  // namespace kit::ui
