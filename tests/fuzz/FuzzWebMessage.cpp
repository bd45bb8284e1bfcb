// Web messages as the Windows web view receives them: any UTF-16 text (lone
// surrogates included) reaches the page-message dispatch or is dropped, and
// every text the stand-in hands out is freed.

#include "editor/windows/WindowsWebView.h"
#include "platform/webview2/EventArgs.h"
#include "platform/webview2/WinApi.h"
#include "plugin/TavrelBorvikRv3.h"
#include "tests/fuzz/FuzzSupport.h"

#include <string>

using tavrel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavrel::fuzz::UsePrivateConfigHome();
    static TavrelBorvikRv3 plugin{tavrel::framework::InstanceInfo{}};
    static tavrel::editor::WindowsEditor editor(plugin);

    std::u16string json;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        json.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    const long before = tavrel::webview2::CoTaskMemOutstanding();
    auto args = tavrel::webview2::Make<tavrel::webview2::WebMessageArgs>(&json);
    Check(editor.View().ReceiveWebMessage(nullptr, args.Get()) == S_OK, "a web message is always taken");
    Check(tavrel::webview2::CoTaskMemOutstanding() == before, "the message text is freed");
    tavrel::webview2::TakeThreadMessages(); // posted space keys
    return 0;
}
