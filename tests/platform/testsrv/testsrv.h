// A tiny in-process server for the runtime's tests: one control class
// with a dual interface and an event interface, registration scripts, a
// type library and a start-up that can be made to fail.
#ifndef TESTSRV_H
#define TESTSRV_H

#include "platform/com.h"

// {6A1F0C10-7B2E-4C55-9D01-3E5A7B9C0D11} and friends.
static const CLSID CLSID_TestThing = {0x6A1F0C10, 0x7B2E, 0x4C55, {0x9D, 0x01, 0x3E, 0x5A, 0x7B, 0x9C, 0x0D, 0x11}};
static const IID IID_ITestThing = {0x6A1F0C11, 0x7B2E, 0x4C55, {0x9D, 0x01, 0x3E, 0x5A, 0x7B, 0x9C, 0x0D, 0x11}};
static const IID DIID__ITestEvents = {0x6A1F0C12, 0x7B2E, 0x4C55, {0x9D, 0x01, 0x3E, 0x5A, 0x7B, 0x9C, 0x0D, 0x11}};
static const GUID LIBID_TestLib = {0x6A1F0C13, 0x7B2E, 0x4C55, {0x9D, 0x01, 0x3E, 0x5A, 0x7B, 0x9C, 0x0D, 0x11}};
#define TESTSRV_APPID "{6A1F0C14-7B2E-4C55-9D01-3E5A7B9C0D11}"

struct ITestThing : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG *ret) = 0;           // 1
    virtual HRESULT STDMETHODCALLTYPE Join(BSTR a, BSTR b, LONG sep, BSTR *ret) = 0;  // 2
    virtual HRESULT STDMETHODCALLTYPE Ping(LONG value, BSTR text) = 0;               // 4
    virtual HRESULT STDMETHODCALLTYPE Six(LONG a, LONG b, LONG c, LONG d, LONG e, LONG f,
                                          LONG g, LONG *ret) = 0;                   // 5
    virtual HRESULT STDMETHODCALLTYPE PostLater(LONG value) = 0;                     // 6
    virtual HRESULT STDMETHODCALLTYPE Fail() = 0;                                    // 7

protected:
    ~ITestThing() = default;
};

// What the events' dispinterface declares: Pinged(LONG value, BSTR text) = 1,
// Done() = 2 with an HRESULT result.
#define TESTSRV_EVENT_PINGED 1
#define TESTSRV_EVENT_DONE 2

#endif
