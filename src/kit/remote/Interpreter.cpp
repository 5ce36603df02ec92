#include "kit/remote/Interpreter.h"

#include <cerrno>
#include <limits>
#include <set>

#include "kit/com/ClassRegistry.h"
#include "kit/com/Dispatch.h"
#include "kit/os/CurrentEnv.h"
#include "kit/sys/Hex.h"
#include "kit/sys/SysUtils.h"

namespace kit::remote {

namespace {
thread_local CallPeer* current_call_peer = nullptr;
}

CallPeer* CurrentCallPeer() {
  return current_call_peer;
}

CallPeerScope::CallPeerScope(CallPeer& peer) : previous_(current_call_peer) {
  current_call_peer = &peer;
}

CallPeerScope::~CallPeerScope() {
  current_call_peer = previous_;
}

namespace {

// Each argument costs at least its flag and a type word.
constexpr size_t kMinArgumentBytes = 8;
// Class and method names are identifiers: a longer one is no call of a client of ours.
constexpr size_t kMaxNameLength = 256;
// Only so much of a name a peer sent is repeated in a message.
constexpr size_t kShownName = 100;

std::string Shown(const std::string& name) {
  return name.size() <= kShownName ? name : name.substr(0, kShownName) + "...";
}

// An object index: a plain number, so reading it costs nothing whatever the peer sent.
int32_t ReadIndex(VariantReader& in) {
  int32_t word = 0;
  if (!in.PeekInteger(0, word) || !VariantReader::IsPlain(word) || word == varOleStr ||
      word == varString)
    throw EInterpreterError("Invalid data packet");
  return in.ReadVariant().ToInt32();
}

// The next argument (its by-reference flag, then its value) is a plain value.
bool NextIsPlain(const VariantReader& in) {
  int32_t word = 0;
  return in.PeekInteger(4, word) && VariantReader::IsPlain(word);
}

// A call's frame is not needed once its arguments are read.
void Release(std::string* owner) {
  if (owner) std::string().swap(*owner);
}

void WriteError(std::string& out, const std::string& message, int32_t code,
                const std::string& source) {
  VariantWriter w(out, DispatchCodec::NilOnly(), nullptr);
  w.WriteVariant(Variant(message));
  w.WriteVariant(Variant(code));
  w.WriteVariant(Variant(source));
}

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
  if (objects_.size() >= max_objects_) throw EInterpreterError("Too many objects");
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

void ClientChannel::PresentSession(const std::string& key) {
  std::string data;
  VariantWriter(data, codec_, nullptr).WriteVariant(Variant(key));
  Call(asSession, data);
}

std::shared_ptr<IDispatch> ClientChannel::CreateObject(const std::string& name) {
  std::string data;
  VariantWriter(data, codec_, nullptr).WriteVariant(Variant(name));
  DataBlock result = Call(asCreateObject, data);
  DecodeBudget budget = DecodeBudget::For(result.Data.size(), DecodeBudget::kAnswerFactor);
  VariantReader in(result.Data, codec_, nullptr, budget);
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
  DecodeBudget budget = DecodeBudget::For(result.Data.size(), DecodeBudget::kAnswerFactor);
  VariantReader in(result.Data, codec_, this, budget);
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

void AdmitCall(IDispatch& object, const std::string& method, size_t count,
               const std::vector<Variant>& leading) {
  if (auto* gate = dynamic_cast<CallGate*>(&object)) return gate->AdmitCall(method, count, leading);
  if (auto* d = dynamic_cast<DispatchObject*>(&object); d && !d->HasMethod(method))
    throw EOleException("Unknown name.", DISP_E_UNKNOWNNAME, d->Source());
}

ObjectFactory ExportedClasses(std::vector<std::string> names) {
  std::set<std::string> allowed;
  for (const auto& n : names) allowed.insert(UpperCase(Trim(n)));
  return [allowed](const std::string& name) -> std::shared_ptr<IDispatch> {
    const std::string key = UpperCase(Trim(name));
    if (!allowed.count(key))
      throw EOleSysError(Format("Class %s is not available on this server", Shown(name)),
                         REGDB_E_CLASSNOTREG);
    if (!key.empty() && key.front() == '{') return CreateComObject(name);
    return CreateOleObject(name);
  };
}

DataBlock ErrorBlock(const std::string& message, int32_t code, const std::string& source) {
  DataBlock block{ResultSig | asError, {}};
  WriteError(block.Data, message, code, source);
  return block;
}

ServerInterpreter::ServerInterpreter(const DispatchCodec& codec, ObjectFactory factory,
                                     size_t max_objects, size_t decode_factor)
    : codec_(codec),
      factory_(std::move(factory)),
      broker_(max_objects),
      decode_factor_(decode_factor) {}

void ServerInterpreter::Refused(const std::string& reason) const {
  if (!OnRefused) return;
  try {
    OnRefused(reason);
  } catch (...) {
    // Whoever is told cannot stop the call's answer.
  }
}

std::string ServerInterpreter::HandleFrame(std::string_view frame) {
  return Answer(frame, nullptr);
}

std::string ServerInterpreter::HandleFrame(std::string&& frame) {
  return Answer(frame, &frame);
}

std::string ServerInterpreter::Answer(std::string_view frame, std::string* owner) {
  // The answer is written after room for its header, which is filled in at the end.
  std::string out(kBlockHeaderSize, '\0');
  try {
    const int32_t signature = Run(DecodeBlockView(frame), owner, out);
    FinishBlock(out, signature);
  } catch (const Exception& e) {
    out.resize(kBlockHeaderSize);
    WriteError(out, e.Message(), E_FAIL, "");
    FinishBlock(out, ResultSig | asError);
  }
  return out;
}

DataBlock ServerInterpreter::Handle(const DataBlock& call) {
  std::string out;
  const int32_t signature = Run({call.Signature, call.Data}, nullptr, out);
  return {signature, std::move(out)};
}

int32_t ServerInterpreter::Run(const BlockView& call, std::string* owner, std::string& out) {
  std::lock_guard lock(call_mutex_);
  const size_t start = out.size();
  try {
    if (call.Kind() != CallSig) throw EInterpreterError("Invalid data packet");
    // The frame is held while its arguments are decoded: it counts in its own budget.
    const size_t frame = kBlockHeaderSize + call.Data.size();
    DecodeBudget budget = DecodeBudget::For(frame, decode_factor_);
    budget.Charge(frame);
    VariantReader in(call.Data, codec_, this, budget);
    switch (call.Action()) {
      case asCreateObject:
        CreateObject(in, owner, out);
        return ResultSig | asCreateObject;
      case asInvoke:
        Invoke(in, owner, out);
        return ResultSig | asInvoke;
      case asFreeObject:
        FreeObject(in);
        return ResultSig | asFreeObject;
      case asSession: {
        const std::string key = in.ReadText(kMaxSessionKey);
        if (CallPeer* peer = CurrentCallPeer()) peer->SessionKey = key;
        return ResultSig | asSession;
      }
      default:
        throw EInterpreterError("Invalid data packet");
    }
  } catch (const EOleException& e) {
    out.resize(start);
    WriteError(out, e.Message(), e.ErrorCode(), e.Source());
  } catch (const EDecodeBudget& e) {
    out.resize(start);
    Refused(
        Format("call of %d bytes refused: %s", kBlockHeaderSize + call.Data.size(), e.Message()));
    WriteError(out, e.Message(), E_FAIL, "");
  } catch (const EOleSysError& e) {
    out.resize(start);
    WriteError(out, e.Message(), e.ErrorCode(), "");
  } catch (const Exception& e) {
    out.resize(start);
    WriteError(out, e.Message(), E_FAIL, "");
  } catch (const std::exception& e) {
    out.resize(start);
    WriteError(out, e.what(), E_FAIL, "");
  }
  return ResultSig | asError;
}

void ServerInterpreter::CreateObject(VariantReader& in, std::string* owner, std::string& out) {
  const std::string name = in.ReadText(kMaxNameLength);
  Release(owner);
  auto object = factory_ ? factory_(name) : nullptr;
  if (!object) throw EOleSysError("Class not registered", REGDB_E_CLASSNOTREG);
  VariantWriter(out, codec_, this).WriteVariant(Variant(broker_.Add(std::move(object))));
}

void ServerInterpreter::Invoke(VariantReader& in, std::string* owner, std::string& out) {
  auto object = broker_.Find(ReadIndex(in));
  const std::string name = in.ReadText(kMaxNameLength);
  const int32_t count = in.ReadInteger();
  if (count < 0 || static_cast<size_t>(count) > in.Remaining() / kMinArgumentBytes)
    throw EInterpreterError("Invalid data packet");
  // The values, and the arguments made of them.
  in.Budget().Charge(2 * static_cast<size_t>(count), sizeof(Variant));
  std::vector<Variant> values;
  std::vector<bool> by_ref;
  values.reserve(static_cast<size_t>(count));
  auto read_argument = [&] {
    by_ref.push_back(in.ReadInteger() != 0);
    values.push_back(in.ReadVariant());
  };
  // The gate decides on what costs nothing to read; the rest waits for its answer.
  while (values.size() < static_cast<size_t>(count) && NextIsPlain(in)) read_argument();
  try {
    CallAcrossInterface("", [&] {
      AdmitCall(*object, name, static_cast<size_t>(count), values);
      return Variant();
    });
  } catch (const Exception& e) {
    Refused(Format("call %s refused before its arguments were read: %s", Shown(name), e.Message()));
    throw;
  }
  while (values.size() < static_cast<size_t>(count)) read_argument();
  Release(owner);
  // Copies of values share their text: the arguments cost no second copy.
  std::vector<Variant> args(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    args[i] = by_ref[i] ? Variant::ByRef(&values[i]) : values[i];
  Variant result = CallAcrossInterface("", [&] { return object->Invoke(name, args); });
  args.clear();
  VariantWriter w(out, codec_, this);
  w.WriteVariant(result);
  int32_t refs = 0;
  for (bool r : by_ref) refs += r ? 1 : 0;
  w.WriteInteger(refs);
  for (size_t i = 0; i < values.size(); ++i)
    if (by_ref[i]) w.WriteVariant(values[i]);
}

void ServerInterpreter::FreeObject(VariantReader& in) {
  broker_.Free(in.ReadVariant().ToInt32());
}

int32_t ServerInterpreter::StoreObject(std::shared_ptr<IDispatch> object) {
  return broker_.Add(std::move(object));
}

std::shared_ptr<IDispatch> ServerInterpreter::RemoteObject(int32_t) {
  return std::make_shared<CallbackStub>();
}

// Client sessions ---------------------------------------------------------------------------

namespace {

// 128 bits from the kernel: a session's token is all that stands for its owner.
std::string NewToken() {
  unsigned char bytes[16];
  if (!kit::os::CurrentEnv().RandomBytes(bytes, sizeof bytes).Ok())
    throw EInterpreterError("No random numbers for a session token");
  return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes),
                   HexCase::Lower);
}

long long Milliseconds(ClientSessions::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

struct ClientSessions::Session {
  Session(const DispatchCodec& codec, const ObjectFactory& factory, size_t max_objects,
          size_t decode_factor)
      : interpreter(codec, factory, max_objects, decode_factor) {}
  ServerInterpreter interpreter;
  // Guarded by the sessions' mutex.
  std::string token, peer, owner;
  Clock::time_point last_used;
  size_t objects = 0;
  bool listed = false;
  SessionList::iterator place;
};

ClientSessions::ClientSessions(const DispatchCodec& codec, ObjectFactory factory, Limits limits)
    : codec_(codec), factory_(std::move(factory)), limits_(limits) {}

ClientSessions::~ClientSessions() {
  Clear();
}

void ClientSessions::Unlist(const std::shared_ptr<Session>& session) {
  if (!session->listed) return;
  objects_ -= session->objects;
  by_token_.erase(session->token);
  if (--by_owner_[session->owner] == 0) by_owner_.erase(session->owner);
  recent_.erase(session->place);
  session->listed = false;
}

std::string ClientSessions::HandleFrame(std::string&& frame, std::string& token,
                                        const std::string& peer, const std::string& owner,
                                        Clock::time_point now) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    auto found = by_token_.find(token);
    if (found != by_token_.end()) {
      session = *found->second;
      recent_.splice(recent_.begin(), recent_, found->second);
    } else {
      // An unknown token (ended, or never issued) gets a session of its own: no client can pick
      // the token it is known by.
      session = std::make_shared<Session>(codec_, factory_, limits_.ObjectsPerSession,
                                          limits_.DecodeFactor);
      // Told with the peer of the session's call in progress.
      session->interpreter.OnRefused = [this, s = session.get()](const std::string& reason) {
        std::string who;
        {
          std::lock_guard lock(mutex_);
          who = s->peer;
        }
        if (OnCallRefused) OnCallRefused(who, reason);
      };
      session->token = NewToken();
      session->owner = owner;
    }
    session->peer = peer;
    session->last_used = now;
  }
  std::string answer = session->interpreter.HandleFrame(std::move(frame));

  // Freed outside the lock, after it: objects may take time to go.
  std::vector<std::shared_ptr<Session>> ended;
  std::vector<std::pair<std::string, std::string>> told;
  {
    std::lock_guard lock(mutex_);
    const size_t held = session->interpreter.ObjectCount();
    if (held == 0) {
      Unlist(session);
      token.clear();
    } else {
      if (session->listed) {
        objects_ -= session->objects;
        recent_.splice(recent_.begin(), recent_, session->place);
      } else {
        session->place = recent_.insert(recent_.begin(), session);
        by_token_[session->token] = session->place;
        ++by_owner_[session->owner];
        session->listed = true;
      }
      session->objects = held;
      objects_ += held;
      token = session->token;
    }
    // Only the owner's own sessions make room for its new one, idle longest first.
    auto it = recent_.end();
    while (session->listed && by_owner_[session->owner] > limits_.SessionsPerPeer &&
           it != recent_.begin()) {
      --it;
      if (*it == session || (*it)->owner != session->owner) continue;
      std::shared_ptr<Session> older = *it;
      it = std::next(it);  // still valid once `older` leaves the list
      told.emplace_back(
          older->peer,
          Format("object session ended to make room: %d sessions of %s, at most "
                 "%d; %d objects freed",
                 by_owner_[older->owner], older->owner, limits_.SessionsPerPeer, older->objects));
      Unlist(older);
      ended.push_back(std::move(older));
    }
  }
  for (const auto& [who, why] : told)
    if (OnEnded) OnEnded(who, why);
  return answer;
}

void ClientSessions::Sweep(Clock::time_point now) {
  std::vector<std::shared_ptr<Session>> ended;
  std::vector<std::pair<std::string, std::string>> told;
  {
    std::lock_guard lock(mutex_);
    while (!recent_.empty() && now - recent_.back()->last_used >= limits_.Idle) {
      std::shared_ptr<Session> oldest = recent_.back();
      told.emplace_back(oldest->peer,
                        Format("object session idle past the limit (%d ms); %d objects freed",
                               Milliseconds(limits_.Idle), oldest->objects));
      Unlist(oldest);
      ended.push_back(std::move(oldest));
    }
  }
  for (const auto& [who, why] : told)
    if (OnEnded) OnEnded(who, why);
}

void ClientSessions::Clear() {
  SessionList ended;
  std::lock_guard lock(mutex_);
  for (auto& s : recent_) s->listed = false;
  ended.swap(recent_);
  by_token_.clear();
  by_owner_.clear();
  objects_ = 0;
}

size_t ClientSessions::ObjectCount() const {
  std::lock_guard lock(mutex_);
  return objects_;
}

size_t ClientSessions::SessionCount() const {
  std::lock_guard lock(mutex_);
  return recent_.size();
}

}  // namespace kit::remote
