#pragma once

// Helpers for implementing and holding interfaces: a reference-counted base
// that answers queryInterface for each listed interface and its bases, and a
// smart pointer that owns one reference.

#include "platform/vst3/abi/Base.h"

#include <atomic>
#include <type_traits>
#include <utility>

namespace tavrel::vst3 {

// Objects start with one reference, which belongs to whoever created them.
// The virtual destructor lands after the interface slots, so hosts never see it.
template <class First, class... Rest>
class RefCounted : public First, public Rest... {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    tresult TAVREL_VST3_CALL queryInterface(const TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        *obj = nullptr;
        if (SameUid(iid, FUnknown::iid)) {
            *obj = static_cast<FUnknown*>(static_cast<First*>(this));
        } else if (!(Lookup<First>(iid, obj) || (Lookup<Rest>(iid, obj) || ...))) {
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }

    uint32 TAVREL_VST3_CALL addRef() override { return refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    uint32 TAVREL_VST3_CALL release() override
    {
        const uint32 left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    uint32 RefCountForTest() const { return refCount.load(); }

protected:
    virtual ~RefCounted() = default;

private:
    template <class I, class Step = I>
    bool Lookup(const TUID iid, void** obj)
    {
        if (SameUid(iid, Step::iid)) {
            *obj = static_cast<Step*>(static_cast<I*>(this));
            return true;
        }
        if constexpr (!std::is_same_v<typename Step::Base, FUnknown>)
            return Lookup<I, typename Step::Base>(iid, obj);
        return false;
    }

    std::atomic<uint32> refCount{1};
};

// Owns one reference to an interface.
template <class I>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(const Ref& other) : ptr(other.ptr)
    {
        if (ptr)
            ptr->addRef();
    }
    Ref(Ref&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
    Ref& operator=(Ref other) noexcept
    {
        std::swap(ptr, other.ptr);
        return *this;
    }
    ~Ref() { reset(); }

    // Takes over a reference the caller already holds.
    static Ref Adopt(I* p)
    {
        Ref r;
        r.ptr = p;
        return r;
    }
    // Adds a reference of its own.
    static Ref Share(I* p)
    {
        if (p)
            p->addRef();
        return Adopt(p);
    }

    void reset()
    {
        if (ptr)
            std::exchange(ptr, nullptr)->release();
    }
    I* get() const { return ptr; }
    I* operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }

private:
    I* ptr = nullptr;
};

// Asks an object for an interface; empty unless the call succeeded with a
// non-null pointer (some hosts report success and hand out null).
template <class I, class From>
Ref<I> QueryInterface(From* object)
{
    if (object == nullptr)
        return {};
    void* out = nullptr;
    if (object->queryInterface(I::iid.data(), &out) != kResultOk || out == nullptr)
        return {};
    return Ref<I>::Adopt(static_cast<I*>(out));
}

} // namespace tavrel::vst3
