// The in-memory data set: records held in memory, with the fields declared on it.
#pragma once

#include <vector>

#include "kit/ui/DB.h"

namespace kit::ui {

class TdxMemData : public TDataSet {
 public:
  using TDataSet::TDataSet;
  ~TdxMemData() override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  int InternalRecordCount() const override { return static_cast<int>(records_.size()); }
  Variant InternalValue(int record, int field) const override;
  void InternalPost(int record, const std::vector<Variant>& values) override;

 private:
  std::vector<std::vector<Variant>> records_;
};

}  // namespace kit::ui
