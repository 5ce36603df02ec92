// Both ends of the data-block protocol. The client side turns late-bound calls on remote objects
// into call blocks and their results back into values; the server side runs the calls against
// the objects it created or handed out, which its object broker keeps by index.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/com/Variant.h"
#include "kit/os/MonotonicClock.h"
#include "kit/remote/DataBlock.h"
#include "kit/remote/VariantStream.h"

namespace kit::remote {

// Sends one frame and returns the answering frame.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::string Exchange(const std::string& frame) = 0;
};

// The objects one side hands to the other by reference.
class ObjectBroker {
 public:
  // A limit on what one peer can make the other side keep.
  static constexpr size_t kMaxObjects = 4096;

  explicit ObjectBroker(size_t max_objects = kMaxObjects) : max_objects_(max_objects) {}
  // Raises EInterpreterError "Too many objects" beyond the limit.
  int32_t Add(std::shared_ptr<IDispatch> object);
  // Raises EInterpreterError for an index it does not hold.
  std::shared_ptr<IDispatch> Find(int32_t index) const;
  void Free(int32_t index);
  size_t Count() const;
  void Clear();

 private:
  const size_t max_objects_;
  mutable std::mutex mutex_;
  std::map<int32_t, std::shared_ptr<IDispatch>> objects_;
  int32_t next_ = 1;
};

class ClientChannel : public ObjectLinks, public std::enable_shared_from_this<ClientChannel> {
 public:
  ClientChannel(std::unique_ptr<Transport> transport, const DispatchCodec& codec);

  // The server's object of that class (programmatic or class identifier), as a proxy.
  std::shared_ptr<IDispatch> CreateObject(const std::string& name);
  Variant Invoke(int32_t index, const std::string& name, std::vector<Variant>& args);
  // Best effort: a lost connection leaves nothing to free.
  void FreeObject(int32_t index) noexcept;
  // Binds the connection to a platform session (see CallPeer): later calls carry it.
  void PresentSession(const std::string& key);
  // Drops the transport; later calls through proxies raise.
  void Close();
  bool Open() const;

  int32_t StoreObject(std::shared_ptr<IDispatch> object) override;
  std::shared_ptr<IDispatch> RemoteObject(int32_t index) override;

 private:
  DataBlock Call(int32_t action, const std::string& data);

  mutable std::mutex mutex_;
  std::unique_ptr<Transport> transport_;
  const DispatchCodec& codec_;
  // Objects of ours the server got by reference; without callbacks it cannot call them, but they
  // live as long as the connection, as the protocol promises.
  ObjectBroker local_;
};

// A remote object: calls go through the channel to the object of that index.
class RemoteDispatch : public IDispatch {
 public:
  RemoteDispatch(std::shared_ptr<ClientChannel> channel, int32_t index)
      : channel_(std::move(channel)), index_(index) {}
  ~RemoteDispatch() override;
  Variant Invoke(const std::string& name, std::vector<Variant>& args) override;
  int32_t Index() const { return index_; }

 private:
  std::shared_ptr<ClientChannel> channel_;
  int32_t index_;
};

// A server object that checks a call before its arguments are decoded: the method, how many
// arguments it has and its leading plain ones (texts and numbers, up to the first argument of
// another kind), which are all a caller's right to call can rest on. Raises to refuse the
// call; the other arguments are never read then.
class CallGate {
 public:
  virtual ~CallGate() = default;
  virtual void AdmitCall(const std::string& method, size_t count,
                         const std::vector<Variant>& leading) = 0;
};

// The gate of any object: its own when it has one, else a DispatchObject refuses a method it
// does not have, as its Invoke would.
void AdmitCall(IDispatch& object, const std::string& method, size_t count,
               const std::vector<Variant>& leading);

// Who made the call a server runs now, and the platform session its transport carries (a TCP
// connection's session block, an HTTP request's header, the process's own log-on for local
// activation). The transport sets it around each call, on the thread that runs it; a call may
// change SessionKey (a log-on over a TCP connection binds that connection).
struct CallPeer {
  std::string Peer;  // as told in refusals: "address:port (uid N)", or "local activation"
  std::string Host;  // the peer's address; empty for local activation
  int Uid = -1;      // the peer's account when the kernel tells it (loopback, in-process)
  std::string SessionKey;
};
// nullptr outside a call brought by a transport.
CallPeer* CurrentCallPeer();
class CallPeerScope {
 public:
  explicit CallPeerScope(CallPeer& peer);
  ~CallPeerScope();
  CallPeerScope(const CallPeerScope&) = delete;
  CallPeerScope& operator=(const CallPeerScope&) = delete;

 private:
  CallPeer* previous_;
};
// A session key longer than this was not issued by a server of ours.
inline constexpr size_t kMaxSessionKey = 128;

// Creates the object a client asks for by name; nil or an exception refuses it.
using ObjectFactory = std::function<std::shared_ptr<IDispatch>(const std::string& name)>;

// A factory that creates, through the class registry, only the classes named (programmatic
// identifiers or class identifiers, compared without regard to case).
ObjectFactory ExportedClasses(std::vector<std::string> names);

// Runs the calls of one peer. A call's target, method and gate (see CallGate) are read and
// checked before any argument is decoded, and its arguments are decoded within a budget of
// `decode_factor` times the frame (DecodeBudget::For; the frame itself counted in it): a call
// refused there is answered with an error and told through OnRefused.
class ServerInterpreter : public ObjectLinks {
 public:
  // `max_objects`: what the peer may make this side keep at once.
  ServerInterpreter(const DispatchCodec& codec, ObjectFactory factory,
                    size_t max_objects = ObjectBroker::kMaxObjects,
                    size_t decode_factor = DecodeBudget::kDefaultFactor);

  // The answer frame of a call frame. Never raises: failures are answered with an error block.
  std::string HandleFrame(std::string_view frame);
  // The same, freeing the frame as soon as its arguments are read, so a large call does not
  // stay in memory twice while it runs.
  std::string HandleFrame(std::string&& frame);
  DataBlock Handle(const DataBlock& call);
  size_t ObjectCount() const { return broker_.Count(); }

  int32_t StoreObject(std::shared_ptr<IDispatch> object) override;
  std::shared_ptr<IDispatch> RemoteObject(int32_t index) override;

  // Told of each call refused before it ran: over its decoding budget, or by its gate.
  std::function<void(const std::string& reason)> OnRefused;

 private:
  std::string Answer(std::string_view frame, std::string* owner);
  // Runs the call and appends its answer's data to `out`; the answer's signature.
  int32_t Run(const BlockView& call, std::string* owner, std::string& out);
  void CreateObject(VariantReader& in, std::string* owner, std::string& out);
  void Invoke(VariantReader& in, std::string* owner, std::string& out);
  void FreeObject(VariantReader& in);
  void Refused(const std::string& reason) const;

  const DispatchCodec& codec_;
  ObjectFactory factory_;
  ObjectBroker broker_;
  size_t decode_factor_;
  std::mutex call_mutex_;  // one call at a time, whichever connection brings it
};

// The objects of HTTP clients, one session per client: the server issues a token at a client's
// first call that leaves it holding objects, and the client sends it back with each call. A
// session holds at most its own limit of objects, and its objects are freed when it holds none
// (the session ends there) or when it makes no call for the idle limit. Sessions belong to the
// peer user that opened them: past `SessionsPerPeer` that peer's own session idle longest ends,
// so no client's flood of sessions ends another's. Time is given by the caller.
class ClientSessions {
 public:
  using Clock = os::MonotonicClock;
  struct Limits {
    size_t ObjectsPerSession = 64;
    Clock::duration Idle = std::chrono::minutes(5);
    // A call's arguments are decoded within this many times its frame (ServerInterpreter).
    size_t DecodeFactor = DecodeBudget::kDefaultFactor;
    size_t SessionsPerPeer = 64;
  };

  ClientSessions(const DispatchCodec& codec, ObjectFactory factory, Limits limits);
  ~ClientSessions();
  ClientSessions(const ClientSessions&) = delete;
  ClientSessions& operator=(const ClientSessions&) = delete;

  // Runs one call frame in the session `token` names, or in a new one of `owner` (the peer user)
  // when it names none. On return `token` names the session, or is empty when the session holds
  // no objects. `peer` names the caller in what is told.
  std::string HandleFrame(std::string&& frame, std::string& token, const std::string& peer,
                          const std::string& owner, Clock::time_point now);
  // Ends the sessions idle past the limit.
  void Sweep(Clock::time_point now);
  // Ends every session.
  void Clear();
  size_t ObjectCount() const;
  size_t SessionCount() const;

  // Told of each session a limit ended: the peer of its last call and the reason.
  std::function<void(const std::string& peer, const std::string& reason)> OnEnded;
  // Told of each call refused before it ran (see ServerInterpreter::OnRefused).
  std::function<void(const std::string& peer, const std::string& reason)> OnCallRefused;

 private:
  struct Session;
  using SessionList = std::list<std::shared_ptr<Session>>;
  void Unlist(const std::shared_ptr<Session>& session);

  const DispatchCodec& codec_;
  ObjectFactory factory_;
  Limits limits_;
  mutable std::mutex mutex_;
  SessionList recent_;  // most recently used first
  std::unordered_map<std::string, SessionList::iterator> by_token_;
  std::unordered_map<std::string, size_t> by_owner_;  // listed sessions of each peer user
  size_t objects_ = 0;  // held by the listed sessions as of their last call
};

// The error block of an exception: message, code and source.
DataBlock ErrorBlock(const std::string& message, int32_t code, const std::string& source);

}  // namespace kit::remote
