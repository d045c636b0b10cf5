// The kernel header: the one-instance base and the assertion.
#pragma once

// Reports a broken invariant and returns; execution goes on as if it held.
void ReportAssertion(const char* expression, const char* file, int line);

// One instance of T at a time. The constructor stores the new object without
// a check, so a second instance replaces the first; the destructor asserts
// that the pointer is still set and clears it.
template <class T>
class CSingleton {
public:
    CSingleton() { m_pSingleton = static_cast<T*>(this); }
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
