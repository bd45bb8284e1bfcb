/*
 * Checks that a ComObject-derived class counts references across ComPtr copies and answers As only
 * for interfaces it implements. Counted bumps a caller-owned counter in its destructor, so the
 * test sees exactly when the last reference goes.
 */
#include "platform/webview2/ComSupport.h"

#include <gtest/gtest.h>

namespace {

using tavrel::webview2::ComPtr;

struct Counted : tavrel::webview2::ComObject<ICoreWebView2Controller2> {
    explicit Counted(int& destroyed) : destroyed(destroyed) {}
    ~Counted() override { ++destroyed; }
    HRESULT get_CoreWebView2(ICoreWebView2**) override { return E_FAIL; }
    HRESULT put_IsVisible(BOOL) override { return S_OK; }
    HRESULT put_Bounds(RECT) override { return S_OK; }
    HRESULT Close() override { return S_OK; }
    HRESULT put_DefaultBackgroundColor(COREWEBVIEW2_COLOR) override { return S_OK; }
    int& destroyed;
};

TEST(ComObject, CountsReferencesAndAnswersForItsInterfacesOnly)
{
    int destroyed = 0;
    {
        auto object = tavrel::webview2::Make<Counted>(destroyed);
        ComPtr<ICoreWebView2Controller> base(object.Get());
        ComPtr<ICoreWebView2Controller2> derived;
        EXPECT_EQ(base.As(&derived), S_OK);
        EXPECT_EQ(derived.Get(), object.Get());
        ComPtr<ICoreWebView2> unrelated;
        EXPECT_EQ(base.As(&unrelated), E_NOINTERFACE);
        EXPECT_FALSE(unrelated);
        object.Reset();
        base.Reset();
        // derived still holds a reference, so dropping object and base must not destroy it; the
        // count reaches 1 only when derived leaves the scope.
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

} // namespace
