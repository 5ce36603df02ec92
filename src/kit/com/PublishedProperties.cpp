#include "kit/com/PublishedProperties.h"

namespace kit {

void TList::Clear() {
  std::vector<TObject*> items;
  items.swap(Items);
  if (!OwnsObjects) return;
  for (TObject* item : items) delete item;
}

std::vector<const TPublishedProperty*> TClassInfo::AllProperties() const {
  std::vector<const TPublishedProperty*> all =
      Parent != nullptr ? Parent->AllProperties() : std::vector<const TPublishedProperty*>{};
  for (const TPublishedProperty& p : Properties) all.push_back(&p);
  return all;
}

bool TClassInfo::InheritsFrom(const TClassInfo& other) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->Parent)
    if (c == &other) return true;
  return false;
}

const TClassInfo& ObjectClassInfo() {
  static const TClassInfo info = [] {
    TClassInfo i;
    i.ClassName = "TObject";
    i.Create = [] { return new TObject(); };
    i.NewInstance = [] { return new TObject(RootConstruct); };
    return i;
  }();
  return info;
}

const TClassInfo& ListClassInfo() {
  static const TClassInfo info =
      published::MakeClassInfo<TList>("TList", &ClassInfoOf<TObject>(), {});
  return info;
}

const TClassInfo& StringListClassInfo() {
  static const TClassInfo info =
      published::MakeClassInfo<TStringList>("TStringList", &ClassInfoOf<TObject>(), {});
  return info;
}

}  // namespace kit
