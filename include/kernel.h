// The kernel header: the one-instance base and the assertion.
#pragma once

// Reports a broken invariant and returns; execution goes on as if it held.
void ReportAssertion(const char* expression, const char* file, int line);

#if defined(__GNUC__) || defined(__clang__)
#define RM2_NO_SANITIZE_VPTR __attribute__((no_sanitize("vptr")))
#else
#define RM2_NO_SANITIZE_VPTR
#endif

// One instance of T at a time. The constructor stores the new object without
// a check, so a second instance replaces the first; the destructor asserts
// that the pointer is still set and clears it.
template <class T>
class CSingleton {
public:
    // The object is stored while T is still being constructed, so the
    // sanitizer's dynamic-type check of the downcast would refuse it.
    RM2_NO_SANITIZE_VPTR CSingleton() { m_pSingleton = static_cast<T*>(this); }
    ~CSingleton()
    {
        if (!m_pSingleton)
            ReportAssertion("m_pSingleton", "include\\kernel", __LINE__);
        m_pSingleton = nullptr;
    }
    static T* m_pSingleton;
};

template <class T>
T* CSingleton<T>::m_pSingleton = nullptr;
