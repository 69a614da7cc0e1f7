#pragma once

// Bound methods: an object together with one of its methods.
//
// Unlike std::function, two events compare equal exactly when they name the
// same object and the same method, which is what unsubscribing relies on.

#include <utility>

template <class Signature>
class TMethod;

template <class R, class... Args>
class TMethod<R(Args...)> {
public:
  TMethod() = default;

  // TMethod<void(TObject*)>::Bind<&TForm::HandleClick>(this)
  template <auto Method, class C>
  static TMethod Bind(C* Object) {
    TMethod Result;
    Result.FObject = Object;
    Result.FThunk = &Thunk<Method, C>;
    return Result;
  }

  bool Assigned() const { return FThunk != nullptr; }
  explicit operator bool() const { return Assigned(); }

  R operator()(Args... A) const { return FThunk(FObject, std::forward<Args>(A)...); }

  // One thunk is instantiated per (class, method) pair, so the thunk's address
  // identifies the method.
  bool operator==(const TMethod&) const = default;

private:
  template <auto Method, class C>
  static R Thunk(void* Object, Args... A) {
    return (static_cast<C*>(Object)->*Method)(std::forward<Args>(A)...);
  }

  void* FObject = nullptr;
  R (*FThunk)(void*, Args...) = nullptr;
};
