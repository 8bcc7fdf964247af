#pragma once
// Change signals for main-thread models: a property notifies only when its
// value changes, and views subscribe explicitly. Not thread-safe by design:
// models and their observers live on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace VelmarPlatform {

// Ends a subscription when reset or destroyed; movable, not copyable.
class Connection {
 public:
  Connection() = default;
  explicit Connection(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
  Connection(Connection&& other) noexcept : disconnect_(std::exchange(other.disconnect_, {})) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      reset();
      disconnect_ = std::exchange(other.disconnect_, {});
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { reset(); }

  void reset() {
    if (auto d = std::exchange(disconnect_, {})) d();
  }
  bool connected() const { return static_cast<bool>(disconnect_); }

 private:
  std::function<void()> disconnect_;
};

template <typename... Args>
class Signal {
 public:
  using Slot = std::function<void(const Args&...)>;

  Signal() : state_(std::make_shared<State>()) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // The returned connection may outlive the signal.
  [[nodiscard]] Connection connect(Slot slot) {
    const auto id = ++state_->nextID;
    state_->slots.push_back({id, std::make_shared<Slot>(std::move(slot))});
    std::weak_ptr<State> weak = state_;
    return Connection([weak, id] {
      if (auto s = weak.lock()) {
        for (auto& entry : s->slots)
          if (entry.id == id) entry.slot.reset();
        s->dirty = true;
        s->compact();
      }
    });
  }

  // Slots connected during an emit are not called by it; slots disconnected
  // during an emit are not called after their disconnection.
  void emit(const Args&... args) const {
    auto keep = state_;
    ++keep->emitting;
    const auto count = keep->slots.size();
    for (std::size_t i = 0; i < count && i < keep->slots.size(); ++i) {
      auto slot = keep->slots[i].slot;
      if (slot) (*slot)(args...);
    }
    --keep->emitting;
    keep->compact();
  }
  void operator()(const Args&... args) const { emit(args...); }

  std::size_t connectionCount() const {
    std::size_t n = 0;
    for (const auto& e : state_->slots) n += e.slot ? 1 : 0;
    return n;
  }

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<Slot> slot;
  };
  struct State {
    std::vector<Entry> slots;
    std::uint64_t nextID = 0;
    int emitting = 0;
    bool dirty = false;
    void compact() {
      if (emitting > 0 || !dirty) return;
      std::erase_if(slots, [](const Entry& e) { return !e.slot; });
      dirty = false;
    }
  };
  std::shared_ptr<State> state_;
};

// An observable value: set() notifies only when the value changes.
template <typename T>
class Property {
 public:
  Property() = default;
  explicit Property(T value) : value_(std::move(value)) {}
  const T& get() const { return value_; }
  operator const T&() const { return value_; }
  bool set(T value) {
    if (value == value_) return false;
    value_ = std::move(value);
    changed.emit(value_);
    return true;
  }
  Signal<T> changed;

 private:
  T value_{};
};

}  // namespace VelmarPlatform
