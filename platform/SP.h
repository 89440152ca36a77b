// Reference-counted pointer of the platform: objects derive from SPEnabled (an intrusive,
// thread-safe count); SP<T> holds one reference and releases it when reset, reassigned (also to
// nullptr) or destroyed. SPBase is the untyped part every SP shares.
#pragma once

#include <atomic>
#include <cstddef>

class SPEnabled {
public:
    SPEnabled() = default;
    SPEnabled(const SPEnabled&) : m_Refs(0) {}
    SPEnabled& operator=(const SPEnabled&) { return *this; }
    virtual ~SPEnabled() = default;

    void spAddRef() const { m_Refs.fetch_add(1, std::memory_order_relaxed); }
    void spRelease() const {
        if (m_Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    long spRefCount() const { return m_Refs.load(std::memory_order_acquire); }

private:
    mutable std::atomic<long> m_Refs{0};
};

class SPBase {
public:
    bool isNull() const { return m_Obj == nullptr; }
    explicit operator bool() const { return m_Obj != nullptr; }

protected:
    SPBase() = default;
    explicit SPBase(SPEnabled* obj) : m_Obj(obj) {
        if (m_Obj) m_Obj->spAddRef();
    }
    SPBase(const SPBase& other) : SPBase(other.m_Obj) {}
    ~SPBase() { reset(); }
    void assign(SPEnabled* obj) {
        if (obj) obj->spAddRef();
        SPEnabled* old = m_Obj;
        m_Obj = obj;
        if (old) old->spRelease();
    }
    void reset() { assign(nullptr); }

    SPEnabled* m_Obj = nullptr;
};

template <class T>
class SP : public SPBase {
public:
    SP() = default;
    SP(std::nullptr_t) {}
    explicit SP(T* obj) : SPBase(obj) {}
    SP(const SP& other) : SPBase(other) {}
    SP& operator=(const SP& other) {
        assign(other.m_Obj);
        return *this;
    }
    SP& operator=(std::nullptr_t) {
        reset();
        return *this;
    }
    T* get() const { return static_cast<T*>(m_Obj); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
};
