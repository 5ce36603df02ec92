#include "kit/com/ClassRegistry.h"

#include <map>
#include <mutex>

#include "kit/sys/Exceptions.h"
#include "kit/sys/NoDestructor.h"
#include "kit/sys/SysUtils.h"

namespace kit {

namespace {

struct Entry {
  std::string prog_id;
  std::string class_id;
  ClassFactory factory;
};

struct Classes {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Entry>> by_prog_id;   // upper case
  std::map<std::string, std::shared_ptr<Entry>> by_class_id;  // upper case
};

Classes& Table() {
  static NoDestructor<Classes> classes;
  return *classes;
}

std::shared_ptr<Entry> Find(const std::map<std::string, std::shared_ptr<Entry>>& map,
                            const std::string& name) {
  auto it = map.find(UpperCase(Trim(name)));
  return it == map.end() ? nullptr : it->second;
}

std::shared_ptr<IDispatch> Create(const std::shared_ptr<Entry>& entry, const char* missing) {
  if (!entry || !entry->factory) throw EOleSysError(missing, REGDB_E_CLASSNOTREG);
  auto object = entry->factory();
  if (!object) throw EOleSysError(missing, REGDB_E_CLASSNOTREG);
  return object;
}

}  // namespace

void RegisterClass(const std::string& prog_id, const std::string& class_id, ClassFactory factory) {
  auto entry = std::make_shared<Entry>(Entry{prog_id, class_id, std::move(factory)});
  Classes& t = Table();
  std::lock_guard lock(t.mutex);
  if (!prog_id.empty()) t.by_prog_id[UpperCase(prog_id)] = entry;
  if (!class_id.empty()) t.by_class_id[UpperCase(class_id)] = entry;
}

void UnregisterClass(const std::string& name) {
  Classes& t = Table();
  std::lock_guard lock(t.mutex);
  auto entry = Find(t.by_prog_id, name);
  if (!entry) entry = Find(t.by_class_id, name);
  if (!entry) return;
  t.by_prog_id.erase(UpperCase(entry->prog_id));
  t.by_class_id.erase(UpperCase(entry->class_id));
}

bool IsClassRegistered(const std::string& name) {
  Classes& t = Table();
  std::lock_guard lock(t.mutex);
  return Find(t.by_prog_id, name) || Find(t.by_class_id, name);
}

std::string ProgIDToClassID(const std::string& prog_id) {
  Classes& t = Table();
  std::lock_guard lock(t.mutex);
  auto entry = Find(t.by_prog_id, prog_id);
  return entry ? entry->class_id : std::string();
}

std::shared_ptr<IDispatch> CreateOleObject(const std::string& prog_id) {
  std::shared_ptr<Entry> entry;
  {
    Classes& t = Table();
    std::lock_guard lock(t.mutex);
    entry = Find(t.by_prog_id, prog_id);
  }
  return Create(entry, "Invalid class string");
}

std::shared_ptr<IDispatch> CreateComObject(const std::string& class_id) {
  std::shared_ptr<Entry> entry;
  {
    Classes& t = Table();
    std::lock_guard lock(t.mutex);
    entry = Find(t.by_class_id, class_id);
  }
  return Create(entry, "Class not registered");
}

}  // namespace kit
