#pragma once

#include <atomic>

namespace tavrel::aax {
class AAX_IViewContainer;
}

namespace tavrel::framework {

// What the AAX editor wrapper keeps with a plug-in object: the host's view
// container while the editor is open. The plug-in owns it and hands it out
// through PluginBase::ProvideAaxView; the framework knows the container only
// by name, so nothing here depends on the AAX layer.
class IPlugAAXView_Interface {
public:
    virtual ~IPlugAAXView_Interface() = default;

    // Main thread: set when the editor opens in a container, none when it closes.
    void SetViewContainer(tavrel::aax::AAX_IViewContainer* container) { viewContainer.store(container); }
    tavrel::aax::AAX_IViewContainer* GetViewContainer() const { return viewContainer.load(); }

    // The host marks a parameter's control; the default shows nothing.
    virtual void SetControlHighlightInfo(int paramIdx, bool highlighted, int colour) {}

private:
    std::atomic<tavrel::aax::AAX_IViewContainer*> viewContainer{nullptr};
};

} // namespace tavrel::framework
