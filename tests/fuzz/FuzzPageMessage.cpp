// Page messages: any text the page could post is handled or dropped without
// a crash, and leaves every parameter finite and inside its range.

#include "editor/PageMessageDispatch.h"
#include "plugin/TavrelBorvikRv3.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>

using tavrel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavrel::fuzz::UsePrivateConfigHome();
    // One instance for the run: a plug-in is costly to construct, and a page
    // sends many messages to one instance.
    static TavrelBorvikRv3 plugin{tavrel::framework::InstanceInfo{}};
    DispatchPageMessage(plugin, reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < plugin.NParams(); ++i) {
        const auto* p = plugin.GetParam(i);
        const double v = p->Value();
        Check(std::isfinite(v) && v >= p->GetMin() && v <= p->GetMax(), "parameter inside its range");
    }
    return 0;
}
