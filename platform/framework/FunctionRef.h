#pragma once

#include <type_traits>
#include <utility>

namespace tavrel::framework {

// Non-owning reference to a callable. Used where the audio thread hands a
// callback down for the duration of one call: building one never allocates.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef> &&
                                                std::is_invocable_r_v<R, F&, Args...>>>
    FunctionRef(F&& f) noexcept // NOLINT(google-explicit-constructor): used like a function pointer
        : object(const_cast<void*>(static_cast<const void*>(&f))),
          call([](void* o, Args... args) -> R {
              return (*static_cast<std::add_pointer_t<std::remove_reference_t<F>>>(o))(std::forward<Args>(args)...);
          })
    {
    }

    R operator()(Args... args) const { return call(object, std::forward<Args>(args)...); }

private:
    void* object;
    R (*call)(void*, Args...);
};

} // namespace tavrel::framework
