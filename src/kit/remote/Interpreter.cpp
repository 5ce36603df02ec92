#include "kit/remote/Interpreter.h"

#include <limits>
#include <set>

#include "kit/com/ClassRegistry.h"
#include "kit/com/Dispatch.h"
#include "kit/sys/SysUtils.h"

namespace kit::remote {

namespace {

// Each argument costs at least its flag and a type word.
constexpr size_t kMinArgumentBytes = 8;

// What the server holds of an object the client passed by reference: without callbacks no call
// can reach it.
class CallbackStub : public IDispatch {
 public:
  Variant Invoke(const std::string&, std::vector<Variant>&) override {
    throw EInterpreterError("Callbacks are not supported");
  }
};

[[noreturn]] void RaiseError(const DataBlock& block, const DispatchCodec& codec) {
  VariantReader in(block.Data, codec, nullptr);
  const std::string message = in.ReadVariant().ToString();
  const int32_t code = in.ReadVariant().ToInt32();
  const std::string source = in.ReadVariant().ToString();
  throw EOleException(message, code, source);
}

}  // namespace

// Broker ----------------------------------------------------------------------------------

int32_t ObjectBroker::Add(std::shared_ptr<IDispatch> object) {
  std::lock_guard lock(mutex_);
  if (objects_.size() >= kMaxObjects) throw EInterpreterError("Too many objects");
  if (next_ == std::numeric_limits<int32_t>::max()) throw EInterpreterError("Too many objects");
  const int32_t index = next_++;
  objects_[index] = std::move(object);
  return index;
}

std::shared_ptr<IDispatch> ObjectBroker::Find(int32_t index) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(index);
  if (it == objects_.end()) throw EInterpreterError(Format("Invalid object index %d", index));
  return it->second;
}

void ObjectBroker::Free(int32_t index) {
  std::shared_ptr<IDispatch> released;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  auto it = objects_.find(index);
  if (it == objects_.end()) return;
  released = std::move(it->second);
  objects_.erase(it);
}

size_t ObjectBroker::Count() const {
  std::lock_guard lock(mutex_);
  return objects_.size();
}

void ObjectBroker::Clear() {
  std::map<int32_t, std::shared_ptr<IDispatch>> released;
  std::lock_guard lock(mutex_);
  released.swap(objects_);
}

// Client ----------------------------------------------------------------------------------

ClientChannel::ClientChannel(std::unique_ptr<Transport> transport, const DispatchCodec& codec)
    : transport_(std::move(transport)), codec_(codec) {}

bool ClientChannel::Open() const {
  std::lock_guard lock(mutex_);
  return transport_ != nullptr;
}

void ClientChannel::Close() {
  std::unique_ptr<Transport> closing;
  {
    std::lock_guard lock(mutex_);
    closing = std::move(transport_);
  }
  local_.Clear();
}

DataBlock ClientChannel::Call(int32_t action, const std::string& data) {
  std::string answer;
  {
    std::lock_guard lock(mutex_);
    if (!transport_) throw EInterpreterError("Not connected");
    answer = transport_->Exchange(EncodeBlock({CallSig | action, data}));
  }
  DataBlock result = DecodeBlock(answer);
  if (result.Kind() != ResultSig) throw EInterpreterError("Invalid data packet");
  if (result.Action() == asError) RaiseError(result, codec_);
  if (result.Action() != action) throw EInterpreterError("Invalid data packet");
  return result;
}

std::shared_ptr<IDispatch> ClientChannel::CreateObject(const std::string& name) {
  std::string data;
  VariantWriter(data, codec_, nullptr).WriteVariant(Variant(name));
  DataBlock result = Call(asCreateObject, data);
  VariantReader in(result.Data, codec_, nullptr);
  return RemoteObject(in.ReadVariant().ToInt32());
}

Variant ClientChannel::Invoke(int32_t index, const std::string& name, std::vector<Variant>& args) {
  std::string data;
  VariantWriter out(data, codec_, this);
  out.WriteVariant(Variant(index));
  out.WriteVariant(Variant(name));
  out.WriteInteger(static_cast<int32_t>(args.size()));
  for (const Variant& arg : args) {
    out.WriteInteger(arg.IsByRef() ? 1 : 0);
    out.WriteVariant(arg.IsByRef() ? arg.Deref() : arg);
  }
  DataBlock result = Call(asInvoke, data);
  VariantReader in(result.Data, codec_, this);
  Variant value = in.ReadVariant();
  const int32_t refs = in.ReadInteger();
  int32_t written = 0;
  for (Variant& arg : args) {
    if (!arg.IsByRef()) continue;
    if (written++ >= refs) break;
    arg.Deref() = in.ReadVariant();
  }
  return value;
}

void ClientChannel::FreeObject(int32_t index) noexcept {
  try {
    if (!Open()) return;
    std::string data;
    VariantWriter(data, codec_, nullptr).WriteVariant(Variant(index));
    Call(asFreeObject, data);
  } catch (...) {
    // The server frees what it holds when the connection ends.
  }
}

int32_t ClientChannel::StoreObject(std::shared_ptr<IDispatch> object) {
  return local_.Add(std::move(object));
}

std::shared_ptr<IDispatch> ClientChannel::RemoteObject(int32_t index) {
  return std::make_shared<RemoteDispatch>(shared_from_this(), index);
}

RemoteDispatch::~RemoteDispatch() {
  channel_->FreeObject(index_);
}

Variant RemoteDispatch::Invoke(const std::string& name, std::vector<Variant>& args) {
  return channel_->Invoke(index_, name, args);
}

// Server ----------------------------------------------------------------------------------

ObjectFactory ExportedClasses(std::vector<std::string> names) {
  std::set<std::string> allowed;
  for (const auto& n : names) allowed.insert(UpperCase(Trim(n)));
  return [allowed](const std::string& name) -> std::shared_ptr<IDispatch> {
    const std::string key = UpperCase(Trim(name));
    if (!allowed.count(key))
      throw EOleSysError(Format("Class %s is not available on this server", name),
                         REGDB_E_CLASSNOTREG);
    if (!key.empty() && key.front() == '{') return CreateComObject(name);
    return CreateOleObject(name);
  };
}

DataBlock ErrorBlock(const std::string& message, int32_t code, const std::string& source) {
  DataBlock block{ResultSig | asError, {}};
  VariantWriter out(block.Data, DispatchCodec::NilOnly(), nullptr);
  out.WriteVariant(Variant(message));
  out.WriteVariant(Variant(code));
  out.WriteVariant(Variant(source));
  return block;
}

ServerInterpreter::ServerInterpreter(const DispatchCodec& codec, ObjectFactory factory)
    : codec_(codec), factory_(std::move(factory)) {}

std::string ServerInterpreter::HandleFrame(std::string_view frame) {
  try {
    return EncodeBlock(Handle(DecodeBlock(frame)));
  } catch (const Exception& e) {
    return EncodeBlock(ErrorBlock(e.Message(), E_FAIL, ""));
  }
}

DataBlock ServerInterpreter::Handle(const DataBlock& call) {
  std::lock_guard lock(call_mutex_);
  try {
    if (call.Kind() != CallSig) throw EInterpreterError("Invalid data packet");
    VariantReader in(call.Data, codec_, this);
    switch (call.Action()) {
      case asCreateObject:
        return {ResultSig | asCreateObject, CreateObject(in)};
      case asInvoke:
        return {ResultSig | asInvoke, Invoke(in)};
      case asFreeObject:
        return {ResultSig | asFreeObject, FreeObject(in)};
      default:
        throw EInterpreterError("Invalid data packet");
    }
  } catch (const EOleException& e) {
    return ErrorBlock(e.Message(), e.ErrorCode(), e.Source());
  } catch (const EOleSysError& e) {
    return ErrorBlock(e.Message(), e.ErrorCode(), "");
  } catch (const Exception& e) {
    return ErrorBlock(e.Message(), E_FAIL, "");
  } catch (const std::exception& e) {
    return ErrorBlock(e.what(), E_FAIL, "");
  }
}

std::string ServerInterpreter::CreateObject(VariantReader& in) {
  const std::string name = in.ReadVariant().ToString();
  auto object = factory_ ? factory_(name) : nullptr;
  if (!object) throw EOleSysError("Class not registered", REGDB_E_CLASSNOTREG);
  std::string data;
  VariantWriter(data, codec_, this).WriteVariant(Variant(broker_.Add(std::move(object))));
  return data;
}

std::string ServerInterpreter::Invoke(VariantReader& in) {
  auto object = broker_.Find(in.ReadVariant().ToInt32());
  const std::string name = in.ReadVariant().ToString();
  const int32_t count = in.ReadInteger();
  if (count < 0 || static_cast<size_t>(count) > in.Remaining() / kMinArgumentBytes)
    throw EInterpreterError("Invalid data packet");
  std::vector<Variant> values(static_cast<size_t>(count));
  std::vector<bool> by_ref(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    by_ref[i] = in.ReadInteger() != 0;
    values[i] = in.ReadVariant();
  }
  std::vector<Variant> args(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    args[i] = by_ref[i] ? Variant::ByRef(&values[i]) : values[i];
  Variant result = CallAcrossInterface("", [&] { return object->Invoke(name, args); });
  std::string data;
  VariantWriter out(data, codec_, this);
  out.WriteVariant(result);
  int32_t refs = 0;
  for (bool r : by_ref) refs += r ? 1 : 0;
  out.WriteInteger(refs);
  for (size_t i = 0; i < values.size(); ++i)
    if (by_ref[i]) out.WriteVariant(values[i]);
  return data;
}

std::string ServerInterpreter::FreeObject(VariantReader& in) {
  broker_.Free(in.ReadVariant().ToInt32());
  return {};
}

int32_t ServerInterpreter::StoreObject(std::shared_ptr<IDispatch> object) {
  return broker_.Add(std::move(object));
}

std::shared_ptr<IDispatch> ServerInterpreter::RemoteObject(int32_t) {
  return std::make_shared<CallbackStub>();
}

}  // namespace kit::remote
