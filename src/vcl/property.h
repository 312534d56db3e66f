// Property<T>: a value of a component that tells the component when it changes,
// so that the toolkit showing the component can follow. Reads and writes look
// like plain fields (`bbFlash->Enabled = false; Timer1->Tag = Timer1->Tag + 1;`).
// Set<E>: the small enum sets the components use (BorderIcons, font styles).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace vcl {

// Whatever owns properties and wants to hear about their changes.
class PropertyOwner {
 public:
  virtual ~PropertyOwner() = default;
  virtual void PropertyChanged(const char* property) = 0;
};

template <class T>
class Property {
 public:
  // A coercion runs on every write, before the comparison with the old value
  // (a progress position kept in range, a list index that names no line).
  using Coercion = std::function<T(const T&)>;

  Property(PropertyOwner* owner, const char* name, T initial = T{})
      : owner_(owner), name_(name), value_(std::move(initial)) {}
  Property(const Property&) = delete;

  // Only an actual change is reported: setting a timer's Enabled to the value
  // it has must not restart it.
  Property& operator=(const T& value) {
    T next = coerce_ ? coerce_(value) : value;
    if (!(next == value_)) {
      value_ = std::move(next);
      if (owner_ != nullptr) owner_->PropertyChanged(name_);
    }
    return *this;
  }
  Property& operator=(const Property& other) { return *this = other.value_; }

  operator const T&() const { return value_; }
  const T& operator()() const { return value_; }
  const T& get() const { return value_; }
  const char* Name() const { return name_; }

  void SetCoercion(Coercion coerce) { coerce_ = std::move(coerce); }

  friend bool operator==(const Property& a, const T& b) { return a.value_ == b; }
  friend bool operator==(const Property& a, const Property& b) { return a.value_ == b.value_; }

 private:
  PropertyOwner* owner_;
  const char* name_;
  T value_;
  Coercion coerce_;
};

// A set of up to 32 enumerators; + and - add and remove members.
template <class E>
class Set {
 public:
  constexpr Set() = default;
  constexpr Set(std::initializer_list<E> members) {
    for (E e : members) bits_ |= Bit(e);
  }

  constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr std::uint32_t Bits() const { return bits_; }

  friend constexpr Set operator+(Set s, E e) { return FromBits(s.bits_ | Bit(e)); }
  friend constexpr Set operator-(Set s, E e) { return FromBits(s.bits_ & ~Bit(e)); }
  friend constexpr Set operator+(Set a, Set b) { return FromBits(a.bits_ | b.bits_); }
  friend constexpr Set operator-(Set a, Set b) { return FromBits(a.bits_ & ~b.bits_); }
  friend constexpr Set operator<<(Set s, E e) { return s + e; }
  friend constexpr bool operator==(Set a, Set b) { return a.bits_ == b.bits_; }

 private:
  static constexpr std::uint32_t Bit(E e) { return std::uint32_t{1} << static_cast<unsigned>(e); }
  static constexpr Set FromBits(std::uint32_t bits) {
    Set s;
    s.bits_ = bits;
    return s;
  }
  std::uint32_t bits_ = 0;
};

}  // namespace vcl
